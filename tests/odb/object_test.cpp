// Tests for Object and Record: properties, names, children, relations, delete, stored forms.
#include "odb/object.h"

#include <string>

#include <gtest/gtest.h>

#include "odb/class_table.h"
#include "odb/database.h"
#include "odb/database_check.h"
#include "odb_test_util.h"

namespace nimbex {
namespace {

using testing::TempDir;
using testing::TestRelationList;

class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.Create(path_, kModeReadWrite)); }

  // A new Object, attached unless asked otherwise.
  Object* NewObject(bool attach = true) {
    PersistentItem* item = db_.NewItem("Object");
    if (attach) {
      EXPECT_TRUE(item->Attach());
    }
    return item->As<Object>();
  }
  TestRelationList* NewRelationList() {
    return static_cast<TestRelationList*>(db_.NewItem("TestRelationList"));
  }
  // Commits, closes, reopens read-write and returns the reloaded item.
  PersistentItem* Reload(int32_t id) {
    EXPECT_TRUE(db_.Commit());
    db_.Close();
    EXPECT_TRUE(db_.Open(path_, kModeReadWrite));
    return db_.Load(id);
  }
  void ExpectFileOk() {
    db_.Close();
    DatabaseCheckReport report = CheckDatabaseFile(path_);
    EXPECT_TRUE(report.ok()) << report.ToText();
  }

  TempDir dir_;
  std::string path_ = dir_.File("t.odb");
  Database db_;
};

TEST_F(ObjectTest, TypedSettersStoreTheirTypesAndGetPropertyNeverCreates) {
  Object* o = NewObject();
  EXPECT_TRUE(o->SetInteger("i", -7));
  EXPECT_TRUE(o->SetFloat("f", 2.5));
  EXPECT_TRUE(o->SetString("s", "text"));
  EXPECT_TRUE(o->SetString("b", "bytes and more", 5));
  EXPECT_TRUE(o->SetString("o", std::string("owned")));
  EXPECT_TRUE(o->SetTimeStamp("ts", 1000));
  EXPECT_TRUE(o->SetDate("d", Date{2000, 3, 13}));
  EXPECT_TRUE(o->SetTime("t", Time{9, 30, 0, 5}));
  EXPECT_TRUE(o->SetDateTime("dt", DateTime{Date{2001, 1, 2}, Time{3, 4, 5, 0}}));

  EXPECT_EQ(o->GetProperty("I").type(), ValueType::kInteger);
  EXPECT_EQ(o->GetProperty("i").integer(), -7);
  EXPECT_EQ(o->GetProperty("f").float_value(), 2.5);
  EXPECT_EQ(o->GetProperty("S").string_view(), "text");
  EXPECT_EQ(o->GetProperty("b").string_view(), "bytes");
  EXPECT_EQ(o->GetProperty("o").string_view(), "owned");
  EXPECT_EQ(o->GetProperty("ts").type(), ValueType::kTimeStamp);
  EXPECT_EQ(o->GetProperty("d").date(), (Date{2000, 3, 13}));
  EXPECT_EQ(o->GetProperty("t").time(), (Time{9, 30, 0, 5}));
  EXPECT_EQ(o->GetProperty("dt").type(), ValueType::kDateTime);

  // Replacing keeps one entry and changes the type.
  EXPECT_TRUE(o->SetString("I", "now text"));
  EXPECT_EQ(o->GetProperty("i").type(), ValueType::kString);
  EXPECT_EQ(o->properties().size(), 9u);

  const Value& missing = o->GetProperty("missing");
  EXPECT_EQ(&missing, &Value::Null());
  EXPECT_EQ(o->properties().size(), 9u);
}

TEST_F(ObjectTest, SetValueWithEmptyRemovesAndRefusesObjectRefs) {
  Object* o = NewObject();
  ASSERT_TRUE(o->SetValue("Name", Value::String("x")));
  EXPECT_TRUE(o->SetValue("name", Value::String("")));
  EXPECT_EQ(o->GetProperty("Name").type(), ValueType::kEmpty);
  EXPECT_TRUE(o->properties().empty());

  ASSERT_TRUE(o->SetInteger("n", 1));
  EXPECT_TRUE(o->SetValue("N", Value()));
  EXPECT_TRUE(o->properties().empty());

  EXPECT_FALSE(o->SetValue("ref", Value::Object(o)));
  EXPECT_TRUE(o->properties().empty());
  EXPECT_FALSE(o->SetInteger("", 1));
  EXPECT_FALSE(o->RemoveProperty("missing"));
}

