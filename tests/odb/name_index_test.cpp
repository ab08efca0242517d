// Tests for the name index: lookups by exact name, renames, and members that stay where
// they are whatever happens to the index.
#include "odb/name_index.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection_fixture.h"
#include "odb/row_set.h"

namespace nimbex {
namespace {

class NameIndexTest : public testing::CollectionTest {
 protected:
  std::vector<std::string> Names(NameIndex* index) {
    std::vector<std::string> names;
    MapCursor c(index);
    for (bool ok = c.SeekFirst(); ok; ok = c.Next()) names.push_back(c.key().ToText());
    return names;
  }
};

TEST_F(NameIndexTest, FindsTheOldestOfEqualNamesAndFollowsRenames) {
  auto* index = New<NameIndex>("NameIndex", "names");
  Object* carol = NewObject("Carol");
  Object* ann = NewObject("Ann");
  Object* ann2 = NewObject("Ann");
  // Entered out of id order: the lowest id still wins.
  for (Object* o : {ann2, carol, ann}) {
    ASSERT_TRUE(index->Rename(o, "", o->GetProperty("Name").ToText()));
  }
  EXPECT_EQ(index->Find("Ann"), ann);
  EXPECT_EQ(index->Find("Carol"), carol);
  EXPECT_EQ(index->Find("An"), nullptr);
  EXPECT_EQ(index->Find("Anne"), nullptr);
  // Entering a held item again changes nothing; a rename moves its entry.
  EXPECT_TRUE(index->Rename(carol, "", "Carol"));
  EXPECT_TRUE(index->Rename(ann, "Ann", "Bea"));
  EXPECT_EQ(Names(index), (std::vector<std::string>{"Ann", "Bea", "Carol"}));
  EXPECT_EQ(index->Find("Ann"), ann2);
  // Unattached items are refused.
  PersistentItem* loose = db_.NewItem("Object");
  EXPECT_FALSE(index->Rename(loose, "", "Loose"));
  EXPECT_EQ(index->count(), 3);
  // Pages show the count without walking the list the index stands beside.
  EXPECT_EQ(index->GetProperty("count").AsInteger(), 3);
}

TEST_F(NameIndexTest, RemovingEntriesOrTheIndexLeavesTheItemsAlone) {
  auto* index = New<NameIndex>("NameIndex", "names");
  Object* ann = NewObject("Ann");
  Object* bob = NewObject("Bob");
  const int32_t ann_id = ann->Id();
  const int32_t bob_id = bob->Id();
  ASSERT_TRUE(index->Insert(Value::String("Ann"), ann) && index->Insert(Value::String("Bob"), bob));
  // The row set pages the index like any map.
  index->SetValue("Rows", Value::Integer(1));
  index->SetValue("Head", Value::String("B"));
  EXPECT_EQ(index->row_set()->ids(), std::vector<int32_t>{bob_id});

  index = Reopen<NameIndex>("names");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->Find("Bob")->Id(), bob_id);
  ASSERT_TRUE(index->Remove(Value::String("Ann"), ann_id));
  ASSERT_TRUE(db_.RemoveObject("names"));
  Reopen<NameIndex>(nullptr);
  ASSERT_NE(db_.Load(ann_id), nullptr);
  ASSERT_NE(db_.Load(bob_id), nullptr);
  EXPECT_EQ(db_.Load(bob_id)->GetProperty("Name").ToText(), "Bob");
  ExpectFileOk();
}

}  // namespace
}  // namespace nimbex
