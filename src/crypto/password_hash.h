// Salted, deliberately slow password hashes (Argon2id, from libsodium).
//
// Stored form (never to change: user objects and data/admin hold it): libsodium's text
//   "$argon2id$v=19$m=<memory in KiB>,t=<passes>,p=1$<salt, base64>$<hash, base64>"
// It carries its own salt and cost, so a later change of the cost below still verifies
// every stored hash.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nimbex {

// The cost of one hash: one check takes some tens of milliseconds on the server, which
// only a login pays (every other request checks the signed login token).
inline constexpr unsigned long long kPasswordHashPasses = 3;
inline constexpr size_t kPasswordHashMemory = size_t{32} << 20;

// The stored form of `password` under a fresh random salt; nothing when the library fails
// (out of memory).
std::optional<std::string> HashPassword(std::string_view password);

// True when `stored` is a hash in the form above.
bool IsPasswordHash(std::string_view stored);

// True when `stored` is a hash in the form above made from `password`.
bool VerifyPasswordHash(std::string_view stored, std::string_view password);

}  // namespace nimbex
