// Tests for the request's databases: open modes, retry and busy, commit all, user databases.
#include "odb/database_set.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error_key.h"
#include "common/thrown_key.h"
#include "odb/database_check.h"
#include "odb/object.h"
#include "odb_test_util.h"

namespace nimbex {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::ThrownKey;
using testing::WriteWholeFile;

// The module databases of a full site, in table order.
constexpr ModuleDatabaseSpec kModuleDatabases[] = {
    {"Bulletin", 2}, {"Reserve", 3}, {"WebMail", 4, true}, {"Address", 5},
    {"Project", 7},  {"Forum", 8},   {"Cabinet", 9},       {"WorkFlow", 10},
};

class DatabaseSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "data");
    CreateFile("nimbex");
    set_.set_retry_timing({300, 10, 50});
  }
  void CreateFile(const std::string& lower_name) {
    Database db;
    ASSERT_TRUE(db.Create(set_.DatabasePath(lower_name), kModeReadWrite));
  }

  TempDir dir_;
  DatabaseSet set_{dir_.path().string(), kModuleDatabases};
};

TEST_F(DatabaseSetTest, OpenModeFollowsTheRequest) {
  struct Case {
    bool post;
    bool backup;
    RequestedMode requested;
    OpenMode opened;
  };
  const Case cases[] = {
      {false, false, RequestedMode::kDefault, kModeReadOnly},
      {false, false, RequestedMode::kReadOnly, kModeReadOnly},
      {false, false, RequestedMode::kReadWrite, kModeReadWrite},
      {true, false, RequestedMode::kDefault, kModeReadWrite},
      {true, false, RequestedMode::kReadOnly, kModeReadOnly},
      {true, false, RequestedMode::kReadWrite, kModeReadWrite},
      {true, true, RequestedMode::kReadWrite, kModeReadOnly},
      {false, true, RequestedMode::kDefault, kModeReadOnly},
  };
  for (const Case& c : cases) {
    set_.set_is_post(c.post);
    set_.set_read_only(c.backup);
    set_.set_main_mode(c.requested);
    Database* db = set_.Main();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->mode(), c.opened) << c.post << c.backup << static_cast<int>(c.requested);
    EXPECT_EQ(set_.Main(), db);  // already open: the same database
    set_.CloseAll();
  }
}

TEST_F(DatabaseSetTest, MissingFilesGiveNothingAndDamagedOnesErrorDatabaseOpen) {
  Database db;
  EXPECT_FALSE(set_.OpenDatabase(db, "", RequestedMode::kDefault));
  EXPECT_FALSE(set_.OpenDatabase(db, "Nowhere", RequestedMode::kDefault));
  EXPECT_EQ(set_.Module("Bulletin"), nullptr);
  WriteWholeFile(set_.DatabasePath("bulletin"), "not a database");
  EXPECT_EQ(ThrownKey([&] { set_.Module("bulletin"); }), "ErrorDatabaseOpen");
  WriteWholeFile(set_.DatabasePath("forum"), "");
  EXPECT_EQ(ThrownKey([&] { set_.Module("Forum"); }), "ErrorDatabaseOpen");
}

TEST_F(DatabaseSetTest, ModuleDatabasesAreFoundByNameInAnyCase) {
  EXPECT_EQ(set_.DatabasePath("Bulletin"), dir_.File("data/bulletin.odb"));
  CreateFile("cabinet");
  Database* cabinet = set_.Module("CABINET");
  ASSERT_NE(cabinet, nullptr);
  EXPECT_EQ(cabinet->path(), dir_.File("data/cabinet.odb"));
  EXPECT_EQ(set_.FindModule("cabinet")->module_index, 9);
  EXPECT_EQ(set_.Module("Schedule"), nullptr);  // lives in the main database
  EXPECT_FALSE(set_.SetModuleMode("ToDo", RequestedMode::kReadWrite));

  // WebMail is the logged-in user's own database.
  fs::create_directories(dir_.path() / "data/webmail");
  CreateFile("webmail/42");
  EXPECT_EQ(set_.Module("WebMail"), nullptr);
  set_.set_user_id(42);
  Database* mail = set_.Module("webmail");
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(mail->path(), dir_.File("data/webmail/42.odb"));
}

