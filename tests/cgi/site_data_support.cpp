// Builds the databases black-box tests run against, and reads the cookies responses set.
#include <sstream>

#include <gtest/gtest.h>

#include "crypto/md5.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "site_data.h"

namespace nimbex::testing {

std::vector<int32_t> CreateMainDatabase(const std::string& site_dir,
                                        const std::vector<TestUser>& users) {
  std::vector<int32_t> ids;
  Database db;
  EXPECT_TRUE(db.Create(site_dir + "data/nimbex.odb", kModeReadWrite));
  PersistentItem* list = db.NewItem("Users");
  EXPECT_NE(list, nullptr);
  EXPECT_TRUE(db.SetObject("Users", list));
  for (const TestUser& u : users) {
    PersistentItem* user = db.NewItem("User");
    EXPECT_TRUE(list->As<ListInterface>()->Add(user));
    user->SetString("Name", u.name);
    if (!u.password.empty()) user->SetString("_md5", Md5Hex(u.password));
    ids.push_back(user->Id());
  }
  EXPECT_TRUE(db.Commit());
  db.Close();
  return ids;
}

std::map<std::string, std::string> SetCookieLines(const std::string& output) {
  std::map<std::string, std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line) && !line.empty();) {
    const std::string prefix = "Set-Cookie: ";
    if (line.rfind(prefix, 0) != 0) continue;
    std::string rest = line.substr(prefix.size());
    lines[rest.substr(0, rest.find('='))] = line;
  }
  return lines;
}

std::string CookieValue(const std::string& output, const std::string& name) {
  auto lines = SetCookieLines(output);
  auto it = lines.find(name);
  if (it == lines.end()) return "";
  std::string rest = it->second.substr(std::string("Set-Cookie: ").size() + name.size() + 1);
  return rest.substr(0, rest.find(';'));
}

}  // namespace nimbex::testing

namespace nimbex::testing {

void CreateDatabaseWithObjects(const std::string& path, const TestObjects& objects) {
  Database db;
  ASSERT_TRUE(db.Create(path, kModeReadWrite));
  for (const auto& [name, properties] : objects) {
    PersistentItem* object = db.NewItem("Object");
    ASSERT_TRUE(db.SetObject(name, object));
    for (const auto& [property, value] : properties) object->SetString(property, value);
  }
  ASSERT_TRUE(db.Commit());
  db.Close();
}

void DeleteUser(const std::string& site_dir, int32_t id) {
  Database db;
  ASSERT_TRUE(db.Open(site_dir + "data/nimbex.odb", kModeReadWrite));
  ListInterface* users = db.GetObject("Users")->As<ListInterface>();
  ASSERT_TRUE(users->RemoveId(id));
  ASSERT_TRUE(db.Commit());
  db.Close();
}

std::string StoredPassword(const std::string& site_dir, int32_t id) {
  Database db;
  if (!db.Open(site_dir + "data/nimbex.odb", kModeReadOnly)) return "(no database)";
  PersistentItem* user = db.GetObject("Users")->As<ListInterface>()->Get(id);
  std::string stored = user != nullptr ? user->GetProperty("_md5").ToText() : "(no user)";
  db.Close();
  return stored;
}

}  // namespace nimbex::testing
