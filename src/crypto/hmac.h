// HMAC-SHA-256 keyed hash (RFC 2104).
#pragma once

#include <string_view>

#include "crypto/sha256.h"

namespace nimbex {

// Keys longer than the 64-byte block are hashed first, as the construction prescribes.
Sha256Bytes HmacSha256(std::string_view key, std::string_view message);

}  // namespace nimbex
