// Tests for database files: layout, commit and reload, the index tree, limits and damage.
#include "odb/database.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/error_key.h"
#include "common/thrown_key.h"
#include "odb/database_check.h"
#include "odb/object.h"
#include "odb_test_util.h"

namespace nimbex {
namespace {

using testing::I32At;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::ThrownKey;
using testing::WriteWholeFile;

void ExpectFileOk(const std::string& path) {
  DatabaseCheckReport report = CheckDatabaseFile(path);
  EXPECT_TRUE(report.ok()) << report.ToText();
  EXPECT_TRUE(report.warnings.empty()) << report.ToText();
}

// Adds `n` new Objects under the root as children "c<id>"... kept simple: each object is
// attached and hung under a fresh child name so that it stays reachable.
std::vector<int32_t> AddObjects(Database& db, int n) {
  std::vector<int32_t> ids;
  for (int i = 0; i < n; ++i) {
    PersistentItem* item = db.NewItem("Object");
    EXPECT_TRUE(item->Attach());
    item->SetInteger("N", item->Id());
    ids.push_back(item->Id());
  }
  return ids;
}

class DatabaseTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string path_ = dir_.File("db.odb");
  Database db_;
};

TEST_F(DatabaseTest, ANewDatabaseHasTheDocumentedLayout) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  EXPECT_EQ(db_.root()->Id(), 1);
  db_.Close();
  std::string f = ReadWholeFile(path_);
  ASSERT_EQ(f.size(), size_t{1} << 20);
  // Header.
  EXPECT_EQ(I32At(f, 0), 0);
  EXPECT_EQ(I32At(f, 4), 28);    // first record: the index header
  EXPECT_EQ(I32At(f, 8), 4244);  // free head
  EXPECT_EQ(I32At(f, 12), 0);
  // Index header record: block at 16, payload 20.
  EXPECT_EQ(I32At(f, 16), 20);
  EXPECT_EQ(I32At(f, 20), 0);
  EXPECT_EQ(I32At(f, 24), 0);
  EXPECT_EQ(I32At(f, 28), 0);
  EXPECT_EQ(I32At(f, 32), 1);    // live objects
  EXPECT_EQ(I32At(f, 36), 1);    // last id
  EXPECT_EQ(I32At(f, 40), 144);  // root index node
  EXPECT_EQ(I32At(f, 44), 0);    // its level
  EXPECT_EQ(I32At(f, 48), 16);   // trailer
  // Root object record: block at 52, capacity 64.
  EXPECT_EQ(I32At(f, 52), 64);
  EXPECT_EQ(I32At(f, 64), 64);  // capacity
  EXPECT_EQ(I32At(f, 68), 1);   // id
  EXPECT_EQ(I32At(f, 72), 6);
  EXPECT_EQ(f.substr(76, 6), "Object");
  EXPECT_EQ(I32At(f, 82), 0);  // no properties, children, relations
  EXPECT_EQ(I32At(f, 86), 0);
  EXPECT_EQ(I32At(f, 90), 0);
  EXPECT_EQ(I32At(f, 128), 52);
  // Index leaf: block at 132, payload 4096, one entry (1 -> 64).
  EXPECT_EQ(I32At(f, 132), 4096);
  EXPECT_EQ(I32At(f, 144), 1);
  EXPECT_EQ(I32At(f, 148), 0);
  EXPECT_EQ(I32At(f, 152), 1);
  EXPECT_EQ(I32At(f, 156), 64);
  EXPECT_EQ(I32At(f, 144 + 4096), 132);
  // The rest is one free block.
  EXPECT_EQ(I32At(f, 4244), (1 << 20) - 4244 - 16);
  EXPECT_EQ(I32At(f, 4248), -1);
  EXPECT_EQ(I32At(f, 4252), -1);
  EXPECT_EQ(I32At(f, (1 << 20) - 4), 4244);
  ExpectFileOk(path_);
}

