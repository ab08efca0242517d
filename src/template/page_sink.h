// Where a rendered page's text goes: the CGI response in the program, a buffer in tests.
#pragma once

#include <string_view>

namespace nimbex {

class PageOutput;

// Page text reaches the sink gathered in large pieces (PageOutput), while others (the
// system object's functions: cookies, headers, downloads) write to the sink directly. So
// that everything leaves in the order it was produced, the sink takes the gathered text
// itself before it writes, or tells, anything of its own.
class PageSink {
 public:
  // Text from anyone but the page output: the gathered page text goes first.
  virtual void Write(std::string_view text) = 0;
  // True once a text/html header has been written, so that the page's footer belongs to it.
  virtual bool html_header_written() const = 0;

  // The page output whose text comes before the sink's own writes; null for none.
  // REQUIRES: it outlives the sink or is unset first.
  void set_gathered(PageOutput* gathered) { gathered_ = gathered; }

 protected:
  ~PageSink() = default;
  // Writes the gathered page text, through WriteGathered; every own write comes after.
  void TakeGathered() const;

 private:
  friend class PageOutput;
  // The gathered page text itself.
  virtual void WriteGathered(std::string_view text) = 0;

  PageOutput* gathered_ = nullptr;
};

}  // namespace nimbex
