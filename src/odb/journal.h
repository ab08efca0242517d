// The rollback journal beside a database file, the durable disk operations a commit is made
// of, and the fault switch that crash tests use to stop a commit half-way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace nimbex {

// ---- durable disk operations ----
//
// Every write, truncation, flush and removal a commit or a rollback performs goes through
// these functions, so that a crash test can stop the process at any one of them. Each
// returns false (errno set) when the operation failed.

bool WriteFully(int fd, const void* data, size_t n, int64_t offset);
bool TruncateFile(int fd, int64_t length);
bool SyncFile(int fd);                          // the file's data and length reach the disk
bool RemoveFile(const std::string& path);       // ENOENT counts as success
bool SyncDirectoryOf(const std::string& path);  // the directory entry of `path` is durable

// ---- the fault switch ----
//
// With fault injection built in (the CMake option NIMBEX_FAULT_INJECTION, on by default),
// the environment variable NIMBEX_CRASH_AFTER_WRITES=k makes the process exit at the k-th
// durable operation (counting from 1) with status kCrashExitStatus; a write is cut to its
// first half before the exit, as a torn write. NIMBEX_FAIL_AFTER_WRITES=k makes the k-th
// operation fail with EIO instead. The variables are read once, at the first operation.
// They are harmless when unset; a web server never passes such names to the program.

inline constexpr int kCrashExitStatus = 86;

enum class FaultMode { kNone, kExit, kFail };

// Sets the fault for this process (the environment is then ignored) and restarts the count.
void SetFaultInjection(FaultMode mode, int64_t at_operation);
// Durable operations performed (or attempted) since the count started.
int64_t DurableOperationCount();
// False when the build leaves fault injection out.
bool FaultInjectionBuiltIn();

// ---- the journal ----
//
// Before a commit changes any byte of the database, the original bytes of every range it
// will overwrite and the original file length are written to "<database>-journal" and made
// durable. The database is then written and flushed, and the journal removed: removing it is
// the commit point. A journal found later means a commit was cut short; rolling back writes
// the original bytes back, restores the length and removes the journal.

struct ByteRange {
  int64_t offset = 0;
  int64_t length = 0;
};

std::string JournalPath(const std::string& database_path);
// True unless the journal is known to be absent.
bool JournalExists(const std::string& database_path);

// Saves the bytes of `ranges` as they are now in `db_fd` (all inside `original_length`),
// and the length. REQUIRES: the caller holds the exclusive lock and has not yet written.
bool WriteJournal(const std::string& database_path, int db_fd, int64_t original_length,
                  const std::vector<ByteRange>& ranges);
// The commit point: removes the journal durably.
bool FinishJournal(const std::string& database_path);

enum class RollbackResult {
  kNone,        // there was no journal
  kRolledBack,  // the original bytes and length were restored
  kDiscarded,   // the journal was incomplete or belonged to another file; the database was
                // not touched by its commit
  kFailed,      // the journal is still there
};
// REQUIRES: `db_fd` is the database opened read-write under the exclusive lock.
RollbackResult RollBackJournal(const std::string& database_path, int db_fd);

// Opens a database file as platform::OpenShared or OpenExclusive do, but never hands out a
// file whose last commit was cut short: a leftover journal is rolled back first, under the
// exclusive lock. A reader gives up its shared lock to take the exclusive one, rolls back
// and opens again; when another process holds the file meanwhile, the result is
// kSharingViolation and the caller retries as it does for any busy file. A journal that
// cannot be rolled back gives kFailed.
platform::OpenResult OpenDatabaseFile(const std::string& path, bool read_only, int* fd);

// Only the benchmark turns the journal off, to price it; commits are then not crash-safe.
void SetJournalEnabled(bool on);
bool JournalEnabled();

}  // namespace nimbex
