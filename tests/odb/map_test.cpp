// Tests for the keyed maps: splits, equal keys, removal, re-keying, relation maps, sets.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_key.h"
#include "collection_fixture.h"
#include "common/thrown_key.h"
#include "odb/map_tree.h"
#include "odb/object.h"

namespace nimbex {
namespace {

using MapTest = testing::CollectionTest;

std::vector<int32_t> Walk(KeyedMap* map, bool backwards = false) {
  std::vector<int32_t> ids;
  MapWalk walk(map, backwards);
  while (walk.HasNext()) ids.push_back(walk.Next());
  return ids;
}

// Checks the tree below `node`: levels, order, first keys and node sizes; returns the
// number of members under it.
int64_t ExpectSubtreeValid(KeyedMap* map, MapNode* node, const Value* low) {
  const auto& e = node->entries();
  EXPECT_FALSE(e.empty());
  EXPECT_LE(e.size(), 100u);
  int64_t members = 0;
  for (size_t i = 0; i < e.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(map->key_type().compare(e[i - 1].key, e[i].key), 0);
    }
    if (low != nullptr) {
      EXPECT_LE(map->key_type().compare(*low, e[i].key), 0);
    }
    if (node->level() == 0) {
      ++members;
      continue;
    }
    MapNode* child = map->Child(node, static_cast<int>(i));
    EXPECT_EQ(child->level(), node->level() - 1);
    EXPECT_EQ(map->key_type().compare(child->entries().front().key, e[i].key), 0)
        << "entry key is not the child's first key";
    members += ExpectSubtreeValid(map, child, &e[i].key);
  }
  return members;
}

template <class F>
void ExpectNotSupported(F&& f) {
  EXPECT_EQ(testing::ThrownKey(std::forward<F>(f)), "ErrorNotSupported");
}

void ExpectTreeValid(KeyedMap* map) {
  MapNode* root = map->Root();
  if (root == nullptr) {
    EXPECT_EQ(map->count(), 0);
    return;
  }
  EXPECT_EQ(ExpectSubtreeValid(map, root, nullptr), map->count());
}

TEST_F(MapTest, HundredAndOneIncreasingKeysSplitTheRootIntoFiftyAndFiftyOne) {
  auto* map = New<KeyedMap>("DWordMap", "map");
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(map->Insert(Value::Integer(i), db_.NewItem("Object")));
  EXPECT_EQ(map->Root()->level(), 0);
  EXPECT_EQ(map->Root()->entries().size(), 100u);
  ASSERT_TRUE(map->Insert(Value::Integer(101), db_.NewItem("Object")));
  MapNode* root = map->Root();
  ASSERT_EQ(root->level(), 1);
  ASSERT_EQ(root->entries().size(), 2u);
  EXPECT_EQ(map->Child(root, 0)->entries().size(), 50u);
  EXPECT_EQ(map->Child(root, 1)->entries().size(), 51u);
  EXPECT_EQ(root->entries()[1].key.integer(), 51);
  EXPECT_EQ(map->count(), 101);

  map = Reopen<KeyedMap>("map");
  ExpectTreeValid(map);
  std::vector<int32_t> ids = Walk(map);
  ASSERT_EQ(ids.size(), 101u);
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
  ExpectFileOk();
}

TEST_F(MapTest, EqualKeysKeepInsertionOrderAcrossSplits) {
  auto* map = New<KeyedMap>("DateMap", "map");
  std::vector<int32_t> order;
  const Date day{2000, 3, 13};
  // 250 members under one key, with a smaller and a larger key mixed in.
  for (int i = 0; i < 250; ++i) {
    PersistentItem* o = db_.NewItem("Object");
    ASSERT_TRUE(map->Insert(Value::OfDate(day), o));
    order.push_back(o->Id());
    if (i % 50 == 0) {
      ASSERT_TRUE(map->Insert(Value::OfDate(Date{2000, 3, 12}), db_.NewItem("Object")));
      ASSERT_TRUE(map->Insert(Value::OfDate(Date{2000, 3, 14}), db_.NewItem("Object")));
    }
  }
  map = Reopen<KeyedMap>("map");
  ExpectTreeValid(map);
  std::vector<int32_t> under_day;
  MapCursor c(map);
  for (bool ok = c.SeekAtOrAfter(Value::OfDate(day)); ok && c.key().date() == day; ok = c.Next()) {
    under_day.push_back(c.id());
  }
  EXPECT_EQ(under_day, order);
  // Removing one by (key, id) leaves the others in order.
  ASSERT_TRUE(map->Remove(Value::OfDate(day), order[120]));
  EXPECT_FALSE(map->Contains(Value::OfDate(day), order[120]));
  EXPECT_TRUE(map->Contains(Value::OfDate(day), order[121]));
  EXPECT_FALSE(map->Remove(Value::OfDate(Date{2000, 3, 12}), order[5]));  // wrong key
  order.erase(order.begin() + 120);
  under_day.clear();
  for (bool ok = c.SeekAtOrAfter(Value::OfDate(day)); ok && c.key().date() == day; ok = c.Next()) {
    under_day.push_back(c.id());
  }
  EXPECT_EQ(under_day, order);
  ExpectTreeValid(map);
}

TEST_F(MapTest, RefusalsChangeNothing) {
  struct Case {
    const char* map_class;
    Value wrong_key;
  };
  const Case cases[] = {
      {"DWordMap", Value::String("1")},
      {"StringMap", Value::Integer(1)},
      {"DateMap", Value::TimeStamp(1)},
      {"TimeStampMap", Value::Integer(1)},
  };
  testing::TempDir other_dir;
  Database other;
  ASSERT_TRUE(other.Create(other_dir.File("o.odb"), kModeReadWrite));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map_class);
    auto* map = New<KeyedMap>(c.map_class, c.map_class);
    PersistentItem* item = db_.NewItem("Object");
    EXPECT_FALSE(map->Insert(c.wrong_key, item));
    EXPECT_FALSE(map->Insert(Value(), item));
    EXPECT_EQ(item->Id(), 0);  // not attached by a refused insertion
    EXPECT_FALSE(map->Insert(c.wrong_key, other.NewItem("Object")));
    EXPECT_EQ(map->count(), 0);
    EXPECT_EQ(map->root_id(), 0);
    EXPECT_FALSE(map->Remove(c.wrong_key, 5));
    EXPECT_FALSE(map->ReKey(c.wrong_key, 5, c.wrong_key));
  }
  auto* map = New<KeyedMap>("DWordMap", "ints");
  EXPECT_FALSE(map->Insert(Value::Integer(1), NewObject()));  // already attached
  EXPECT_FALSE(map->Insert(Value::Integer(1), other.NewItem("Object")));
  auto* loose = New<KeyedMap>("DWordMap");  // not attached
  EXPECT_FALSE(loose->Insert(Value::Integer(1), db_.NewItem("Object")));
  EXPECT_EQ(map->count() + loose->count(), 0);
}

