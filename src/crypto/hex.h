// Hexadecimal text of byte strings, and the byte view of a text that the digests take.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nimbex {

enum class HexCase { kLower, kUpper };

// Two digits per byte, most significant first ("%02x" or "%02X").
std::string HexEncode(std::span<const uint8_t> bytes, HexCase letter_case = HexCase::kLower);

// The bytes of a text, for the functions that work on raw bytes.
inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace nimbex
