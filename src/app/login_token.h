// Login tokens: who is logged in, since when, bound to the password by a keyed hash.
//
// Token text (never to change: browsers hold it, wrapped in the cookie text encoding):
//   <subject>:<issued>:<nonce>:<mac>
//   subject  the user id, or kAdminTokenSubject, in decimal ("-" before a negative number,
//            no leading zeros, no "+")
//   issued   seconds since 1970, in decimal, same rules
//   nonce    a random 32-bit number in decimal, same rules: two logins in the same second
//            still get different tokens
//   mac      32 lowercase hex digits: the first 128 bits of
//            HMAC-SHA-256(secret, "login:<subject>:<issued>:<nonce>:<password digest>")
// The password digest argument is what the token is bound to: the subject's login
// generation, ":" and its stored password (the user's "_md5" text, or the administrator's).
// It is not in the token, so a logout or a password change leaves every older token failing
// its check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/secret.h"

namespace nimbex {

// The subject of the administrator's token; user ids are never negative.
constexpr int32_t kAdminTokenSubject = -1;

// A token whose text has the right form; its MAC is not yet checked.
struct LoginToken {
  int32_t subject = 0;
  int64_t issued = 0;
  uint32_t nonce = 0;
  std::string mac;  // 32 lowercase hex digits
};

std::string MakeLoginToken(const Secret& secret, int32_t subject, int64_t issued,
                           std::string_view password_digest, uint32_t nonce = 0);

// The fields of a token text, or nothing when it is not exactly in the form above.
std::optional<LoginToken> ParseLoginToken(std::string_view text);

// True when the token was made under `secret` for the subject's current `password_digest`.
// With max_age_seconds > 0 it must also have been issued no later than `now` and at most
// that many seconds before it; 0 means no age limit.
bool VerifyLoginToken(const Secret& secret, const LoginToken& token,
                      std::string_view password_digest, int64_t now = 0,
                      int64_t max_age_seconds = 0);

}  // namespace nimbex