TEST_F(DatabaseTest, CreateRefusesAnExistingFileAndLeavesItAlone) {
  WriteWholeFile(path_, "keep me");
  DatabaseError error;
  EXPECT_FALSE(db_.Create(path_, kModeReadWrite, &error));
  EXPECT_EQ(error, DatabaseError::kExists);
  EXPECT_EQ(ReadWholeFile(path_), "keep me");
  EXPECT_FALSE(db_.Create(dir_.File("bad-mode.odb"), kModeReadOnly, &error));
}

TEST_F(DatabaseTest, CreateTakesItsContentBeforeTheFileGetsItsName) {
  auto add_child = [](Database& made) {
    PersistentItem* child = made.NewItem("Object");
    return child != nullptr && made.SetObject("Child", child);
  };
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite, nullptr, add_child));
  db_.Close();
  ASSERT_TRUE(db_.Open(path_, kModeReadOnly));
  EXPECT_NE(db_.GetObject("Child"), nullptr) << "the content was committed with the file";
  db_.Close();

  // A fill that fails or throws leaves no file under either name.
  const std::string refused = dir_.File("refused.odb");
  const std::string thrown = dir_.File("thrown.odb");
  EXPECT_FALSE(db_.Create(refused, kModeReadWrite, nullptr, [](Database&) { return false; }));
  EXPECT_FALSE(db_.Create(thrown, kModeReadWrite, nullptr, [](Database&) -> bool {
    ThrowError("ErrorObjectCreate");
  }));
  EXPECT_FALSE(db_.is_open());
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.rfind("db.odb", 0), 0u) << name << " was left behind";
  }
}

TEST_F(DatabaseTest, OpenReportsItsCause) {
  DatabaseError error;
  EXPECT_FALSE(db_.Open(dir_.File("missing.odb"), kModeReadOnly, &error));
  EXPECT_EQ(error, DatabaseError::kNotFound);

  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  Database second;
  EXPECT_FALSE(second.Open(path_, kModeReadOnly, &error));
  EXPECT_EQ(error, DatabaseError::kSharingViolation);
  db_.Close();
  ASSERT_TRUE(db_.Open(path_, kModeReadOnly));
  EXPECT_TRUE(second.Open(path_, kModeReadOnly, &error));  // readers share
  EXPECT_FALSE(Database().Open(path_, kModeReadWrite, &error));
  EXPECT_EQ(error, DatabaseError::kSharingViolation);
}

TEST_F(DatabaseTest, AZeroLengthFileIsRefusedAndLeftUntouched) {
  WriteWholeFile(path_, "");
  struct stat before;
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  for (OpenMode mode : {kModeReadOnly, kModeReadWrite}) {
    DatabaseError error;
    EXPECT_FALSE(db_.Open(path_, mode, &error));
    EXPECT_EQ(error, DatabaseError::kInvalidFile);
    EXPECT_FALSE(db_.is_open());
  }
  struct stat after;
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_size, 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(DatabaseTest, CommitAndReopenRoundTripsEveryValueType) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  Object* o = db_.NewItem("ScheduleEvent")->As<Object>();
  ASSERT_NE(o, nullptr);
  ASSERT_TRUE(db_.SetObject("Event", o));
  o->SetInteger("Integer", -123456);
  o->SetFloat("Float", 0.125);
  o->SetString("String", std::string("with\0nul", 8));
  o->SetString("Empty", "");
  o->SetTimeStamp("TimeStamp", 951000000);
  o->SetDate("Date", Date{2000, 2, 29});
  o->SetTime("Time", Time{23, 59, 59, 99});
  o->SetDateTime("DateTime", DateTime{Date{1999, 12, 31}, Time{24, 0, 0, 0}});
  ASSERT_TRUE(db_.Commit());
  db_.Close();
  ExpectFileOk(path_);

  ASSERT_TRUE(db_.Open(path_, kModeReadOnly));
  PersistentItem* e = db_.GetObject("event");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->ClassName(), "ScheduleEvent");
  EXPECT_EQ(e->GetProperty("Integer").integer(), -123456);
  EXPECT_EQ(e->GetProperty("Float").float_value(), 0.125);
  EXPECT_EQ(e->GetProperty("String").string_view(), std::string_view("with\0nul", 8));
  EXPECT_EQ(e->GetProperty("Empty").type(), ValueType::kString);
  EXPECT_EQ(e->GetProperty("TimeStamp").timestamp(), 951000000);
  EXPECT_EQ(e->GetProperty("Date").date(), (Date{2000, 2, 29}));
  EXPECT_EQ(e->GetProperty("Time").time(), (Time{23, 59, 59, 99}));
  EXPECT_EQ(e->GetProperty("DateTime").date_time(),
            (DateTime{Date{1999, 12, 31}, Time{24, 0, 0, 0}}));
  // Loaded once per open database.
  EXPECT_EQ(db_.Load(e->Id()), e);
  EXPECT_FALSE(db_.Commit());  // read-only
}

