// SHA-256 message digest (FIPS 180-4), the hash under the login tokens' keyed hash.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "crypto/block_feeder.h"

namespace nimbex {

using Sha256Bytes = std::array<uint8_t, 32>;

// Incremental SHA-256 for messages that arrive in pieces.
class Sha256 {
 public:
  static constexpr size_t kBlockSize = BlockFeeder::kBlockSize;

  Sha256();
  void Update(std::string_view data);
  // REQUIRES: called once; the object is spent afterwards.
  Sha256Bytes Finish();

 private:
  void Compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  BlockFeeder feeder_;
};

Sha256Bytes Sha256Digest(std::string_view bytes);

}  // namespace nimbex
