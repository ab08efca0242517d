// Fills a site's main database with a made-up organisation: users, groups, memberships.
#pragma once

#include <cstdint>
#include <string>

namespace nimbex {

struct FillOptions {
  int32_t users = 0;
  int32_t groups = 0;
  // Every user gets this password; an empty one leaves the users without a password.
  std::string password = "secret";
};

struct FillResult {
  bool ok = false;
  std::string message;     // what went wrong, or what was made
  int32_t first_user = 0;  // ids of the first and last users made
  int32_t last_user = 0;
  int32_t first_group = 0;  // ids of the first and last groups made
  int32_t last_group = 0;
};

// Adds `groups` groups and `users` users to the main database under `site_directory`
// (which ends in '/') in one commit. User i (from 1) is named "User i" with the mail
// address "useri@example.org", has the main group i mod groups and is a member of that
// group and of the group (i * 7) mod groups. Groups are named "Group j". Users and groups
// go through the same helpers and password code as the administration commands.
FillResult FillOrganisation(const std::string& site_directory, const FillOptions& options);

}  // namespace nimbex
