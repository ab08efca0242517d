// Little-endian byte writer and bounds-checked reader for stored records.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace nimbex {

// Appends little-endian fields to a growing byte string.
class ByteWriter {
 public:
  void PutU8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void PutI16(int16_t v) { PutRaw(&v, 2); }
  void PutI32(int32_t v) { PutRaw(&v, 4); }
  void PutU32(uint32_t v) { PutRaw(&v, 4); }
  void PutDouble(double v) { PutRaw(&v, 8); }
  void PutBytes(std::string_view bytes) { out_.append(bytes.data(), bytes.size()); }
  // A stored text: 32-bit length, then the bytes without a terminating NUL.
  void PutText(std::string_view text) {
    PutI32(static_cast<int32_t>(text.size()));
    PutBytes(text);
  }
  const std::string& bytes() const { return out_; }
  std::string& bytes() { return out_; }
  size_t size() const { return out_.size(); }

 private:
  // The build targets little-endian machines only; the static_assert below keeps it so.
  void PutRaw(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
  std::string out_;
};

// Reads little-endian fields from a byte range. Every getter returns false once the
// range is exhausted; the reader then stays failed, so a caller may check once at the end.
class ByteReader {
 public:
  ByteReader(const char* data, size_t size) : data_(data), size_(size) {}
  explicit ByteReader(std::string_view bytes) : ByteReader(bytes.data(), bytes.size()) {}

  bool GetU8(uint8_t* v) { return GetRaw(v, 1); }
  bool GetI16(int16_t* v) { return GetRaw(v, 2); }
  bool GetI32(int32_t* v) { return GetRaw(v, 4); }
  bool GetU32(uint32_t* v) { return GetRaw(v, 4); }
  bool GetDouble(double* v) { return GetRaw(v, 8); }
  bool GetBytes(size_t n, std::string* out) {
    if (failed_ || n > size_ - pos_) return Fail();
    out->assign(data_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool GetText(std::string* out) {
    int32_t n;
    if (!GetI32(&n) || n < 0) return Fail();
    return GetBytes(static_cast<size_t>(n), out);
  }
  // A stored text in place (valid while the reader's data is).
  bool GetTextView(std::string_view* out) {
    int32_t n;
    if (!GetI32(&n) || n < 0) return Fail();
    const char* p = GetSpan(static_cast<size_t>(n));
    if (p == nullptr) return false;
    *out = std::string_view(p, static_cast<size_t>(n));
    return true;
  }

  // The next n bytes in place (valid while the reader's data is), or nullptr when fewer
  // remain.
  const char* GetSpan(size_t n) {
    if (failed_ || n > size_ - pos_) {
      Fail();
      return nullptr;
    }
    const char* p = data_ + pos_;
    pos_ += n;
    return p;
  }

  // For parsers that walk the bytes themselves: the unread bytes, then the place they
  // stopped at (nullptr when they found the bytes damaged: the reader fails). REQUIRES of
  // `stop`: within [cursor(), end()].
  const char* cursor() const { return data_ + pos_; }
  const char* end() const { return data_ + size_; }
  bool ResumeAt(const char* stop) {
    if (failed_ || stop == nullptr) return Fail();
    pos_ = static_cast<size_t>(stop - data_);
    return true;
  }

  size_t position() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  bool failed() const { return failed_; }

 private:
  bool GetRaw(void* p, size_t n) {
    if (failed_ || n > size_ - pos_) return Fail();
    std::memcpy(p, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool Fail() {
    failed_ = true;
    return false;
  }
  const char* data_;
  size_t size_;
  size_t pos_ = 0;
  bool failed_ = false;
};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stored forms assume little-endian");

}  // namespace nimbex
