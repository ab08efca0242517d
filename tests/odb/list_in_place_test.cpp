// Tests for lists whose ids are read in place from the file: changes, commits that reuse
// the old record, and ids off a four-byte boundary.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection_fixture.h"
#include "odb/class_table.h"
#include "odb/list.h"
#include "odb/object.h"

namespace nimbex {
namespace {

using ListInPlaceTest = testing::CollectionTest;

std::vector<int32_t> IdsOf(ListInterface* list) {
  std::vector<int32_t> ids;
  for (auto it = list->Iterate(); it->HasNext();) ids.push_back(it->Next());
  return ids;
}

// A committed list of `n` new objects under the root child `name`, made with
// `class_name`; the ids in order.
std::vector<int32_t> MakeList(Database& db, const char* class_name, const char* name, int n) {
  PersistentItem* item = db.NewItem(class_name);
  EXPECT_NE(item, nullptr);
  EXPECT_TRUE(db.SetObject(name, item));
  ListInterface* list = item->As<ListInterface>();
  std::vector<int32_t> ids;
  for (int i = 0; i < n; ++i) {
    PersistentItem* member = db.NewItem("Object");
    member->SetInteger("N", i);
    EXPECT_TRUE(list->Add(member));
    ids.push_back(member->Id());
  }
  EXPECT_TRUE(db.Commit());
  return ids;
}

// A list class whose name leaves the stored ids off a four-byte boundary.
[[maybe_unused]] const bool kRegistered = RegisterClass(
    "UnevenList", [](Database* db, const char* name) -> std::unique_ptr<PersistentItem> {
      return std::make_unique<List>(db, name);
    });

TEST_F(ListInPlaceTest, ListsReadFromTheFileAnswerAndChangeAsOwnedOnesDo) {
  for (const char* class_name : {"List", "UnevenList"}) {
    SCOPED_TRACE(class_name);
    ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
    std::vector<int32_t> ids = MakeList(db_, class_name, class_name, 300);
    db_.Close();
    ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
    List* list = dynamic_cast<List*>(db_.GetObject(class_name));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(IdsOf(list), ids);
    EXPECT_EQ(list->IdAt(3), ids[3]);
    EXPECT_TRUE(list->Contains(ids[7]));
    EXPECT_FALSE(list->Contains(ids.back() + 1000));
    EXPECT_EQ(std::vector<int32_t>(list->ids().begin(), list->ids().end()), ids);
    // Reordered and shortened: the list takes its own copy and is written anew.
    ASSERT_TRUE(list->OrderDown(ids[0]));
    std::swap(ids[0], ids[1]);
    ASSERT_TRUE(list->RemoveId(ids[5]));
    ids.erase(ids.begin() + 5);
    EXPECT_EQ(IdsOf(list), ids);
    ASSERT_TRUE(db_.Commit());
    // A second commit may reuse the list's old record: the list keeps what it holds.
    for (int i = 0; i < 30; ++i) {
      PersistentItem* o = db_.NewItem("Object");
      ASSERT_TRUE(o->Attach());
      o->SetString("Filler", std::string(200, 'x'));
    }
    ASSERT_TRUE(db_.Commit());
    EXPECT_EQ(IdsOf(list), ids);
    db_.Close();
    ASSERT_TRUE(db_.Open(path_, kModeReadOnly));
    EXPECT_EQ(IdsOf(db_.GetObject(class_name)->As<ListInterface>()), ids);
    ExpectFileOk();
  }
}

}  // namespace
}  // namespace nimbex
