// Tests for the file check and the dump, on sound and deliberately damaged files.
#include "odb/database_check.h"

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "odb/database.h"
#include "odb/object.h"
#include "odb_test_util.h"

namespace nimbex {
namespace {

using testing::I32At;
using testing::PutI32At;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

class DatabaseCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Database db;
    ASSERT_TRUE(db.Create(path_, kModeReadWrite));
    Object* card = db.NewItem("AddressCard")->As<Object>();
    ASSERT_TRUE(db.SetObject("Card", card));
    card->SetString("Name", "Ann \"A\"\n");
    card->SetDate("Born", Date{1970, 1, 2});
    card->As<Record>()->SetField(4, Value::Integer(12));
    Object* other = db.NewItem("Object")->As<Object>();
    ASSERT_TRUE(db.SetObject("Other", other));
    ASSERT_TRUE(card->SetRelation("Friend", other, "FriendOf", kRelationOne));
    card_ = card->Id();
    card_record_ = 0;
    ASSERT_TRUE(db.Commit());
    card_record_ = card->record_address();
    db.Close();
    good_ = ReadWholeFile(path_);
  }
  DatabaseCheckReport CheckWith(const std::function<void(std::string&)>& damage) {
    std::string bytes = good_;
    damage(bytes);
    WriteWholeFile(path_, bytes);
    return CheckDatabaseFile(path_);
  }

  TempDir dir_;
  std::string path_ = dir_.File("c.odb");
  std::string good_;
  int32_t card_ = 0;
  int32_t card_record_ = 0;
};

TEST_F(DatabaseCheckTest, ASoundFilePassesWithItsFigures) {
  DatabaseCheckReport r = CheckDatabaseFile(path_);
  EXPECT_TRUE(r.ok()) << r.ToText();
  EXPECT_EQ(r.objects, 3);
  EXPECT_EQ(r.index_nodes, 1);
  EXPECT_EQ(r.file_length, 1 << 20);
  EXPECT_EQ(r.ToText().substr(0, 4), "ok: ");
}

TEST_F(DatabaseCheckTest, EachKindOfDamageIsNamed) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* expected;  // part of the first error
  };
  const int32_t leaf = 144;
  const Case cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, "empty file"},
      {"short", [](std::string& b) { b.resize(10); }, "shorter than the 16-byte header"},
      {"truncated", [](std::string& b) { b.resize(b.size() - 100); }, "runs past the end"},
      {"trailer", [](std::string& b) { PutI32At(b, 48, 17); }, "trailer is 17"},
      {"one link", [](std::string& b) { PutI32At(b, 20, 5); }, "exactly one zero link"},
      {"free head", [](std::string& b) { PutI32At(b, 8, -1); }, "not on the free list"},
      {"first record", [](std::string& b) { PutI32At(b, 4, -1); }, "no first record"},
      {"live count", [](std::string& b) { PutI32At(b, 32, 9); }, "counts 9 live objects"},
      {"key order", [&](std::string& b) { PutI32At(b, leaf + 16, 1); }, "out of order"},
      {"entries", [&](std::string& b) { PutI32At(b, leaf, 600); }, "600 entries"},
      {"id", [&](std::string& b) { PutI32At(b, card_record_ + 4, 77); }, "record holds id 77"},
      {"capacity", [&](std::string& b) { PutI32At(b, card_record_, 96); }, "capacity 96"},
      {"class", [&](std::string& b) { b[card_record_ + 12] = 'X'; }, "is not registered"},
      {"stored form", [&](std::string& b) { PutI32At(b, card_record_ + 12 + 11, 100000); },
       "does not read back"},
  };
  for (const Case& c : cases) {
    DatabaseCheckReport r = CheckWith(c.damage);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_NE(r.ToText().find(c.expected), std::string::npos) << c.what << "\n" << r.ToText();
  }
}

TEST_F(DatabaseCheckTest, LostSpaceIsAWarningNotAnError) {
  DatabaseCheckReport r = CheckWith([&](std::string& b) {
    // Drop the last leaf entry: its record stays allocated but nothing refers to it.
    PutI32At(b, 144, I32At(b, 144) - 1);
    PutI32At(b, 32, I32At(b, 32) - 1);
  });
  EXPECT_TRUE(r.ok()) << r.ToText();
  ASSERT_EQ(r.warnings.size(), 1u) << r.ToText();
  EXPECT_NE(r.warnings[0].find("not referenced"), std::string::npos);
}

TEST_F(DatabaseCheckTest, DumpShowsTypedValuesChildrenRelationsAndFields) {
  Database db;
  ASSERT_TRUE(db.Open(path_, kModeReadOnly));
  std::string text = DumpItem(db, card_);
  EXPECT_EQ(text, "AddressCard " + std::to_string(card_) +
                      "\n"
                      "  property Name = String \"Ann \\\"A\\\"\\x0a\"\n"
                      "  property Born = Date da.1970.1.2\n"
                      "  relation Friend -> " +
                      std::to_string(card_ + 1) +
                      " back FriendOf type 0\n"
                      "  field 4 = Integer 12\n");
  std::string root = DumpItem(db, 1);
  EXPECT_NE(root.find("Object 1\n  child Card -> " + std::to_string(card_)), std::string::npos);
  EXPECT_EQ(DumpItem(db, 99), "");
}

TEST_F(DatabaseCheckTest, TheToolExitsNonZeroOnDamage) {
  std::string tool = std::string(NIMBEX_BINARY_DIR) + "/nimbexctl";
  std::string out = dir_.File("out.txt");
  auto run = [&](const std::string& args) {
    int status = std::system((tool + " " + args + " >" + out + " 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run("check " + path_), 0);
  EXPECT_EQ(run("dump " + path_ + " " + std::to_string(card_)), 0);
  EXPECT_NE(ReadWholeFile(out).find("field 4 = Integer 12"), std::string::npos);
  EXPECT_EQ(run("dump " + path_ + " 99"), 1);
  EXPECT_EQ(run("frobnicate"), 2);
  CheckWith([](std::string& b) { PutI32At(b, 48, 17); });
  EXPECT_EQ(run("check " + path_), 1);
  EXPECT_NE(ReadWholeFile(out).find("error: block at 16: trailer is 17"), std::string::npos);
}

}  // namespace
}  // namespace nimbex