TEST_F(DatabaseTest, EveryCommitWritesAChangedItemIntoAFreshRecord) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  Object* o = db_.NewItem("Object")->As<Object>();
  ASSERT_TRUE(db_.SetObject("O", o));
  ASSERT_TRUE(db_.Commit());
  int32_t first = o->record_address();
  EXPECT_EQ(o->capacity(), 64);
  EXPECT_FALSE(o->changed());

  o->SetInteger("N", 1);  // same capacity as before
  int64_t written = db_.records_written();
  ASSERT_TRUE(db_.Commit());
  EXPECT_EQ(db_.records_written(), written + 1);  // only the changed item
  EXPECT_NE(o->record_address(), first);
  EXPECT_EQ(o->capacity(), 64);
  db_.Close();
  std::string f = ReadWholeFile(path_);
  EXPECT_NE(I32At(f, first - 8), 0);  // the old record's block is free now
  ExpectFileOk(path_);

  // Nothing changed: nothing written.
  ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
  ASSERT_TRUE(db_.Commit());
  db_.Close();
  EXPECT_EQ(ReadWholeFile(path_), f);
}

TEST_F(DatabaseTest, ADeletedItemsBlockIsFreedMergedAndReused) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  Object* a = db_.NewItem("Object")->As<Object>();
  Object* b = db_.NewItem("Object")->As<Object>();
  Object* c = db_.NewItem("Object")->As<Object>();
  ASSERT_TRUE(a->Attach());
  ASSERT_TRUE(b->Attach());
  ASSERT_TRUE(c->Attach());
  ASSERT_TRUE(db_.NewItem("Object")->Attach());  // keeps c from merging with the tail
  ASSERT_TRUE(db_.Commit());
  int32_t ra = a->record_address(), rb = b->record_address(), rc = c->record_address();
  ASSERT_EQ(rb, ra + 80);  // three neighbouring 64-byte records
  ASSERT_EQ(rc, rb + 80);

  ASSERT_TRUE(a->Delete());
  ASSERT_TRUE(c->Delete());
  ASSERT_TRUE(db_.Commit());
  ASSERT_TRUE(b->Delete());
  ASSERT_TRUE(db_.Commit());
  db_.Close();
  std::string f = ReadWholeFile(path_);
  // The three blocks became one free block.
  EXPECT_EQ(I32At(f, ra - 12), 64 * 3 + 32);
  EXPECT_NE(I32At(f, ra - 8), 0);
  ExpectFileOk(path_);

  // A new item of the same capacity takes the first fitting block on the free list.
  ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
  Object* d = db_.NewItem("Object")->As<Object>();
  ASSERT_TRUE(d->Attach());
  ASSERT_TRUE(db_.Commit());
  EXPECT_EQ(d->record_address(), ra);
  db_.Close();
  ExpectFileOk(path_);
}

