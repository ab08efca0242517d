// Base64 and quoted-printable.
#include "mail/transfer_encoding.h"

#include <array>
#include <cstdint>

#include "base/text.h"

namespace nimbex::mail {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of each byte: 0-63 for the alphabet, kSkip for the white space that is passed
// over, kEnd for NUL, kPad for everything else.
constexpr uint8_t kSkip = 0x80, kEnd = 0x81, kPad = 0x82;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = kPad;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  table['\r'] = table['\n'] = table[' '] = kSkip;
  table[0] = kEnd;
  return table;
}
constexpr std::array<uint8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

bool Base64Decode(std::string_view text, ByteBuffer& out) {
  char* w = out.Reserve(text.size() / 4 * 3 + 3);
  if (!w) return false;
  char* const start = w;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // The common case first: four alphabet bytes in a row make three bytes.
  for (;;) {
    while (end - p >= 4) {
      uint8_t a = kDecode[p[0]], b = kDecode[p[1]], c = kDecode[p[2]], d = kDecode[p[3]];
      if ((a | b | c | d) & 0x80) break;
      uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
      w[0] = static_cast<char>(v >> 16);
      w[1] = static_cast<char>(v >> 8);
      w[2] = static_cast<char>(v);
      w += 3;
      p += 4;
    }
    // One group the slow way: white space skipped, padding counted.
    uint32_t v = 0;
    int filled = 0, pads = 0;
    bool ended = false;
    while (filled < 4) {
      if (p == end) {
        ended = true;
        break;
      }
      uint8_t x = kDecode[*p++];
      if (x == kSkip) continue;
      if (x == kEnd) {
        ended = true;
        break;
      }
      if (x == kPad) {
        ++pads;
        x = 0;
      }
      v = (v << 6) | x;
      ++filled;
    }
    if (filled == 0) break;
    // A group cut off at the end counts its missing characters as padding.
    pads += 4 - filled;
    v <<= 6 * (4 - filled);
    int bytes = pads >= 3 ? 0 : 3 - pads;
    for (int i = 0; i < bytes; ++i) *w++ = static_cast<char>(v >> (16 - 8 * i));
    if (ended) break;
  }
  out.Commit(static_cast<size_t>(w - start));
  return true;
}

bool Base64Encode(std::string_view bytes, ByteBuffer& out) {
  char* w = out.Reserve((bytes.size() + 2) / 3 * 4);
  if (!w) return false;
  char* const start = w;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  for (; n >= 3; n -= 3, p += 3) {
    uint32_t v = (p[0] << 16) | (p[1] << 8) | p[2];
    w[0] = kAlphabet[v >> 18];
    w[1] = kAlphabet[(v >> 12) & 63];
    w[2] = kAlphabet[(v >> 6) & 63];
    w[3] = kAlphabet[v & 63];
    w += 4;
  }
  if (n) {
    uint32_t v = (p[0] << 16) | (n == 2 ? p[1] << 8 : 0);
    w[0] = kAlphabet[v >> 18];
    w[1] = kAlphabet[(v >> 12) & 63];
    w[2] = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    w[3] = '=';
    w += 4;
  }
  out.Commit(static_cast<size_t>(w - start));
  return true;
}

bool QuotedPrintableDecode(std::string_view text, ByteBuffer& out, bool underscore_is_space) {
  char* w = out.Reserve(text.size());
  if (!w) return false;
  char* const start = w;
  size_t i = 0, n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == '=') {
      if (i + 2 < n && text[i + 1] == '\r' && text[i + 2] == '\n') {
        i += 3;
        continue;
      }
      if (i + 1 < n && text[i + 1] == '\n') {
        i += 2;
        continue;
      }
      if (i + 2 < n) {
        int hi = HexDigitValue(text[i + 1]), lo = HexDigitValue(text[i + 2]);
        if (hi >= 0 && lo >= 0) {
          *w++ = static_cast<char>(hi * 16 + lo);
          i += 3;
          continue;
        }
      }
    } else if (c == '_' && underscore_is_space) {
      c = ' ';
    }
    *w++ = c;
    ++i;
  }
  out.Commit(static_cast<size_t>(w - start));
  return true;
}

}  // namespace nimbex::mail
