// Whole-file writes stopped at every disk operation: the administrator password file, a
// backup copy, the secret key, a new database and an attachment are each the old file or
// the new one.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/attachments.h"
#include "app/passwords.h"
#include "app/request.h"
#include "app/secret.h"
#include "base/error_key.h"
#include "common/test_files.h"
#include "odb/database.h"
#include "odb/journal.h"
#include "platform/atomic_file.h"

namespace nimbex {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

// Runs `work` in a child with the fault at operation `k`: 0 when it finished and succeeded,
// 1 when it reported failure, kCrashExitStatus when the fault ended it.
int ExitStatusInChild(FaultMode mode, int64_t k, const std::function<bool()>& work) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    SetFaultInjection(mode, k);
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Temporary files left in `dir`: whole-file writes' and staged attachments'.
int TemporaryFiles(const fs::path& dir) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    n += name.find(".tmp-") != std::string::npos || name.ends_with(".part");
  }
  return n;
}

// Stores an upload over file/Cabinet/3/7 as a request's commit does: staged, then moved
// into place. False when the commit of files reported a failure.
bool StoreAttachment(const TempDir& site, const std::string& bytes) {
  UploadStore store;
  store.body = bytes;
  UploadedFile upload;
  upload.data_start = 0;
  upload.data_end = static_cast<int64_t>(bytes.size()) - 1;
  upload.stored_path = "Cabinet";
  upload.stored_folder = 3;
  upload.stored_number = 7;
  AttachmentStore files;
  files.AddUpload(upload);
  try {
    files.CommitFiles(site.base(), store);
  } catch (const ErrorKey&) {
    return false;
  }
  return true;
}

struct WholeFileWrite {
  const char* what;
  std::string file;  // under the site folder
  // Puts the old state in place (nothing when the write creates the file).
  std::function<void(const TempDir&)> prepare;
  std::function<bool(const TempDir&)> write;
  // For a file whose new bytes differ from run to run (a fresh key): what a new one is.
  std::function<bool(const std::string&)> is_new_form = nullptr;
  // Points the write can be stopped at: write, flush, rename or link, and directory flush.
  int stops = 4;
};

class FileReplaceCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FaultInjectionBuiltIn()) GTEST_SKIP() << "built without NIMBEX_FAULT_INJECTION";
  }
};

std::vector<WholeFileWrite> Writes() {
  return {
      {"data/admin", "data/admin",
       [](const TempDir& site) {
         fs::create_directories(site.path() / "data");
         ASSERT_TRUE(WriteAdminDigest(site.base(), "11111111111111111111111111111111"));
       },
       [](const TempDir& site) {
         return WriteAdminDigest(site.base(), "22222222222222222222222222222222");
       }},
      {"backup copy", "backup/nimbex.odb",
       [](const TempDir& site) {
         fs::create_directories(site.path() / "backup");
         WriteWholeFile(site.path() / "backup/nimbex.odb", "the previous backup");
         WriteWholeFile(site.path() / "source.odb", std::string(200000, 'n'));
       },
       [](const TempDir& site) {
         return platform::ReplaceFileByCopy(site.File("source.odb"),
                                            site.File("backup/nimbex.odb"));
       }},
      {"secret key", "data/secret.key",
       [](const TempDir& site) { fs::create_directories(site.path() / "data"); },
       [](const TempDir& site) {
         return LoadOrCreateSecret(site.path().string() + "/data").has_value();
       },
       [](const std::string& now) { return now.size() == kSecretSize; }},
      {"attachment", "file/Cabinet/3/7",
       [](const TempDir& site) {
         fs::create_directories(site.path() / "file/Cabinet/3");
         WriteWholeFile(site.path() / "file/Cabinet/3/7", "the old attachment");
       },
       [](const TempDir& site) { return StoreAttachment(site, std::string(100000, 'a')); },
       nullptr,
       // Staged whole beside its place, then moved there: a second rename and flush.
       6},
      {"new database", "data/made.odb",
       [](const TempDir& site) { fs::create_directories(site.path() / "data"); },
       [](const TempDir& site) {
         Database db;
         return db.Create(site.File("data/made.odb"), kModeReadWrite, nullptr);
       }},
  };
}

TEST_F(FileReplaceCrashTest, EveryStopLeavesTheOldFileOrTheNewOne) {
  for (const WholeFileWrite& w : Writes()) {
    SCOPED_TRACE(w.what);
    const fs::path folder = fs::path(w.file).parent_path();
    // The two states, from an undisturbed run.
    std::string old_bytes, new_bytes;
    {
      TempDir site;
      w.prepare(site);
      old_bytes = ReadWholeFile(site.File(w.file));
      ASSERT_EQ(ExitStatusInChild(FaultMode::kNone, 0, [&] { return w.write(site); }), 0);
      new_bytes = ReadWholeFile(site.File(w.file));
      ASSERT_TRUE(old_bytes != new_bytes);
      EXPECT_EQ(TemporaryFiles(site.path() / folder), 0);
    }
    auto is_new = [&](const std::string& now) {
      return w.is_new_form ? w.is_new_form(now) : now == new_bytes;
    };
    bool finished = false;
    int crashes = 0;
    for (int64_t k = 1; !finished && k < 500; ++k) {
      for (FaultMode mode : {FaultMode::kExit, FaultMode::kFail}) {
        TempDir site;
        w.prepare(site);
        const int status = ExitStatusInChild(mode, k, [&] { return w.write(site); });
        const std::string now = ReadWholeFile(site.File(w.file));
        EXPECT_TRUE(now == old_bytes || is_new(now))
            << "stopped at operation " << k << ": neither the old file nor the new one";
        if (status == 0) {
          EXPECT_TRUE(is_new(now)) << "success reported but no new file, at operation " << k;
          finished = finished || mode == FaultMode::kExit;
        } else if (mode == FaultMode::kExit) {
          EXPECT_EQ(status, kCrashExitStatus);
          ++crashes;
        } else {
          // Reported even when only the last step, the directory flush, failed: the new
          // file is then in place but not known to be durable.
          EXPECT_EQ(status, 1) << "a failed operation is reported, at operation " << k;
          EXPECT_EQ(TemporaryFiles(site.path() / folder), 0) << "at operation " << k;
        }
      }
    }
    EXPECT_TRUE(finished) << "the write never got past its operations";
    EXPECT_GE(crashes, w.stops);
  }
}

}  // namespace
}  // namespace nimbex
