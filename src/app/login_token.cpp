// Login tokens: making, parsing and checking them.
#include "app/login_token.h"

#include <charconv>
#include <span>

#include "crypto/constant_time.h"
#include "crypto/hex.h"
#include "crypto/hmac.h"

namespace nimbex {
namespace {

// 128 bits of the keyed hash are plenty against guessing and halve the cookie's MAC part.
constexpr size_t kMacBytes = 16;
constexpr size_t kMacDigits = 2 * kMacBytes;

std::string PayloadPrefix(int32_t subject, int64_t issued, uint32_t nonce) {
  return std::to_string(subject) + ":" + std::to_string(issued) + ":" + std::to_string(nonce);
}

std::string MacFor(const Secret& secret, int32_t subject, int64_t issued, uint32_t nonce,
                   std::string_view password_digest) {
  // The "login:" label keeps these hashes apart from any other use of the same secret.
  const std::string message =
      "login:" + PayloadPrefix(subject, issued, nonce) + ":" + std::string(password_digest);
  const Sha256Bytes mac = HmacSha256(secret.bytes(), message);
  return HexEncode(std::span<const uint8_t>(mac.data(), kMacBytes));
}

// A decimal number in exactly the form std::to_string writes it, so that one value has
// one text and no byte of a token can change without the token changing.
template <typename Int>
std::optional<Int> ParseCanonicalDecimal(std::string_view text) {
  Int value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  if (std::to_string(value) != text) return std::nullopt;
  return value;
}

bool IsLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string MakeLoginToken(const Secret& secret, int32_t subject, int64_t issued,
                           std::string_view password_digest, uint32_t nonce) {
  return PayloadPrefix(subject, issued, nonce) + ":" +
         MacFor(secret, subject, issued, nonce, password_digest);
}

std::optional<LoginToken> ParseLoginToken(std::string_view text) {
  const size_t first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const size_t third = text.find(':', second + 1);
  if (third == std::string_view::npos) return std::nullopt;
  const std::string_view mac = text.substr(third + 1);
  if (mac.size() != kMacDigits || !IsLowerHex(mac)) return std::nullopt;
  const auto subject = ParseCanonicalDecimal<int32_t>(text.substr(0, first));
  const auto issued = ParseCanonicalDecimal<int64_t>(text.substr(first + 1, second - first - 1));
  const auto nonce = ParseCanonicalDecimal<uint32_t>(text.substr(second + 1, third - second - 1));
  if (!subject || !issued || !nonce) return std::nullopt;
  return LoginToken{*subject, *issued, *nonce, std::string(mac)};
}

bool VerifyLoginToken(const Secret& secret, const LoginToken& token,
                      std::string_view password_digest, int64_t now, int64_t max_age_seconds) {
  const std::string expected =
      MacFor(secret, token.subject, token.issued, token.nonce, password_digest);
  if (!ConstantTimeEquals(expected, token.mac)) return false;
  if (max_age_seconds <= 0) return true;
  if (token.issued > now) return false;
  // Unsigned, so that extreme issue times cannot overflow the subtraction.
  const uint64_t age = static_cast<uint64_t>(now) - static_cast<uint64_t>(token.issued);
  return age <= static_cast<uint64_t>(max_age_seconds);
}

}  // namespace nimbex
