// The addresses a page may write into an href: decoding as a browser does, then the scheme.
#include "base/href.h"

#include <cstdint>

#include "base/text.h"

namespace nimbex {
namespace {

// The named references that stand for characters of a scheme and its end, and for the
// white space a URL parser removes. Others are kept as they stand: they cannot form a
// scheme a browser would run.
struct NamedReference {
  std::string_view name;  // without "&" and ";"
  char character;
};
constexpr NamedReference kNamedReferences[] = {
    {"colon", ':'}, {"Tab", '\t'}, {"NewLine", '\n'}, {"sol", '/'},   {"period", '.'},
    {"lpar", '('},  {"rpar", ')'}, {"quot", '"'},     {"apos", '\''}, {"amp", '&'},
    {"lt", '<'},    {"gt", '>'},   {"num", '#'},      {"quest", '?'}, {"excl", '!'},
};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The reference starting at text[at] == '&': its character and length, or length 0.
// The ending ";" may be missing, as browsers accept it for numeric references.
struct Decoded {
  uint32_t code = 0;
  size_t length = 0;
};
Decoded DecodeReference(std::string_view text, size_t at) {
  size_t i = at + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    size_t digits_start = i;
    uint32_t code = 0;
    while (i < text.size()) {
      int digit =
          hex ? HexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
      if (digit < 0) break;
      if (code < 0x110000) code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
      ++i;
    }
    if (i == digits_start) return {};
    if (i < text.size() && text[i] == ';') ++i;
    return {code, i - at};
  }
  size_t name_start = i;
  while (i < text.size() && IsAsciiLetter(text[i])) ++i;
  std::string_view name = text.substr(name_start, i - name_start);
  for (const NamedReference& ref : kNamedReferences) {
    if (ref.name != name) continue;
    if (i < text.size() && text[i] == ';') ++i;
    return {static_cast<unsigned char>(ref.character), i - at};
  }
  return {};
}

}  // namespace

std::string AddressAsBrowserReadsIt(std::string_view attribute_text) {
  std::string out;
  out.reserve(attribute_text.size());
  for (size_t i = 0; i < attribute_text.size();) {
    char c = attribute_text[i];
    uint32_t code = static_cast<unsigned char>(c);
    size_t length = 1;
    if (c == '&') {
      Decoded d = DecodeReference(attribute_text, i);
      if (d.length > 0) {
        code = d.code;
        length = d.length;
      }
    }
    i += length;
    // A URL parser removes tabs and line breaks anywhere, and leading spaces and controls.
    if (code == '\t' || code == '\n' || code == '\r') continue;
    if (out.empty() && code <= 0x20) continue;
    // Characters beyond ASCII cannot be part of a scheme; one stand-in byte keeps their place.
    out += code < 0x80 ? static_cast<char>(code) : '\x80';
  }
  return out;
}

bool IsSafeLinkAddress(std::string_view address) {
  const std::string read = AddressAsBrowserReadsIt(address);
  // A scheme is letters, digits, "+", "-" and "." before the first ":", starting with a
  // letter; an address whose first ":" comes after "/", "?" or "#" has none.
  size_t end = read.find_first_of(":/?#\\");
  if (end == std::string::npos || read[end] != ':') return true;
  std::string scheme = ToLowerAscii(std::string_view(read).substr(0, end));
  for (std::string_view allowed : {"http", "https", "ftp", "mailto"}) {
    if (scheme == allowed) return true;
  }
  return false;
}

}  // namespace nimbex
