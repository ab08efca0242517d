// Sealing and opening the stored POP3 password with OpenSSL's AES-256-GCM.
#include "modules/webmail/account_password.h"

#include <array>
#include <memory>
#include <span>

#include <openssl/evp.h>

#include "crypto/hmac.h"
#include "crypto/random_bytes.h"
#include "mail/byte_buffer.h"
#include "mail/transfer_encoding.h"

namespace nimbex::webmail {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

Sha256Bytes DerivedKey(std::string_view installation_key) {
  return HmacSha256(installation_key, kPasswordKeyLabel);
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Runs GCM over `in` (encrypting or decrypting) with the key, nonce and the user id as
// additional data; `tag` is written when encrypting and checked when decrypting.
bool RunGcm(bool encrypt, const Sha256Bytes& key, std::string_view nonce, int32_t user_id,
            std::string_view in, std::string* out, unsigned char* tag) {
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (ctx == nullptr) return false;
  auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1) {
    return false;
  }
  if (init(ctx.get(), nullptr, nullptr, key.data(), Bytes(nonce)) != 1) return false;
  std::string aad = std::to_string(user_id);
  int n = 0;
  auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  if (update(ctx.get(), nullptr, &n, Bytes(aad), static_cast<int>(aad.size())) != 1) return false;
  out->resize(in.size() + 16);
  auto* dst = reinterpret_cast<unsigned char*>(out->data());
  if (update(ctx.get(), dst, &n, Bytes(in), static_cast<int>(in.size())) != 1) return false;
  int total = n;
  if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) {
    return false;
  }
  auto final = encrypt ? EVP_EncryptFinal_ex : EVP_DecryptFinal_ex;
  if (final(ctx.get(), dst + total, &n) != 1) return false;
  total += n;
  out->resize(static_cast<size_t>(total));
  if (encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1) {
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> SealPassword(std::string_view installation_key, int32_t user_id,
                                        std::string_view password) {
  std::array<uint8_t, kNonceSize> nonce;
  if (!FillRandomBytes(nonce)) return std::nullopt;
  std::string_view nonce_text(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  std::string cipher;
  std::array<unsigned char, kTagSize> tag;
  if (!RunGcm(true, DerivedKey(installation_key), nonce_text, user_id, password, &cipher,
              tag.data())) {
    return std::nullopt;
  }
  std::string packed(nonce_text);
  packed += cipher;
  packed.append(reinterpret_cast<const char*>(tag.data()), tag.size());
  mail::ByteBuffer encoded;
  if (!mail::Base64Encode(packed, encoded)) return std::nullopt;
  return std::string(kSealedPrefix) + encoded.str();
}

std::optional<std::string> OpenPassword(std::string_view installation_key, int32_t user_id,
                                        std::string_view sealed) {
  if (sealed.substr(0, kSealedPrefix.size()) != kSealedPrefix) return std::nullopt;
  mail::ByteBuffer decoded;
  if (!mail::Base64Decode(sealed.substr(kSealedPrefix.size()), decoded)) return std::nullopt;
  std::string_view packed = decoded.view();
  if (packed.size() < kNonceSize + kTagSize) return std::nullopt;
  std::string_view nonce = packed.substr(0, kNonceSize);
  std::string_view cipher = packed.substr(kNonceSize, packed.size() - kNonceSize - kTagSize);
  std::array<unsigned char, kTagSize> tag;
  std::copy_n(Bytes(packed.substr(packed.size() - kTagSize)), kTagSize, tag.begin());
  std::string plain;
  if (!RunGcm(false, DerivedKey(installation_key), nonce, user_id, cipher, &plain, tag.data())) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace nimbex::webmail
