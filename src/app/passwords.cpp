// Password checks and changes, and the administrator password file.
#include "app/passwords.h"

#include <fstream>
#include <iterator>

#include "base/error_key.h"
#include "crypto/constant_time.h"
#include "crypto/md5.h"
#include "odb/item.h"
#include "platform/atomic_file.h"

namespace nimbex {

std::string UserDigest(PersistentItem* user) {
  const Value& stored = user->GetProperty(kDigestProperty);
  return stored.is_string() ? std::string(stored.string_view()) : std::string();
}

bool VerifyUserPassword(PersistentItem* user, std::string_view password) {
  std::string stored = UserDigest(user);
  if (stored.empty() || password.empty()) return stored.empty() && password.empty();
  return ConstantTimeEquals(Md5Hex(password), stored);
}

std::optional<std::string> EnteredDigestOrThrow(std::string_view password,
                                                std::string_view retype) {
  if (password == kUnchangedPassword && retype == kUnchangedRetype) return std::nullopt;
  if (password != retype) ThrowError("ErrorPasswordNotCorrespond");
  if (password.size() > kMaxPasswordLength) ThrowError("ErrorValue");
  return password.empty() ? std::string() : Md5Hex(password);
}

bool SetUserPassword(PersistentItem* user, std::string_view password, std::string_view retype) {
  std::optional<std::string> digest = EnteredDigestOrThrow(password, retype);
  if (!digest) return false;
  if (!user->SetString(kDigestProperty, *digest)) ThrowError("ErrorFail");
  return true;
}

std::string AdminDigestFromText(std::string_view text) {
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

std::string AdminFileText(std::string_view digest) {
  return "object admin : Admin\n _md5=" + std::string(digest) + "\nend\n";
}

std::string ReadAdminDigest(const std::string& base_directory) {
  std::ifstream in(base_directory + "data/admin", std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return AdminDigestFromText(text);
}

bool WriteAdminDigest(const std::string& base_directory, std::string_view digest) {
  // A reader, or the next process after a crash, sees the old file or the new one.
  return platform::ReplaceFile(base_directory + "data/admin", AdminFileText(digest), 0600);
}

}  // namespace nimbex
