// Tests for the commit journal: replaying, journals that must be ignored, the boot an apply
// is trusted in, and the journal's part in commits and opens.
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

constexpr const char* kOriginal = "abcdefghijklmnopqrstuvwxyz";
constexpr const char* kCommitted = "abcd######klmnopqrst###xyztail";

// A commit that overwrites bytes 4..9 and 20..22 and grows the file by four bytes.
CommitRecord SmallCommit() {
  CommitRecord record(26, 30);
  std::memcpy(record.AddRun(4, 6), "######", 6);
  std::memcpy(record.AddRun(20, 10), "###xyztail", 10);
  return record;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteWholeFile(path_, kOriginal); }
  void TearDown() override {
    SetBootIdForTesting(std::nullopt);
    if (fd_ >= 0) ::close(fd_);
  }
  int Fd() {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_RDWR);
    return fd_;
  }

  TempDir dir_;
  std::string path_ = dir_.File("j.odb");
  int fd_ = -1;
};

TEST_F(JournalTest, ADurableJournalIsTheCommitAndRecoveryWritesIt) {
  CommitRecord record = SmallCommit();
  ASSERT_TRUE(record.Commit(path_, Fd()));
  // Cut off before the pages reached the file: the commit is in the journal alone.
  EXPECT_EQ(ReadWholeFile(path_), kOriginal);
  EXPECT_TRUE(JournalPending(path_));
  EXPECT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kReplayed);
  EXPECT_EQ(ReadWholeFile(path_), kCommitted);
  EXPECT_EQ(InspectJournal(path_), JournalState::kSettled);
  EXPECT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kNone);
  EXPECT_EQ(ReadWholeFile(path_), kCommitted);
}

TEST_F(JournalTest, AnAppliedJournalIsTrustedOnlyInTheBootThatAppliedIt) {
  CommitRecord record = SmallCommit();
  ASSERT_TRUE(record.Commit(path_, Fd()));
  ASSERT_TRUE(record.Apply(path_, Fd()));
  EXPECT_EQ(ReadWholeFile(path_), kCommitted);
  EXPECT_EQ(InspectJournal(path_), JournalState::kApplied);
  // A power cut lost the unflushed pages, and the machine started again.
  WriteWholeFile(path_, kOriginal);
  SetBootIdForTesting("the next boot");
  EXPECT_EQ(InspectJournal(path_), JournalState::kPending);
  int fd = -1;
  ASSERT_EQ(OpenDatabaseFile(path_, true, &fd), platform::OpenResult::kOk);
  ::close(fd);
  EXPECT_EQ(ReadWholeFile(path_), kCommitted);
  EXPECT_EQ(InspectJournal(path_), JournalState::kSettled);
}

TEST_F(JournalTest, AShorterJournalOverALongerOneIsReadToItsOwnSize) {
  CommitRecord longer(26, 60);
  std::memset(longer.AddRun(0, 60), 'L', 60);
  ASSERT_TRUE(longer.Commit(path_, Fd()));
  ASSERT_TRUE(longer.Apply(path_, Fd()));
  const size_t long_size = ReadWholeFile(JournalPath(path_)).size();
  WriteWholeFile(path_, kOriginal);  // any file the journal's next commit starts from
  CommitRecord record = SmallCommit();
  ASSERT_TRUE(record.Commit(path_, Fd()));
  EXPECT_EQ(ReadWholeFile(JournalPath(path_)).size(), long_size);
  EXPECT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kReplayed);
  EXPECT_EQ(ReadWholeFile(path_), kCommitted);
}

TEST_F(JournalTest, AJournalThatIsNotWholeIsSettledWithoutTouchingTheFile) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"torn in the header", [](std::string& j) { j.resize(30); }},
      {"torn in the last run", [](std::string& j) { j.pop_back(); }},
      {"one byte changed", [](std::string& j) { j[80] ^= 1; }},
      {"a size past its runs", [](std::string& j) { ++j[24], j += '\0'; }},
      {"not a journal", [](std::string& j) { j = "left over"; }},
  };
  for (const Case& c : cases) {
    WriteWholeFile(path_, kOriginal);
    ::unlink(JournalPath(path_).c_str());
    ASSERT_TRUE(SmallCommit().Commit(path_, Fd()));
    std::string journal = ReadWholeFile(JournalPath(path_));
    c.damage(journal);
    WriteWholeFile(JournalPath(path_), journal);
    EXPECT_TRUE(JournalPending(path_)) << c.what;
    EXPECT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kDiscarded) << c.what;
    EXPECT_EQ(ReadWholeFile(path_), kOriginal) << c.what;
    EXPECT_FALSE(JournalPending(path_)) << c.what;
  }
}

