// Tests for Items, List and Relation: admission, removal, order, iteration, mirroring.
#include "odb/list.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection_fixture.h"
#include "odb/items.h"
#include "odb/object.h"
#include "odb_test_util.h"

namespace nimbex {
namespace {

using ListTest = testing::CollectionTest;

std::vector<int32_t> Walk(ListInterface* list) {
  std::vector<int32_t> ids;
  for (auto it = list->Iterate(); it->HasNext();) ids.push_back(it->Next());
  return ids;
}

std::vector<int32_t> Ids(const List* list) { return {list->ids().begin(), list->ids().end()}; }

TEST_F(ListTest, ItemsRefusesEmptyValuesAndAnswersNullPastTheEnd) {
  Items* items = New<Items>("Items", "values");
  EXPECT_FALSE(items->Append(Value()));
  EXPECT_FALSE(items->Append(Value::Object(items)));
  EXPECT_TRUE(items->Append(Value::String("")));  // an empty String is a value
  EXPECT_TRUE(items->Append(Value::Integer(2)));
  EXPECT_TRUE(items->InsertAt(0, Value::String("first")));
  EXPECT_TRUE(items->InsertAt(-1, Value::Integer(2)));  // appends
  EXPECT_TRUE(items->InsertAt(99, Value::Integer(3)));  // appends
  EXPECT_FALSE(items->SetAt(0, Value()));
  EXPECT_FALSE(items->SetAt(5, Value::Integer(1)));
  ASSERT_EQ(items->GetCount(), 5);
  EXPECT_EQ(items->GetAt(0).string_view(), "first");
  EXPECT_EQ(&items->GetAt(5), &Value::Null());
  EXPECT_EQ(&items->Lookup(-1), &Value::Null());
  EXPECT_EQ(items->IndexOf(Value::Integer(2)), 2);
  EXPECT_EQ(items->IndexOf(Value::String("2")), -1);  // different types are never equal

  EXPECT_TRUE(items->RemoveValue(Value::Integer(2)));  // both of them
  EXPECT_FALSE(items->ContainsValue(Value::Integer(2)));
  EXPECT_FALSE(items->RemoveValue(Value::Integer(2)));
  EXPECT_TRUE(items->RemoveAt(0));
  EXPECT_FALSE(items->RemoveAt(9));

  items = Reopen<Items>("values");
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->GetCount(), 2);
  EXPECT_EQ(items->GetAt(0).string_view(), "");
  EXPECT_EQ(items->GetAt(1).integer(), 3);
  std::vector<int32_t> walked;
  for (auto it = items->Iterate(); it->HasNext();)
    walked.push_back(it->Next().type() == ValueType::kInteger);
  EXPECT_EQ(walked, (std::vector<int32_t>{0, 1}));
  items->RemoveAll();
  EXPECT_TRUE(items->IsEmpty());
}

TEST_F(ListTest, AddAttachesNewItemsAndRefusesAttachedForeignOrUnattached) {
  List* list = New<List>("List", "list");
  PersistentItem* a = db_.NewItem("Object");
  PersistentItem* b = db_.NewItem("Object");
  ASSERT_TRUE(list->AddTail(a));
  EXPECT_NE(a->Id(), 0);
  EXPECT_FALSE(list->AddTail(a));  // attached now, and already a member
  EXPECT_FALSE(list->AddTail(NewObject()));
  ASSERT_TRUE(list->AddHead(b));
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{b->Id(), a->Id()}));

  testing::TempDir other_dir;
  Database other;
  ASSERT_TRUE(other.Create(other_dir.File("o.odb"), kModeReadWrite));
  EXPECT_FALSE(list->Add(other.NewItem("Object")));

  List* loose = New<List>("List");  // never attached
  EXPECT_FALSE(loose->Add(db_.NewItem("Object")));
  EXPECT_EQ(list->GetCount(), 2);
}

