// The commit journal beside a database file, the disk operations a commit is made of, and
// the fault switch and operation log that crash tests use to stop or replay a commit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace nimbex {

// ---- disk operations ----
//
// Every write, truncation, flush, creation and removal a commit or a recovery performs goes
// through these functions, so that a crash test can stop the process at any one of them and
// a power-cut test can replay them. Each returns false (errno set) when the operation failed.

bool WriteFully(int fd, const void* data, size_t n, int64_t offset);
bool TruncateFile(int fd, int64_t length);
bool SyncFile(int fd);                          // the file's data and length reach the disk
bool RemoveFile(const std::string& path);       // ENOENT counts as success
bool SyncDirectoryOf(const std::string& path);  // the directory entry of `path` is durable
// Creates `path` (it must not exist) for reading and writing, mode 0600.
bool CreateNewFile(const std::string& path, int* fd);

// ---- the fault switch ----
//
// With fault injection built in (the CMake option NIMBEX_FAULT_INJECTION, on by default),
// the environment variable NIMBEX_CRASH_AFTER_WRITES=k makes the process exit at the k-th
// disk operation (counting from 1) with status kCrashExitStatus; a write is cut to its first
// half before the exit, as a torn write. NIMBEX_FAIL_AFTER_WRITES=k makes the k-th operation
// fail with EIO instead. The variables are read once, at the first operation. They are
// harmless when unset; a web server never passes such names to the program.

inline constexpr int kCrashExitStatus = 86;

enum class FaultMode { kNone, kExit, kFail };

// Sets the fault for this process (the environment is then ignored) and restarts the count.
void SetFaultInjection(FaultMode mode, int64_t at_operation);
// Disk operations performed (or attempted) since the count started.
int64_t DurableOperationCount();
// False when the build leaves fault injection out.
bool FaultInjectionBuiltIn();

// ---- the operation log ----

// One disk operation as it was performed (failed and cut operations are not logged).
struct DiskOperation {
  enum class Kind { kWrite, kTruncate, kSync, kCreate, kRemove, kSyncDirectory };
  Kind kind = Kind::kWrite;
  std::string path;    // the file, or for kSyncDirectory the file whose entry was made durable
  int64_t offset = 0;  // kWrite: where; kTruncate: the new length
  std::string bytes;   // kWrite: what
};

// While `log` is set, every disk operation that succeeds is appended to it. nullptr stops.
void RecordDiskOperations(std::vector<DiskOperation>* log);

// The boot id the journal compares against, in place of the machine's own: a test that
// rebuilds files as a power cut leaves them opens them as after a restart. nullopt restores.
void SetBootIdForTesting(std::optional<std::string> id);

// ---- the journal ----
//
// A commit appends a record of the new bytes of every page it changes, and the file's new
// length, to "<database>-journal" and flushes it: that flush is the commit point. The pages
// are then written into the database without a flush. The database is flushed only when the
// journal's run of records is full, before a new run starts at the front. An open replays a
// run whose pages may not all be in the database. The design and its crash argument are at
// the top of journal.cpp.

struct ByteRange {
  int64_t offset = 0;
  int64_t length = 0;
};

std::string JournalPath(const std::string& database_path);

enum class JournalState {
  kSettled,  // no journal, or no run open: the database holds every commit durably
  kApplied,  // a run is open and was written into the database during this boot
  kPending,  // the database must not be read before the journal is recovered
};

// Where the next commit's record goes, as an open found the journal; a commit moves it on.
struct JournalCursor {
  bool exists = false;  // the journal file is there
  bool open = false;    // a run is open: its pages may not all be flushed into the database
  bool named = false;   // the journal's directory entry is known to be durable
  uint64_t run = 0;     // the open run, or the last one
  uint64_t record = 0;  // the last record of the open run
  int64_t end = 0;      // where the record after it goes
};

// Reads the journal's header and the first bytes of the records it points at. A journal
// that cannot be read is kPending. `*cursor` (when given) is filled unless kPending.
JournalState InspectJournal(const std::string& database_path, JournalCursor* cursor = nullptr);
// True when an open would have to recover the journal first.
inline bool JournalPending(const std::string& database_path) {
  return InspectJournal(database_path) == JournalState::kPending;
}

// The new bytes of one commit, gathered in the journal's own layout, so that the journal is
// written in one piece and the database from the same buffer.
class CommitRecord {
 public:
  CommitRecord(int64_t old_length, int64_t new_length);
  // Room for `length` new bytes at `offset`, to be filled by the caller. Runs are added in
  // rising order and do not overlap. The pointer lives until the next AddRun.
  char* AddRun(int64_t offset, int64_t length);

  // Writes the record where `*cursor` says (after a checkpoint when the run is full) and
  // makes it durable: the commit point. A journal file made here has its directory entry
  // flushed too. On success `*cursor` names the new record; on failure the database is
  // untouched and the record cannot be replayed (best effort).
  bool Commit(const std::string& database_path, int db_fd, JournalCursor* cursor);
  // Writes the pages into the database, unflushed, then marks the journal applied up to the
  // record `cursor` names. On failure the record stays to be replayed by the next open.
  bool Apply(const std::string& database_path, int db_fd, const JournalCursor& cursor);
  // Writes the pages into the database with no journal and no flush: for a file that is not
  // in place yet, or with the journal turned off.
  bool WriteInto(int db_fd) const;

 private:
  int64_t old_length_;
  std::string bytes_;
  std::vector<size_t> runs_;  // where each run's header starts in bytes_
};

enum class RecoveryResult {
  kNone,       // nothing to recover
  kReplayed,   // the open run's pages are now durably in the database
  kDiscarded,  // no valid run of this file was found; the database was not touched
  kFailed,     // the journal still needs recovery
};
// REQUIRES: `db_fd` is the database opened read-write under the exclusive lock.
RecoveryResult RecoverJournal(const std::string& database_path, int db_fd);

// Opens a database file as platform::OpenShared or OpenExclusive do, but never hands out a
// file whose last commits may not be wholly in it: a pending journal is recovered first,
// under the exclusive lock. A reader gives up its shared lock to take the exclusive one,
// recovers and opens again; when another process holds the file meanwhile, the result is
// kSharingViolation and the caller retries as it does for any busy file. A journal that
// cannot be recovered gives kFailed. `*cursor` (when given) is the journal as the returned
// descriptor finds it.
platform::OpenResult OpenDatabaseFile(const std::string& path, bool read_only, int* fd,
                                      JournalCursor* cursor = nullptr);

// Only the benchmark and the fuzz targets turn the journal off; commits are then written
// straight into the database, unflushed, and are not crash-safe.
void SetJournalEnabled(bool on);
bool JournalEnabled();

}  // namespace nimbex