TEST_F(JournalTest, AnotherFilesJournalIsSettledWithoutTouchingTheFile) {
  // A whole journal, but written for a file that has since been replaced by this one.
  std::string other = dir_.File("other.odb");
  WriteWholeFile(other, kOriginal);
  int other_fd = ::open(other.c_str(), O_RDWR);
  ASSERT_TRUE(SmallCommit().Commit(other, other_fd));
  ::close(other_fd);
  ASSERT_EQ(::rename(JournalPath(other).c_str(), JournalPath(path_).c_str()), 0);
  EXPECT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kDiscarded);
  EXPECT_EQ(ReadWholeFile(path_), kOriginal);
  EXPECT_FALSE(JournalPending(path_));
}

TEST_F(JournalTest, OpeningRecoversForWritersAndReaders) {
  for (bool read_only : {false, true}) {
    WriteWholeFile(path_, kOriginal);
    ASSERT_TRUE(SmallCommit().Commit(path_, Fd()));
    int fd = -1;
    ASSERT_EQ(OpenDatabaseFile(path_, read_only, &fd), platform::OpenResult::kOk);
    EXPECT_EQ(ReadWholeFile(path_), kCommitted) << read_only;
    EXPECT_FALSE(JournalPending(path_));
    // The descriptor handed out holds the lock of the mode asked for.
    int other = -1;
    EXPECT_EQ(platform::OpenShared(path_, &other),
              read_only ? platform::OpenResult::kOk : platform::OpenResult::kSharingViolation);
    if (other >= 0) ::close(other);
    ::close(fd);
  }
}

TEST_F(JournalTest, AJournalThatCannotBeReadKeepsTheFileClosed) {
  // A directory in the journal's place cannot be read.
  ASSERT_EQ(::mkdir(JournalPath(path_).c_str(), 0700), 0);
  int fd = -1;
  EXPECT_EQ(OpenDatabaseFile(path_, true, &fd), platform::OpenResult::kFailed);
  EXPECT_EQ(OpenDatabaseFile(path_, false, &fd), platform::OpenResult::kFailed);
}

TEST(JournalCommitTest, ACommitWritesTheHeaderAndLeavesNoPendingJournal) {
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
  EXPECT_FALSE(JournalPending(path));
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

// What the disk is asked to do for each commit of a database that is opened, changed and
// closed, as a request does: the first commit makes the journal; later ones flush twice.
TEST(JournalCommitTest, ASteadyCommitFlushesTwiceAndNeverTheDirectory) {
  TempDir dir;
  std::string path = dir.File("db.odb");
  {
    Database db;
    ASSERT_TRUE(db.Create(path, kModeReadWrite));
  }
  struct Counts {
    int syncs = 0, directory_syncs = 0, creations = 0, journal_writes = 0;
  };
  auto commit = [&](int n) {
    std::vector<DiskOperation> log;
    RecordDiskOperations(&log);
    Database db;
    EXPECT_TRUE(db.Open(path, kModeReadWrite));
    PersistentItem* item = db.NewItem("Object");
    EXPECT_TRUE(db.SetObject("N" + std::to_string(n), item));
    item->SetInteger("N", n);
    EXPECT_TRUE(db.Commit());
    db.Close();
    RecordDiskOperations(nullptr);
    Counts c;
    for (const DiskOperation& op : log) {
      c.syncs += op.kind == DiskOperation::Kind::kSync;
      c.directory_syncs += op.kind == DiskOperation::Kind::kSyncDirectory;
      c.creations += op.kind == DiskOperation::Kind::kCreate;
      c.journal_writes += op.kind == DiskOperation::Kind::kWrite && op.path.ends_with("-journal");
    }
    return c;
  };
  Counts first = commit(1);
  EXPECT_EQ(first.creations, 1);
  EXPECT_EQ(first.directory_syncs, 1);
  EXPECT_EQ(first.syncs, 1);  // the journal's; the database held no unflushed commit
  for (int n = 2; n <= 4; ++n) {
    Counts steady = commit(n);
    EXPECT_EQ(steady.syncs, 2) << n;
    EXPECT_EQ(steady.directory_syncs, 0) << n;
    EXPECT_EQ(steady.creations, 0) << n;
    EXPECT_EQ(steady.journal_writes, 2) << n;  // the pages, then the applied mark
  }
  Database db;
  ASSERT_TRUE(db.Open(path, kModeReadOnly));
  for (int n = 1; n <= 4; ++n) {
    ASSERT_NE(db.GetObject("N" + std::to_string(n)), nullptr) << n;
    EXPECT_EQ(db.GetObject("N" + std::to_string(n))->GetProperty("N").integer(), n);
  }
}

TEST(JournalCommitTest, CreatingAFileSettlesAJournalLeftByAnEarlierOne) {
  TempDir dir;
  std::string path = dir.File("db.odb");
  WriteWholeFile(JournalPath(path), "left over");
  Database db;
  ASSERT_TRUE(db.Create(path, kModeReadWrite));
  EXPECT_FALSE(JournalPending(path));
  db.Close();
  EXPECT_TRUE(db.Open(path, kModeReadOnly));
}

}  // namespace
}  // namespace nimbex
