// A Response whose output is captured in memory, for tests of what it writes.
#pragma once

#include <string>
#include <utility>

#include "app/request.h"
#include "app/response.h"
#include "common/captured_output.h"

namespace nimbex {

class CapturedResponse {
 public:
  explicit CapturedResponse(MapEnvironment env = {}) : env_(std::move(env)) {}
  CapturedResponse(const CapturedResponse&) = delete;
  CapturedResponse& operator=(const CapturedResponse&) = delete;

  Response& response() { return response_; }
  std::string text() { return out_.text(); }

 private:
  testing::CapturedOutput out_;
  MapEnvironment env_;
  Response response_{out_.file(), env_};
};

}  // namespace nimbex
