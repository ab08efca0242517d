// Tests for row sets: paging both ways with and without equal keys, Tail, searches.
#include "odb/row_set.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection_fixture.h"
#include "odb/items.h"
#include "odb/map_tree.h"
#include "odb/object.h"

namespace nimbex {
namespace {

class RowSetTest : public testing::CollectionTest {
 protected:
  // A DWordMap "map" with one Object per key, "Name" = "n<key>".
  KeyedMap* MapWithKeys(const std::vector<int32_t>& keys) {
    auto* map = New<KeyedMap>("DWordMap", "map");
    for (int32_t k : keys) {
      PersistentItem* o = db_.NewItem("Object");
      EXPECT_TRUE(map->Insert(Value::Integer(k), o));
      o->SetString("Name", "n" + std::to_string(k));
      ids_by_position_.push_back(o->Id());
    }
    return map;
  }
  static std::vector<int32_t> Page(RowSet* rows) {
    std::vector<int32_t> ids;
    for (auto it = rows->Iterate(); it->HasNext();) ids.push_back(it->Next());
    return ids;
  }
  // Pages from the first page on through "Next" (or "Prev" from the last); all ids seen.
  std::vector<std::vector<int32_t>> PageThrough(RowSet* rows, const char* link,
                                                const Value& start) {
    std::vector<std::vector<int32_t>> pages;
    rows->SetValue("Head", start);
    for (int guard = 0; guard < 1000; ++guard) {
      pages.push_back(Page(rows));
      Value link_key = rows->GetProperty(link);
      if (link_key.IsEmpty()) break;
      rows->SetValue("Head", link_key);
    }
    return pages;
  }

  std::vector<int32_t> ids_by_position_;  // insertion order = key order for sorted keys
};

std::vector<int32_t> Flatten(const std::vector<std::vector<int32_t>>& pages) {
  std::vector<int32_t> all;
  for (const auto& p : pages) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(RowSetTest, PagesForwardAndBackWithDistinctKeys) {
  std::vector<int32_t> keys;
  for (int i = 0; i < 45; ++i) keys.push_back(i * 3);
  KeyedMap* map = MapWithKeys(keys);
  map = Reopen<KeyedMap>("map");
  auto* rows = dynamic_cast<RowSet*>(map->GetObject("RowSet"));
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(map->GetObject("rowset"), rows);
  ASSERT_TRUE(map->SetValue("Rows", Value::Integer(20)));  // through the map's own names
  EXPECT_EQ(rows->GetProperty("Rows").integer(), 20);

  auto pages = PageThrough(rows, "Next", Value());
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].size(), 20u);
  EXPECT_EQ(pages[2].size(), 5u);
  EXPECT_EQ(Flatten(pages), ids_by_position_);
  EXPECT_TRUE(rows->GetProperty("Next").IsEmpty());
  EXPECT_EQ(rows->GetProperty("Prev").integer(), 60);  // the second page's first key

  // Back from the last page through "Prev": the same pages in reverse.
  auto back = PageThrough(rows, "Prev", Value::Integer(120));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0], pages[2]);
  EXPECT_EQ(back[1], pages[1]);
  EXPECT_EQ(back[2], pages[0]);

  // A Head between keys starts at the next key; fewer than Rows before it: Prev is the first.
  rows->SetValue("Head", Value::Integer(31));
  EXPECT_EQ(Page(rows).front(), ids_by_position_[11]);
  EXPECT_EQ(rows->GetProperty("Prev").integer(), 0);
  EXPECT_EQ(rows->GetProperty("Next").integer(), 31 * 3 /* key 93 */);
}

TEST_F(RowSetTest, ReversePagesFromTheLastKeyBackwards) {
  std::vector<int32_t> keys;
  for (int i = 0; i < 25; ++i) keys.push_back(i);
  KeyedMap* map = MapWithKeys(keys);
  RowSet* rows = map->row_set();
  rows->SetValue("Rows", Value::Integer(10));
  ASSERT_TRUE(map->SetValue("Reverse", Value::Integer(-1)));
  EXPECT_EQ(map->GetProperty("reverse").integer(), 1);
  auto pages = PageThrough(rows, "Next", Value());
  ASSERT_EQ(pages.size(), 3u);
  std::vector<int32_t> reversed(ids_by_position_.rbegin(), ids_by_position_.rend());
  EXPECT_EQ(Flatten(pages), reversed);
  rows->SetValue("Head", Value::Integer(14));
  EXPECT_EQ(Page(rows).front(), ids_by_position_[14]);
  EXPECT_EQ(rows->GetProperty("Next").integer(), 4);
  EXPECT_EQ(rows->GetProperty("Prev").integer(), 24);
}

