// Argon2id password hashes through libsodium.
#include "crypto/password_hash.h"

#include <sodium.h>

namespace nimbex {
namespace {

constexpr std::string_view kPrefix = "$argon2id$";

bool LibraryReady() {
  static const bool ready = sodium_init() >= 0;  // safe to call more than once
  return ready;
}

}  // namespace

std::optional<std::string> HashPassword(std::string_view password) {
  if (!LibraryReady()) return std::nullopt;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), kPasswordHashPasses,
                            kPasswordHashMemory, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return std::string(out);
}

bool IsPasswordHash(std::string_view stored) {
  return stored.starts_with(kPrefix) && stored.size() < crypto_pwhash_STRBYTES;
}

bool VerifyPasswordHash(std::string_view stored, std::string_view password) {
  if (!IsPasswordHash(stored) || !LibraryReady()) return false;
  std::string text(stored);  // the library wants a terminated string
  return crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) == 0;
}

}  // namespace nimbex
