// Page text on its way to the response, gathered so that small pieces leave in few writes.
#pragma once

#include <string>
#include <string_view>

#include "template/page_sink.h"

namespace nimbex {

// The script's output pieces (a text run, one reference's value) are a few bytes each;
// written one by one, the stream's per-call cost outweighs the copying. They gather here
// and go to the sink in large writes. Anything else that writes to the sink (the system
// object's functions) finds the text before it already written: the sink takes it first
// (PageSink::TakeGathered).
class PageOutput {
 public:
  // REQUIRES: `sink` outlives the output.
  explicit PageOutput(PageSink& sink) : sink_(sink) {
    pending_.reserve(kReserve);
    sink_.set_gathered(this);
  }
  ~PageOutput() {
    Flush();
    sink_.set_gathered(nullptr);
  }
  PageOutput(const PageOutput&) = delete;
  PageOutput& operator=(const PageOutput&) = delete;

  void Write(std::string_view text) {
    pending_.append(text);
    if (pending_.size() >= kFlushSize) Flush();
  }
  // For appending in place (escaping, number formatting); call Written() afterwards.
  std::string& pending() { return pending_; }
  void Written() {
    if (pending_.size() >= kFlushSize) Flush();
  }
  void Flush();

 private:
  static constexpr size_t kFlushSize = 8192;
  // Room for a full buffer and one more piece of the common sizes, so it seldom grows.
  static constexpr size_t kReserve = 2 * kFlushSize;

  PageSink& sink_;
  std::string pending_;
};

}  // namespace nimbex
