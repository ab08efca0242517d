// The per-installation secret key, read from or created in the data directory.
#include "app/secret.h"

#include <cstdint>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crypto/random_bytes.h"
#include "platform/atomic_file.h"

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
  // Written whole under a private temporary name and linked into place, so a reader never
  // sees a half-written key and a key another process made first is never replaced.
  if (platform::CreateFileOnce(path, fresh_key, 0600) == platform::CreateOnceResult::kCreated) {
    return Secret::FromBytes(fresh_key);
  }
  // Another process created the file first (its key is the one everybody uses), or the
  // key is in place though its directory could not be flushed: the file decides.
  if (ReadSecretFile(path, &key) != ReadOutcome::kRead) return std::nullopt;
  return Secret::FromBytes(key);
}

}  // namespace nimbex
