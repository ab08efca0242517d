// Password digests on user objects and the administrator password file.
//
// File layout of data/admin (never to change: earlier installations wrote it so):
//   "object admin : Admin\n"
//   " _md5=" <32 lowercase hex digits, or nothing> "\n"
//   "end\n"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbex {

class PersistentItem;

// The two texts the edit forms show in place of an existing password.
inline constexpr std::string_view kUnchangedPassword = "***************";
inline constexpr std::string_view kUnchangedRetype = "---------------";
// The longest password accepted.
inline constexpr size_t kMaxPasswordLength = 64;

// The property that holds a user's digest.
inline constexpr std::string_view kDigestProperty = "_md5";

// The user's stored digest, "" when there is none.
std::string UserDigest(PersistentItem* user);

// True when `password` is the user's: both empty, or the digest of the password equals
// the stored one. The comparison takes the same time wherever the digests differ.
bool VerifyUserPassword(PersistentItem* user, std::string_view password);

// The digest a password entry asks for: nothing for the unchanged-password placeholders,
// "" for an empty password (no password), else the MD5 hex digest. Throws
// "ErrorPasswordNotCorrespond" when the two differ and "ErrorValue" beyond 64 characters.
std::optional<std::string> EnteredDigestOrThrow(std::string_view password, std::string_view retype);

// Applies a password entry to the user's "_md5"; false when nothing changed. Throws as
// EnteredDigestOrThrow does, and "ErrorFail" when the user refuses the property.
bool SetUserPassword(PersistentItem* user, std::string_view password, std::string_view retype);

// The digest in an administrator password file's text, "" when it holds none.
std::string AdminDigestFromText(std::string_view text);
// The file text for a digest.
std::string AdminFileText(std::string_view digest);

// Reads <base>data/admin; "" when it is missing or holds no digest.
std::string ReadAdminDigest(const std::string& base_directory);
// Creates or replaces <base>data/admin (mode 0600) with the digest; false on failure.
bool WriteAdminDigest(const std::string& base_directory, std::string_view digest);

}  // namespace nimbex
