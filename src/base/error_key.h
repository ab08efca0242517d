// The one exception type that aborts a request: it carries an error key such as "ErrorBusy".
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace nimbex {

// An error key is a short ASCII text; it is also the name of the page template that
// shows it. Lower layers return results; only request-aborting failures throw this.
class ErrorKey : public std::exception {
 public:
  explicit ErrorKey(std::string key) : key_(std::move(key)) {}
  const std::string& key() const { return key_; }
  const char* what() const noexcept override { return key_.c_str(); }

 private:
  std::string key_;
};

[[noreturn]] inline void ThrowError(const char* key) { throw ErrorKey(key); }

}  // namespace nimbex