TEST_F(RowSetTest, EqualKeysAreNeverSkippedOrRepeatedPagingForward) {
  // Runs of equal keys of lengths 1 to 7, one run longer than a page.
  std::vector<int32_t> keys;
  const int runs[] = {1, 3, 2, 7, 1, 1, 4, 2, 12, 3, 5, 1, 6};
  int k = 0;
  for (int r : runs) {
    for (int i = 0; i < r; ++i) keys.push_back(k);
    ++k;
  }
  KeyedMap* map = MapWithKeys(keys);
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "reverse" : "forward");
    map->SetValue("Reverse", Value::Integer(reverse));
    RowSet* rows = map->row_set();
    rows->SetValue("Rows", Value::Integer(5));
    auto pages = PageThrough(rows, "Next", Value());
    std::vector<int32_t> expected = ids_by_position_;
    if (reverse) {
      // Backwards by key, but equal keys keep their order reversed too.
      std::reverse(expected.begin(), expected.end());
    }
    EXPECT_EQ(Flatten(pages), expected);
    for (const auto& p : pages) {
      EXPECT_FALSE(p.empty());
      if (p.size() <= 5) continue;
      // Only a page of one run longer than Rows holds more.
      for (int32_t id : p) {
        EXPECT_EQ(db_.Load(id)->GetProperty("Name").string_view(),
                  db_.Load(p[0])->GetProperty("Name").string_view());
      }
    }
    // Back through "Prev" from the last page: every member is seen, none skipped.
    Value last_head = Value();
    rows->SetValue("Head", Value());
    for (int guard = 0; guard < 100 && !rows->GetProperty("Next").IsEmpty(); ++guard) {
      last_head = rows->GetProperty("Next");
      rows->SetValue("Head", last_head);
    }
    auto back = PageThrough(rows, "Prev", last_head);
    std::vector<int32_t> seen = Flatten(back);
    std::set<int32_t> unique(seen.begin(), seen.end());
    EXPECT_EQ(unique.size(), ids_by_position_.size());
  }
}

TEST_F(RowSetTest, NegativeRowsTakeTheHeadKeyAndTailEndsThePage) {
  KeyedMap* map = MapWithKeys({1, 2, 2, 2, 3, 4, 5, 6});
  RowSet* rows = map->row_set();
  rows->SetValue("Rows", Value::Integer(-1));
  rows->SetValue("Head", Value::Integer(2));
  EXPECT_EQ(Page(rows),
            (std::vector<int32_t>(ids_by_position_.begin() + 1, ids_by_position_.begin() + 4)));
  EXPECT_EQ(rows->GetProperty("Next").integer(), 3);
  EXPECT_EQ(rows->GetProperty("Prev").integer(), 1);

  rows->SetValue("Rows", Value::Integer(10));
  rows->SetValue("Head", Value::Integer(3));
  rows->SetValue("Tail", Value::Integer(5));
  EXPECT_EQ(Page(rows),
            (std::vector<int32_t>(ids_by_position_.begin() + 4, ids_by_position_.begin() + 7)));
  EXPECT_TRUE(rows->GetProperty("Next").IsEmpty());
  EXPECT_EQ(rows->GetCount(), 3);
  EXPECT_EQ(rows->GetHead(), db_.Load(ids_by_position_[4]));
  EXPECT_TRUE(rows->Contains(ids_by_position_[6]));
  EXPECT_FALSE(rows->Contains(ids_by_position_[7]));

  rows->SetValue("Rows", Value::Integer(0));
  EXPECT_TRUE(rows->IsEmpty());
  // A Head of the wrong type starts at the first member.
  rows->SetValue("Rows", Value::Integer(2));
  rows->SetValue("Tail", Value());
  rows->SetValue("Head", Value::String("3"));
  EXPECT_EQ(Page(rows),
            (std::vector<int32_t>(ids_by_position_.begin(), ids_by_position_.begin() + 1)));
}

TEST_F(RowSetTest, APageFollowsChangesOfTheMapAndSkipsMissingMembers) {
  KeyedMap* map = MapWithKeys({1, 2, 3, 4});
  RowSet* rows = map->row_set();
  rows->SetValue("Rows", Value::Integer(3));
  EXPECT_EQ(rows->GetCount(), 3);
  ASSERT_TRUE(db_.Load(ids_by_position_[1])->Delete());  // behind the map's back
  ASSERT_TRUE(map->Remove(Value::Integer(1), ids_by_position_[0]));
  EXPECT_EQ(Page(rows), (std::vector<int32_t>{ids_by_position_[2], ids_by_position_[3]}));
}

