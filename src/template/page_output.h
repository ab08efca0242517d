// Page text on its way to the response, gathered so that small pieces leave in few writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "template/page_sink.h"

namespace nimbex {

// The script's output pieces (a text run, one reference's value) are a few bytes each;
// written one by one, the stream's per-call cost outweighs the copying. They gather here
// and go to the sink in large writes. Anything else that writes to the sink (the system
// object's functions) finds the text before it already written: the sink takes it first
// (PageSink::TakeGathered).
//
// The buffer is plain bytes with room to spare: it is flushed once it holds kFlushSize
// bytes, so every write finds at least kSlack bytes free and copies without a check of
// its own, short pieces without a call.
class PageOutput {
 public:
  // Bytes a caller may ask Reserve for.
  static constexpr size_t kSlack = 8192;

  // REQUIRES: `sink` outlives the output.
  explicit PageOutput(PageSink& sink)
      : sink_(sink), buffer_(new char[kFlushSize + kSlack]), end_(buffer_.get()) {
    sink_.set_gathered(this);
  }
  ~PageOutput() {
    Flush();
    sink_.set_gathered(nullptr);
  }
  PageOutput(const PageOutput&) = delete;
  PageOutput& operator=(const PageOutput&) = delete;

  void Write(std::string_view text) {
    if (text.size() > kSlack) return WriteLong(text);
    Commit(CopyBytes(end_, text.data(), text.size()));
  }
  void Write(char c) {
    *end_ = c;
    Commit(end_ + 1);
  }
  // Where the next `n` bytes go, n <= kSlack: write at most that many there, then pass
  // the end of what was written to Commit.
  char* Reserve([[maybe_unused]] size_t n) { return end_; }
  void Commit(char* end) {
    end_ = end;
    if (size() >= kFlushSize) Flush();
  }
  // The bytes gathered and not yet passed on.
  size_t size() const { return static_cast<size_t>(end_ - buffer_.get()); }
  void Flush();

  // Copies `n` bytes to `to` and returns the end: short pieces in two overlapping moves
  // of fixed size, which need no call. REQUIRES: the ranges do not overlap.
  static char* CopyBytes(char* to, const char* from, size_t n) {
    if (n > 32) {
      std::memcpy(to, from, n);
    } else if (n >= 16) {
      Move<16>(to, from, n);
    } else if (n >= 8) {
      Move<8>(to, from, n);
    } else if (n >= 4) {
      Move<4>(to, from, n);
    } else if (n > 0) {
      // The first, middle and last byte cover every byte of one to three.
      const char first = from[0], middle = from[n / 2], last = from[n - 1];
      to[0] = first;
      to[n / 2] = middle;
      to[n - 1] = last;
    }
    return to + n;
  }

 private:
  static constexpr size_t kFlushSize = 8192;

  // The first and the last `kSize` bytes of `n`, kSize <= n <= 2 * kSize: together every byte.
  template <size_t kSize>
  static void Move(char* to, const char* from, size_t n) {
    char head[kSize], tail[kSize];
    std::memcpy(head, from, kSize);
    std::memcpy(tail, from + n - kSize, kSize);
    std::memcpy(to, head, kSize);
    std::memcpy(to + n - kSize, tail, kSize);
  }

  // A text larger than the slack: what is gathered goes first, then the text as it is.
  void WriteLong(std::string_view text);

  PageSink& sink_;
  std::unique_ptr<char[]> buffer_;  // kFlushSize + kSlack bytes
  char* end_;
};

}  // namespace nimbex
