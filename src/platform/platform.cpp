// POSIX implementations of the platform services.
#include "platform/platform.h"

#include <climits>

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

namespace nimbex::platform {
namespace {

OpenResult OpenAndLock(const std::string& path, int flags, int lock, int mode, int* fd) {
  int f = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (f < 0) {
    if (errno == ENOENT) return OpenResult::kNotFound;
    if (errno == EEXIST) return OpenResult::kExists;
    return OpenResult::kFailed;
  }
  if (::flock(f, lock | LOCK_NB) != 0) {
    int err = errno;
    ::close(f);
    return err == EWOULDBLOCK ? OpenResult::kSharingViolation : OpenResult::kFailed;
  }
  *fd = f;
  return OpenResult::kOk;
}

}  // namespace

OpenResult OpenShared(const std::string& path, int* fd) {
  return OpenAndLock(path, O_RDONLY, LOCK_SH, 0, fd);
}

OpenResult OpenExclusive(const std::string& path, int* fd) {
  return OpenAndLock(path, O_RDWR, LOCK_EX, 0, fd);
}

OpenResult CreateExclusive(const std::string& path, int* fd, int mode) {
  return OpenAndLock(path, O_RDWR | O_CREAT | O_EXCL, LOCK_EX, mode, fd);
}

std::optional<uint64_t> FreeDiskSpace(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

void SleepMilliseconds(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int ProcessId() { return static_cast<int>(::getpid()); }

std::optional<std::string> WindowsDirectory() { return std::nullopt; }

std::optional<std::string> ReadWholeFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat status;
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  size_t chunk = 16 * 1024;
  if (regular && status.st_size > 0) chunk = static_cast<size_t>(status.st_size) + 1;
  std::string text;
  size_t have = 0;
  bool failed = false;
  while (true) {
    text.resize(have + chunk);
    ssize_t got = ::read(fd, text.data() + have, chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed = true;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
    // A regular file reads short only at its end.
    if (regular && static_cast<size_t>(got) < chunk) break;
  }
  ::close(fd);
  if (failed) return std::nullopt;
  text.resize(have);
  return text;
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return "";
  return buf;
}

std::optional<std::string> BootId() {
  int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[64];
  ssize_t got = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  std::string id(buf, static_cast<size_t>(got));
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace nimbex::platform
