// Crash tests of the commit: a child process stops at each disk operation of a realistic
// commit in turn, and the file it leaves must hold exactly the state before or after it.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crash_support.h"
#include "odb/database.h"
#include "odb/journal.h"
#include "odb/object.h"
#include "odb_test_util.h"
#include "platform/platform.h"

namespace nimbex {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

// The root leaf holds 511 entries; the old state fills all but a few of them, so that the
// commit's new objects split it.
constexpr int kOldObjects = 505;

// The old state: a container "Items" under the root whose children are numbered objects.
void BuildOldState(const std::string& path) {
  Database db;
  ASSERT_TRUE(db.Create(path, kModeReadWrite));
  Object* items = db.NewItem("Object")->As<Object>();
  ASSERT_TRUE(db.SetObject("Items", items));
  for (int i = 0; i < kOldObjects; ++i) {
    PersistentItem* o = db.NewItem("Object");
    ASSERT_TRUE(items->SetObject("o" + std::to_string(i), o));
    o->SetInteger("N", i);
    o->SetString("Text", std::string(static_cast<size_t>(20 + i % 90), 'a' + i % 26));
  }
  ASSERT_TRUE(db.Commit());
  db.Close();
}

// The commits under test: new objects (the index splits), changed objects (one grows into a
// larger record), deletions (their records are freed and merged) and a changed container;
// the same with an object too large for the free space, so that the file grows; and the
// first, in place, as the first commit of a database that has no journal yet.
enum class Commit { kInPlace, kGrowing, kFirst };

const char* NameOf(Commit c) {
  return c == Commit::kInPlace ? "InPlace" : c == Commit::kGrowing ? "Growing" : "First";
}

void PrintTo(Commit c, std::ostream* os) { *os << NameOf(c); }

bool RunCommit(const std::string& path, Commit kind) {
  Database db;
  if (!db.Open(path, kModeReadWrite)) return false;
  Object* items = db.GetObject("Items")->As<Object>();
  for (int i = 0; i < 12; ++i) {
    PersistentItem* o = db.NewItem("Object");
    if (!items->SetObject("new" + std::to_string(i), o)) return false;
    o->SetString("Text", "added " + std::to_string(i));
  }
  for (int i = 0; i < kOldObjects; i += 25) {
    PersistentItem* o = items->GetObject("o" + std::to_string(i));
    o->SetInteger("N", -i);
  }
  items->GetObject("o7")->SetString("Text", std::string(3000, 'z'));
  for (int i = 3; i < kOldObjects; i += 31) {
    if (!items->RemoveObject("o" + std::to_string(i))) return false;
  }
  items->SetString("Note", "changed");
  if (kind == Commit::kGrowing) {
    PersistentItem* big = db.NewItem("Object");
    if (!items->SetObject("big", big)) return false;
    big->SetString("Text", std::string(1500000, 'b'));
  }
  return db.Commit();
}

// Runs `work` in a child process with the fault set at operation `k`; its wait status.
template <class Work>
int RunInChild(FaultMode mode, int64_t k, Work work) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    SetFaultInjection(mode, k);
    bool ok = false;
    try {
      ok = work();
    } catch (...) {
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class CommitCrashTest : public ::testing::TestWithParam<Commit> {
 protected:
  void SetUp() override {
    if (!FaultInjectionBuiltIn()) {
      GTEST_SKIP() << "built without NIMBEX_FAULT_INJECTION";
    }
    BuildOldState(path_);
    if (GetParam() == Commit::kFirst) ::unlink(JournalPath(path_).c_str());
    old_ = ReadWholeFile(path_);
    old_journal_ = ReadWholeFile(JournalPath(path_));
    ASSERT_EQ(old_journal_.empty(), GetParam() == Commit::kFirst);
    SetFaultInjection(FaultMode::kNone, 0);
    std::vector<DiskOperation> log;
    RecordDiskOperations(&log);
    ASSERT_TRUE(RunCommit(path_, GetParam()));
    RecordDiskOperations(nullptr);
    operations_ = DurableOperationCount();
    ASSERT_EQ(static_cast<int64_t>(log.size()), operations_);
    new_ = ReadWholeFile(path_);
    ASSERT_NE(old_, new_);
    if (GetParam() == Commit::kGrowing) {
      ASSERT_GT(new_.size(), old_.size());
    }
    ASSERT_FALSE(JournalPending(path_));
    // Where the commit point lies: the journal's flush, and the directory's after a new
    // journal; then the first write into the database.
    auto is_journal = [](const DiskOperation& op) { return op.path.ends_with("-journal"); };
    for (int64_t i = 0; i < operations_; ++i) {
      const DiskOperation& op = log[static_cast<size_t>(i)];
      if (op.kind == DiskOperation::Kind::kSync && is_journal(op)) journal_flush_ = i + 1;
      if (journal_flush_ > 0 && journal_durable_ == 0 && !is_journal(op)) journal_durable_ = i;
      if (journal_flush_ > 0 && first_database_write_ == 0 && !is_journal(op) &&
          op.kind == DiskOperation::Kind::kWrite) {
        first_database_write_ = i + 1;
      }
    }
    ASSERT_GT(journal_flush_, 0);
    ASSERT_GE(journal_durable_, journal_flush_);
    ASSERT_GT(first_database_write_, journal_durable_);
  }

  void RestoreOld() {
    ::unlink(JournalPath(path_).c_str());
    if (!old_journal_.empty()) WriteWholeFile(JournalPath(path_), old_journal_);
    WriteWholeFile(path_, old_);
  }

  // After the check tool has opened the file, it holds exactly the old or the new state.
  // Returns which: true for the new one.
  bool ExpectOldOrNew(const std::string& what) {
    std::string report;
    EXPECT_EQ(testing::RunCheckTool(path_, &report), 0) << what << "\n" << report;
    EXPECT_FALSE(JournalPending(path_)) << what;
    std::string now = ReadWholeFile(path_);
    EXPECT_TRUE(now == old_ || now == new_) << what << ": neither the old nor the new state";
    return now == new_;
  }

  TempDir dir_;
  std::string path_ = dir_.File("crash.odb");
  std::string old_, old_journal_, new_;
  int64_t operations_ = 0;
  int64_t journal_flush_ = 0;         // the operation that flushes the journal
  int64_t journal_durable_ = 0;       // the last one before the journal is durable
  int64_t first_database_write_ = 0;  // the first operation on the database after it
};

TEST_P(CommitCrashTest, ExitAtEveryOperationLeavesTheOldOrTheNewState) {
  // The database's flush (or the journal's creation and its directory), the journal's write
  // and flush, the database's writes and the applied mark: at least that many operations.
  ASSERT_GE(operations_, 6);
  bool seen_new = false;
  int64_t first_new = 0;
  for (int64_t k = 1; k <= operations_ + 1; ++k) {
    RestoreOld();
    int status = RunInChild(FaultMode::kExit, k, [&] { return RunCommit(path_, GetParam()); });
    ASSERT_TRUE(WIFEXITED(status)) << k;
    EXPECT_EQ(WEXITSTATUS(status), k <= operations_ ? kCrashExitStatus : 0) << k;
    bool is_new = ExpectOldOrNew("exit at operation " + std::to_string(k));
    // Once the journal is written the commit stays; before that it never shows.
    EXPECT_TRUE(is_new || !seen_new) << k;
    if (is_new && !seen_new) first_new = k;
    seen_new = seen_new || is_new;
  }
  EXPECT_TRUE(seen_new);
  // The commit point is the journal written whole: a process that dies at its flush leaves
  // it in the page cache, and every later stop is finished by replaying it.
  EXPECT_EQ(first_new, journal_flush_);
  std::printf("crash points tested: %lld\n", static_cast<long long>(operations_));
}

TEST_P(CommitCrashTest, AFailedOperationRollsBackAtOnce) {
  for (int64_t k = 1; k <= operations_; ++k) {
    RestoreOld();
    int status = RunInChild(FaultMode::kFail, k, [&] { return RunCommit(path_, GetParam()); });
    ASSERT_TRUE(WIFEXITED(status)) << k;
    // A failure before the journal is durable is reported; one after it is repaired by
    // writing the pages again, as the commit already holds.
    bool durable = k > journal_durable_;
    EXPECT_EQ(WEXITSTATUS(status), durable ? 0 : 1) << k;
    // The failing process cleaned up itself: nothing is left for the next one to do.
    EXPECT_FALSE(JournalPending(path_)) << k;
    bool is_new = ExpectOldOrNew("failure at operation " + std::to_string(k));
    EXPECT_EQ(is_new, durable) << k;
  }
}

TEST_P(CommitCrashTest, ACrashWhileRecoveringIsRecoveredByTheNextOpen) {
  // A crash at the first write into the database tears it and leaves the journal pending.
  RestoreOld();
  int status = RunInChild(FaultMode::kExit, first_database_write_,
                          [&] { return RunCommit(path_, GetParam()); });
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), kCrashExitStatus);
  ASSERT_TRUE(JournalPending(path_));
  const std::string torn = ReadWholeFile(path_);
  const std::string journal = ReadWholeFile(JournalPath(path_));
  ASSERT_NE(torn, old_);

