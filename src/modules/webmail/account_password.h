// The POP3 password at rest: sealed (encrypted and authenticated) under a key derived from
// the installation's secret key, so the database alone does not reveal it.
//
// Stored form of a sealed password (a String property; never change): "xcp1:" followed by
// base64 of nonce (24 bytes) | ciphertext | tag (16 bytes) of XChaCha20-Poly1305. The key
// is HMAC-SHA-256(installation key, kPasswordKeyLabel); the additional authenticated data
// is the owner's user id in decimal, so a sealed text copied to another user does not open.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbex::webmail {

inline constexpr std::string_view kPasswordKeyLabel = "webmail account password";
inline constexpr std::string_view kSealedPrefix = "xcp1:";

// The sealed text of `password` for user `user_id`, with a fresh random nonce; nothing
// when the cipher library cannot start.
std::optional<std::string> SealPassword(std::string_view installation_key, int32_t user_id,
                                        std::string_view password);

// The password again; nothing when `sealed` is not a sealed text, was sealed under another
// key or for another user, or was changed.
std::optional<std::string> OpenPassword(std::string_view installation_key, int32_t user_id,
                                        std::string_view sealed);

}  // namespace nimbex::webmail
