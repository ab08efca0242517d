// The 64-byte block framing shared by MD5 and SHA-256: buffering and the final padding.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace nimbex {

// Cuts a message, fed in pieces of any size, into 64-byte blocks for a compression function
// `compress(const uint8_t* block)`, and ends it with the padding both digests use: 0x80, zero
// bytes up to 56 mod 64, then the message length in bits as 64 bits in the digest's byte order.
class BlockFeeder {
 public:
  static constexpr size_t kBlockSize = 64;
  enum class LengthOrder { kLittleEndian, kBigEndian };

  template <typename Compress>
  void Update(std::string_view data, Compress&& compress) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    size_t n = data.size();
    total_bytes_ += n;
    if (used_ > 0) {
      size_t take = std::min(n, kBlockSize - used_);
      std::memcpy(buffer_.data() + used_, p, take);
      used_ += take;
      p += take;
      n -= take;
      if (used_ < kBlockSize) return;
      compress(buffer_.data());
      used_ = 0;
    }
    for (; n >= kBlockSize; p += kBlockSize, n -= kBlockSize) compress(p);
    std::memcpy(buffer_.data(), p, n);
    used_ = n;
  }

  // REQUIRES: called once, after the last Update.
  template <typename Compress>
  void Finish(LengthOrder order, Compress&& compress) {
    const uint64_t bits = total_bytes_ * 8;
    buffer_[used_++] = 0x80;
    if (used_ > kBlockSize - 8) {
      std::memset(buffer_.data() + used_, 0, kBlockSize - used_);
      compress(buffer_.data());
      used_ = 0;
    }
    std::memset(buffer_.data() + used_, 0, kBlockSize - 8 - used_);
    for (int i = 0; i < 8; ++i) {
      const int shift = order == LengthOrder::kLittleEndian ? 8 * i : 8 * (7 - i);
      buffer_[kBlockSize - 8 + i] = static_cast<uint8_t>(bits >> shift);
    }
    compress(buffer_.data());
    used_ = 0;
  }

 private:
  std::array<uint8_t, kBlockSize> buffer_{};
  size_t used_ = 0;
  uint64_t total_bytes_ = 0;
};

}  // namespace nimbex
