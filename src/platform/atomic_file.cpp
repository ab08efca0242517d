// Atomic replacement, creation by link and durable removal of whole files.
#include "platform/atomic_file.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace nimbex::platform {
namespace {

DiskOperationGate g_gate = nullptr;

bool Refused() {
  errno = EIO;
  return false;
}

// A name beside `path` that no other live process uses: the process id and a counter.
std::string TemporaryNameFor(const std::string& path) {
  static uint32_t counter = 0;
  return path + ".tmp-" + std::to_string(ProcessId()) + "-" + std::to_string(++counter);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool SyncDirectory(const std::string& path) {
  if (!PassDiskOperationGate()) return Refused();
  const int fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool SyncFd(int fd) {
  if (!PassDiskOperationGate()) return Refused();
  return ::fsync(fd) == 0;
}

bool Unlink(const std::string& path) {
  if (!PassDiskOperationGate()) return Refused();
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Writes a complete temporary file beside `path` and gives its name; empty on failure,
// when nothing is left behind.
std::string BuildTemporaryFile(const std::string& path, int mode,
                               const std::function<bool(int fd)>& fill) {
  std::string temp = TemporaryNameFor(path);
  ::unlink(temp.c_str());  // left by an earlier process of the same id
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return {};
  // The umask may have taken bits away.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && fill(fd) && SyncFd(fd);
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return {};
  }
  return temp;
}

}  // namespace

void SetDiskOperationGate(DiskOperationGate gate) { g_gate = gate; }

bool PassDiskOperationGate() { return g_gate == nullptr || g_gate(); }

bool WriteAllBytes(int fd, std::string_view bytes) {
  if (!PassDiskOperationGate()) return Refused();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool RenameDurably(const std::string& from, const std::string& to) {
  const bool ok = PassDiskOperationGate() ? ::rename(from.c_str(), to.c_str()) == 0 : Refused();
  if (!ok) {
    const int cause = errno;
    ::unlink(from.c_str());
    errno = cause;
    return false;
  }
  return SyncDirectory(to);
}

bool ReplaceFileWith(const std::string& path, int mode, const std::function<bool(int fd)>& fill) {
  const std::string temp = BuildTemporaryFile(path, mode, fill);
  return !temp.empty() && RenameDurably(temp, path);
}

bool ReplaceFile(const std::string& path, std::string_view bytes, int mode) {
  return ReplaceFileWith(path, mode, [bytes](int fd) { return WriteAllBytes(fd, bytes); });
}

bool ReplaceFileByCopy(const std::string& source, const std::string& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0) {
    ::close(in);
    return false;
  }
  const int mode = static_cast<int>(st.st_mode & 0777);
  const bool ok = ReplaceFileWith(target, mode, [in](int fd) {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(in, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) return true;
      if (!WriteAllBytes(fd, std::string_view(buffer, static_cast<size_t>(got)))) return false;
    }
  });
  ::close(in);
  return ok;
}

CreateOnceResult LinkIntoPlace(const std::string& built, const std::string& path) {
  // link() refuses an existing name, so a file made meanwhile is never replaced.
  bool linked = false;
  int link_error = EIO;
  if (PassDiskOperationGate()) {
    linked = ::link(built.c_str(), path.c_str()) == 0;
    link_error = errno;
  }
  ::unlink(built.c_str());
  if (!linked) return link_error == EEXIST ? CreateOnceResult::kExists : CreateOnceResult::kFailed;
  return SyncDirectory(path) ? CreateOnceResult::kCreated : CreateOnceResult::kFailed;
}

CreateOnceResult CreateFileOnce(const std::string& path, std::string_view bytes, int mode) {
  if (::access(path.c_str(), F_OK) == 0) return CreateOnceResult::kExists;
  const std::string temp =
      BuildTemporaryFile(path, mode, [bytes](int fd) { return WriteAllBytes(fd, bytes); });
  if (temp.empty()) return CreateOnceResult::kFailed;
  return LinkIntoPlace(temp, path);
}

bool RemoveFileDurably(const std::string& path) { return Unlink(path) && SyncDirectory(path); }

}  // namespace nimbex::platform
