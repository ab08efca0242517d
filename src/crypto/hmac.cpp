// HMAC-SHA-256 keyed hash (RFC 2104).
#include "crypto/hmac.h"

#include <array>
#include <cstring>

namespace nimbex {

Sha256Bytes HmacSha256(std::string_view key, std::string_view message) {
  std::array<uint8_t, Sha256::kBlockSize> block_key{};
  if (key.size() > block_key.size()) {
    const Sha256Bytes hashed = Sha256Digest(key);
    std::memcpy(block_key.data(), hashed.data(), hashed.size());
  } else {
    std::memcpy(block_key.data(), key.data(), key.size());
  }
  std::array<char, Sha256::kBlockSize> inner_pad, outer_pad;
  for (size_t i = 0; i < block_key.size(); ++i) {
    inner_pad[i] = static_cast<char>(block_key[i] ^ 0x36);
    outer_pad[i] = static_cast<char>(block_key[i] ^ 0x5c);
  }
  Sha256 inner;
  inner.Update({inner_pad.data(), inner_pad.size()});
  inner.Update(message);
  const Sha256Bytes inner_hash = inner.Finish();

  Sha256 outer;
  outer.Update({outer_pad.data(), outer_pad.size()});
  outer.Update({reinterpret_cast<const char*>(inner_hash.data()), inner_hash.size()});
  return outer.Finish();
}

}  // namespace nimbex
