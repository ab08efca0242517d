// The text encoding of the login cookies.
#include "app/cookie_codec.h"

#include "base/text.h"
#include "crypto/hex.h"
#include "crypto/random_bytes.h"

namespace nimbex {
namespace {

// Symbol of each value 0-46; indexed by value.
constexpr std::string_view kAlphabet = "ABCDEFGHvJKLMNwPQRSTUVWXYZabcdefghijkxmnopqrstu";
static_assert(kAlphabet.size() == kCookieSymbolCount);

// The built-in key. Changing a value makes every cookie already issued unreadable, which
// logs its holder out; nothing worse.
constexpr CookieKey::Table kBuiltInMultipliers = {17, 5,  29, 41, 11, 38, 23, 7,  44, 19, 3,  31,
                                                  26, 13, 45, 9,  35, 2,  40, 21, 15, 33, 28, 43};
constexpr CookieKey::Table kBuiltInOffsets = {12, 39, 4,  27, 45, 18, 0,  33, 8,  22, 41, 15,
                                              30, 6,  37, 24, 2,  46, 11, 29, 19, 35, 9,  26};

int Mod47(int v) { return ((v % kCookieSymbolCount) + kCookieSymbolCount) % kCookieSymbolCount; }

// Inverse modulo the prime 47 by Fermat: m^45 = m^-1.
int InverseMod47(int m) {
  int result = 1;
  int base = Mod47(m);
  for (int e = kCookieSymbolCount - 2; e > 0; e >>= 1) {
    if (e & 1) result = result * base % kCookieSymbolCount;
    base = base * base % kCookieSymbolCount;
  }
  return result;
}

// The digit's character code less 47: "0"-"9" give 1-10, "A"-"F" give 18-23.
constexpr int kDigitBias = 47;

}  // namespace

std::optional<CookieKey> CookieKey::Create(const Table& multipliers, const Table& offsets) {
  CookieKey key;
  for (int k = 0; k < kCookieKeySize; ++k) {
    if (multipliers[k] < 1 || multipliers[k] >= kCookieSymbolCount) return std::nullopt;
    if (offsets[k] < 0 || offsets[k] >= kCookieSymbolCount) return std::nullopt;
    key.multipliers_[k] = multipliers[k];
    key.offsets_[k] = offsets[k];
    key.inverses_[k] = InverseMod47(multipliers[k]);
  }
  return key;
}

const CookieKey& CookieCodecKey() {
  static const CookieKey key = *CookieKey::Create(kBuiltInMultipliers, kBuiltInOffsets);
  return key;
}

char CookieSymbol(int value) { return kAlphabet[value]; }

int CookieSymbolValue(char c) {
  switch (c) {
    case 'v':
      return 8;
    case 'w':
      return 14;
    case 'x':
      return 37;
  }
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'u') return c - 'a' + 26;
  return -1;
}

std::optional<std::string> EncodeCookieText(std::string_view text, int start_index,
                                            const CookieKey& key) {
  int start;
  if (start_index < 0) {
    const std::optional<int> drawn = RandomBelow(kCookieKeySize);
    if (!drawn) return std::nullopt;
    start = *drawn;
  } else {
    start = start_index % kCookieKeySize;
  }
  const std::string digits = HexEncode(AsBytes(text), HexCase::kUpper);
  std::string out;
  out.reserve(digits.size() + 2);
  int sum = 0;
  for (size_t j = 0; j < digits.size(); ++j) {
    const int k = static_cast<int>((start + j) % kCookieKeySize);
    const int v = digits[j] - kDigitBias;
    out.push_back(CookieSymbol(Mod47(key.offset(k) + key.multiplier(k) * v)));
    sum += digits[j];
  }
  out.push_back(CookieSymbol(Mod47(sum)));
  out.push_back(CookieSymbol(start));
  return out;
}

std::optional<std::string> DecodeCookieText(std::string_view encoded, const CookieKey& key) {
  if (encoded.size() < 2 || encoded.size() % 2 != 0) return std::nullopt;
  const int start = CookieSymbolValue(encoded.back());
  if (start < 0 || start >= kCookieKeySize) return std::nullopt;
  const int check = CookieSymbolValue(encoded[encoded.size() - 2]);
  if (check < 0) return std::nullopt;

  const size_t digit_count = encoded.size() - 2;
  std::string text;
  text.reserve(digit_count / 2);
  int sum = 0;
  int high = 0;
  for (size_t j = 0; j < digit_count; ++j) {
    const int symbol = CookieSymbolValue(encoded[j]);
    if (symbol < 0) return std::nullopt;
    const int k = static_cast<int>((start + j) % kCookieKeySize);
    const int v = Mod47((symbol - key.offset(k)) * key.inverse(k));
    const char digit = static_cast<char>(v + kDigitBias);
    // v + 47 is at most 93, so only the uppercase digits that are written can come out.
    const int nibble = HexDigitValue(digit);
    if (nibble < 0) return std::nullopt;
    sum += digit;
    if (j % 2 == 0) {
      high = nibble;
    } else {
      text.push_back(static_cast<char>(high << 4 | nibble));
    }
  }
  if (Mod47(sum) != check) return std::nullopt;
  return text;
}

}  // namespace nimbex