TEST_F(ObjectTest, ReservedNamesBarChildrenAndRelationsButNotProperties) {
  Object* o = NewObject();
  EXPECT_TRUE(o->SetInteger("Objects", 1));
  for (const char* name : {"", "Properties", "objects", "RELATIONS"}) {
    EXPECT_TRUE(IsReservedName(name)) << name;
    EXPECT_FALSE(o->SetObject(name, NewObject(false))) << name;
    EXPECT_FALSE(o->SetRelation(name, NewObject(), "Back", kRelationOne)) << name;
  }
  EXPECT_FALSE(IsReservedName("Object"));
}

TEST_F(ObjectTest, ANameIsUniqueAcrossTheThreeListsInAnyCase) {
  Object* o = NewObject();
  Object* other = NewObject();
  ASSERT_TRUE(o->SetInteger("Prop", 1));
  ASSERT_TRUE(o->SetObject("Kid", NewObject(false)));
  ASSERT_TRUE(o->SetRelation("Link", other, "Back", kRelationOne));

  EXPECT_FALSE(o->SetObject("PROP", NewObject(false)));
  EXPECT_FALSE(o->SetRelation("prop", NewObject(), "B2", kRelationOne));
  EXPECT_FALSE(o->SetInteger("kid", 1));
  EXPECT_FALSE(o->SetRelation("KID", NewObject(), "B3", kRelationOne));
  EXPECT_FALSE(o->SetString("LINK", "x"));
  EXPECT_FALSE(o->SetObject("link", NewObject(false)));
  EXPECT_EQ(o->PropertyEntry("kid"), nullptr);
  EXPECT_EQ(o->properties().size(), 1u);
  EXPECT_EQ(o->children().size(), 1u);
  EXPECT_EQ(o->relations().size(), 1u);
}

TEST_F(ObjectTest, SetObjectRules) {
  Object* parent = NewObject();
  Object* attached = NewObject();
  EXPECT_FALSE(parent->SetObject("A", attached));  // already attached
  EXPECT_FALSE(parent->SetObject("Self", parent));
  EXPECT_FALSE(parent->SetObject("Null", nullptr));

  TestRelationList* relation = NewRelationList();
  EXPECT_FALSE(parent->SetObject("R", relation));  // a relation collection

  Database other;
  ASSERT_TRUE(other.Create(dir_.File("other.odb"), kModeReadWrite));
  EXPECT_FALSE(parent->SetObject("Foreign", other.NewItem("Object")));

  // An attached parent attaches the child at once.
  Object* child = NewObject(false);
  ASSERT_TRUE(parent->SetObject("Child", child));
  EXPECT_NE(child->Id(), 0);
  EXPECT_EQ(parent->GetObject("CHILD"), child);

  // Replacing a child deletes the old one.
  int32_t old_id = child->Id();
  Object* replacement = NewObject(false);
  ASSERT_TRUE(parent->SetObject("child", replacement));
  EXPECT_TRUE(child->deleted());
  EXPECT_EQ(db_.Load(old_id), nullptr);
  EXPECT_EQ(parent->GetObject("Child"), replacement);
  EXPECT_EQ(parent->children().size(), 1u);
}

TEST_F(ObjectTest, NewChildOfNewParentGetsItsIdWhenTheParentIsAttached) {
  Object* parent = NewObject(false);
  Object* child = NewObject(false);
  Object* grandchild = NewObject(false);
  ASSERT_TRUE(child->SetObject("G", grandchild));
  ASSERT_TRUE(parent->SetObject("C", child));
  ASSERT_TRUE(parent->SetInteger("Before", 1));  // changed while new
  EXPECT_EQ(child->Id(), 0);
  ASSERT_TRUE(parent->Attach());
  EXPECT_NE(child->Id(), 0);
  EXPECT_NE(grandchild->Id(), 0);
  EXPECT_EQ(parent->children()[0].id, child->Id());
  EXPECT_EQ(child->children()[0].id, grandchild->Id());

  // Everything was on the changed list, including the changes made while new.
  int32_t pid = parent->Id(), gid = grandchild->Id();
  Object* reloaded = Reload(pid)->As<Object>();
  ASSERT_NE(reloaded, nullptr);
  EXPECT_EQ(reloaded->GetProperty("before").integer(), 1);
  PersistentItem* c = reloaded->GetObject("c");
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->GetObject("g"), nullptr);
  EXPECT_EQ(c->GetObject("g")->Id(), gid);
  ExpectFileOk();
}

