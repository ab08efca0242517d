// The text encoding of the login cookies: a keyed substitution of the text's hex digits.
//
// Encoded form (never to change: browsers hold cookies written in it):
//   symbol[0 .. 2n-1]  the 2n uppercase hexadecimal digits of the n text bytes, digit j
//                      written as the symbol of (offset[k] + multiplier[k] * v) mod 47, where
//                      k = (start + j) mod 24 and v = (digit's character code) - 47
//   symbol[2n]         check sum: (sum of the digits' character codes) mod 47
//   symbol[2n+1]       the start index, 0-23
// Symbols are the 47 letters "A"-"Z" (0-25) and "a"-"u" (26-46), with "v", "w" and "x"
// written in place of "I" (8), "O" (14) and "l" (37); the plain letters are also read.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace nimbex {

constexpr int kCookieSymbolCount = 47;
constexpr int kCookieKeySize = 24;

// The two key tables of the encoding, checked when made, with each multiplier's inverse.
class CookieKey {
 public:
  using Table = std::array<int, kCookieKeySize>;

  // Nothing unless every multiplier is in 1-46 and every offset in 0-46.
  static std::optional<CookieKey> Create(const Table& multipliers, const Table& offsets);

  int multiplier(int k) const { return multipliers_[k]; }
  int offset(int k) const { return offsets_[k]; }
  // The number m with multiplier(k) * m = 1 (mod 47).
  int inverse(int k) const { return inverses_[k]; }

 private:
  CookieKey() = default;

  Table multipliers_{};
  Table offsets_{};
  Table inverses_{};
};

// The key every cookie is written and read with. All users go through this accessor, so the
// built-in tables can later be replaced by an installation setting in this one place.
const CookieKey& CookieCodecKey();

// The symbol written for a value 0-46.
char CookieSymbol(int value);
// The value 0-46 of a symbol as read, or -1 for a character outside the alphabet.
int CookieSymbolValue(char c);

// Encodes `text` (any bytes). A start index >= 0 is taken modulo 24; a negative one means a
// random start 0-23. Fails only when no random start can be drawn.
std::optional<std::string> EncodeCookieText(std::string_view text, int start_index,
                                            const CookieKey& key = CookieCodecKey());

// The text back, or nothing when the length is odd or under 2, a symbol is invalid, the
// start is not 0-23, a symbol does not decode to a hexadecimal digit, or the check sum
// differs.
std::optional<std::string> DecodeCookieText(std::string_view encoded,
                                            const CookieKey& key = CookieCodecKey());

}  // namespace nimbex