TEST_F(MapTest, RemovalDownToEmptyDeletesEveryNodeAndMember) {
  auto* map = New<KeyedMap>("StringMap", "map");
  int32_t live_before = db_.index()->live_count();
  std::vector<std::pair<std::string, int32_t>> members;
  for (int i = 0; i < 2000; ++i) {
    std::string key = "k" + std::to_string((i * 7919) % 2000);
    PersistentItem* o = db_.NewItem("Object");
    ASSERT_TRUE(map->Insert(Value::String(key), o));
    members.emplace_back(key, o->Id());
  }
  EXPECT_GE(map->Root()->level(), 1);
  map = Reopen<KeyedMap>("map");
  // Remove in an order unrelated to the keys, checking the tree now and then.
  for (size_t i = 0; i < members.size(); ++i) {
    const auto& [key, id] = members[(i * 7) % members.size()];
    ASSERT_TRUE(map->Remove(Value::String(key), id)) << key;
    EXPECT_EQ(db_.Load(id), nullptr);  // a plain map deletes what it removes
    if (i % 250 == 0) ExpectTreeValid(map);
  }
  EXPECT_EQ(map->count(), 0);
  EXPECT_EQ(map->root_id(), 0);
  EXPECT_EQ(db_.index()->live_count(), live_before);
  EXPECT_TRUE(db_.Commit());
  ExpectFileOk();
}

