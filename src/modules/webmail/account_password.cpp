// Sealing and opening the stored POP3 password with libsodium's XChaCha20-Poly1305.
#include "modules/webmail/account_password.h"

#include <sodium.h>

#include "crypto/hmac.h"
#include "mail/byte_buffer.h"
#include "mail/transfer_encoding.h"

namespace nimbex::webmail {
namespace {

constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32, "an HMAC-SHA-256 sized key");

bool LibraryReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::optional<std::string> SealPassword(std::string_view installation_key, int32_t user_id,
                                        std::string_view password) {
  if (!LibraryReady()) return std::nullopt;
  const Sha256Bytes key = HmacSha256(installation_key, kPasswordKeyLabel);
  const std::string aad = std::to_string(user_id);
  std::string packed(kNonceSize + password.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(packed.data());
  randombytes_buf(out, kNonceSize);
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out + kNonceSize, &length, Bytes(password),
                                                 password.size(), Bytes(aad), aad.size(),
                                                 nullptr, out, key.data()) != 0) {
    return std::nullopt;
  }
  packed.resize(kNonceSize + static_cast<size_t>(length));
  mail::ByteBuffer encoded;
  if (!mail::Base64Encode(packed, encoded)) return std::nullopt;
  return std::string(kSealedPrefix) + encoded.str();
}

std::optional<std::string> OpenPassword(std::string_view installation_key, int32_t user_id,
                                        std::string_view sealed) {
  if (!LibraryReady() || sealed.substr(0, kSealedPrefix.size()) != kSealedPrefix) {
    return std::nullopt;
  }
  mail::ByteBuffer decoded;
  if (!mail::Base64Decode(sealed.substr(kSealedPrefix.size()), decoded)) return std::nullopt;
  std::string_view packed = decoded.view();
  if (packed.size() < kNonceSize + kTagSize) return std::nullopt;
  const Sha256Bytes key = HmacSha256(installation_key, kPasswordKeyLabel);
  const std::string aad = std::to_string(user_id);
  std::string_view cipher = packed.substr(kNonceSize);
  std::string plain(cipher.size() - kTagSize, '\0');
  unsigned long long length = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr, Bytes(cipher),
          cipher.size(), Bytes(aad), aad.size(), Bytes(packed), key.data()) != 0) {
    return std::nullopt;
  }
  plain.resize(static_cast<size_t>(length));
  return plain;
}

}  // namespace nimbex::webmail
