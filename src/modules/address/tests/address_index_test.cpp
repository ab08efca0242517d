// The address indexes: key order, letter groups, the card's computed names, and the row set's
// pages by letter group, by position, by group id and by search.
#include "modules/address/address_index.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_files.h"
#include "odb/database.h"

namespace nimbex {
namespace {

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(AddressKeyOrderTest, LettersIgnoreCaseAndSortBeforeEverythingElse) {
  struct Case {
    std::string a, b;
    int expected;
  };
  const Case cases[] = {
      {"smart", "Smith", -1},
      {"Smith", "smoke", -1},
      {"SMITH", "smith", 0},
      {"Zeta", "1st", -1},          // a letter before a digit
      {"zz", " ", -1},              // a letter before a space
      {"Ann", "Anna", -1},          // a prefix first
      {"z", "\x93\xfa", -1},        // every letter before Japanese text
      {"9", "\x93\xfa", -1},        // non-letters by unsigned byte
      {"\x82\x61", "\x82\x41", 1},  // the second byte of a pair is no letter: no case folding
      {"", "a", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sign(CompareAddressText(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(CompareAddressText(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(AddressKeyOrderTest, LetterGroups) {
  EXPECT_EQ(LetterGroupOf("apple"), 1);
  EXPECT_EQ(LetterGroupOf("Smith,  "), 19);
  EXPECT_EQ(LetterGroupOf("zed"), 26);
  EXPECT_EQ(LetterGroupOf("3M"), 27);
  EXPECT_EQ(LetterGroupOf("\x93\xfa\x96\x7b"), 27);
  EXPECT_EQ(LetterGroupOf(""), 0);
}

class AddressIndexTest : public ::testing::Test {
 protected:
  AddressIndexTest() {
    EXPECT_TRUE(db_.Create(dir_.File("a.odb"), kModeReadWrite));
    map_ = static_cast<AddressMap*>(db_.NewItem("AddressMap"));
    EXPECT_TRUE(db_.SetObject("Cards", map_));
  }
  // A card filed under its display name; returns its id.
  int32_t Card(const std::string& last, int32_t gid = 0) {
    PersistentItem* card = db_.NewItem("AddressCard");
    card->SetString("LastName", last);
    EXPECT_TRUE(map_->Insert(card->GetProperty("Name"), card));
    if (gid != 0) card->SetInteger("GID", gid);
    return card->Id();
  }
  std::vector<std::string> LastNames(ListInterface* list) {
    std::vector<std::string> names;
    for (auto it = list->Iterate(); it->HasNext();) {
      names.push_back(db_.Load(it->Next())->GetProperty("LastName").ToText());
    }
    return names;
  }

  testing::TempDir dir_;
  Database db_;
  AddressMap* map_ = nullptr;
};

TEST_F(AddressIndexTest, CardNamesAndGroups) {
  int32_t id = Card("Smith");
  PersistentItem* card = db_.Load(id);
  EXPECT_EQ(card->GetProperty("Name").ToText(), "Smith,  ");
  EXPECT_EQ(card->GetProperty("CID").AsInteger(), 19);
  card->SetString("FirstName", "Ann");
  card->SetString("MiddleName", "B");
  EXPECT_EQ(card->GetProperty("Name").ToText(), "Smith, Ann B");
  // A card without names still has the separators, so its name starts with a comma.
  PersistentItem* blank = db_.NewItem("AddressCard");
  EXPECT_EQ(blank->GetProperty("Name").ToText(), ",  ");
  EXPECT_EQ(blank->GetProperty("CID").AsInteger(), 27);
}

TEST_F(AddressIndexTest, LetterGroupPagesHoldTheirRangeOnly) {
  for (const char* name :
       {"zed", "apple", "Avocado", "bee", "Smith", "smart", "3M", "\x93\xfa", "Zulu", "yak"}) {
    Card(name);
  }
  struct Case {
    int group;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {1, {"apple", "Avocado"}},
      {0, {"apple", "Avocado"}},  // below 1 is group 1
      {2, {"bee"}},
      {19, {"smart", "Smith"}},
      {25, {"yak"}},
      {26, {"zed", "Zulu"}},
      {27, {"3M", "\x93\xfa"}},
      {40, {"3M", "\x93\xfa"}},  // above 27 is group 27
  };
  for (const Case& c : cases) {
    PersistentItem* page = map_->GetItem(c.group);
    EXPECT_EQ(LastNames(page->As<ListInterface>()), c.names) << "group " << c.group;
  }
}

TEST_F(AddressIndexTest, ALetterGroupFindsAMemberWithoutBuildingItself) {
  const int32_t smith = Card("Smith");
  const int32_t sato = Card("sato");
  const int32_t zed = Card("zed");
  const int32_t tokyo = Card("\x93\x8c\x8b\x9e");      // a Japanese name: group 27
  PersistentItem* loose = db_.NewItem("AddressCard");  // in no index
  loose->SetString("LastName", "Stray");
  auto* s = static_cast<AddressRowSet*>(map_->GetItem(19));
  EXPECT_EQ(s->Get(smith), db_.Load(smith));
  EXPECT_TRUE(s->Contains(sato));
  EXPECT_EQ(s->Get(zed), nullptr);
  EXPECT_EQ(s->Get(loose->Id()), nullptr);
  EXPECT_EQ(s->Get(9999), nullptr);
  EXPECT_EQ(s->entries_walked(), 0) << "the group was not walked";
  EXPECT_NE(static_cast<AddressRowSet*>(map_->GetItem(27))->Get(tokyo), nullptr);
  EXPECT_EQ(static_cast<AddressRowSet*>(map_->GetItem(26))->Get(tokyo), nullptr);
  // A paged letter group answers from its page.
  AddressRowSet* rows = map_->rows();
  rows->SetValue("Head", Value::Integer(19));
  rows->SetValue("Rows", Value::Integer(1));
  EXPECT_EQ(rows->Get(sato), db_.Load(sato));
  EXPECT_EQ(rows->Get(smith), nullptr);
}

TEST_F(AddressIndexTest, PositionalPagesReportFirstValuesAndFilterByGroupId) {
  for (int i = 0; i < 7; ++i) Card("s" + std::to_string(i), i % 2 == 0 ? 5 : 6);
  Card("t0", 5);
  AddressRowSet* rows = map_->rows();
  rows->SetValue("Head", Value::Integer(19));
  rows->SetValue("Rows", Value::Integer(3));
  EXPECT_EQ(LastNames(rows), (std::vector<std::string>{"s0", "s1", "s2"}));
  EXPECT_TRUE(rows->GetProperty("Prev").IsEmpty());
  EXPECT_EQ(rows->GetProperty("Next").AsInteger(), 3);
  rows->SetValue("First", Value::Integer(6));
  EXPECT_EQ(LastNames(rows), (std::vector<std::string>{"s6"}));
  EXPECT_EQ(rows->GetProperty("Prev").AsInteger(), 3);
  EXPECT_TRUE(rows->GetProperty("Next").IsEmpty());
  // Only the cards of group 5, still within the letter group.
  rows->SetValue("First", Value::Integer(0));
  rows->SetValue("GID", Value::Integer(5));
  EXPECT_EQ(LastNames(rows), (std::vector<std::string>{"s0", "s2", "s4"}));
  EXPECT_EQ(rows->GetProperty("Next").AsInteger(), 3);
  rows->SetValue("First", Value::Integer(3));
  EXPECT_EQ(LastNames(rows), (std::vector<std::string>{"s6"}));
  // A page is built again after the index changed.
  Card("s9", 5);
  EXPECT_EQ(LastNames(rows), (std::vector<std::string>{"s6", "s9"}));
}

TEST_F(AddressIndexTest, PagesByKeyAreTheCommonRowSets) {
  for (const char* name : {"Adams", "baker", "Clark", "davis"}) Card(name);
  AddressRowSet* rows = map_->rows();
  rows->SetValue("Head", Value::String("B"));
  rows->SetValue("Rows", Value::Integer(2));
  EXPECT_EQ(LastNames(rows), (std::vector<std::string>{"baker", "Clark"}));
  EXPECT_EQ(rows->GetProperty("Next").ToText(), "davis,  ");
}

TEST_F(AddressIndexTest, SearchFindsByTextAndPagesThroughWhatItFound) {
  for (const char* name : {"Adams", "Baker", "Barker", "Parker", "Clark"}) Card(name);
  AddressRowSet* rows = map_->rows();
  rows->SetValue("SearchText", Value::String("ark"));
  rows->GetObject("SearchItems")->As<Items>()->Append(Value::String("Name"));
  rows->SetValue("Rows", Value::Integer(2));
  EXPECT_EQ(LastNames(rows), (std::vector<std::string>{"Barker", "Clark"}));
  EXPECT_EQ(rows->GetProperty("Next").AsInteger(), 2);
  rows->SetValue("First", Value::Integer(2));
  EXPECT_EQ(LastNames(rows), (std::vector<std::string>{"Parker"}));
}

TEST_F(AddressIndexTest, KeysSurviveCommitAndReopen) {
  for (const char* name : {"zed", "Apple", "\x93\xfa"}) Card(name);
  ASSERT_TRUE(db_.Commit());
  db_.Close();
  Database again;
  ASSERT_TRUE(again.Open(dir_.File("a.odb"), kModeReadOnly));
  auto* map = static_cast<AddressMap*>(again.GetObject("Cards"));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(std::string(map->ClassName()), "AddressMap");
  EXPECT_EQ(map->GetItem(26)->As<ListInterface>()->GetCount(), 1);
  EXPECT_EQ(map->GetItem(1)->As<ListInterface>()->GetCount(), 1);
  EXPECT_EQ(map->GetItem(27)->As<ListInterface>()->GetCount(), 1);
}

}  // namespace
}  // namespace nimbex
