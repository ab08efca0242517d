// Tests for the rollback journal: rolling back, journals that must be ignored, and the
// journal's part in commits and opens.
#include "odb/journal.h"

#include <functional>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "odb/database.h"
#include "odb/object.h"
#include "odb_test_util.h"

namespace nimbex {
namespace {

using testing::I32At;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteWholeFile(path_, kOriginal); }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int Fd() {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDWR);
    return fd_;
  }
  // Journals bytes 4..9 and 20..22, then overwrites them and grows the file, as a commit
  // cut short would.
  void HalfCommit() {
    ASSERT_TRUE(WriteJournal(path_, Fd(), 26, {{4, 6}, {20, 3}}));
    ASSERT_TRUE(WriteFully(Fd(), "######", 6, 4));
    ASSERT_TRUE(WriteFully(Fd(), "###", 3, 20));
    ASSERT_TRUE(WriteFully(Fd(), "tail", 4, 26));
  }

  static constexpr const char* kOriginal = "abcdefghijklmnopqrstuvwxyz";
  TempDir dir_;
  std::string path_ = dir_.File("j.odb");
  int fd_ = -1;
};

TEST_F(JournalTest, RollingBackRestoresTheBytesAndTheLength) {
  HalfCommit();
  EXPECT_EQ(ReadWholeFile(path_), "abcd######klmnopqrst###xyztail");
  EXPECT_TRUE(JournalExists(path_));
  EXPECT_EQ(RollBackJournal(path_, Fd()), RollbackResult::kRolledBack);
  EXPECT_EQ(ReadWholeFile(path_), kOriginal);
  EXPECT_FALSE(JournalExists(path_));
  EXPECT_EQ(RollBackJournal(path_, Fd()), RollbackResult::kNone);
}

TEST_F(JournalTest, FinishingTheJournalIsTheCommitPoint) {
  HalfCommit();
  ASSERT_TRUE(FinishJournal(path_));
  EXPECT_FALSE(JournalExists(path_));
  EXPECT_EQ(RollBackJournal(path_, Fd()), RollbackResult::kNone);
  EXPECT_EQ(ReadWholeFile(path_), "abcd######klmnopqrst###xyztail");
}

TEST_F(JournalTest, AJournalThatIsNotWholeIsRemovedWithoutTouchingTheFile) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"empty", [](std::string& j) { j.clear(); }},
      {"torn in the header", [](std::string& j) { j.resize(30); }},
      {"torn in the last range", [](std::string& j) { j.pop_back(); }},
      {"one byte changed", [](std::string& j) { j[50] ^= 1; }},
      {"longer than its ranges", [](std::string& j) { j += '\0'; }},
  };
  for (const Case& c : cases) {
    WriteWholeFile(path_, kOriginal);
    HalfCommit();
    std::string journal = ReadWholeFile(JournalPath(path_));
    c.damage(journal);
    WriteWholeFile(JournalPath(path_), journal);
    EXPECT_EQ(RollBackJournal(path_, Fd()), RollbackResult::kDiscarded) << c.what;
    EXPECT_EQ(ReadWholeFile(path_), "abcd######klmnopqrst###xyztail") << c.what;
    EXPECT_FALSE(JournalExists(path_)) << c.what;
  }
}

TEST_F(JournalTest, AnotherFilesJournalIsRemovedWithoutTouchingTheFile) {
  // A whole journal, but written for a file that has since been replaced by this one.
  std::string other = dir_.File("other.odb");
  WriteWholeFile(other, kOriginal);
  int other_fd = ::open(other.c_str(), O_RDWR);
  ASSERT_TRUE(WriteJournal(other, other_fd, 26, {{0, 26}}));
  ::close(other_fd);
  ASSERT_EQ(::rename(JournalPath(other).c_str(), JournalPath(path_).c_str()), 0);
  WriteWholeFile(path_, "replaced");
  EXPECT_EQ(RollBackJournal(path_, Fd()), RollbackResult::kDiscarded);
  EXPECT_EQ(ReadWholeFile(path_), "replaced");
  EXPECT_FALSE(JournalExists(path_));
}

TEST_F(JournalTest, OpeningRollsBackForWritersAndReaders) {
  for (bool read_only : {false, true}) {
    WriteWholeFile(path_, kOriginal);
    HalfCommit();
    int fd = -1;
    ASSERT_EQ(OpenDatabaseFile(path_, read_only, &fd), platform::OpenResult::kOk);
    EXPECT_EQ(ReadWholeFile(path_), kOriginal) << read_only;
    EXPECT_FALSE(JournalExists(path_));
    // The descriptor handed out holds the lock of the mode asked for.
    int other = -1;
    EXPECT_EQ(platform::OpenShared(path_, &other),
              read_only ? platform::OpenResult::kOk : platform::OpenResult::kSharingViolation);
    if (other >= 0) ::close(other);
    ::close(fd);
  }
}

TEST_F(JournalTest, AJournalThatCannotBeReadKeepsTheFileClosed) {
  HalfCommit();
  // A directory in the journal's place cannot be read.
  ASSERT_TRUE(FinishJournal(path_));
  ASSERT_EQ(::mkdir(JournalPath(path_).c_str(), 0700), 0);
  int fd = -1;
  EXPECT_EQ(OpenDatabaseFile(path_, true, &fd), platform::OpenResult::kFailed);
  EXPECT_EQ(OpenDatabaseFile(path_, false, &fd), platform::OpenResult::kFailed);
}

TEST(JournalCommitTest, ACommitWritesTheHeaderAndLeavesNoJournal) {
  TempDir dir;
  std::string path = dir.File("db.odb");
  Database db;
  ASSERT_TRUE(db.Create(path, kModeReadWrite));
  PersistentItem* a = db.NewItem("Object");
  ASSERT_TRUE(db.SetObject("A", a));
  a->SetString("Text", std::string(5000, 'x'));
  ASSERT_TRUE(db.Commit());
  a->SetString("Text", "short");
  ASSERT_TRUE(db.Commit());
  EXPECT_FALSE(JournalExists(path));
  // Still open: the header on disk already names the free list as the commit left it.
  std::string bytes = ReadWholeFile(path);
  RecordFile reader;
  ASSERT_EQ(reader.Open(path, true), platform::OpenResult::kSharingViolation);
  db.Close();
  ASSERT_EQ(reader.Open(path, true), platform::OpenResult::kOk);
  ASSERT_TRUE(reader.ReadHeader());
  EXPECT_EQ(I32At(bytes, 8), reader.free_head());
  EXPECT_EQ(ReadWholeFile(path), bytes);  // closing wrote nothing more
}

TEST(JournalCommitTest, CreatingAFileRemovesAJournalLeftByAnEarlierOne) {
  TempDir dir;
  std::string path = dir.File("db.odb");
  WriteWholeFile(JournalPath(path), "left over");
  Database db;
  ASSERT_TRUE(db.Create(path, kModeReadWrite));
  EXPECT_FALSE(JournalExists(path));
  db.Close();
  EXPECT_TRUE(db.Open(path, kModeReadOnly));
}

}  // namespace
}  // namespace nimbex