TEST_F(DatabaseTest, Id512StartsASecondLeafUnderAnInteriorRoot) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  AddObjects(db_, 510);  // ids 2..511: the root leaf is full
  ASSERT_TRUE(db_.Commit());
  EXPECT_EQ(db_.index()->root_level(), 0);
  std::vector<int32_t> more = AddObjects(db_, 1);
  EXPECT_EQ(more[0], 512);
  ASSERT_TRUE(db_.Commit());
  EXPECT_EQ(db_.index()->root_level(), 1);
  int32_t root_node = db_.index()->root_record();
  db_.Close();
  std::string f = ReadWholeFile(path_);
  EXPECT_EQ(I32At(f, 28 + 16), 1);  // root level in the index header
  EXPECT_EQ(I32At(f, root_node), 2);
  EXPECT_EQ(I32At(f, root_node + 8), 1);     // first key
  EXPECT_EQ(I32At(f, root_node + 16), 512);  // second leaf
  ExpectFileOk(path_);

  ASSERT_TRUE(db_.Open(path_, kModeReadOnly));
  // An open reads the root node and the path to the root object; other leaves wait.
  EXPECT_EQ(db_.nodes_read(), 2);
  EXPECT_EQ(db_.Load(300)->GetProperty("N").integer(), 300);
  EXPECT_EQ(db_.nodes_read(), 2);
  EXPECT_EQ(db_.Load(512)->GetProperty("N").integer(), 512);
  EXPECT_EQ(db_.nodes_read(), 3);
  EXPECT_EQ(db_.Load(513), nullptr);
  EXPECT_EQ(db_.Load(0), nullptr);
  EXPECT_EQ(db_.Load(-4), nullptr);
}

TEST_F(DatabaseTest, ManyObjectsAcrossLevelsAndDeletionsStayConsistent) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  std::vector<int32_t> ids = AddObjects(db_, 3000);
  ASSERT_TRUE(db_.Commit());
  // Delete one whole leaf's worth (ids 512..1022) and a scattering of others.
  for (int32_t id = 512; id <= 1022; ++id) ASSERT_TRUE(db_.Load(id)->Delete());
  for (int32_t id = 1100; id < 3000; id += 7) ASSERT_TRUE(db_.Load(id)->Delete());
  ASSERT_TRUE(db_.Commit());
  db_.Close();
  ExpectFileOk(path_);
  ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
  for (int32_t id = 2; id <= 3001; ++id) {
    bool gone = (id >= 512 && id <= 1022) || (id >= 1100 && id < 3000 && (id - 1100) % 7 == 0);
    PersistentItem* item = db_.Load(id);
    ASSERT_EQ(item == nullptr, gone) << id;
    if (item != nullptr) {
      EXPECT_EQ(item->GetProperty("N").integer(), id);
    }
  }
  EXPECT_EQ(db_.index()->live_count(), 3001 - 511 - 272);
  // Ids are never handed out again, even after reopening.
  EXPECT_EQ(AddObjects(db_, 1)[0], 3002);
  ASSERT_TRUE(db_.Commit());
  db_.Close();
  ExpectFileOk(path_);
}

// The index nodes of an opened file are read in place; these changes all start from
// nodes read so: changing records, removing slots (the last ones trimmed), adding more.
TEST_F(DatabaseTest, ChangesToIndexNodesReadFromTheFileAreCommitted) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  AddObjects(db_, 1200);  // ids 2..1201: three leaves under an interior root
  ASSERT_TRUE(db_.Commit());
  db_.Close();

  ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
  PersistentItem* changed = db_.Load(700);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(db_.Load(700), changed);  // a loaded item is found again, not read again
  changed->SetInteger("N", -700);
  for (int32_t id = 1190; id <= 1201; ++id) ASSERT_TRUE(db_.Load(id)->Delete());  // the tail
  ASSERT_TRUE(db_.Load(5)->Delete());
  ASSERT_TRUE(db_.Load(600)->Delete());
  EXPECT_EQ(AddObjects(db_, 3), (std::vector<int32_t>{1202, 1203, 1204}));
  ASSERT_TRUE(db_.Commit());
  db_.Close();
  ExpectFileOk(path_);

  ASSERT_TRUE(db_.Open(path_, kModeReadOnly));
  for (int32_t id = 2; id <= 1205; ++id) {
    bool gone = id == 5 || id == 600 || (id >= 1190 && id <= 1201) || id == 1205;
    PersistentItem* item = db_.Load(id);
    ASSERT_EQ(item == nullptr, gone) << id;
    if (item != nullptr) EXPECT_EQ(item->GetProperty("N").integer(), id == 700 ? -700 : id);
  }
  EXPECT_EQ(db_.index()->live_count(), 1201 - 14 + 3);
}