  auto open = [&] {
    Database db;
    return db.Open(path_, kModeReadWrite);
  };
  for (int64_t k = 1;; ++k) {
    WriteWholeFile(path_, torn);
    WriteWholeFile(JournalPath(path_), journal);
    status = RunInChild(FaultMode::kExit, k, open);
    ASSERT_TRUE(WIFEXITED(status)) << k;
    if (WEXITSTATUS(status) == 0) break;
    ASSERT_EQ(WEXITSTATUS(status), kCrashExitStatus) << k;
    // The commit was durable before the first crash: no later stop may lose it.
    EXPECT_TRUE(ExpectOldOrNew("exit at recovery operation " + std::to_string(k))) << k;
    ASSERT_LT(k, 100);
  }
  EXPECT_EQ(ReadWholeFile(path_), new_);
  EXPECT_FALSE(JournalPending(path_));
}

TEST_P(CommitCrashTest, AReaderRecoversOnlyWhenItCanHoldTheFileAlone) {
  RestoreOld();
  int status = RunInChild(FaultMode::kExit, first_database_write_,
                          [&] { return RunCommit(path_, GetParam()); });
  ASSERT_EQ(WEXITSTATUS(status), kCrashExitStatus);
  const std::string torn = ReadWholeFile(path_);

  // Another reader holds the file: this one may neither read it nor recover it.
  int other = -1;
  ASSERT_EQ(platform::OpenShared(path_, &other), platform::OpenResult::kOk);
  Database db;
  DatabaseError error = DatabaseError::kNone;
  EXPECT_FALSE(db.Open(path_, kModeReadOnly, &error));
  EXPECT_EQ(error, DatabaseError::kSharingViolation);
  EXPECT_EQ(ReadWholeFile(path_), torn);
  EXPECT_TRUE(JournalPending(path_));
  ::close(other);

  // Alone, it replays the journal and reads the new state.
  ASSERT_TRUE(db.Open(path_, kModeReadOnly, &error));
  EXPECT_FALSE(JournalPending(path_));
  EXPECT_EQ(ReadWholeFile(path_), new_);
  Object* items = db.GetObject("Items")->As<Object>();
  EXPECT_NE(items->GetObject("new0"), nullptr);
  EXPECT_EQ(items->GetObject("o25")->GetProperty("N").integer(), -25);
}

