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
  // Commits `record` where the journal as it is now puts it, as an open and a commit do.
  bool Commit(CommitRecord& record) {
    InspectJournal(path_, &cursor_);
    return record.Commit(path_, Fd(), &cursor_);
  }
  bool Apply(CommitRecord& record) { return record.Apply(path_, Fd(), cursor_); }

  TempDir dir_;
  std::string path_ = dir_.File("j.odb");
  int fd_ = -1;
  JournalCursor cursor_;
};

TEST_F(JournalTest, ADurableRecordIsTheCommitAndRecoveryWritesIt) {
  CommitRecord record = SmallCommit();
  ASSERT_TRUE(Commit(record));
  // Cut off before the pages reached the file: the commit is in the journal alone.
  EXPECT_EQ(ReadWholeFile(path_), kOriginal);
  EXPECT_TRUE(JournalPending(path_));
  EXPECT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kReplayed);
  EXPECT_EQ(ReadWholeFile(path_), kCommitted);
  EXPECT_EQ(InspectJournal(path_), JournalState::kSettled);
  EXPECT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kNone);
  EXPECT_EQ(ReadWholeFile(path_), kCommitted);
}

TEST_F(JournalTest, ARunIsReplayedRecordByRecordInOrder) {
  CommitRecord first = SmallCommit();
  ASSERT_TRUE(Commit(first));
  ASSERT_TRUE(Apply(first));
  CommitRecord second(30, 30);
  std::memcpy(second.AddRun(8, 4), "2222", 4);
  ASSERT_TRUE(Commit(second));
  EXPECT_EQ(cursor_.record, 2u);  // appended to the same run
  // The second commit's pages never arrived; the first one's were lost by a power cut.
  EXPECT_TRUE(JournalPending(path_));
  WriteWholeFile(path_, kOriginal);
  EXPECT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kReplayed);
  EXPECT_EQ(ReadWholeFile(path_), "abcd####2222mnopqrst###xyztail");
}

TEST_F(JournalTest, ACommitThatFailsToBeginARunLeavesTheNextOneReplayable) {
  if (!FaultInjectionBuiltIn()) GTEST_SKIP() << "built without NIMBEX_FAULT_INJECTION";
  CommitRecord first = SmallCommit();
  ASSERT_TRUE(Commit(first));
  ASSERT_TRUE(Apply(first));
  // Too large for the run's room: a checkpoint, then a new run whose record fails.
  CommitRecord large(30, 1200000);
  std::memset(large.AddRun(0, 1200000), 'x', 1200000);
  SetFaultInjection(FaultMode::kFail, 2);
  EXPECT_FALSE(Commit(large));
  SetFaultInjection(FaultMode::kNone, 0);
  EXPECT_FALSE(JournalPending(path_));
  CommitRecord next(30, 30);
  std::memcpy(next.AddRun(8, 4), "2222", 4);
  ASSERT_TRUE(Commit(next));
  ASSERT_TRUE(Apply(next));
  // A power cut loses the last commit's pages; the checkpoint had made the first durable.
  WriteWholeFile(path_, kCommitted);
  SetBootIdForTesting("the next boot");
  EXPECT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kReplayed);
  EXPECT_EQ(ReadWholeFile(path_), "abcd####2222mnopqrst###xyztail");
}

TEST_F(JournalTest, ACommitIntoAJournalWithoutAHeaderMakesItsNameDurable) {
  // Left by a commit that made the journal and died before naming it durably.
  WriteWholeFile(JournalPath(path_), "");
  ASSERT_EQ(InspectJournal(path_), JournalState::kSettled);
  std::vector<DiskOperation> log;
  RecordDiskOperations(&log);
  CommitRecord record = SmallCommit();
  EXPECT_TRUE(Commit(record));
  EXPECT_TRUE(Apply(record));
  CommitRecord next(30, 30);
  std::memcpy(next.AddRun(8, 4), "2222", 4);
  EXPECT_TRUE(Commit(next));
  RecordDiskOperations(nullptr);
  int directory_syncs = 0;
  for (const DiskOperation& op : log) {
    directory_syncs += op.kind == DiskOperation::Kind::kSyncDirectory;
  }
  EXPECT_EQ(directory_syncs, 1);  // the first commit's; the header names it from then on
}