TEST_F(MapTest, RemovingAFirstKeyRepairsTheEntriesAbove) {
  auto* map = New<KeyedMap>("DWordMap", "map");
  std::vector<int32_t> ids;
  for (int i = 0; i < 300; ++i) {
    PersistentItem* o = db_.NewItem("Object");
    ASSERT_TRUE(map->Insert(Value::Integer(i * 10), o));
    ids.push_back(o->Id());
  }
  MapNode* root = map->Root();
  ASSERT_EQ(root->level(), 1);
  Value second_leaf_key = root->entries()[1].key;
  int index = second_leaf_key.integer() / 10;
  ASSERT_TRUE(map->Remove(second_leaf_key, ids[index]));
  EXPECT_EQ(root->entries()[1].key.integer(), second_leaf_key.integer() + 10);
  // The smallest key of all, through the first leaf.
  ASSERT_TRUE(map->Insert(Value::Integer(-5), db_.NewItem("Object")));
  EXPECT_EQ(root->entries()[0].key.integer(), -5);
  ExpectTreeValid(map);
}

TEST_F(MapTest, ReKeyMovesTheEntryAndKeepsTheMember) {
  auto* map = New<KeyedMap>("TimeStampMap", "map");
  PersistentItem* a = db_.NewItem("Object");
  PersistentItem* b = db_.NewItem("Object");
  ASSERT_TRUE(map->Insert(Value::TimeStamp(100), a));
  ASSERT_TRUE(map->Insert(Value::TimeStamp(200), b));
  EXPECT_TRUE(map->ReKey(Value::TimeStamp(100), a->Id(), Value::TimeStamp(300)));
  EXPECT_FALSE(a->deleted());
  EXPECT_EQ(Walk(map), (std::vector<int32_t>{b->Id(), a->Id()}));
  EXPECT_FALSE(map->ReKey(Value::TimeStamp(100), a->Id(), Value::TimeStamp(5)));  // gone
  EXPECT_FALSE(map->ReKey(Value::TimeStamp(300), a->Id(), Value::Integer(5)));
  EXPECT_TRUE(map->ReKey(Value::TimeStamp(300), a->Id(), Value::TimeStamp(300)));
  EXPECT_EQ(map->count(), 2);
  EXPECT_EQ(map->GetItem(a->Id()), a);
  EXPECT_TRUE(map->ContainsItem(b->Id()));
  EXPECT_TRUE(map->RemoveItem(b->Id()));
  EXPECT_FALSE(map->ContainsItem(b->Id()));
  EXPECT_EQ(Walk(map), (std::vector<int32_t>{a->Id()}));
}

TEST_F(MapTest, RemoveAllDeletesNodesAndMembersAndDeletingTheMapDoesToo) {
  auto* map = New<KeyedMap>("DWordMap", "map");
  int32_t live_before = db_.index()->live_count();
  for (int i = 0; i < 500; ++i)
    ASSERT_TRUE(map->Insert(Value::Integer(i % 37), db_.NewItem("Object")));
  map = Reopen<KeyedMap>("map");
  EXPECT_TRUE(map->RemoveAll());
  EXPECT_EQ(map->count(), 0);
  EXPECT_EQ(db_.index()->live_count(), live_before);
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(map->Insert(Value::Integer(i), db_.NewItem("Object")));
  map = Reopen<KeyedMap>("map");
  EXPECT_TRUE(db_.RemoveObject("map"));
  EXPECT_EQ(db_.index()->live_count(), live_before - 1);
  EXPECT_TRUE(db_.Commit());
  ExpectFileOk();
}

