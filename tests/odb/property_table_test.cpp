// Tests for PropertyTable: finding names in any case, growth, removal, and objects whose
// properties change after they were read from a file.
#include "odb/property_table.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "odb/database.h"
#include "odb/object.h"
#include "odb_test_util.h"

namespace nimbex {
namespace {

using testing::TempDir;

// The names and integer values of a table, in order.
std::vector<std::pair<std::string, int32_t>> Contents(const PropertyTable& table) {
  std::vector<std::pair<std::string, int32_t>> out;
  for (const PropertyTable::Entry e : table) out.emplace_back(std::string(e.name), e.value.integer());
  return out;
}

TEST(PropertyTableTest, NamesAreFoundInAnyCaseAndOnlyWhole) {
  // Lengths on both sides of the short-name walk, and names that differ in one byte only.
  const std::vector<std::string> names = {"a",         "abc",        "axc",       "Name",
                                          "EightLen",  "NineBytes",  "NineBytez", "A long name",
                                          "UID",       "uid2",       ""};
  PropertyTable table;
  for (size_t i = 0; i < names.size(); ++i) table.Append(names[i]).SetInteger(static_cast<int32_t>(i));
  ASSERT_EQ(table.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    std::string upper, lower;
    for (char c : names[i]) {
      upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    for (const std::string& asked : {names[i], upper, lower}) {
      EXPECT_EQ(table.Find(asked), static_cast<int>(i)) << asked;
      EXPECT_EQ(table.Get(asked).integer(), static_cast<int32_t>(i)) << asked;
    }
  }
  for (std::string_view absent : {"ab", "abd", "Nam", "Names", "EightLeN2", "NineByte", "x"}) {
    EXPECT_EQ(table.Find(absent), -1) << absent;
    EXPECT_EQ(&table.Get(absent), &Value::Null()) << absent;
  }
  // Bytes outside ASCII letters compare exactly.
  PropertyTable other;
  other.Append("n\xC3\xA4me").SetInteger(1);
  EXPECT_EQ(other.Find("N\xC3\xA4ME"), 0);
  EXPECT_EQ(other.Find("n\xC3\x84me"), -1);
  EXPECT_EQ(&PropertyTable().Get("x"), &Value::Null());
}

// A damaged record can hold one name twice in different spellings: the first one answers,
// however the name is asked.
TEST(PropertyTableTest, OfNamesEqualButForCaseTheFirstAnswers) {
  for (std::string_view first : {"NAME", "A longer NAME"}) {
    const std::string second = first == "NAME" ? "Name" : "A longer Name";
    PropertyTable table;
    table.Append("Other").SetInteger(0);
    table.Append(first).SetInteger(1);
    table.Append(second).SetInteger(2);
    for (std::string_view asked : {std::string_view(second), first}) {
      EXPECT_EQ(table.Find(asked), 1) << asked;
      EXPECT_EQ(table.Get(asked).integer(), 1) << asked;
    }
  }
}

TEST(PropertyTableTest, GrowingAndRemovingKeepOrderValuesAndNames) {
  PropertyTable table;
  table.Reset(1, 1);  // far too small: every kind of growth happens
  std::vector<std::pair<std::string, int32_t>> expected;
  for (int i = 0; i < 40; ++i) {
    std::string name = "Property number " + std::to_string(i);
    table.Append(name).SetInteger(i);
    expected.emplace_back(name, i);
  }
  table.Append("text").SetString("a text longer than fits in a value itself");
  EXPECT_EQ(table.value(40).string_view(), "a text longer than fits in a value itself");
  table.Erase(40);
  EXPECT_EQ(Contents(table), expected);
  // Remove from the front, the middle and the end, then add names again: the bytes of
  // removed names are given back when the block next moves.
  for (int at : {0, 17, 37}) {
    table.Erase(static_cast<size_t>(at));
    expected.erase(expected.begin() + at);
  }
  for (int round = 0; round < 200; ++round) {
    const std::string name = "again " + std::to_string(round);
    table.Append(name).SetInteger(1000 + round);
    table.Erase(table.size() - 1);
  }
  EXPECT_EQ(Contents(table), expected);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(table.Find(expected[i].first), static_cast<int>(i));
  EXPECT_EQ(table.Find("Property number 0"), -1);
  table.Reset(0, 0);
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.Find("Property number 1"), -1);
}

// Objects read from a file and then changed keep every answer, and write what they hold.
TEST(PropertyTableTest, AnObjectReadFromAFileIsChangedAndStoredAgain) {
  TempDir dir;
  const std::string path = dir.File("p.odb");
  int32_t id = 0;
  {
    Database db;
    ASSERT_TRUE(db.Create(path, kModeReadWrite));
    Object* o = db.NewItem("Object")->As<Object>();
    ASSERT_TRUE(o->SetString("Name", "User 1"));
    ASSERT_TRUE(o->SetString("Event", "Meeting"));
    ASSERT_TRUE(o->SetInteger("UID", 7));
    ASSERT_TRUE(db.SetObject("o", o));
    id = o->Id();
    ASSERT_TRUE(db.Commit());
  }
  {
    Database db;
    ASSERT_TRUE(db.Open(path, kModeReadWrite));
    Object* o = db.Load(id)->As<Object>();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetProperty("event").string_view(), "Meeting");
    // Renamed (removed and added under a new name), removed, changed, and grown.
    ASSERT_TRUE(o->RemoveProperty("EVENT"));
    ASSERT_TRUE(o->SetString("Purpose", "Meeting"));
    ASSERT_TRUE(o->RemoveProperty("UID"));
    ASSERT_TRUE(o->SetString("Name", "A name longer than any value holds inside"));
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(o->SetInteger("Extra" + std::to_string(i), i));
    EXPECT_TRUE(o->GetProperty("Event").IsEmpty());
    EXPECT_TRUE(o->GetProperty("UID").IsEmpty());
    ASSERT_TRUE(db.Commit());
    // A second object from the same file, read after the commit moved the first.
    Object* root = db.Load(1)->As<Object>();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetObject("o"), o);
  }
  Database db;
  ASSERT_TRUE(db.Open(path, kModeReadOnly));
  Object* o = db.Load(id)->As<Object>();
  ASSERT_NE(o, nullptr);
  std::vector<std::string> names;
  for (const Object::Property p : o->properties()) names.emplace_back(p.name);
  std::vector<std::string> expected = {"Name", "Purpose"};
  for (int i = 0; i < 12; ++i) expected.push_back("Extra" + std::to_string(i));
  EXPECT_EQ(names, expected);
  EXPECT_EQ(o->GetProperty("name").string_view(), "A name longer than any value holds inside");
  EXPECT_EQ(o->GetProperty("purpose").string_view(), "Meeting");
  EXPECT_EQ(o->GetProperty("Extra11").integer(), 11);
  // The stored form is the one an object given the same properties in that order writes.
  Object* fresh = db.NewItem("Object")->As<Object>();
  ASSERT_TRUE(fresh->SetString("Name", "A name longer than any value holds inside"));
  ASSERT_TRUE(fresh->SetString("Purpose", "Meeting"));
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(fresh->SetInteger("Extra" + std::to_string(i), i));
  ByteWriter stored, made;
  o->Write(stored);
  fresh->Write(made);
  EXPECT_EQ(stored.bytes(), made.bytes());
  EXPECT_EQ(o->SerializedSize(), fresh->SerializedSize());
}

}  // namespace
}  // namespace nimbex
