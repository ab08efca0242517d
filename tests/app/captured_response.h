// A Response whose output is captured in memory, for tests of what it writes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/request.h"
#include "app/response.h"

namespace nimbex {

class CapturedResponse {
 public:
  explicit CapturedResponse(MapEnvironment env = {}) : env_(std::move(env)) {
    out_ = open_memstream(&buf_, &size_);
    response_ = std::make_unique<Response>(out_, env_);
  }
  ~CapturedResponse() {
    response_.reset();
    std::fclose(out_);
    std::free(buf_);
  }
  CapturedResponse(const CapturedResponse&) = delete;
  CapturedResponse& operator=(const CapturedResponse&) = delete;

  Response& response() { return *response_; }
  std::string text() {
    std::fflush(out_);
    return std::string(buf_, size_);
  }

 private:
  MapEnvironment env_;
  char* buf_ = nullptr;
  size_t size_ = 0;
  std::FILE* out_;
  std::unique_ptr<Response> response_;
};

}  // namespace nimbex
