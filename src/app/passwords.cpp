// Password checks and changes, login generations, and the administrator password file.
#include "app/passwords.h"

#include <fstream>
#include <iterator>

#include "base/error_key.h"
#include "base/site_layout.h"
#include "crypto/constant_time.h"
#include "crypto/md5.h"
#include "crypto/password_hash.h"
#include "odb/item.h"
#include "platform/atomic_file.h"

namespace nimbex {
namespace {

// The administrator record in data/.
constexpr std::string_view kAdminFileName = "admin";

}  // namespace

std::string UserDigest(PersistentItem* user) {
  const Value& stored = user->GetProperty(kDigestProperty);
  return stored.is_string() ? std::string(stored.string_view()) : std::string();
}

bool IsLegacyDigest(std::string_view stored) {
  if (stored.size() != 32) return false;
  for (char c : stored) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool VerifyStoredPassword(std::string_view stored, std::string_view password) {
  if (stored.empty() || password.empty()) return stored.empty() && password.empty();
  if (IsLegacyDigest(stored)) return ConstantTimeEquals(Md5Hex(password), stored);
  return VerifyPasswordHash(stored, password);
}

std::string StoredPasswordFor(std::string_view password) {
  if (password.empty()) return {};
  std::optional<std::string> hash = HashPassword(password);
  if (!hash) ThrowError("ErrorMemory");
  return *hash;
}

bool VerifyUserPassword(PersistentItem* user, std::string_view password) {
  return VerifyStoredPassword(UserDigest(user), password);
}

bool UpgradeLegacyPassword(PersistentItem* user, std::string_view password) {
  if (!IsLegacyDigest(UserDigest(user))) return false;
  return user->SetString(kDigestProperty, StoredPasswordFor(password));
}

std::optional<std::string> EnteredDigestOrThrow(std::string_view password,
                                                std::string_view retype) {
  if (password == kUnchangedPassword && retype == kUnchangedRetype) return std::nullopt;
  if (password != retype) ThrowError("ErrorPasswordNotCorrespond");
  if (password.size() > kMaxPasswordLength) ThrowError("ErrorValue");
  return StoredPasswordFor(password);
}

bool SetUserPassword(PersistentItem* user, std::string_view password, std::string_view retype) {
  std::optional<std::string> digest = EnteredDigestOrThrow(password, retype);
  if (!digest) return false;
  if (!user->SetString(kDigestProperty, *digest)) ThrowError("ErrorFail");
  AdvanceUserGeneration(user);
  return true;
}

int32_t UserGeneration(PersistentItem* user) {
  return user->GetProperty(kGenerationProperty).AsInteger();
}

void AdvanceUserGeneration(PersistentItem* user) {
  if (!user->SetInteger(kGenerationProperty, UserGeneration(user) + 1)) ThrowError("ErrorFail");
}

namespace {

// The text after `key` (such as "_gen=") on the first line after the record's head that
// starts with it (past leading spaces), without a CR; nothing when no line does.
std::optional<std::string_view> FieldOfText(std::string_view text, std::string_view key) {
  for (size_t end = text.find('\n'); end != std::string_view::npos;
       end = text.find('\n', end + 1)) {
    std::string_view line = text.substr(end + 1);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t first = line.find_first_not_of(' ');
    if (first != std::string_view::npos && line.substr(first).starts_with(key)) {
      return line.substr(first + key.size());
    }
  }
  return std::nullopt;
}

}  // namespace

std::string AdminDigestFromText(std::string_view text) {
  // The second line, as earlier installations read it.
  size_t first_end = text.find('\n');
  if (first_end == std::string_view::npos) return {};
  std::string_view line = text.substr(first_end + 1);
  line = line.substr(0, line.find('\n'));
  size_t at = line.find("_md5=");
  if (at == std::string_view::npos) return {};
  std::string_view digest = line.substr(at + 5);
  if (!digest.empty() && digest.back() == '\r') digest.remove_suffix(1);
  return std::string(digest);
}

AdminRecord AdminRecordFromText(std::string_view text) {
  AdminRecord record;
  record.stored = AdminDigestFromText(text);
  if (std::optional<std::string_view> gen = FieldOfText(text, "_gen=")) {
    record.generation = Value::FromText(*gen).AsInteger();
  }
  return record;
}

std::string AdminFileText(const AdminRecord& record) {
  std::string text = "object admin : Admin\n _md5=" + record.stored + "\n";
  if (record.generation > 0) text += " _gen=" + std::to_string(record.generation) + "\n";
  return text + "end\n";
}

AdminRecord ReadAdminRecord(const std::string& base_directory) {
  std::ifstream in(SiteDataFile(base_directory, kAdminFileName), std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return AdminRecordFromText(text);
}

std::string ReadAdminDigest(const std::string& base_directory) {
  return ReadAdminRecord(base_directory).stored;
}

bool WriteAdminDigest(const std::string& base_directory, std::string_view stored) {
  AdminRecord record = ReadAdminRecord(base_directory);
  record.stored = std::string(stored);
  ++record.generation;
  return WriteAdminRecord(base_directory, record);
}

bool WriteAdminRecord(const std::string& base_directory, const AdminRecord& record) {
  // A reader, or the next process after a crash, sees the old file or the new one.
  return platform::ReplaceFile(SiteDataFile(base_directory, kAdminFileName), AdminFileText(record),
                               0600);
}

}  // namespace nimbex
