// Password checks and changes, and the administrator password file.
#include "app/passwords.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error_key.h"
#include "crypto/constant_time.h"
#include "crypto/md5.h"
#include "odb/item.h"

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
  const std::string path = base_directory + "data/admin";
  const std::string temp = path + ".new";
  // Written beside the old file and renamed over it, so a reader sees the old or the new.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = AdminFileText(digest);
  bool ok = ::fchmod(fd, 0600) == 0;
  std::string_view rest = text;
  while (ok && !rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) rest.remove_prefix(static_cast<size_t>(n));
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace nimbex