// Creating a database is built under another name and linked into place at the end, so a
// crash at any point leaves either no database or a whole one: a rerun of the site set-up
// then finds a usable file or makes one.
TEST(CreateCrashTest, ACrashWhileCreatingLeavesNoFileOrAWholeOne) {
  if (!FaultInjectionBuiltIn()) GTEST_SKIP() << "built without NIMBEX_FAULT_INJECTION";
  TempDir dir;
  const std::string path = dir.File("made.odb");
  auto create = [&] {
    Database db;
    return db.Create(path, kModeReadWrite);
  };
  SetFaultInjection(FaultMode::kNone, 0);
  ASSERT_TRUE(create());
  const int64_t operations = DurableOperationCount();
  ASSERT_GT(operations, 2);
  int whole = 0;
  for (int64_t k = 1; k <= operations; ++k) {
    ::unlink(path.c_str());
    int status = RunInChild(FaultMode::kExit, k, create);
    ASSERT_TRUE(WIFEXITED(status)) << "k=" << k;
    if (::access(path.c_str(), F_OK) != 0) continue;  // nothing under the real name
    ++whole;
    std::string report;
    EXPECT_EQ(testing::RunCheckTool(path, &report), 0) << "k=" << k << "\n" << report;
    Database db;
    EXPECT_TRUE(db.Open(path, kModeReadWrite)) << "k=" << k;
    EXPECT_NE(db.root(), nullptr) << "k=" << k;
  }
  // The last operations come after the link: those crashes leave the whole database.
  EXPECT_GT(whole, 0);
  EXPECT_LT(whole, operations);
}

INSTANTIATE_TEST_SUITE_P(Commits, CommitCrashTest,
                         ::testing::Values(Commit::kInPlace, Commit::kGrowing, Commit::kFirst),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

}  // namespace
}  // namespace nimbex