TEST_F(MapTest, RelationMapMirrorsKeysOnBothSides) {
  Object* owner = NewObject("calendar");
  auto* dates = New<RelationMap>("DateRelation");
  EXPECT_FALSE(dates->Insert(Value::OfDate(Date{2000, 1, 1}), NewObject()));  // unbound
  ASSERT_TRUE(owner->SetRelation("Dates", dates, "Calendar", kRelationKeyed));
  EXPECT_TRUE(db_.SetObject("holder", db_.NewItem("Object")));
  db_.GetObject("holder")->As<Object>()->SetInteger("calendar", owner->Id());
  Object* a = NewObject("a");
  Object* b = NewObject("b");
  const Value d1 = Value::OfDate(Date{2000, 1, 1});
  const Value d2 = Value::OfDate(Date{2000, 2, 2});
  EXPECT_FALSE(dates->Insert(d1, db_.NewItem("Object")));  // not attached
  ASSERT_TRUE(dates->Insert(d1, a));
  EXPECT_FALSE(dates->Insert(d2, a));  // a member once only
  ASSERT_TRUE(dates->Insert(d2, b));
  int i = a->FindMirrorLink("Calendar", kRelationKeyedMember, "Dates", owner->Id());
  ASSERT_GE(i, 0);
  EXPECT_EQ(a->relations()[i].key.date(), (Date{2000, 1, 1}));

  int32_t owner_id = owner->Id(), a_id = a->Id(), b_id = b->Id();
  Reopen<Object>(nullptr);
  owner = db_.Load(owner_id)->As<Object>();
  dates = dynamic_cast<RelationMap*>(owner->GetRelation("Dates"));
  ASSERT_NE(dates, nullptr);
  a = db_.Load(a_id)->As<Object>();
  b = db_.Load(b_id)->As<Object>();
  ASSERT_TRUE(dates->ReKey(d1, a_id, d2));
  i = a->FindMirrorLink("Calendar", kRelationKeyedMember, "Dates", owner_id);
  ASSERT_GE(i, 0);
  EXPECT_EQ(a->relations()[i].key.date(), (Date{2000, 2, 2}));
  EXPECT_EQ(Walk(dates), (std::vector<int32_t>{b_id, a_id}));  // equal keys: insertion order
  EXPECT_EQ(dates->GetItem(a_id), a);                          // found through the member's own key

  // Deleting a member takes it out of the map.
  ASSERT_TRUE(b->Delete());
  EXPECT_EQ(Walk(dates), (std::vector<int32_t>{a_id}));
  EXPECT_EQ(dates->count(), 1);
  // Removing through the map removes the member's link but not the member.
  ASSERT_TRUE(dates->RemoveItem(a_id));
  EXPECT_FALSE(a->deleted());
  EXPECT_TRUE(a->relations().empty());
  ASSERT_TRUE(dates->Insert(d1, a));
  // Deleting the owner releases every member's link.
  ASSERT_TRUE(owner->Delete());
  EXPECT_TRUE(dates->deleted());
  EXPECT_TRUE(a->relations().empty());
  EXPECT_TRUE(db_.Commit());
  ExpectFileOk();
}

