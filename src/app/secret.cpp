// The per-installation secret key, read from or created in the data directory.
#include "app/secret.h"

#include <cstdint>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/hex.h"
#include "crypto/random_bytes.h"

namespace nimbex {
namespace {

enum class ReadOutcome { kRead, kMissing, kFailed };

// Reads exactly kSecretSize bytes; a shorter or longer file is refused.
ReadOutcome ReadSecretFile(const std::string& path, std::string* out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadOutcome::kMissing : ReadOutcome::kFailed;
  char buffer[kSecretSize + 1];  // one byte more, to see a file that is too long
  size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != kSecretSize) return ReadOutcome::kFailed;
  out->assign(buffer, got);
  return ReadOutcome::kRead;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

enum class CreateOutcome { kCreated, kExists, kFailed };

// Writes `key` to a private temporary file and links it to `path`. The link fails when
// `path` exists, like an exclusive create, but a reader never sees a half-written key.
CreateOutcome CreateSecretFile(const std::string& data_dir, const std::string& path,
                               std::string_view key) {
  std::array<uint8_t, 8> tag;
  if (!FillRandomBytes(tag)) return CreateOutcome::kFailed;
  const std::string temp = path + "." + HexEncode(tag) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return CreateOutcome::kFailed;
  // The umask may take bits away; the owner must still be able to read the key.
  bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, key) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  CreateOutcome outcome = CreateOutcome::kFailed;
  if (ok) {
    if (::link(temp.c_str(), path.c_str()) == 0) {
      outcome = CreateOutcome::kCreated;
    } else if (errno == EEXIST) {
      outcome = CreateOutcome::kExists;
    }
  }
  ::unlink(temp.c_str());
  if (outcome == CreateOutcome::kCreated) {
    // Make the new name durable too; a lost key only logs everyone out, so this is best effort.
    const int dir = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return outcome;
}

}  // namespace

std::optional<Secret> Secret::FromBytes(std::string_view bytes) {
  if (bytes.size() != kSecretSize) return std::nullopt;
  Secret secret;
  bytes.copy(secret.bytes_.data(), kSecretSize);
  return secret;
}

std::optional<Secret> LoadOrCreateSecret(const std::string& data_dir) {
  const std::string path = data_dir + "/" + std::string(kSecretFileName);
  std::string key;
  switch (ReadSecretFile(path, &key)) {
    case ReadOutcome::kRead:
      return Secret::FromBytes(key);
    case ReadOutcome::kFailed:
      return std::nullopt;
    case ReadOutcome::kMissing:
      break;
  }
  std::array<uint8_t, kSecretSize> fresh;
  if (!FillRandomBytes(fresh)) return std::nullopt;
  const std::string_view fresh_key(reinterpret_cast<const char*>(fresh.data()), fresh.size());
  switch (CreateSecretFile(data_dir, path, fresh_key)) {
    case CreateOutcome::kCreated:
      return Secret::FromBytes(fresh_key);
    case CreateOutcome::kFailed:
      return std::nullopt;
    case CreateOutcome::kExists:
      break;
  }
  // Another process created the file first: its key is the one everybody uses.
  if (ReadSecretFile(path, &key) != ReadOutcome::kRead) return std::nullopt;
  return Secret::FromBytes(key);
}

}  // namespace nimbex