TEST_F(DatabaseSetTest, CommitAllWritesOnlyWhatMayChange) {
  struct Case {
    bool post;
    bool backup;
    RequestedMode requested;
    bool written;
  };
  const Case cases[] = {{true, false, RequestedMode::kDefault, true},
                        {false, false, RequestedMode::kReadWrite, true},
                        {false, false, RequestedMode::kDefault, false},
                        {true, false, RequestedMode::kReadOnly, false},
                        {true, true, RequestedMode::kDefault, false},
                        {true, true, RequestedMode::kReadWrite, false}};
  int32_t n = 0;
  for (const Case& c : cases) {
    set_.set_is_post(c.post);
    set_.set_read_only(c.backup);
    set_.set_main_mode(c.requested);
    Database* db = set_.Main();
    ASSERT_NE(db, nullptr);
    db->root()->SetInteger("N", ++n);  // in memory only when read-only
    set_.CommitAll();
    set_.CloseAll();
    set_.set_read_only(false);
    int32_t stored = set_.Main()->root()->GetProperty("N").integer();
    EXPECT_EQ(stored == n, c.written) << c.post << c.backup << static_cast<int>(c.requested);
    set_.CloseAll();
  }
}

TEST_F(DatabaseSetTest, CommitAllGuardsFreeSpaceAndReportsFailedCommits) {
  set_.set_is_post(true);
  set_.set_free_space_probe([](const std::string&) { return std::optional<uint64_t>(100); });
  ASSERT_NE(set_.Main(), nullptr);
  set_.Main()->root()->SetInteger("N", 1);
  EXPECT_EQ(ThrownKey([&] { set_.CommitAll(); }), "ErrorDiskFull");
  // Exactly 10 MiB passes, and so does a figure that cannot be read.
  set_.set_free_space_probe(
      [](const std::string&) { return std::optional<uint64_t>(kMinFreeDiskSpace); });
  EXPECT_EQ(ThrownKey([&] { set_.CommitAll(); }), "");
  set_.set_free_space_probe([](const std::string&) { return std::optional<uint64_t>(); });
  EXPECT_EQ(ThrownKey([&] { set_.CommitAll(); }), "");
  set_.CloseAll();

  // A damaged free list makes the commit fail.
  std::string path = set_.DatabasePath("nimbex");
  std::string f = ReadWholeFile(path);
  testing::PutI32At(f, 8, 16);  // the free head names the allocated index header block
  WriteWholeFile(path, f);
  set_.Main()->root()->SetInteger("N", 2);
  EXPECT_EQ(ThrownKey([&] { set_.CommitAll(); }), "ErrorDatabaseCommit");
}

TEST_F(DatabaseSetTest, CreateUserDatabaseMakesAFreshWebMailDatabase) {
  EXPECT_FALSE(set_.CreateUserDatabase("WebMail", false));  // nobody logged in
  EXPECT_EQ(ThrownKey([&] { set_.CreateUserDatabase("WebMail", true); }), "ErrorDatabaseCreate");

  set_.set_user_id(7);
  ASSERT_TRUE(set_.CreateUserDatabase("WebMail", true));
  Database* db = set_.Module("WebMail");
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->is_writable());
  EXPECT_EQ(db->path(), dir_.File("data/webmail/7.odb"));
  ASSERT_NE(db->GetObject("webmail"), nullptr);
  db->GetObject("WebMail")->SetInteger("Old", 1);
  ASSERT_TRUE(db->Commit());

  // Creating again replaces the file.
  ASSERT_TRUE(set_.CreateUserDatabase("WebMail", true));
  db = set_.Module("WebMail");
  EXPECT_EQ(db->GetObject("WebMail")->GetProperty("Old").type(), ValueType::kEmpty);
  set_.CloseAll();
  DatabaseCheckReport report = CheckDatabaseFile(dir_.File("data/webmail/7.odb"));
  EXPECT_TRUE(report.ok()) << report.ToText();

  set_.set_free_space_probe([](const std::string&) { return std::optional<uint64_t>(1); });
  EXPECT_EQ(ThrownKey([&] { set_.CreateUserDatabase("WebMail", true); }), "ErrorDiskFull");
  EXPECT_FALSE(set_.CreateUserDatabase("WebMail", false));
  EXPECT_FALSE(fs::exists(dir_.File("data/webmail/7.odb")));
}

