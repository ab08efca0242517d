// Small text helpers shared by every subsystem: case-insensitive comparison and searching,
// character classes, hexadecimal digits and plain decimal numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbex {

// ASCII-only case folding: stored and scripted names are ASCII; other bytes compare exactly.
inline char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Names of different lengths, the common case of a lookup, are told apart inline.
bool EqualsNoCaseSameSize(std::string_view a, std::string_view b);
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
