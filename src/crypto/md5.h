// MD5 message digest (RFC 1321), used for the stored password digests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/block_feeder.h"

namespace nimbex {

using Md5Bytes = std::array<uint8_t, 16>;

// Incremental MD5 for messages that arrive in pieces.
class Md5 {
 public:
  Md5();
  void Update(std::string_view data);
  // REQUIRES: called once; the object is spent afterwards.
  Md5Bytes Finish();

 private:
  void Compress(const uint8_t* block);

  std::array<uint32_t, 4> state_;
  BlockFeeder feeder_;
};

Md5Bytes Md5Digest(std::string_view bytes);

// The digest as 32 lowercase hexadecimal digits: the form of the "_md5" property.
std::string Md5Hex(std::string_view bytes);

}  // namespace nimbex
