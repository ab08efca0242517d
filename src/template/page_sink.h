// Where a rendered page's text goes: the CGI response in the program, a buffer in tests.
#pragma once

#include <string_view>

namespace nimbex {

class PageSink {
 public:
  virtual void Write(std::string_view text) = 0;
  // True once a text/html header has been written, so that the page's footer belongs to it.
  virtual bool html_header_written() const = 0;

 protected:
  ~PageSink() = default;
};

}  // namespace nimbex
