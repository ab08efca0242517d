// The growing byte buffer that every decoded or composed mail text is written into.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace nimbex::mail {

// Grows in steps of 64 KiB (or by the appended size when that is larger), so a mail body
// is assembled with few copies. Failures leave an error code (1 out of memory, 3 bad
// removal) and return false; the buffer then keeps what it held.
class ByteBuffer {
 public:
  static constexpr size_t kStep = 65536;

  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&&) noexcept = default;
  ByteBuffer& operator=(ByteBuffer&&) noexcept = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  bool Append(std::string_view bytes);
  bool Append(char c) {
    if (size_ + 1 < capacity_) {
      data_[size_++] = c;
      return true;
    }
    return Append(std::string_view(&c, 1));
  }
  // Room for `n` more bytes, written by the caller and then kept with Commit; nullptr when
  // memory runs out.
  char* Reserve(size_t n);
  void Commit(size_t n) { size_ += n; }
  bool RemoveLast(size_t k);
  void Clear() { size_ = 0; }
  // Writes a NUL after the data (not counted in size()).
  void Finish();

  const char* data() const { return data_ ? data_.get() : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }
  std::string str() const { return std::string(view()); }
  int error() const { return error_; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  int error_ = 0;
};

}  // namespace nimbex::mail