TEST_F(RowSetTest, SearchTextLooksInPropertiesFieldsAndValueLists) {
  auto* map = New<KeyedMap>("StringMap", "map");
  struct Member {
    const char* key;
    const char* title;
    const char* field;
    std::vector<const char*> tags;
  };
  const Member members[] = {
      {"a", "Weekly Meeting", "", {}},
      {"b", "lunch", "MEETING room", {}},
      {"c", "", "", {"party", "meetings"}},
      {"d", "nothing", "", {"meeting"}},  // the list is searched only when Title is empty
  };
  std::vector<int32_t> ids;
  for (const Member& m : members) {
    auto* r = db_.NewItem("Record")->As<Record>();
    ASSERT_TRUE(map->Insert(Value::String(m.key), r));
    ids.push_back(r->Id());
    if (*m.title) r->SetString("Title", m.title);
    if (*m.field) r->SetField(7, Value::String(m.field));
    if (!m.tags.empty()) {
      Items* tags = db_.NewItem("Items")->As<Items>();
      for (const char* t : m.tags) tags->Append(Value::String(t));
      ASSERT_TRUE(r->SetObject("Title", tags) || r->SetObject("Tags", tags));
    }
  }
  // "d" has a Title, so its list went in as "Tags"; search "Title" and field 7.
  RowSet* rows = map->row_set();
  rows->SetValue("SearchText", Value::String("meeting"));
  EXPECT_TRUE(rows->IsEmpty());  // no search items: nothing
  auto* items = rows->GetObject("SearchItems")->As<Items>();
  ASSERT_NE(items, nullptr);
  items->Append(Value::String("Title"));
  items->Append(Value::Integer(7));
  EXPECT_EQ(Page(rows), (std::vector<int32_t>{ids[0], ids[1], ids[2]}));
  EXPECT_TRUE(rows->GetProperty("Next").IsEmpty());

  map->SetValue("Reverse", Value::Integer(1));
  EXPECT_EQ(Page(rows), (std::vector<int32_t>{ids[2], ids[1], ids[0]}));
  rows->SetValue("SearchNum", Value::Integer(3));  // examines d, c, b only
  EXPECT_EQ(Page(rows), (std::vector<int32_t>{ids[2], ids[1]}));
}

TEST_F(RowSetTest, SearchExprMatchesAnyOrEveryItem) {
  auto* map = New<KeyedMap>("DWordMap", "map");
  struct Member {
    const char* city;
    int32_t floor;
  };
  const Member members[] = {{"Tokyo", 3}, {"Kyoto", 3}, {"Tokyo", 5}, {"Osaka", 0}};
  std::vector<int32_t> ids;
  int key = 0;
  for (const Member& m : members) {
    Object* o = db_.NewItem("Object")->As<Object>();
    ASSERT_TRUE(map->Insert(Value::Integer(key++), o));
    ids.push_back(o->Id());
    o->SetString("City", m.city);
    if (m.floor) o->SetInteger("Floor", m.floor);
  }
  Object* example = NewObject();
  example->SetString("City", "tok");  // a String example matches by containment
  example->SetInteger("Floor", 3);
  RowSet* rows = map->row_set();
  Items* items = rows->GetObject("SearchItems")->As<Items>();
  items->Append(Value::String("City"));
  items->Append(Value::String("Floor"));
  ASSERT_TRUE(rows->SetObject("SearchExpr", example));
  EXPECT_EQ(Page(rows), (std::vector<int32_t>{ids[0], ids[1], ids[2]}));  // any
  rows->SetValue("SearchAND", Value::Integer(1));
  EXPECT_EQ(Page(rows), (std::vector<int32_t>{ids[0]}));  // every
  items->Append(Value::Integer(4));                       // a field number: Objects are not Records
  rows->SetValue("SearchAND", Value::Integer(1));
  EXPECT_TRUE(Page(rows).empty());
  ASSERT_TRUE(rows->RemoveObject("SearchExpr"));
  rows->SetValue("Rows", Value::Integer(2));
  EXPECT_EQ(Page(rows), (std::vector<int32_t>{ids[0], ids[1]}));  // a page again
  EXPECT_EQ(rows->GetProperty("Next").integer(), 2);
}

}  // namespace
}  // namespace nimbex