TEST_F(ObjectTest, RemoveObjectDeletesTheChild) {
  Object* parent = NewObject();
  Object* child = NewObject(false);
  ASSERT_TRUE(parent->SetObject("C", child));
  int32_t id = child->Id();
  EXPECT_TRUE(parent->RemoveObject("c"));
  EXPECT_TRUE(child->deleted());
  EXPECT_EQ(db_.Load(id), nullptr);
  EXPECT_FALSE(parent->RemoveObject("c"));
  EXPECT_EQ(parent->GetObject("c"), nullptr);
}

TEST_F(ObjectTest, TypeZeroRelationMirrorsAndUnlinks) {
  Object* a = NewObject();
  Object* b = NewObject();
  ASSERT_TRUE(a->SetRelation("Partner", b, "PartnerOf", kRelationOne));
  EXPECT_EQ(a->GetRelation("partner"), b);
  EXPECT_EQ(a->GetRelation("partner", kRelationOne), b);
  EXPECT_EQ(a->GetRelation("partner", kRelationMemberOf), nullptr);
  EXPECT_EQ(b->GetRelation("PARTNEROF", kRelationOne), a);
  ASSERT_EQ(b->relations().size(), 1u);
  EXPECT_EQ(b->relations()[0].back_name, "Partner");

  // Re-pointing the relation unlinks the old other end first.
  Object* c = NewObject();
  ASSERT_TRUE(a->SetRelation("Partner", c, "PartnerOf", kRelationOne));
  EXPECT_TRUE(b->relations().empty());
  EXPECT_EQ(c->GetRelation("PartnerOf"), a);
  EXPECT_EQ(a->relations().size(), 1u);

  // The mirror survives a round trip through the file.
  int32_t aid = a->Id(), cid = c->Id();
  Object* a2 = Reload(aid)->As<Object>();
  ASSERT_NE(a2, nullptr);
  Object* c2 = a2->GetRelation("Partner")->As<Object>();
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(c2->Id(), cid);
  EXPECT_EQ(c2->GetRelation("PartnerOf"), a2);

  EXPECT_TRUE(a2->RemoveRelation("partner"));
  EXPECT_TRUE(c2->relations().empty());
  EXPECT_FALSE(a2->RemoveRelation("partner"));
  ExpectFileOk();
}

TEST_F(ObjectTest, TypeZeroRelationIsRefusedWhenTheBackNameIsTaken) {
  Object* a = NewObject();
  Object* b = NewObject();
  ASSERT_TRUE(b->SetInteger("Back", 1));
  EXPECT_FALSE(a->SetRelation("Link", b, "back", kRelationOne));
  EXPECT_TRUE(a->relations().empty());
  EXPECT_EQ(b->GetProperty("Back").integer(), 1);

  // Other refusals: empty back-name, unattached ends, a type that is not 0-5.
  EXPECT_FALSE(a->SetRelation("Link", b, "", kRelationOne));
  EXPECT_FALSE(a->SetRelation("Link", NewObject(false), "B", kRelationOne));
  EXPECT_FALSE(NewObject(false)->SetRelation("Link", b, "B", kRelationOne));
  EXPECT_FALSE(a->SetRelation("Link", b, "B", 9));
  // An existing entry keeps its type.
  ASSERT_TRUE(a->SetRelation("Link", b, "B", kRelationOne));
  EXPECT_FALSE(a->SetRelation("Link", b, "B", kRelationMemberOf));
}

