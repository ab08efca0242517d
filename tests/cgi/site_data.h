// Test data for black-box runs: a main database with users, and cookie handling.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nimbex::testing {

struct TestUser {
  std::string name;
  std::string password;  // stored as its digest; "" for none
};

// Creates <site>data/nimbex.odb with a "Users" list holding the users, in order; returns
// their ids.
std::vector<int32_t> CreateMainDatabase(const std::string& site_dir,
                                        const std::vector<TestUser>& users);

// The Set-Cookie lines of a response, name to the whole line.
std::map<std::string, std::string> SetCookieLines(const std::string& output);
// The value of one cookie set by a response, "" when it set none.
std::string CookieValue(const std::string& output, const std::string& name);

}  // namespace nimbex::testing

namespace nimbex::testing {

// Top-level Objects with String properties, by name.
using TestObjects = std::map<std::string, std::map<std::string, std::string>>;

// Creates the database file at `path` holding those top-level Objects.
void CreateDatabaseWithObjects(const std::string& path, const TestObjects& objects);

// Removes the user from the "Users" list of <site>data/nimbex.odb, deleting it.
void DeleteUser(const std::string& site_dir, int32_t id);

// The user's stored password ("_md5") as <site>data/nimbex.odb holds it.
std::string StoredPassword(const std::string& site_dir, int32_t id);

}  // namespace nimbex::testing
