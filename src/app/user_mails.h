// Users by mail address: the main database's index "UserMails", so that a person can log
// in by typing an address and the user commands can tell whether an address is taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbex {

class Database;

// The name of the index (a NameIndex) beside "Users" in the main database.
inline constexpr std::string_view kUserMailsIndex = "UserMails";

// The key an address is indexed under: without the spaces around it, letters A-Z lower-cased
// (addresses compare without regard to case; the second byte of a Shift_JIS character is
// left alone). Empty for a blank address, which is not indexed.
std::string MailKey(std::string_view mail);

// True for text that is meant as an address rather than a user number (it holds an "@").
bool LooksLikeMailAddress(std::string_view text);

// The ids of the users indexed under the address, at most `limit` of them (two are enough
// to tell that an address is ambiguous). Empty when the database has no index.
std::vector<int32_t> UsersWithMail(Database& main, std::string_view mail, size_t limit = 2);

}  // namespace nimbex
