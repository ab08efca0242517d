// Small text helpers shared by every subsystem: case-insensitive comparison and searching.
#pragma once

#include <string>
#include <string_view>

namespace nimbex {

// ASCII-only case folding: stored and scripted names are ASCII; other bytes compare exactly.
inline char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Position of the first occurrence of `needle` ignoring case, or npos.
size_t FindNoCase(std::string_view haystack, std::string_view needle);
std::string ToLowerAscii(std::string_view text);

// Shift_JIS lead byte: 0x81-0x9F or 0xE0-0xEF starts a two-byte character.
inline bool IsShiftJisLead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF);
}

}  // namespace nimbex
