// Stored passwords on user objects and in the administrator password file, and the login
// generations that end every token issued before a logout or a password change.
//
// The stored form of a password (the user's "_md5" property, the value in data/admin) is
// the Argon2id text of crypto/password_hash.h, "" for no password. A 32-hex-digit MD5
// digest written by earlier installations is still accepted, once: the login it lets in
// replaces it with the new form.
//
// File layout of data/admin (the first three lines as earlier installations wrote them):
//   "object admin : Admin\n"
//   " _md5=" <the stored form, or nothing> "\n"
//   [" _gen=" <the administrator's login generation, decimal> "\n"]   (when above 0)
//   "end\n"
#pragma once

#include <cstdint>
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

// The property that holds a user's stored password.
inline constexpr std::string_view kDigestProperty = "_md5";
// The property that holds a user's login generation (an Integer, absent for 0).
inline constexpr std::string_view kGenerationProperty = "_gen";

// The user's stored password, "" when there is none.
std::string UserDigest(PersistentItem* user);

// True for a stored password in the MD5 form of earlier installations.
bool IsLegacyDigest(std::string_view stored);
// True when `password` matches `stored`: both empty, or the hash (or legacy digest) of
// the password. A legacy digest is compared in constant time.
bool VerifyStoredPassword(std::string_view stored, std::string_view password);
// The stored form for a new password: "" for an empty one. Throws "ErrorMemory" when no
// hash can be made.
std::string StoredPasswordFor(std::string_view password);

// VerifyStoredPassword against the user's stored password.
bool VerifyUserPassword(PersistentItem* user, std::string_view password);
// After a successful check: a legacy digest is replaced by the new form of `password`
// (the generation is kept). Returns true when it was replaced.
bool UpgradeLegacyPassword(PersistentItem* user, std::string_view password);

// The stored form a password entry asks for: nothing for the unchanged-password
// placeholders, "" for an empty password (no password), else a new hash. Throws
// "ErrorPasswordNotCorrespond" when the two differ and "ErrorValue" beyond 64 characters.
std::optional<std::string> EnteredDigestOrThrow(std::string_view password, std::string_view retype);

// Applies a password entry to the user; false when nothing changed. A change also advances
// the user's login generation. Throws as EnteredDigestOrThrow does, and "ErrorFail" when
// the user refuses the property.
bool SetUserPassword(PersistentItem* user, std::string_view password, std::string_view retype);

// The user's login generation; tokens made under an older one are refused.
int32_t UserGeneration(PersistentItem* user);
// Moves the generation on (logout, password change). Throws "ErrorFail" when the user
// refuses the property.
void AdvanceUserGeneration(PersistentItem* user);

// The administrator's record in data/admin.
struct AdminRecord {
  std::string stored;  // the stored password, "" for none
  int32_t generation = 0;
};

// The stored password in an administrator password file's text, "" when it holds none.
std::string AdminDigestFromText(std::string_view text);
AdminRecord AdminRecordFromText(std::string_view text);
// The file text for a record.
std::string AdminFileText(const AdminRecord& record);

// Reads <base>data/admin; an empty record when it is missing.
AdminRecord ReadAdminRecord(const std::string& base_directory);
// Creates or replaces <base>data/admin (mode 0600); false on failure.
bool WriteAdminRecord(const std::string& base_directory, const AdminRecord& record);
// The stored administrator password alone; "" when there is none.
std::string ReadAdminDigest(const std::string& base_directory);
// A new administrator password (its stored form): the generation moves on, so every
// earlier administrator token is refused. False on failure.
bool WriteAdminDigest(const std::string& base_directory, std::string_view stored);

}  // namespace nimbex