TEST_F(JournalTest, AnAppliedJournalIsTrustedOnlyInTheBootThatAppliedIt) {
  CommitRecord record = SmallCommit();
  ASSERT_TRUE(Commit(record));
  ASSERT_TRUE(Apply(record));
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

TEST_F(JournalTest, ANewRunOverALongerOldOneEndsWithItsOwnRecords) {
  CommitRecord longer(26, 3000);
  std::memset(longer.AddRun(0, 3000), 'L', 3000);
  ASSERT_TRUE(Commit(longer));
  ASSERT_TRUE(Apply(longer));
  ASSERT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kReplayed);  // a checkpoint
  const size_t long_size = ReadWholeFile(JournalPath(path_)).size();
  WriteWholeFile(path_, kOriginal);  // any file the new run starts from
  CommitRecord record = SmallCommit();
  ASSERT_TRUE(Commit(record));
  EXPECT_EQ(cursor_.record, 1u);  // a new run, over the front of the old one
  EXPECT_EQ(ReadWholeFile(JournalPath(path_)).size(), long_size);
  EXPECT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kReplayed);
  EXPECT_EQ(ReadWholeFile(path_), kCommitted);
}

TEST_F(JournalTest, AJournalWithNoWholeRecordIsSettledWithoutTouchingTheFile) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"torn in the record's header", [](std::string& j) { j.resize(512 + 30); }},
      {"torn in the last run", [](std::string& j) { j.pop_back(); }},
      {"one byte changed", [](std::string& j) { j[512 + 80] ^= 1; }},
      {"a size past its runs", [](std::string& j) { ++j[512 + 8], j += '\0'; }},
      {"not a journal", [](std::string& j) { j = "left over"; }},
  };
  for (const Case& c : cases) {
    WriteWholeFile(path_, kOriginal);
    ::unlink(JournalPath(path_).c_str());
    CommitRecord record = SmallCommit();
    ASSERT_TRUE(Commit(record));
    std::string journal = ReadWholeFile(JournalPath(path_));
    c.damage(journal);
    WriteWholeFile(JournalPath(path_), journal);
    EXPECT_TRUE(JournalPending(path_)) << c.what;
    EXPECT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kDiscarded) << c.what;
    EXPECT_EQ(ReadWholeFile(path_), kOriginal) << c.what;
    EXPECT_FALSE(JournalPending(path_)) << c.what;
  }
}

TEST_F(JournalTest, ATornFirstRecordOfANewRunAfterASettledOneIsDiscardedAndTheFileOpens) {
  CommitRecord first = SmallCommit();
  ASSERT_TRUE(Commit(first));
  ASSERT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kReplayed);
  ASSERT_FALSE(JournalPending(path_));
  // The next commit begins a new run at the front; its writer dies inside that write.
  CommitRecord second = SmallCommit();
  ASSERT_TRUE(Commit(second));
  std::string journal = ReadWholeFile(JournalPath(path_));
  journal[512 + 80] ^= 1;
  WriteWholeFile(JournalPath(path_), journal);
  ASSERT_TRUE(JournalPending(path_));
  EXPECT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kDiscarded);
  EXPECT_FALSE(JournalPending(path_));
  EXPECT_EQ(ReadWholeFile(path_), kCommitted);
  for (bool read_only : {true, false}) {
    WriteWholeFile(JournalPath(path_), journal);
    int fd = -1;
    EXPECT_EQ(OpenDatabaseFile(path_, read_only, &fd), platform::OpenResult::kOk) << read_only;
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(ReadWholeFile(path_), kCommitted) << read_only;
  }
}

TEST_F(JournalTest, AnotherFilesJournalIsSettledWithoutTouchingTheFile) {
  // A whole journal, but written for a file that has since been replaced by this one.
  std::string other = dir_.File("other.odb");
  WriteWholeFile(other, kOriginal);
  int other_fd = ::open(other.c_str(), O_RDWR);
  JournalCursor cursor;
  ASSERT_TRUE(SmallCommit().Commit(other, other_fd, &cursor));
  ::close(other_fd);
  ASSERT_EQ(::rename(JournalPath(other).c_str(), JournalPath(path_).c_str()), 0);
  EXPECT_EQ(RecoverJournal(path_, Fd()), RecoveryResult::kDiscarded);
  EXPECT_EQ(ReadWholeFile(path_), kOriginal);
  EXPECT_FALSE(JournalPending(path_));
}