TEST_F(DatabaseTest, ItemsLoadedInAnyOrderAreTheSameUntilClosed) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  std::vector<int32_t> ids = AddObjects(db_, 600);
  ASSERT_TRUE(db_.Commit());
  db_.Close();
  ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
  // A few of each leaf, then most of them (a leaf's short list of items gives way to a
  // table), in an order unlike the ids'.
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  std::vector<PersistentItem*> loaded;
  for (int32_t id : ids) {
    loaded.push_back(db_.Load(id));
    ASSERT_NE(loaded.back(), nullptr) << id;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(db_.Load(ids[i]), loaded[i]) << ids[i];
    EXPECT_EQ(loaded[i]->GetProperty("N").integer(), ids[i]);
  }
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(loaded[i]->Delete());
  ASSERT_TRUE(db_.Commit());
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(db_.Load(ids[i]), i < 3 ? nullptr : loaded[i]) << ids[i];
  }
  db_.Close();
  // Closing detaches every loaded item, wherever its leaf kept it.
  for (PersistentItem* item : loaded) EXPECT_EQ(item->database(), nullptr);
  ASSERT_TRUE(db_.Open(path_, kModeReadOnly));
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(db_.Load(ids[i]) == nullptr, i < 3) << ids[i];
}

TEST_F(DatabaseTest, IdsOfDeletedItemsAreNeverReused) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  std::vector<int32_t> ids = AddObjects(db_, 2);
  ASSERT_TRUE(db_.Load(ids[1])->Delete());
  ASSERT_TRUE(db_.Commit());
  db_.Close();
  ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
  EXPECT_EQ(AddObjects(db_, 1)[0], ids[1] + 1);
}

TEST_F(DatabaseTest, CloseDiscardsUncommittedChangesAndDetachesItems) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  db_.root()->SetInteger("Kept", 1);
  ASSERT_TRUE(db_.Commit());
  db_.root()->SetInteger("Lost", 1);
  PersistentItem* never_attached = db_.NewItem("Object");
  Object* root = db_.root();
  db_.Close();
  EXPECT_EQ(root->database(), nullptr);
  EXPECT_EQ(never_attached->database(), nullptr);
  EXPECT_EQ(db_.Load(1), nullptr);
  EXPECT_EQ(db_.NewItem("Object"), nullptr);
  ASSERT_TRUE(db_.Open(path_, kModeReadOnly));
  EXPECT_EQ(db_.root()->GetProperty("Kept").integer(), 1);
  EXPECT_EQ(db_.root()->GetProperty("Lost").type(), ValueType::kEmpty);
  EXPECT_EQ(db_.index()->live_count(), 1);
}

TEST_F(DatabaseTest, TheHeaderOnDiskMatchesAfterEveryCommit) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  AddObjects(db_, 3);
  ASSERT_TRUE(db_.Commit());
  // Still open: a process that dies now leaves a header that describes the file.
  std::string copy = dir_.File("copy.odb");
  WriteWholeFile(copy, ReadWholeFile(path_));
  ExpectFileOk(copy);
}

