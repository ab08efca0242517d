// Failed password checks of one account, counted in a small locked file.
#include "app/login_throttle.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/platform.h"

namespace nimbex {
namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int64_t ThrottleDelayMs(int32_t failures) {
  if (failures <= 0) return 0;
  int64_t delay = kFirstDelayMs;
  for (int32_t i = 1; i < failures && delay < kLongestDelayMs; ++i) delay *= 2;
  return delay < kLongestDelayMs ? delay : kLongestDelayMs;
}

std::optional<LoginThrottle> LoginThrottle::Acquire(const std::string& counts_directory,
                                                    std::string_view account) {
  const std::filesystem::path dir(counts_directory);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string path = (dir / std::string(account)).string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  int r;
  do {
    r = ::flock(fd, LOCK_EX);  // waits: this account's checks take turns
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd);
    return std::nullopt;
  }
  LoginThrottle throttle(fd);
  char buf[64] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  long long failures = 0, last = 0;
  if (n > 0 && std::sscanf(buf, "%lld %lld", &failures, &last) == 2 && failures > 0) {
    throttle.failures_ = failures > INT32_MAX ? INT32_MAX : static_cast<int32_t>(failures);
    throttle.last_failure_ms_ = last;
  }
  return throttle;
}

LoginThrottle::LoginThrottle(int fd) : fd_(fd) {}

LoginThrottle::LoginThrottle(LoginThrottle&& other) noexcept
    : fd_(other.fd_), failures_(other.failures_), last_failure_ms_(other.last_failure_ms_) {
  other.fd_ = -1;
}

LoginThrottle::~LoginThrottle() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

void LoginThrottle::WaitOut() {
  const int64_t ready = last_failure_ms_ + ThrottleDelayMs(failures_);
  const int64_t now = NowMs();
  // A clock set back leaves at most one full delay to wait.
  int64_t wait = ready - now;
  if (wait > ThrottleDelayMs(failures_)) wait = ThrottleDelayMs(failures_);
  if (wait > 0) platform::SleepMilliseconds(static_cast<int>(wait));
}

void LoginThrottle::RecordFailure() {
  if (failures_ < INT32_MAX) ++failures_;
  last_failure_ms_ = NowMs();
  Store();
}

void LoginThrottle::RecordSuccess() {
  if (failures_ == 0) return;
  failures_ = 0;
  last_failure_ms_ = 0;
  Store();
}

// A few bytes rewritten in place under the lock: a torn write can only lose a count.
void LoginThrottle::Store() {
  char buf[64];
  int len = std::snprintf(buf, sizeof buf, "%d %lld\n", failures_,
                          static_cast<long long>(last_failure_ms_));
  if (::pwrite(fd_, buf, static_cast<size_t>(len), 0) == len) {
    if (::ftruncate(fd_, len) != 0) {
      // The longer old text stays behind the new line; the reader stops at the line end.
    }
  }
}

}  // namespace nimbex