TEST_F(ListTest, RemovingDeletesTheMemberAndDeletingTheListDeletesAll) {
  List* list = New<List>("List", "list");
  std::vector<PersistentItem*> m;
  for (int i = 0; i < 4; ++i) {
    m.push_back(db_.NewItem("Object"));
    ASSERT_TRUE(list->Add(m.back()));
  }
  int32_t head = m[0]->Id(), tail = m[3]->Id(), second = m[1]->Id(), third = m[2]->Id();
  EXPECT_TRUE(list->RemoveHead());
  EXPECT_TRUE(m[0]->deleted());
  EXPECT_EQ(db_.Load(head), nullptr);
  EXPECT_TRUE(list->RemoveTail());
  EXPECT_EQ(db_.Load(tail), nullptr);
  EXPECT_FALSE(list->RemoveId(tail));
  EXPECT_EQ(list->GetHead(), m[1]);
  EXPECT_EQ(list->GetTail(), m[2]);
  EXPECT_EQ(list->Get(third), m[2]);
  EXPECT_EQ(list->Get(head), nullptr);

  list = Reopen<List>("list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{second, third}));
  EXPECT_TRUE(db_.RemoveObject("list"));
  EXPECT_EQ(db_.Load(second), nullptr);
  EXPECT_EQ(db_.Load(third), nullptr);
  ExpectFileOk();
}

TEST_F(ListTest, DeletingAListThatADamagedFileMakesItsOwnMemberEnds) {
  List* list = New<List>("List", "list");
  PersistentItem* member = db_.NewItem("Object");
  ASSERT_TRUE(list->Add(member));
  int32_t list_id = list->Id(), member_id = member->Id();
  ASSERT_TRUE(db_.Commit());
  db_.Close();
  // The list's record: id, class name, one entry naming the member; make it name the list.
  std::string bytes = testing::ReadWholeFile(path_);
  std::string record(16, '\0');
  std::memcpy(record.data(), &list_id, 4);
  std::memcpy(record.data() + 4, "\4\0\0\0List\1\0\0\0", 12);
  record += std::string(reinterpret_cast<const char*>(&member_id), 4);
  size_t at = bytes.find(record);
  ASSERT_NE(at, std::string::npos);
  std::memcpy(bytes.data() + at + 16, &list_id, 4);
  testing::WriteWholeFile(path_, bytes);

  ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
  EXPECT_TRUE(db_.RemoveObject("list"));
  EXPECT_EQ(db_.Load(list_id), nullptr);
  EXPECT_TRUE(db_.Commit());
}

TEST_F(ListTest, OrderUpAndDownMoveOnePlaceAndRefuseTheEnds) {
  List* list = New<List>("List", "list");
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; ++i) {
    PersistentItem* o = db_.NewItem("Object");
    ASSERT_TRUE(list->Add(o));
    ids.push_back(o->Id());
  }
  EXPECT_FALSE(list->OrderUp(ids[0]));
  EXPECT_FALSE(list->OrderDown(ids[2]));
  EXPECT_FALSE(list->OrderUp(999));
  EXPECT_EQ(Ids(list), ids);
  EXPECT_TRUE(list->OrderUp(ids[2]));
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{ids[0], ids[2], ids[1]}));
  EXPECT_TRUE(list->OrderDown(ids[0]));
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{ids[2], ids[0], ids[1]}));
  list = Reopen<List>("list");
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{ids[2], ids[0], ids[1]}));
}