TEST_F(MapTest, TreeSetKeysByIdAndRefusesDuplicatesAndEnds) {
  auto* set = New<TreeSet>("TreeSet", "set");
  ListInterface* list = set->As<ListInterface>();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(set->As<MapInterface>(), nullptr);
  std::vector<int32_t> ids;
  for (int i = 0; i < 150; ++i) {
    PersistentItem* o = db_.NewItem("Object");
    ASSERT_TRUE(list->Add(o));
    ids.push_back(o->Id());
    EXPECT_FALSE(list->Add(o));
  }
  EXPECT_FALSE(list->AddHead(db_.NewItem("Object")));
  EXPECT_FALSE(list->AddTail(db_.NewItem("Object")));
  EXPECT_FALSE(list->RemoveHead());
  EXPECT_EQ(list->GetHead(), nullptr);
  EXPECT_FALSE(list->OrderUp(ids[1]));
  EXPECT_FALSE(set->ReKey(Value::Integer(ids[0]), ids[0], Value::Integer(1)));
  EXPECT_FALSE(set->Insert(Value::Integer(ids[0]), set->Get(ids[0])));  // duplicate
  EXPECT_EQ(list->GetCount(), 150);

  set = Reopen<TreeSet>("set");
  list = set->As<ListInterface>();
  std::vector<int32_t> walked;
  for (auto it = list->Iterate(); it->HasNext();) walked.push_back(it->Next());
  EXPECT_EQ(walked, ids);
  EXPECT_TRUE(list->Contains(ids[77]));
  PersistentItem* m = list->Get(ids[77]);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(list->RemoveMember(m));
  EXPECT_TRUE(m->deleted());
  EXPECT_FALSE(list->Contains(ids[77]));
  EXPECT_EQ(set->GetItem(ids[78]), list->Get(ids[78]));
  EXPECT_TRUE(list->RemoveAll());
  EXPECT_TRUE(list->IsEmpty());
}

TEST_F(MapTest, RelationSetMirrorsLikeARelation) {
  Object* board = NewObject("board");
  auto* articles = New<RelationSet>("RelationSet");
  ASSERT_TRUE(board->SetRelation("Articles", articles, "Board", kRelationList));
  Object* a = NewObject("a");
  Object* b = NewObject("b");
  ListInterface* list = articles->As<ListInterface>();
  ASSERT_TRUE(list->Add(b));
  ASSERT_TRUE(a->SetRelation("Board", board, "Articles", kRelationMemberOf));
  EXPECT_FALSE(list->Add(a));
  EXPECT_EQ(b->GetRelation("Board", kRelationMemberOf), board);
  std::vector<int32_t> walked;
  for (auto it = list->Iterate(); it->HasNext();) walked.push_back(it->Next());
  EXPECT_EQ(walked, (std::vector<int32_t>{a->Id(), b->Id()}));  // id order
  ASSERT_TRUE(list->RemoveId(b->Id()));
  EXPECT_FALSE(b->deleted());
  EXPECT_EQ(b->GetRelation("Board"), nullptr);
  ASSERT_TRUE(a->Delete());
  EXPECT_TRUE(list->IsEmpty());
}

TEST_F(MapTest, ADamagedTreeRaisesNotSupportedAndAMissingMemberIsSkipped) {
  auto* map = New<KeyedMap>("DWordMap", "map");
  std::vector<PersistentItem*> members;
  for (int i = 0; i < 300; ++i) {
    members.push_back(db_.NewItem("Object"));
    ASSERT_TRUE(map->Insert(Value::Integer(i), members.back()));
  }
  int32_t missing = members[10]->Id();
  ASSERT_TRUE(members[10]->Delete());  // behind the map's back
  int32_t leaf_id = map->Root()->entries()[2].id;
  map = Reopen<KeyedMap>("map");
  std::vector<int32_t> ids = Walk(map);
  EXPECT_EQ(ids.size(), 299u);
  EXPECT_EQ(map->Get(Value::Integer(10), missing), nullptr);
  EXPECT_TRUE(map->Contains(Value::Integer(10), missing));
  EXPECT_TRUE(map->Remove(Value::Integer(10), missing));  // the dangling entry can go

  // A leaf deleted behind the map's back, and a root that names an Object.
  ASSERT_TRUE(db_.Load(leaf_id)->Delete());
  ExpectNotSupported([&] { map->Contains(Value::Integer(120), 1); });
  ExpectNotSupported([&] { map->Insert(Value::Integer(125), db_.NewItem("Object")); });
  EXPECT_TRUE(map->Contains(Value::Integer(0), ids[0]));  // the rest of the tree still works
}

