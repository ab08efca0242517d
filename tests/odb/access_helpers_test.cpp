// Tests for the one-step object paths: children made on demand, members, relations, users.
#include "odb/access_helpers.h"

#include <string>

#include <gtest/gtest.h>

#include "base/error_key.h"
#include "common/thrown_key.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/object.h"
#include "odb_test_util.h"

namespace nimbex {
namespace {

using testing::TempDir;
using testing::ThrownKey;

class AccessHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Create(dir_.File("main.odb"), kModeReadWrite));
    parent_ = db_.NewItem("Object");
    ASSERT_TRUE(db_.SetObject("Parent", parent_));
  }
  TempDir dir_;
  Database db_;
  PersistentItem* parent_ = nullptr;
};

TEST_F(AccessHelpersTest, GetChildMakesAMissingChildOnceAndChecksTheKind) {
  PersistentItem* cards = GetChild(parent_, "Cards", kKindMap, "DWordMap");
  ASSERT_NE(cards, nullptr);
  EXPECT_STREQ(cards->ClassName(), "DWordMap");
  EXPECT_NE(cards->Id(), 0);
  EXPECT_EQ(GetChild(parent_, "cards", kKindMap, "DWordMap"), cards);
  EXPECT_EQ(GetChild(parent_, "Cards", kKindAny), cards);

  GetChild(parent_, "Files", kKindList, "List");
  EXPECT_EQ(ThrownKey([&] { GetChild(parent_, "Files", kKindMap, "DWordMap"); }),
            "ErrorObjectNotFound");
  EXPECT_EQ(ThrownKey([&] { GetChild(parent_, "Missing", kKindList); }), "ErrorObjectNotFound");
  EXPECT_EQ(ThrownKey([&] { GetChild(parent_, "Links", kKindRelationSet, "Relation"); }),
            "ErrorObjectCreate");
  EXPECT_EQ(ThrownKey([&] { GetChild(parent_, "Links", kKindAny, "Relation"); }),
            "ErrorObjectCreate");
  EXPECT_EQ(ThrownKey([&] { GetChild(parent_, "Odd", kKindMap, "List"); }), "ErrorObjectCreate");
  EXPECT_EQ(ThrownKey([&] { GetChild(parent_, "Odd", kKindAny, "NoSuchClass"); }),
            "ErrorObjectCreate");
  EXPECT_EQ(parent_->GetObject("Odd"), nullptr) << "a refused child is not set";
  EXPECT_EQ(ThrownKey([&] { GetChild(nullptr, "Cards", kKindAny); }), "ErrorObjectNotFound");
}

TEST_F(AccessHelpersTest, GetMemberFindsListMembersOfTheKind) {
  PersistentItem* list = GetChild(parent_, "Items", kKindList, "List");
  PersistentItem* member = db_.NewItem("Object");
  ASSERT_TRUE(list->As<ListInterface>()->Add(member));
  EXPECT_EQ(GetMember(list, member->Id(), kKindObject), member);
  EXPECT_EQ(GetMember(list, member->Id(), kKindAny), member);
  EXPECT_EQ(ThrownKey([&] { GetMember(list, member->Id(), kKindList); }), "ErrorObjectNotFound");
  EXPECT_EQ(ThrownKey([&] { GetMember(list, 999, kKindAny); }), "ErrorObjectNotFound");
  EXPECT_EQ(ThrownKey([&] { GetMember(parent_, member->Id(), kKindAny); }), "ErrorObjectNotFound");
}

TEST_F(AccessHelpersTest, GetRelatedCreatesOnlyOwnedCollections) {
  Object* owner = parent_->As<Object>();
  EXPECT_EQ(ThrownKey([&] { GetRelated(owner, "Boss", kRelationOne, "Staff", "Object"); }),
            "ErrorObjectNotFound");
  EXPECT_EQ(ThrownKey([&] { GetRelated(owner, "Team", kRelationManyToMany); }),
            "ErrorObjectNotFound");
  PersistentItem* team = GetRelated(owner, "Team", kRelationManyToMany, "Teams", "Relation");
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(GetRelated(owner, "Team", kRelationManyToMany, "Teams", "Relation"), team);
  EXPECT_EQ(GetRelated(owner, "team", kRelationManyToMany), team);
  PersistentItem* dated = GetRelated(owner, "ByDate", kRelationKeyed, "Owner", "DateRelation");
  EXPECT_STREQ(dated->ClassName(), "DateRelation");
  // Not a relation collection: SetRelation refuses it.
  EXPECT_EQ(ThrownKey([&] { GetRelated(owner, "Bad", kRelationList, "Back", "Object"); }),
            "ErrorObjectCreate");
  PersistentItem* list = GetChild(parent_, "Plain", kKindList, "List");
  EXPECT_EQ(ThrownKey([&] { GetRelated(list, "Team", kRelationManyToMany); }),
            "ErrorObjectNotFound");
}

// A root handle like the system object: top-level names are the database's root children.
class TestRoot : public PersistentItem, public TopLevelRoot {
 public:
  explicit TestRoot(Database& db) : PersistentItem(nullptr), db_(db) {}
  PersistentItem* GetObject(std::string_view name) override { return db_.GetObject(name); }
  PersistentItem* NewTopLevel(std::string_view name, std::string_view class_name) override {
    if (db_.GetObject(name) != nullptr) return nullptr;
    PersistentItem* item = db_.NewItem(class_name);
    return item != nullptr && db_.SetObject(name, item) ? item : nullptr;
  }
  const char* ClassName() const override { return "TestRoot"; }
  bool Read(ByteReader&) override { return false; }
  void Write(ByteWriter&) const override {}

 private:
  Database& db_;
};

TEST_F(AccessHelpersTest, UsersAndGroupsComeFromTheirTopLevelLists) {
  TestRoot root(db_);
  EXPECT_EQ(ThrownKey([&] { GetUserOrGroup(&root, 5, 0); }), "ErrorObjectNotFound");
  PersistentItem* users = GetChild(&root, "Users", kKindList, "Users");
  PersistentItem* groups = CreateTopLevel(root, "Groups", "Groups");
  EXPECT_EQ(ThrownKey([&] { CreateTopLevel(root, "Groups", "Groups"); }), "ErrorObjectCreate");
  PersistentItem* user = db_.NewItem("User");
  PersistentItem* group = db_.NewItem("Group");
  ASSERT_TRUE(users->As<ListInterface>()->Add(user));
  ASSERT_TRUE(groups->As<ListInterface>()->Add(group));
  EXPECT_EQ(GetUserOrGroup(&root, user->Id(), 0), user);
  EXPECT_EQ(GetUserOrGroup(&root, 0, group->Id()), group);
  EXPECT_EQ(GetUserOrGroup(&root, user->Id(), group->Id()), user) << "the user id wins";
  EXPECT_EQ(ThrownKey([&] { GetUserOrGroup(&root, group->Id(), 0); }), "ErrorObjectNotFound");
}

TEST_F(AccessHelpersTest, NewItemLikeNeedsAStoredItemAndAKnownClass) {
  PersistentItem* made = NewItemLike("Record", parent_);
  EXPECT_EQ(made->database(), &db_);
  EXPECT_EQ(made->Id(), 0) << "left for the caller to attach";
  EXPECT_EQ(ThrownKey([&] { NewItemLike("NoSuchClass", parent_); }), "ErrorObjectCreate");
  TestRoot root(db_);
  EXPECT_EQ(ThrownKey([&] { NewItemLike("Object", &root); }), "ErrorObjectCreate");
}

}  // namespace
}  // namespace nimbex