TEST_F(JournalTest, OpeningRecoversForWritersAndReaders) {
  for (bool read_only : {false, true}) {
    WriteWholeFile(path_, kOriginal);
    CommitRecord record = SmallCommit();
    ASSERT_TRUE(Commit(record));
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
// closed, as a request does: the first commit makes the journal; later ones flush once,
// until a full run is closed by a checkpoint.
TEST(JournalCommitTest, ASteadyCommitFlushesOnceAndNeverTheDirectory) {
  TempDir dir;
  std::string path = dir.File("db.odb");
  {
    Database db;
    ASSERT_TRUE(db.Create(path, kModeReadWrite));
  }
  struct Counts {
    int syncs = 0, database_syncs = 0, directory_syncs = 0, creations = 0, journal_writes = 0;
  };
  auto commit = [&](int n, size_t text) {
    std::vector<DiskOperation> log;
    RecordDiskOperations(&log);
    Database db;
    EXPECT_TRUE(db.Open(path, kModeReadWrite));
    PersistentItem* item = db.NewItem("Object");
    EXPECT_TRUE(db.SetObject("N" + std::to_string(n), item));
    item->SetInteger("N", n);
    item->SetString("Text", std::string(text, 't'));
    EXPECT_TRUE(db.Commit());
    db.Close();
    RecordDiskOperations(nullptr);
    Counts c;
    for (const DiskOperation& op : log) {
      bool journal = op.path.ends_with("-journal");
      c.syncs += op.kind == DiskOperation::Kind::kSync;
      // A database flush comes before the journal's, never after it.
      if (op.kind == DiskOperation::Kind::kSync && !journal) {
        EXPECT_EQ(c.syncs, 1) << n;
        ++c.database_syncs;
      }
      c.directory_syncs += op.kind == DiskOperation::Kind::kSyncDirectory;
      c.creations += op.kind == DiskOperation::Kind::kCreate;
      c.journal_writes += op.kind == DiskOperation::Kind::kWrite && journal;
    }
    return c;
  };
  Counts first = commit(1, 10);
  EXPECT_EQ(first.creations, 1);
  EXPECT_EQ(first.directory_syncs, 1);
  EXPECT_EQ(first.syncs, 1);  // the journal's
  for (int n = 2; n <= 4; ++n) {
    Counts steady = commit(n, 10);
    EXPECT_EQ(steady.syncs, 1) << n;
    EXPECT_EQ(steady.directory_syncs, 0) << n;
    EXPECT_EQ(steady.creations, 0) << n;
    EXPECT_EQ(steady.journal_writes, 2) << n;  // the record, then the header
  }
  // A commit too large for the run's room closes it with a checkpoint, and so does the next
  // one, which finds the run full; after that the new run has room again.
  EXPECT_EQ(commit(5, 1200000).database_syncs, 1);
  EXPECT_EQ(commit(6, 10).database_syncs, 1);
  Counts after = commit(7, 10);
  EXPECT_EQ(after.syncs, 1);
  EXPECT_EQ(after.database_syncs, 0);

  Database db;
  ASSERT_TRUE(db.Open(path, kModeReadOnly));
  for (int n = 1; n <= 7; ++n) {
    ASSERT_NE(db.GetObject("N" + std::to_string(n)), nullptr) << n;
    EXPECT_EQ(db.GetObject("N" + std::to_string(n))->GetProperty("N").integer(), n);
  }
}

TEST(JournalCommitTest, CreatingAFileRemovesAJournalLeftByAnEarlierOne) {
  TempDir dir;
  std::string path = dir.File("db.odb");
  WriteWholeFile(JournalPath(path), "left over");
  Database db;
  ASSERT_TRUE(db.Create(path, kModeReadWrite));
  EXPECT_FALSE(JournalPending(path));
  db.Close();
  EXPECT_TRUE(db.Open(path, kModeReadOnly));
  db.Close();

  // A whole journal of an earlier database of this name is removed too, before the new file
  // is in place: after a restart it would otherwise be replayed onto a reused inode.
  {
    Database earlier;
    ASSERT_TRUE(earlier.Open(path, kModeReadWrite));
    ASSERT_TRUE(earlier.SetObject("Earlier", earlier.NewItem("Object")));
    ASSERT_TRUE(earlier.Commit());
  }
  ASSERT_EQ(InspectJournal(path), JournalState::kApplied);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_TRUE(db.Create(path, kModeReadWrite));
  EXPECT_NE(::access(JournalPath(path).c_str(), F_OK), 0);
  EXPECT_EQ(db.GetObject("Earlier"), nullptr);
}

}  // namespace
}  // namespace nimbex
