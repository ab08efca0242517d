// The error key a call throws, for tests that check which request-aborting error ends a call.
#pragma once

#include <string>
#include <utility>

#include "base/error_key.h"

namespace nimbex::testing {

// The key of the ErrorKey that `f()` throws, or "" when it returns.
template <class F>
std::string ThrownKey(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const ErrorKey& e) {
    return e.key();
  }
  return "";
}

}  // namespace nimbex::testing