TEST_F(MapTest, ARootNamingAnotherClassIsADamagedTree) {
  auto* map = New<KeyedMap>("DWordMap", "map");
  ASSERT_TRUE(map->Insert(Value::Integer(1), db_.NewItem("Object")));
  // Store a map whose root id names the root object.
  ByteWriter out;
  out.PutI32(1);
  out.PutI32(1);
  ByteReader in(out.bytes());
  ASSERT_TRUE(map->Read(in));
  ExpectNotSupported([&] { Walk(map); });
  ExpectNotSupported([&] { map->Contains(Value::Integer(1), 2); });
}

TEST_F(MapTest, NodeStoredFormIsCountEntriesThenLevel) {
  auto* map = New<KeyedMap>("StringMap", "map");
  PersistentItem* o = db_.NewItem("Object");
  ASSERT_TRUE(map->Insert(Value::String("ab"), o));
  ByteWriter out;
  map->Root()->Write(out);
  ByteWriter expected;
  expected.PutI32(1);
  expected.PutI32(o->Id());
  expected.PutText("ab");
  expected.PutI32(0);
  EXPECT_EQ(out.bytes(), expected.bytes());
  EXPECT_EQ(map->Root()->SerializedSize(),
            12 + static_cast<int64_t>(std::string("StringNode").size()) + 8 + 4 + 6);
  ByteWriter header;
  map->Write(header);
  ByteWriter expected_header;
  expected_header.PutI32(1);
  expected_header.PutI32(map->root_id());
  EXPECT_EQ(header.bytes(), expected_header.bytes());

  auto* dates = New<KeyedMap>("DateMap", "dates");
  ASSERT_TRUE(dates->Insert(Value::OfDate(Date{2001, 12, 31}), db_.NewItem("Object")));
  out.bytes().clear();
  dates->Root()->Write(out);
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(testing::I32At(out.bytes(), 8) & 0xffff, 2001);
  EXPECT_EQ(out.bytes()[10], 12);
  EXPECT_EQ(out.bytes()[11], 31);
}

TEST_F(MapTest, ACommitAfterOneInsertRewritesOnlyThePath) {
  auto* map = New<KeyedMap>("DWordMap", "map");
  for (int i = 0; i < 20000; ++i)
    ASSERT_TRUE(map->Insert(Value::Integer(i * 2), db_.NewItem("Object")));
  map = Reopen<KeyedMap>("map");
  ASSERT_GE(map->Root()->level(), 2);
  int64_t written = db_.records_written();
  ASSERT_TRUE(map->Insert(Value::Integer(20001), db_.NewItem("Object")));
  // The member, its leaf and the map's own header (the count changed).
  EXPECT_EQ(db_.changed_count(), 3u);
  ASSERT_TRUE(db_.Commit());
  EXPECT_EQ(db_.records_written() - written, 3);
}

TEST_F(MapTest, ALookupInAFreshDatabaseLoadsOnePath) {
  auto* map = New<KeyedMap>("DWordMap", "map");
  for (int i = 0; i < 20000; ++i)
    ASSERT_TRUE(map->Insert(Value::Integer(i), db_.NewItem("Object")));
  map = Reopen<KeyedMap>("map", kModeReadOnly);
  int levels = map->Root()->level() + 1;
  MapCursor c(map);
  ASSERT_TRUE(c.SeekAtOrAfter(Value::Integer(12345)));
  EXPECT_EQ(c.key().integer(), 12345);
  EXPECT_EQ(map->nodes_loaded(), levels);
}

}  // namespace
}  // namespace nimbex

