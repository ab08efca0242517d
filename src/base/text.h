// Small text helpers shared by every subsystem: case-insensitive comparison and searching,
// character classes, hexadecimal digits and plain decimal numbers.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace nimbex {

// ASCII-only case folding: stored and scripted names are ASCII; other bytes compare exactly.
inline char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Eight bytes at once, each ASCII capital letter made small and every other byte kept: the
// high bit of a byte's lower seven bits plus an offset says whether it is at least "A" and
// whether it is above "Z"; only bytes below 0x80 that are both become small.
inline uint64_t LowerAscii8(uint64_t bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  const uint64_t low_bits = bytes & (0x7f * kOnes);
  const uint64_t at_least_a = low_bits + (0x80 - 'A') * kOnes;
  const uint64_t above_z = low_bits + (0x7f - 'Z') * kOnes;
  const uint64_t capitals = (at_least_a ^ above_z) & ~bytes & (0x80 * kOnes);
  return bytes | (capitals >> 2);
}

// Names are compared in every lookup: eight bytes at a time, then the rest byte by byte.
// REQUIRES: a.size() == b.size().
inline bool EqualsNoCaseSameSize(std::string_view a, std::string_view b) {
  const char* p = a.data();
  const char* q = b.data();
  size_t n = a.size();
  for (; n >= 8; n -= 8, p += 8, q += 8) {
    uint64_t x, y;
    std::memcpy(&x, p, 8);
    std::memcpy(&y, q, 8);
    if (x != y && LowerAscii8(x) != LowerAscii8(y)) return false;
  }
  for (; n > 0; --n, ++p, ++q) {
    if (*p != *q && ToLowerAscii(*p) != ToLowerAscii(*q)) return false;
  }
  return true;
}
// The first eight bytes of a name as they are, zero-padded: two names of the same length
// up to eight bytes are equal exactly when these are equal.
inline uint64_t RawPrefix(std::string_view name) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data());
  const size_t n = name.size();
  uint64_t bytes = 0;
  if (n >= 8) {
    std::memcpy(&bytes, p, 8);
  } else if (n >= 4) {
    // Two loads of four that overlap in the middle, where their bytes are the same.
    uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    bytes = low | (uint64_t{high} << (8 * (n - 4)));
  } else if (n > 0) {
    // The first, middle and last byte cover every byte of one to three.
    bytes = uint64_t{p[0]} | (uint64_t{p[n / 2]} << (8 * (n / 2))) |
            (uint64_t{p[n - 1]} << (8 * (n - 1)));
  }
  return bytes;
}
// The same lower-cased as LowerAscii8 does: two names of the same length up to eight bytes
// are equal without regard to case exactly when these are equal; longer names that are
// equal have equal prefixes.
inline uint64_t FoldedPrefix(std::string_view name) { return LowerAscii8(RawPrefix(name)); }

// Names of different lengths, the common case of a lookup, are told apart first.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && EqualsNoCaseSameSize(a, b);
}
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Position of the first occurrence of `needle` ignoring case, or npos.
size_t FindNoCase(std::string_view haystack, std::string_view needle);
std::string ToLowerAscii(std::string_view text);

// White space as the C locale's isspace has it: blank, tab, LF, VT, FF and CR.
inline bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Value 0-15 of a hexadecimal digit of either case, or -1 for any other character.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number a text of decimal digits only writes (0 for an empty text); nothing when a
// byte is not a digit or the number is above INT32_MAX.
std::optional<int32_t> DigitsValue(std::string_view digits);

// Appends `byte` as a percent escape: '%' and two upper-case hexadecimal digits.
inline void AppendPercentEscape(std::string& out, unsigned char byte) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xf];
}

// The text on one line: each "\r\n" becomes one space, then each remaining carriage return
// or line feed a space.
std::string LineBreaksAsSpaces(std::string_view text);

// Shift_JIS lead byte: 0x81-0x9F or 0xE0-0xEF starts a two-byte character.
inline bool IsShiftJisLead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF);
}

}  // namespace nimbex