TEST_F(DatabaseTest, AnObjectAboveSixtyFourMebibytesAbortsTheCommitBeforeAnyWrite) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  db_.root()->SetInteger("Before", 1);
  PersistentItem* huge = db_.NewItem("TestHugeObject");
  ASSERT_TRUE(db_.SetObject("Huge", huge));
  testing::SetClaimedSize(huge, kMaxObjectSize + 1);
  db_.Close();  // release the lock to read the file; reopen below
  std::string before = ReadWholeFile(path_);

  ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
  db_.root()->SetInteger("Before", 1);
  huge = db_.NewItem("TestHugeObject");
  ASSERT_TRUE(db_.SetObject("Huge", huge));
  testing::SetClaimedSize(huge, kMaxObjectSize + 1);
  EXPECT_EQ(ThrownKey([&] { db_.Commit(); }), "ErrorObjectSize");
  db_.Close();
  EXPECT_EQ(ReadWholeFile(path_), before);

  // Exactly 64 MiB is allowed and gets a record of that capacity.
  ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
  huge = db_.NewItem("TestHugeObject");
  ASSERT_TRUE(db_.SetObject("Huge", huge));
  testing::SetClaimedSize(huge, kMaxObjectSize);
  ASSERT_TRUE(db_.Commit());
  EXPECT_EQ(huge->capacity(), kMaxObjectSize);
  db_.Close();
  ExpectFileOk(path_);
}

TEST_F(DatabaseTest, RecordCapacitiesArePowersOfTwoOfAtLeast64) {
  struct Case {
    int64_t size;
    int32_t capacity;
  };
  for (Case c : {Case{0, 64}, Case{64, 64}, Case{65, 128}, Case{4096, 4096}, Case{4097, 8192},
                 Case{kMaxObjectSize, kMaxObjectSize}}) {
    EXPECT_EQ(RecordCapacity(c.size), c.capacity) << c.size;
  }
}

TEST_F(DatabaseTest, AFailedCommitClosesTheDatabaseAndLeavesTheFileAsItWas) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  db_.Close();
  std::string f = ReadWholeFile(path_);
  testing::PutI32At(f, 8, 52);  // the free head now names the allocated root record
  WriteWholeFile(path_, f);

  ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
  db_.root()->SetInteger("N", 1);
  EXPECT_FALSE(db_.Commit());
  EXPECT_FALSE(db_.is_open());
  EXPECT_EQ(ReadWholeFile(path_), f);
}

TEST_F(DatabaseTest, DamagedRecordsGiveNothingOrErrorFile) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  std::vector<int32_t> ids = AddObjects(db_, 3);
  ASSERT_TRUE(db_.Commit());
  int32_t r[3];
  for (int i = 0; i < 3; ++i) r[i] = db_.Load(ids[i])->record_address();
  db_.Close();
  std::string f = ReadWholeFile(path_);
  testing::PutI32At(f, r[0] + 4, 999);  // another id: no item
  testing::PutI32At(f, r[1], 1 << 20);  // capacity larger than its block
  f.replace(r[2] + 12, 6, "Nobody");    // an unregistered class: no item
  WriteWholeFile(path_, f);

  ASSERT_TRUE(db_.Open(path_, kModeReadOnly));
  EXPECT_EQ(db_.Load(ids[0]), nullptr);
  EXPECT_EQ(ThrownKey([&] { db_.Load(ids[1]); }), "ErrorFile");
  EXPECT_EQ(db_.Load(ids[2]), nullptr);
  db_.Close();
  DatabaseCheckReport report = CheckDatabaseFile(path_);
  EXPECT_EQ(report.errors.size(), 3u) << report.ToText();
}

TEST_F(DatabaseTest, ADamagedIndexLeafGivesErrorFile) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  AddObjects(db_, 600);  // ids 2..601; the second leaf holds 512..601
  ASSERT_TRUE(db_.Commit());
  int32_t root_node = db_.index()->root_record();
  db_.Close();
  const std::string good = ReadWholeFile(path_);
  const int32_t leaf = I32At(good, root_node + 20);  // the second entry's record
  ASSERT_EQ(I32At(good, leaf), 90);
  ASSERT_EQ(I32At(good, leaf + 8), 512);
  struct Damage {
    const char* what;
    int32_t offset;  // from the leaf record
    int32_t value;
  };
  const Damage damages[] = {
      {"keys out of order", 8 + 8 * 40, 511},
      {"a repeated key", 8 + 8 * 1, 512},
      {"the last key past the last id", 8 + 8 * 89, 700},
      {"the first key zero", 8, 0},
      {"a negative record", 8 + 8 * 50 + 4, -5},
      {"more entries than a node holds", 0, 600},
  };
  for (const Damage& d : damages) {
    std::string f = good;
    testing::PutI32At(f, leaf + d.offset, d.value);
    WriteWholeFile(path_, f);
    ASSERT_TRUE(db_.Open(path_, kModeReadOnly)) << d.what;
    EXPECT_EQ(db_.Load(300)->GetProperty("N").integer(), 300) << d.what;  // the first leaf
    EXPECT_EQ(ThrownKey([&] { db_.Load(560); }), "ErrorFile") << d.what;
    db_.Close();
  }
}