namespace nimbex {
namespace {

// Builds a two-level DWordMap of 150 members, damages it with `damage`, commits and checks.
class MapCheckTest : public testing::CollectionTest {
 protected:
  DatabaseCheckReport CheckAfter(void (*damage)(KeyedMap* map, Database& db)) {
    auto* map = New<KeyedMap>("DWordMap", "map");
    for (int i = 0; i < 150; ++i) {
      EXPECT_TRUE(map->Insert(Value::Integer(i), db_.NewItem("Object")));
    }
    damage(map, db_);
    EXPECT_TRUE(db_.Commit());
    db_.Close();
    return CheckDatabaseFile(path_);
  }
};

// Replaces a node's entries with `keys` (ids kept), at its own level.
void Rewrite(MapNode* node, const std::vector<int32_t>& keys) {
  ByteWriter out;
  out.PutI32(static_cast<int32_t>(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) {
    out.PutI32(node->entries()[i].id);
    out.PutI32(keys[i]);
  }
  out.PutI32(node->level());
  ByteReader in(out.bytes());
  ASSERT_TRUE(node->Read(in));
  node->Touch();
}

TEST_F(MapCheckTest, ASoundTreePasses) {
  DatabaseCheckReport r = CheckAfter([](KeyedMap*, Database&) {});
  EXPECT_TRUE(r.ok()) << r.ToText();
  EXPECT_TRUE(r.warnings.empty()) << r.ToText();
}

TEST_F(MapCheckTest, DamagedTreesAreReported) {
  struct Case {
    const char* what;
    void (*damage)(KeyedMap* map, Database& db);
    const char* finding;
  };
  const Case cases[] = {
      {"count",
       [](KeyedMap* map, Database&) {
         ByteWriter out;
         out.PutI32(149);
         out.PutI32(map->root_id());
         ByteReader in(out.bytes());
         map->Read(in);
         map->Touch();
       },
       "member count 149 but the leaves hold 150"},
      {"order",
       [](KeyedMap* map, Database&) {
         MapNode* leaf = map->Child(map->Root(), 0);
         std::vector<int32_t> keys;
         for (const auto& e : leaf->entries()) keys.push_back(e.key.integer());
         std::swap(keys[3], keys[4]);
         Rewrite(leaf, keys);
       },
       "out of order"},
      {"first key",
       [](KeyedMap* map, Database&) {
         Rewrite(map->Root(), {0, 60});
       },
       "begins at 50"},
      {"level",
       [](KeyedMap* map, Database& db) {
         MapNode* leaf = map->Child(map->Root(), 1);
         ByteWriter out;
         leaf->Write(out);
         testing::PutI32At(out.bytes(), out.size() - 4, 3);
         ByteReader in(out.bytes());
         leaf->Read(in);
         leaf->Touch();
       },
       "has level 3, expected 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db_.Close();
    std::filesystem::remove(path_);
    ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
    DatabaseCheckReport r = CheckAfter(c.damage);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.ToText().find(c.finding), std::string::npos) << r.ToText();
  }
}

TEST_F(MapCheckTest, AMissingMemberIsAWarningAndDumpShowsTheTree) {
  int32_t map_id = 0;
  DatabaseCheckReport r = CheckAfter([](KeyedMap* map, Database& db) {
    db.Load(map->Child(map->Root(), 0)->entries()[7].id)->Delete();
  });
  EXPECT_TRUE(r.ok()) << r.ToText();
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("under key 7 is not stored"), std::string::npos);

  ASSERT_TRUE(db_.Open(path_, kModeReadOnly));
  auto* map = dynamic_cast<KeyedMap*>(db_.GetObject("map"));
  map_id = map->Id();
  std::string dump = DumpItem(db_, map_id);
  EXPECT_NE(dump.find("DWordMap"), std::string::npos);
  EXPECT_NE(dump.find("members 150, root node " + std::to_string(map->root_id())),
            std::string::npos)
      << dump;
  std::string root = DumpItem(db_, map->root_id());
  EXPECT_NE(root.find("level 1, 2 entries"), std::string::npos) << root;
  EXPECT_NE(root.find("key Integer 50"), std::string::npos) << root;
}

}  // namespace
}  // namespace nimbex