TEST_F(DatabaseSetTest, DeletingUserDatabasesAndModuleDirectories) {
  set_.set_user_id(3);
  ASSERT_TRUE(set_.CreateUserDatabase("WebMail", true));
  Database* mail = set_.Module("WebMail");
  ASSERT_NE(mail, nullptr);
  // Its first commit leaves a journal beside it.
  ASSERT_TRUE(mail->SetObject("Folder", mail->NewItem("Object")) && mail->Commit());
  ASSERT_TRUE(fs::exists(dir_.File("data/webmail/3.odb-journal")));
  EXPECT_TRUE(set_.DeleteUserDatabase("WebMail", 3));
  EXPECT_FALSE(fs::exists(dir_.File("data/webmail/3.odb")));
  EXPECT_FALSE(fs::exists(dir_.File("data/webmail/3.odb-journal")));  // nothing left to replay
  EXPECT_FALSE(set_.DeleteUserDatabase("WebMail", 3));

  fs::create_directories(dir_.path() / "data/webmail/sub/deeper");
  WriteWholeFile(dir_.File("data/webmail/5.odb"), "x");
  WriteWholeFile(dir_.File("data/webmail/sub/deeper/f"), "x");
  WriteWholeFile(dir_.File("data/keep.txt"), "x");
  EXPECT_FALSE(set_.DeleteModuleDirectory("../data"));
  EXPECT_FALSE(set_.DeleteModuleDirectory(""));
  EXPECT_TRUE(set_.DeleteModuleDirectory("WebMail"));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "data/webmail"));
  EXPECT_TRUE(fs::exists(dir_.File("data/keep.txt")));
  EXPECT_TRUE(fs::exists(dir_.File("data/nimbex.odb")));
}

// Runs a child process that holds the main database read-write for `hold_ms` (or until
// told to stop when negative); returns its pid once it holds the file.
pid_t HoldDatabase(const std::string& path, int hold_ms, int* stop_fd) {
  int ready[2], stop[2];
  if (::pipe(ready) != 0 || ::pipe(stop) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(stop[1]);
    Database db;
    char c = db.Open(path, kModeReadWrite) ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    if (hold_ms >= 0) {
      platform::SleepMilliseconds(hold_ms);
    } else {
      ssize_t ignored = ::read(stop[0], &c, 1);
      (void)ignored;
    }
    db.Close();
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(stop[0]);
  char c = 0;
  bool held = ::read(ready[0], &c, 1) == 1 && c == 'y';
  ::close(ready[0]);
  *stop_fd = stop[1];
  return held ? pid : -pid;
}

TEST_F(DatabaseSetTest, AReaderWaitsForAWriterAndThenGivesUpBusy) {
  int stop_fd = -1;
  pid_t pid = HoldDatabase(set_.DatabasePath("nimbex"), -1, &stop_fd);
  ASSERT_GT(pid, 0);
  set_.set_retry_timing({300, 10, 50});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ThrownKey([&] { set_.Main(); }), "ErrorBusy");
  auto waited = std::chrono::steady_clock::now() - start;
  // Six attempts 50 ms apart: the reader did wait for the writer.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  set_.set_is_post(true);
  EXPECT_EQ(ThrownKey([&] { set_.Main(); }), "ErrorBusy");  // a writer too
  ::close(stop_fd);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(set_.Main(), nullptr);  // free again
}

TEST_F(DatabaseSetTest, AReaderGetsInOnceTheWriterIsDone) {
  int stop_fd = -1;
  pid_t pid = HoldDatabase(set_.DatabasePath("nimbex"), 200, &stop_fd);
  ASSERT_GT(pid, 0);
  set_.set_retry_timing({10000, 10, 20});
  Database* db = set_.Main();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->mode(), kModeReadOnly);
  ::close(stop_fd);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

}  // namespace
}  // namespace nimbex
