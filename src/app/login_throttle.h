// Failed password checks of one account, counted across processes, and the growing delay
// they cost the next check.
//
// File layout of data/logins/<account> ("admin", or "user-<id modulo 1024>"):
//   "<consecutive failures> <time of the last failure, milliseconds since 1970>\n"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbex {

// The delay before the next check of an account after n consecutive failures:
// kFirstDelayMs doubled n - 1 times, at most kLongestDelayMs.
inline constexpr int64_t kFirstDelayMs = 250;
inline constexpr int64_t kLongestDelayMs = 4000;
int64_t ThrottleDelayMs(int32_t failures);

// Holds the account's lock from Acquire to destruction: checks of one account run one at
// a time, whichever process makes them, so parallel guesses queue behind the delay.
class LoginThrottle {
 public:
  // Opens (creating) <counts_directory>/<account> and waits for its lock; nothing when the
  // file cannot be used (the check then goes ahead unthrottled). The directory is the
  // site's data/logins/ (SiteLoginCountDirectory), made when missing.
  // REQUIRES: `account` is a plain file name.
  static std::optional<LoginThrottle> Acquire(const std::string& counts_directory,
                                              std::string_view account);
  ~LoginThrottle();
  LoginThrottle(LoginThrottle&& other) noexcept;
  LoginThrottle& operator=(LoginThrottle&&) = delete;
  LoginThrottle(const LoginThrottle&) = delete;

  int32_t failures() const { return failures_; }
  // Sleeps until the delay after the last failure has passed.
  void WaitOut();
  void RecordFailure();
  void RecordSuccess();

 private:
  explicit LoginThrottle(int fd);
  void Store();

  int fd_;
  int32_t failures_ = 0;
  int64_t last_failure_ms_ = 0;
};

}  // namespace nimbex