// Every member is found by id and nothing else is, in lists whose ids rise (appended only,
// with removals, removals then additions) and in lists whose ids do not (added at the head,
// reordered, moved about), in memory and as read back from the file, where the lookups
// come before anything has worked out the order: members first, or the ids that are not
// members first.
TEST_F(ListTest, LookupsByIdFindMembersInAnyOrder) {
  struct Case {
    const char* name;
    void (*shape)(List* list);
  };
  const Case cases[] = {
      {"appended", [](List*) {}},
      {"appended, some removed",
       [](List* list) {
         for (int i : {0, 7, 19}) ASSERT_TRUE(list->RemoveId(list->ids()[i]));
       }},
      {"one added at the head",
       [](List* list) { ASSERT_TRUE(list->AddHead(list->database()->NewItem("Object"))); }},
      {"reordered", [](List* list) { ASSERT_TRUE(list->OrderDown(list->ids()[3])); }},
      {"some removed, then more appended",
       [](List* list) {
         for (int i : {18, 4, 0}) ASSERT_TRUE(list->RemoveId(list->ids()[i]));
         for (int i = 0; i < 5; ++i) ASSERT_TRUE(list->Add(list->database()->NewItem("Object")));
       }},
      {"moved about, added at both ends",
       [](List* list) {
         // The last member walks to the front past every other, then the list grows at
         // both ends: a search by halves misses many members of this order.
         int32_t last = list->ids().back();
         while (list->OrderUp(last)) {
         }
         ASSERT_TRUE(list->OrderDown(list->ids()[10]));
         ASSERT_TRUE(list->AddHead(list->database()->NewItem("Object")));
         ASSERT_TRUE(list->Add(list->database()->NewItem("Object")));
         ASSERT_TRUE(list->RemoveId(list->ids()[5]));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List* list = New<List>("List", c.name);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(list->Add(db_.NewItem("Object")));
    c.shape(list);
    enum class Pass { kInMemory, kReadBackMembersFirst, kReadBackOthersFirst };
    for (Pass pass : {Pass::kInMemory, Pass::kReadBackMembersFirst, Pass::kReadBackOthersFirst}) {
      SCOPED_TRACE(pass == Pass::kInMemory               ? "in memory"
                   : pass == Pass::kReadBackMembersFirst ? "read back, members asked first"
                                                         : "read back, others asked first");
      if (pass != Pass::kInMemory) list = Reopen<List>(c.name);
      ASSERT_NE(list, nullptr);
      std::vector<int32_t> ids = Ids(list);
      int32_t low = *std::min_element(ids.begin(), ids.end());
      int32_t high = *std::max_element(ids.begin(), ids.end());
      auto check_others = [&] {
        for (int32_t id = low - 2; id <= high + 2; ++id) {
          bool member = std::find(ids.begin(), ids.end(), id) != ids.end();
          EXPECT_EQ(list->Contains(id), member) << id;
          if (!member) {
            EXPECT_EQ(list->Get(id), nullptr) << id;
          }
        }
      };
      if (pass == Pass::kReadBackOthersFirst) check_others();
      for (int32_t id : ids) {
        EXPECT_TRUE(list->Contains(id)) << id;
        PersistentItem* member = list->Get(id);
        ASSERT_NE(member, nullptr) << id;
        EXPECT_EQ(member->Id(), id);
      }
      if (pass != Pass::kReadBackOthersFirst) check_others();
      EXPECT_EQ(Ids(list), ids) << "a lookup changed the stored order";
    }
  }
}

// A list read back from the file reads its ids where the file holds them: every change, a
// rewrite whose old record another item then takes, and the close all leave it the same.
TEST_F(ListTest, AListReadBackKeepsItsIdsThroughChangesRewritesAndTheClose) {
  struct Case {
    const char* name;
    // Changes the list read back; returns the ids it should then hold.
    std::vector<int32_t> (*change)(List* list, std::vector<int32_t> ids);
  };
  const Case cases[] = {
      {"unchanged", [](List*, std::vector<int32_t> ids) { return ids; }},
      {"added at the tail",
       [](List* list, std::vector<int32_t> ids) {
         PersistentItem* item = list->database()->NewItem("Object");
         EXPECT_TRUE(list->Add(item));
         ids.push_back(item->Id());
         return ids;
       }},
      {"added at the head",
       [](List* list, std::vector<int32_t> ids) {
         PersistentItem* item = list->database()->NewItem("Object");
         EXPECT_TRUE(list->AddHead(item));
         ids.insert(ids.begin(), item->Id());
         return ids;
       }},
      {"one removed",
       [](List* list, std::vector<int32_t> ids) {
         EXPECT_TRUE(list->RemoveId(ids[4]));
         ids.erase(ids.begin() + 4);
         return ids;
       }},
      {"reordered",
       [](List* list, std::vector<int32_t> ids) {
         EXPECT_TRUE(list->OrderUp(ids[7]));
         std::swap(ids[6], ids[7]);
         return ids;
       }},
      {"rewritten, its old record taken by another item",
       [](List* list, std::vector<int32_t> ids) {
         const int32_t old_record = list->record_address();
         list->Touch();
         EXPECT_TRUE(list->database()->Commit());
         EXPECT_NE(list->record_address(), old_record);
         // Items of the list's old size, until one lands where the list was.
         bool reused = false;
         for (int i = 0; i < 8 && !reused; ++i) {
           auto* other = list->database()->NewItem("Object")->As<Object>();
           EXPECT_TRUE(other->Attach());
           other->SetString("Filler", std::string(100, static_cast<char>('a' + i)));
           EXPECT_TRUE(list->database()->Commit());
           reused = other->record_address() == old_record;
         }
         EXPECT_TRUE(reused) << "no item took the old record";
         return ids;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List* list = New<List>("List", c.name);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(list->Add(db_.NewItem("Object")));
    const std::vector<int32_t> stored = Ids(list);
    list = Reopen<List>(c.name);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(Ids(list), stored);
    // Asked by lookups and walks before anything copies the ids out.
    list = Reopen<List>(c.name);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->Contains(stored[3]));
    EXPECT_EQ(Walk(list), stored);
    const std::vector<int32_t> expected = c.change(list, stored);
    EXPECT_EQ(list->GetCount(), static_cast<int32_t>(expected.size()));
    for (int i = 0; i < list->GetCount(); ++i) EXPECT_EQ(list->IdAt(i), expected[i]) << i;
    EXPECT_EQ(Ids(list), expected);
    list = Reopen<List>(c.name);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Ids(list), expected);
    // Still readable once its database is closed: the items of a closed session live on.
    list = Reopen<List>(c.name);
    ASSERT_NE(list, nullptr);
    db_.Close();
    EXPECT_EQ(list->GetCount(), static_cast<int32_t>(expected.size()));
    EXPECT_TRUE(list->Contains(expected.back()));
    EXPECT_EQ(Ids(list), expected);
    ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
  }
  ExpectFileOk();
}

TEST_F(ListTest, IterationSkipsMembersThatCannotBeLoaded) {
  List* list = New<List>("List", "list");
  std::vector<PersistentItem*> m;
  for (int i = 0; i < 3; ++i) {
    m.push_back(db_.NewItem("Object"));
    ASSERT_TRUE(list->Add(m.back()));
  }
  int32_t first = m[0]->Id(), last = m[2]->Id();
  ASSERT_TRUE(m[1]->Delete());  // behind the list's back
  EXPECT_EQ(Walk(list), (std::vector<int32_t>{first, last}));
  list = Reopen<List>("list");
  EXPECT_EQ(list->GetCount(), 3);
  EXPECT_EQ(Walk(list), (std::vector<int32_t>{first, last}));
  // The dangling entry can still be removed.
  EXPECT_TRUE(list->RemoveId(list->ids()[1]));
  EXPECT_EQ(Walk(list), (std::vector<int32_t>{first, last}));
  EXPECT_EQ(list->GetCount(), 2);
}

TEST_F(ListTest, StoredFormIsTheCountThenTheIds) {
  List* list = New<List>("List", "list");
  ASSERT_TRUE(list->Add(db_.NewItem("Object")));
  ASSERT_TRUE(list->Add(db_.NewItem("Object")));
  ByteWriter out;
  list->Write(out);
  ByteWriter expected;
  expected.PutI32(2);
  expected.PutI32(list->ids()[0]);
  expected.PutI32(list->ids()[1]);
  EXPECT_EQ(out.bytes(), expected.bytes());
  EXPECT_EQ(list->SerializedSize(), 4 + 4 + 4 + 4 /* "List" */ + 12);
}

TEST_F(ListTest, RelationMirrorsTypeTwoOnBothSides) {
  Object* owner = NewObject("owner");
  Relation* members = New<Relation>("Relation");
  EXPECT_FALSE(members->Add(NewObject()));  // not bound yet
  ASSERT_TRUE(owner->SetRelation("Members", members, "Team", kRelationList));
  Object* a = NewObject("a");
  Object* b = NewObject("b");
  EXPECT_FALSE(members->Add(db_.NewItem("Object")));  // a new item is not linked
  EXPECT_FALSE(members->Add(db_.NewItem("List")));
  ASSERT_TRUE(members->Add(a));
  EXPECT_FALSE(members->Add(a));
  EXPECT_EQ(a->GetRelation("Team", kRelationMemberOf), owner);
  // The member's side joins the owner's collection through its own type-1 relation.
  ASSERT_TRUE(b->SetRelation("Team", owner, "Members", kRelationMemberOf));
  EXPECT_EQ(Walk(members), (std::vector<int32_t>{a->Id(), b->Id()}));

  int32_t owner_id = owner->Id(), a_id = a->Id(), b_id = b->Id();
  owner = Reopen<Object>(nullptr);
  owner = db_.Load(owner_id)->As<Object>();
  members = dynamic_cast<Relation*>(owner->GetRelation("Members"));
  ASSERT_NE(members, nullptr);
  ASSERT_TRUE(members->IsBound());
  a = db_.Load(a_id)->As<Object>();
  b = db_.Load(b_id)->As<Object>();
  EXPECT_TRUE(members->RemoveId(a_id));
  EXPECT_EQ(a->GetRelation("Team"), nullptr);
  EXPECT_FALSE(a->deleted());  // a relation does not own its members
  // Removing the member's link takes it out of the collection.
  EXPECT_TRUE(b->RemoveRelation("Team"));
  EXPECT_TRUE(members->IsEmpty());
  ASSERT_TRUE(members->Add(a));
  // Deleting the owner releases the members' links and deletes the collection.
  ASSERT_TRUE(owner->Delete());
  EXPECT_TRUE(members->deleted());
  EXPECT_EQ(a->GetRelation("Team"), nullptr);
  EXPECT_TRUE(a->relations().empty());
  EXPECT_TRUE(db_.Commit());
  ExpectFileOk();
}

TEST_F(ListTest, RelationMirrorsTypeThreeBetweenTwoCollections) {
  Object* x = NewObject("x");
  Object* y = NewObject("y");
  auto* xs = New<Relation>("Relation");
  auto* ys = New<Relation>("Relation");
  ASSERT_TRUE(x->SetRelation("Friends", xs, "Friends", kRelationManyToMany));
  ASSERT_TRUE(y->SetRelation("Friends", ys, "Friends", kRelationManyToMany));
  ASSERT_TRUE(xs->Add(y));
  EXPECT_TRUE(ys->Contains(x->Id()));
  EXPECT_TRUE(ys->RemoveMember(x));
  EXPECT_FALSE(xs->Contains(y->Id()));
  ASSERT_TRUE(ys->Add(x));
  EXPECT_TRUE(xs->ContainsMember(y));
  ASSERT_TRUE(y->Delete());
  EXPECT_TRUE(xs->IsEmpty());
}

}  // namespace
}  // namespace nimbex
