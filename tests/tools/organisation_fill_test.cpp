// Tests for the organisation fill: who is made, their passwords and both sides of every
// membership, and the sites it refuses.
#include "tools/organisation_fill.h"

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/passwords.h"
#include "app/site_init.h"
#include "modules/admin/user_admin.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/object.h"

namespace nimbex {
namespace {

class OrganisationFillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "/fill_test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    site_ = pattern + "/";
  }
  void TearDown() override { std::filesystem::remove_all(site_); }

  // The members of the list `name` in the main database, opened read-only.
  ListInterface* TopList(const char* name) {
    if (!db_.is_open()) {
      EXPECT_TRUE(db_.Open(site_ + "data/nimbex.odb", kModeReadOnly));
    }
    PersistentItem* item = db_.GetObject(name);
    return item != nullptr ? item->As<ListInterface>() : nullptr;
  }

  std::string site_;
  Database db_;
};

std::set<int32_t> MemberIds(PersistentItem* collection) {
  std::set<int32_t> ids;
  ListInterface* list = collection != nullptr ? collection->As<ListInterface>() : nullptr;
  if (list == nullptr) return ids;
  for (auto it = list->Iterate(); it->HasNext();) ids.insert(it->Next());
  return ids;
}

TEST_F(OrganisationFillTest, MakesUsersWithPasswordsMainGroupsAndMembershipsOnBothSides) {
  ASSERT_TRUE(InitializeSite(site_).ok);
  FillOptions options;
  options.users = 25;
  options.groups = 4;
  options.password = "pw-25";
  FillResult result = FillOrganisation(site_, options);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "added 4 groups and 25 users");

  ListInterface* users = TopList("Users");
  ListInterface* groups = TopList("Groups");
  ASSERT_NE(users, nullptr);
  ASSERT_NE(groups, nullptr);
  ASSERT_EQ(users->GetCount(), 25);
  ASSERT_EQ(groups->GetCount(), 4);
  EXPECT_EQ(users->GetHead()->Id(), result.first_user);
  EXPECT_EQ(users->GetTail()->Id(), result.last_user);
  EXPECT_EQ(groups->GetHead()->Id(), result.first_group);
  EXPECT_EQ(groups->GetTail()->Id(), result.last_group);
  std::vector<PersistentItem*> group_at;
  for (auto it = groups->Iterate(); it->HasNext();) group_at.push_back(groups->Get(it->Next()));
  EXPECT_EQ(group_at[2]->GetProperty("Name").ToText(), "Group 3");
  // The lists by name hold everyone the fill made.
  EXPECT_EQ(CheckNameIndexes(db_), std::vector<std::string>{});

  int i = 0;
  for (auto it = users->Iterate(); it->HasNext();) {
    ++i;
    SCOPED_TRACE(i);
    Object* user = users->Get(it->Next())->As<Object>();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->GetProperty("Name").ToText(), "User " + std::to_string(i));
    EXPECT_EQ(user->GetProperty("Mail").ToText(), "user" + std::to_string(i) + "@example.org");
    EXPECT_TRUE(VerifyUserPassword(user, "pw-25"));
    EXPECT_FALSE(VerifyUserPassword(user, "secret"));

    PersistentItem* main_group = group_at[i % 4];
    PersistentItem* other_group = group_at[(i * 7) % 4];
    EXPECT_EQ(user->GetRelation("Group"), main_group);
    EXPECT_EQ(MemberIds(main_group->As<Object>()->GetRelation("Tops")).count(user->Id()), 1u);
    std::set<int32_t> expected = {main_group->Id(), other_group->Id()};
    EXPECT_EQ(MemberIds(user->GetRelation("Groups")), expected);
    for (PersistentItem* group : {main_group, other_group}) {
      EXPECT_EQ(MemberIds(group->As<Object>()->GetRelation("Users")).count(user->Id()), 1u);
    }
  }
}

TEST_F(OrganisationFillTest, RefusesSitesWithoutDatabasesAndUsersWithoutGroups) {
  FillOptions options;
  options.users = 3;
  options.groups = 1;
  FillResult result = FillOrganisation(site_, options);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "cannot open " + site_ + "data/nimbex.odb for writing");

  ASSERT_TRUE(InitializeSite(site_).ok);
  options.groups = 0;
  result = FillOrganisation(site_, options);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "users need at least one group");
  ASSERT_NE(TopList("Users"), nullptr);
  EXPECT_EQ(TopList("Users")->GetCount(), 0);
}

}  // namespace
}  // namespace nimbex