TEST_F(ObjectTest, TypeOneRelationJoinsTheTargetsTypeTwoCollection) {
  Object* group = NewObject();
  TestRelationList* members = NewRelationList();
  ASSERT_TRUE(group->SetRelation("Members", members, "Group", kRelationList));
  EXPECT_NE(members->Id(), 0);
  EXPECT_TRUE(members->IsBound());
  EXPECT_EQ(members->owner(), group);
  EXPECT_FALSE(group->SetRelation("Members", NewRelationList(), "Group", kRelationList));

  // From the member's side: type 1 puts the member into the collection, not mirrored back.
  Object* alice = NewObject();
  ASSERT_TRUE(alice->SetRelation("Group", group, "Members", kRelationMemberOf));
  EXPECT_EQ(members->ids(), std::vector<int32_t>{alice->Id()});
  EXPECT_EQ(alice->relations().size(), 1u);

  // From the collection's side: mirroring gives the member its type-1 entry.
  Object* bob = NewObject();
  ASSERT_TRUE(members->Add(bob));
  EXPECT_EQ(bob->GetRelation("group", kRelationMemberOf), group);

  // A target without that collection refuses, and the entry is not kept.
  Object* carol = NewObject();
  EXPECT_FALSE(carol->SetRelation("Group", NewObject(), "Members", kRelationMemberOf));
  EXPECT_TRUE(carol->relations().empty());

  // Unlinking type 1 takes the member out of the collection.
  EXPECT_TRUE(alice->RemoveRelation("Group"));
  EXPECT_EQ(members->ids(), std::vector<int32_t>{bob->Id()});

  // Removing a member from the collection removes its type-1 entry.
  EXPECT_TRUE(members->RemoveMember(bob));
  EXPECT_TRUE(bob->relations().empty());
  ExpectFileOk();
}

TEST_F(ObjectTest, TypeThreeCollectionsMirrorEachOther) {
  Object* a = NewObject();
  Object* b = NewObject();
  TestRelationList* a_friends = NewRelationList();
  TestRelationList* b_friends = NewRelationList();
  ASSERT_TRUE(a->SetRelation("Friends", a_friends, "Friends", kRelationManyToMany));
  ASSERT_TRUE(b->SetRelation("Friends", b_friends, "Friends", kRelationManyToMany));
  ASSERT_TRUE(a_friends->Add(b));
  EXPECT_EQ(a_friends->ids(), std::vector<int32_t>{b->Id()});
  EXPECT_EQ(b_friends->ids(), std::vector<int32_t>{a->Id()});
  ASSERT_TRUE(b_friends->RemoveMember(a));
  EXPECT_TRUE(a_friends->ids().empty());
  EXPECT_TRUE(b_friends->ids().empty());
}

TEST_F(ObjectTest, DeleteCascadesToChildrenAndUnlinksRelations) {
  Object* root = db_.root();
  Object* doomed = NewObject(false);
  ASSERT_TRUE(root->SetObject("Doomed", doomed));
  Object* child = NewObject(false);
  Object* grandchild = NewObject(false);
  ASSERT_TRUE(child->SetObject("G", grandchild));
  ASSERT_TRUE(doomed->SetObject("C", child));
  Object* partner = NewObject(false);
  ASSERT_TRUE(root->SetObject("Partner", partner));
  ASSERT_TRUE(doomed->SetRelation("Partner", partner, "Of", kRelationOne));
  TestRelationList* list = NewRelationList();
  ASSERT_TRUE(doomed->SetRelation("List", list, "In", kRelationList));
  Object* member = NewObject(false);
  ASSERT_TRUE(root->SetObject("Member", member));
  ASSERT_TRUE(list->Add(member));
  ASSERT_EQ(member->relations().size(), 1u);
  int32_t ids[] = {doomed->Id(), child->Id(), grandchild->Id(), list->Id()};
  ASSERT_TRUE(db_.Commit());

  EXPECT_TRUE(root->RemoveObject("Doomed"));
  for (int32_t id : ids) EXPECT_EQ(db_.Load(id), nullptr) << id;
  EXPECT_TRUE(partner->relations().empty());
  EXPECT_TRUE(member->relations().empty());
  EXPECT_FALSE(doomed->Delete());  // already gone

  int32_t pid = partner->Id();
  ASSERT_NE(Reload(pid), nullptr);
  for (int32_t id : ids) EXPECT_EQ(db_.Load(id), nullptr) << id;
  EXPECT_TRUE(db_.Load(pid)->As<Object>()->relations().empty());
  ExpectFileOk();
}