// Every entry of a node is checked, wherever it lies in the node.
TEST_F(DatabaseTest, DamageAtAnyEntryOfALeafGivesErrorFile) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  AddObjects(db_, 600);  // ids 2..601; the second leaf holds 512..601
  ASSERT_TRUE(db_.Commit());
  int32_t root_node = db_.index()->root_record();
  db_.Close();
  const std::string good = ReadWholeFile(path_);
  const int32_t leaf = I32At(good, root_node + 20);
  ASSERT_EQ(I32At(good, leaf), 90);
  for (int entry = 1; entry < 90; ++entry) {
    for (bool key : {true, false}) {
      std::string f = good;
      const size_t at = static_cast<size_t>(leaf + 8 + 8 * entry);
      // The key of the entry before, or a negative record.
      testing::PutI32At(f, key ? at : at + 4, key ? I32At(good, at - 8) : -1);
      WriteWholeFile(path_, f);
      ASSERT_TRUE(db_.Open(path_, kModeReadOnly));
      EXPECT_EQ(ThrownKey([&] { db_.Load(560); }), "ErrorFile") << entry << (key ? " key" : " record");
      db_.Close();
    }
  }
  WriteWholeFile(path_, good);
  ASSERT_TRUE(db_.Open(path_, kModeReadOnly));
  EXPECT_NE(db_.Load(560), nullptr);
}

TEST_F(DatabaseTest, TruncatedAndGarbageFilesNeverCrash) {
  ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
  for (int i = 0; i < 5; ++i) {
    Object* o = db_.NewItem("Record")->As<Object>();
    ASSERT_TRUE(db_.SetObject("R" + std::to_string(i), o));
    o->SetString("S", std::string(100 * i, 'x'));
  }
  ASSERT_TRUE(db_.Commit());
  db_.Close();
  const std::string good = ReadWholeFile(path_);
  const int64_t used = 4244 + 5 * 400;  // the interesting part of the file

  auto probe = [&](const std::string& bytes) {
    WriteWholeFile(path_, bytes);
    Database db;
    DatabaseError error = DatabaseError::kNone;
    if (!db.Open(path_, kModeReadWrite, &error)) {
      EXPECT_EQ(error, DatabaseError::kInvalidFile);
      return;
    }
    std::string key = ThrownKey([&] {
      for (int32_t id = 1; id <= 8; ++id) {
        PersistentItem* item = db.Load(id);
        if (item != nullptr) item->Touch();
      }
      db.Commit();
    });
    EXPECT_TRUE(key.empty() || key == "ErrorFile" || key == "ErrorFileSeek") << key;
    CheckDatabaseFile(path_);
  };

  for (size_t cut : {size_t{1}, size_t{15}, size_t{16}, size_t{40}, size_t{140}, size_t{2000},
                     size_t{4300}, good.size() / 2, good.size() - 1}) {
    probe(good.substr(0, cut));
  }
  probe(std::string(4096, '\xff'));
  probe(std::string(1 << 20, '\0'));
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = good;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) {
      size_t at = rng() % static_cast<size_t>(used);
      bytes[at] = static_cast<char>(rng());
    }
    probe(bytes);
  }
}

}  // namespace
}  // namespace nimbex