TEST_F(ObjectTest, RecordFieldsAndTheirStoredForm) {
  Record* r = db_.NewItem("Record")->As<Record>();
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(r->Attach());
  EXPECT_TRUE(r->HasNoFields());
  EXPECT_TRUE(r->SetField(3, Value::String("three")));
  EXPECT_TRUE(r->SetField(-1, Value::Integer(9)));
  EXPECT_TRUE(r->SetField(3, Value::Integer(33)));  // replaces
  EXPECT_FALSE(r->SetField(4, Value::Object(r)));
  EXPECT_FALSE(r->SetField(5, Value()));  // removing a missing field fails
  EXPECT_EQ(r->FieldCount(), 2);
  EXPECT_EQ(r->GetField(3).integer(), 33);
  EXPECT_EQ(&r->GetField(7), &Value::Null());
  EXPECT_TRUE(r->SetInteger("Prop", 1));

  Record* back = Reload(r->Id())->As<Record>();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetField(3).integer(), 33);
  EXPECT_EQ(back->GetField(-1).integer(), 9);
  EXPECT_EQ(back->GetProperty("prop").integer(), 1);
  EXPECT_TRUE(back->SetField(-1, Value::String("")));
  EXPECT_EQ(back->FieldCount(), 1);
  back->RemoveAllFields();
  EXPECT_TRUE(back->HasNoFields());
  EXPECT_TRUE(back->changed());
}

TEST_F(ObjectTest, StoredFormIsExactlyAsLaidOut) {
  Object* o = NewObject();
  ASSERT_TRUE(o->SetInteger("N", 5));
  ASSERT_TRUE(o->SetObject("Kid", NewObject(false)));
  Object* other = NewObject();
  ASSERT_TRUE(o->SetRelation("R", other, "Back", kRelationOne));

  ByteWriter w;
  o->Write(w);
  ByteWriter expected;
  expected.PutI32(1);
  expected.PutText("N");
  Value::Integer(5).Write(expected);
  expected.PutI32(1);
  expected.PutText("Kid");
  expected.PutI32(o->children()[0].id);
  expected.PutI32(1);
  expected.PutText("R");
  expected.PutI32(other->Id());
  expected.PutText("Back");
  expected.PutI32(0);
  Value().Write(expected);
  EXPECT_EQ(w.bytes(), expected.bytes());
  // Header: id, class name text and capacity; then the data.
  EXPECT_EQ(o->SerializedSize(), 4 + 4 + 6 + 4 + static_cast<int64_t>(w.size()));

  // A truncated stored form does not read back.
  for (size_t cut : {size_t{0}, size_t{3}, w.size() / 2, w.size() - 1}) {
    Object copy(nullptr);
    ByteReader in(w.bytes().data(), cut);
    EXPECT_FALSE(copy.Read(in)) << cut;
  }
  Object copy(nullptr);
  ByteReader in(w.bytes());
  ASSERT_TRUE(copy.Read(in));
  EXPECT_EQ(copy.GetProperty("n").integer(), 5);
  EXPECT_EQ(copy.relations()[0].back_name, "Back");
}

TEST(ClassTableTest, RegisteredNamesAreExactAndMakeTheirOwnClass) {
  for (const char* name : {"Object", "Record", "User", "Group", "ScheduleEvent", "AddressCard",
                           "NimbexModule", "WorkFlowForm", "WorkFlowWork"}) {
    std::unique_ptr<PersistentItem> item = CreateRegisteredItem(name, nullptr);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_STREQ(item->ClassName(), name);
    EXPECT_NE(item->As<Object>(), nullptr) << name;
  }
  EXPECT_NE(CreateRegisteredItem("AddressCard", nullptr)->As<Record>(), nullptr);
  EXPECT_EQ(CreateRegisteredItem("User", nullptr)->As<Record>(), nullptr);
  EXPECT_EQ(CreateRegisteredItem("object", nullptr), nullptr);  // case-sensitive
  EXPECT_EQ(CreateRegisteredItem("NoSuchClass", nullptr), nullptr);
  EXPECT_FALSE(RegisterClass("Object", nullptr));  // the first registration wins
}

// A stand-in of the same stored form that answers a name of its own.
class WorkRecord : public Object {
 public:
  using Object::Object;
  const char* ClassName() const override { return "WorkFlowWork"; }
};

TEST(ClassTableTest, AModuleClassReplacesItsStandInOnce) {
  auto make = [](Database* db, const char*) -> std::unique_ptr<PersistentItem> {
    return std::make_unique<WorkRecord>(db);
  };
  ASSERT_TRUE(RegisterClass("WorkFlowWork", make));
  std::unique_ptr<PersistentItem> item = CreateRegisteredItem("WorkFlowWork", nullptr);
  ASSERT_NE(dynamic_cast<WorkRecord*>(item.get()), nullptr);
  EXPECT_FALSE(RegisterClass("WorkFlowWork", make)) << "a real class is never replaced";
}

}  // namespace
}  // namespace nimbex
