// The commit journal, the disk operations and the fault switch.
//
// Design. A commit's new pages go to "<database>-journal" first, and the journal's flush is
// the commit point. The pages are then written into the database without a flush, and the
// journal is marked applied. The next commit flushes the database before it overwrites the
// journal. In the steady state a commit costs two flushes (the database, then the journal)
// and no directory flush; only the commit that creates the journal flushes its directory.
//
//   commit n+1:  A  flush the database              (skipped while the journal is settled)
//                B  write journal n+1 over journal n, in place, and flush it  <- commit point
//                C  write the pages into the database, growing it first; no flush
//                D  mark the journal applied, with the boot it was applied in; no flush
//
// Journal file (integers little-endian; never change):
//
//   offset 0   magic        8 bytes "NXJRNL\x00\x02"
//   offset 8   status       uint32: 0 pending, 1 applied, 2 settled
//   offset 12  zero         uint32
//   offset 16  boot         uint64: FNV-1a of the boot id the apply finished in (applied)
//   offset 24  size         uint64: bytes of this journal from offset 0 (the file may be
//                           longer: a shorter journal leaves the tail of a longer one)
//   offset 32  new length   int64: the database file's length after the commit
//   offset 40  device       uint64: st_dev of the database file
//   offset 48  inode        uint64: st_ino of the database file
//   offset 56  run count n  int32
//   offset 60  zero         int32
//   offset 64  checksum     uint64: FNV-1a over bytes 24..63 and 72..size
//   offset 72  n runs, each: offset int64, length int64, then `length` new bytes
//
// Bytes 8..23 are the status, outside the checksum, rewritten by one write inside the first
// 512-byte sector. A journal is valid when its magic and checksum match and its runs lie
// inside the new length and fill `size` exactly.
//
// Why every database is always its last acknowledged state or the one being committed:
//
// 1. A valid journal for commit n holds every page n changed, whole, and the new length.
//    Replaying it over the state before n, with any of n's page writes done, undone or torn,
//    gives exactly the state after n: every byte n may have changed is rewritten.
// 2. Step A makes the state after n durable in the database itself, so journal n is no
//    longer needed when step B starts to overwrite it. A cut during B leaves an invalid
//    journal (a checksum over size and contents catches any mix of old and new sectors) or,
//    when no new sector reached the disk, journal n whole; the database is then the state
//    after n, which replaying n does not change. The request is acknowledged only after B.
// 3. After B journal n+1 is durable. A crash during C or D leaves it valid and not marked
//    applied, or marked applied after all of C: an open replays it unless the mark says the
//    pages were written during the current boot. A process that dies keeps the page cache,
//    so a mark another process can read means the writes before it are readable too. A power
//    cut may keep the mark and lose the pages, but it also changes the boot id, and an open
//    after a restart replays every valid journal that is not settled.
// 4. Recovery (at open, under the exclusive lock) replays, flushes the database and only
//    then marks the journal settled, without a flush: a lost mark means one more replay,
//    which changes nothing. A crash during recovery leaves the journal valid and pending.
//    An invalid journal is marked settled without touching the database (by 2 the database
//    already holds the last acknowledged state durably).
// 5. With no journal, or a settled one, the database holds no unflushed commit, so step A is
//    skipped. The first journal of a database is created, written and flushed, and its
//    directory entry flushed, before any page of its commit reaches the database.
// 6. A journal whose device and inode are not the database's was left by a file since
//    replaced; it is settled without touching the database. (A file copied over a database
//    in place keeps the inode: databases are replaced by linking or renaming a new file.)
// 7. Readers: a writer holds the exclusive lock from open to close, so a reader never sees
//    a commit in progress; a reader that finds a pending journal takes the exclusive lock
//    and recovers first.
#include "odb/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbex {
namespace {

// ---- the fault switch ----

struct FaultState {
  bool loaded = false;
  FaultMode mode = FaultMode::kNone;
  int64_t at = 0;
  int64_t count = 0;
};

FaultState& Faults() {
  static FaultState state;
  return state;
}

std::vector<DiskOperation>* g_operation_log = nullptr;

std::string PathOfDescriptor(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

void Log(DiskOperation::Kind kind, std::string path, int64_t offset = 0,
         const char* bytes = nullptr, size_t n = 0) {
  if (g_operation_log == nullptr) return;
  DiskOperation op;
  op.kind = kind;
  op.path = std::move(path);
  op.offset = offset;
  if (bytes != nullptr) op.bytes.assign(bytes, n);
  g_operation_log->push_back(std::move(op));
}

#ifdef NIMBEX_FAULT_INJECTION
int64_t PositiveFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  return *end == '\0' && v > 0 ? v : 0;
}
#endif

enum class FaultAction { kGo, kFail, kCrash };

// Counts one durable operation and says what to do with it.
FaultAction NextOperation() {
  FaultState& s = Faults();
#ifdef NIMBEX_FAULT_INJECTION
  if (!s.loaded) {
    s.loaded = true;
    if (int64_t k = PositiveFromEnvironment("NIMBEX_CRASH_AFTER_WRITES"); k > 0) {
      s.mode = FaultMode::kExit;
      s.at = k;
    } else if (int64_t f = PositiveFromEnvironment("NIMBEX_FAIL_AFTER_WRITES"); f > 0) {
      s.mode = FaultMode::kFail;
      s.at = f;
    }
  }
  ++s.count;
  if (s.mode == FaultMode::kNone || s.count != s.at) return FaultAction::kGo;
  return s.mode == FaultMode::kExit ? FaultAction::kCrash : FaultAction::kFail;
#else
  ++s.count;
  return FaultAction::kGo;
#endif
}

bool Failed() {
  errno = EIO;
  return false;
}

bool PwriteAll(int fd, const char* data, size_t n, int64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::pwrite(fd, data + done, n - done, offset + static_cast<int64_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool ReadAll(int fd, std::string* out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    out->append(buf, static_cast<size_t>(got));
  }
}

// ---- the journal's layout ----

constexpr char kMagic[8] = {'N', 'X', 'J', 'R', 'N', 'L', 0, 2};
constexpr size_t kStatusOffset = 8;
constexpr size_t kStatusSize = 16;
constexpr size_t kSizeOffset = 24;
constexpr size_t kChecksumOffset = 64;
constexpr size_t kHeaderSize = 72;
constexpr size_t kRunHeaderSize = 16;

enum Status : uint32_t { kStatusPending = 0, kStatusApplied = 1, kStatusSettled = 2 };

bool g_journal_enabled = true;
std::optional<std::string> g_boot_id_for_testing;

uint64_t Fnv1a(uint64_t hash, const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

constexpr uint64_t kFnvBasis = 14695981039346656037ull;

// The checksum of a journal of `size` bytes held at the start of `bytes`.
uint64_t JournalChecksum(const char* bytes, size_t size) {
  uint64_t h = Fnv1a(kFnvBasis, bytes + kSizeOffset, kChecksumOffset - kSizeOffset);
  return Fnv1a(h, bytes + kHeaderSize, size - kHeaderSize);
}

template <class T>
void Put(char* bytes, size_t at, T value) {
  std::memcpy(bytes + at, &value, sizeof value);
}

template <class T>
T Get(const char* bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes + at, sizeof value);
  return value;
}

// This boot, as the journal records it; 0 when the system does not say, which no applied
// mark is trusted with.
uint64_t CurrentBoot() {
  static const uint64_t machine = [] {
    std::optional<std::string> id = platform::BootId();
    return id ? Fnv1a(kFnvBasis, id->data(), id->size()) | 1 : 0;
  }();
  if (g_boot_id_for_testing) {
    return Fnv1a(kFnvBasis, g_boot_id_for_testing->data(), g_boot_id_for_testing->size()) | 1;
  }
  return machine;
}

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
};

bool IdentityOf(int fd, FileIdentity* id) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  id->device = static_cast<uint64_t>(st.st_dev);
  id->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

// The settled status, written over a valid journal's status or as a fresh header.
bool WriteStatus(int fd, uint32_t status, uint64_t boot) {
  char area[kStatusSize] = {};
  Put<uint32_t>(area, 0, status);
  Put<uint64_t>(area, 8, boot);
  return WriteFully(fd, area, sizeof area, kStatusOffset);
}

// Marks the journal at `fd` settled: its magic and status, with a size that holds no runs.
bool WriteSettledHeader(int fd) {
  char header[kHeaderSize] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  Put<uint32_t>(header, kStatusOffset, kStatusSettled);
  return WriteFully(fd, header, sizeof header, 0);
}

// A journal as read back: valid only when complete and consistent.
struct ParsedJournal {
  bool valid = false;
  int64_t new_length = 0;
  FileIdentity identity;
  std::vector<size_t> runs;  // where each run's header starts
};

ParsedJournal ParseJournal(const std::string& bytes) {
  ParsedJournal j;
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return j;
  }
  const char* b = bytes.data();
  uint64_t size = Get<uint64_t>(b, kSizeOffset);
  if (size < kHeaderSize || size > bytes.size()) return j;
  if (Get<uint64_t>(b, kChecksumOffset) != JournalChecksum(b, size)) return j;
  j.new_length = Get<int64_t>(b, 32);
  j.identity = {Get<uint64_t>(b, 40), Get<uint64_t>(b, 48)};
  int32_t count = Get<int32_t>(b, 56);
  if (j.new_length < 0 || count < 0) return j;
  size_t at = kHeaderSize;
  for (int32_t i = 0; i < count; ++i) {
    if (size - at < kRunHeaderSize) return j;
    int64_t offset = Get<int64_t>(b, at), length = Get<int64_t>(b, at + 8);
    if (offset < 0 || length < 0 || offset > j.new_length || length > j.new_length - offset ||
        static_cast<uint64_t>(length) > size - at - kRunHeaderSize) {
      return j;
    }
    j.runs.push_back(at);
    at += kRunHeaderSize + static_cast<size_t>(length);
  }
  j.valid = at == size;
  return j;
}

// Grows the database to `new_length` when it is shorter, then writes every run.
bool WriteRuns(int db_fd, const char* bytes, const std::vector<size_t>& runs, int64_t disk_length,
               int64_t new_length) {
  if (disk_length < new_length && !TruncateFile(db_fd, new_length)) return false;
  for (size_t at : runs) {
    int64_t offset = Get<int64_t>(bytes, at), length = Get<int64_t>(bytes, at + 8);
    if (!WriteFully(db_fd, bytes + at + kRunHeaderSize, static_cast<size_t>(length), offset)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- disk operations ----

bool WriteFully(int fd, const void* data, size_t n, int64_t offset) {
  const char* bytes = static_cast<const char*>(data);
  switch (NextOperation()) {
    case FaultAction::kGo:
      if (!PwriteAll(fd, bytes, n, offset)) return false;
      if (g_operation_log) Log(DiskOperation::Kind::kWrite, PathOfDescriptor(fd), offset, bytes, n);
      return true;
    case FaultAction::kFail:
      return Failed();
    case FaultAction::kCrash:
      PwriteAll(fd, bytes, n / 2, offset);  // a torn write
      ::_exit(kCrashExitStatus);
  }
  return false;
}

bool TruncateFile(int fd, int64_t length) {
  switch (NextOperation()) {
    case FaultAction::kGo:
      if (::ftruncate(fd, length) != 0) return false;
      if (g_operation_log) Log(DiskOperation::Kind::kTruncate, PathOfDescriptor(fd), length);
      return true;
    case FaultAction::kFail:
      return Failed();
    case FaultAction::kCrash:
      ::_exit(kCrashExitStatus);
  }
  return false;
}

bool SyncFile(int fd) {
  switch (NextOperation()) {
    case FaultAction::kGo:
      if (::fdatasync(fd) != 0) return false;
      if (g_operation_log) Log(DiskOperation::Kind::kSync, PathOfDescriptor(fd));
      return true;
    case FaultAction::kFail:
      return Failed();
    case FaultAction::kCrash:
      ::_exit(kCrashExitStatus);
  }
  return false;
}

bool RemoveFile(const std::string& path) {
  switch (NextOperation()) {
    case FaultAction::kGo:
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
      Log(DiskOperation::Kind::kRemove, std::filesystem::absolute(path).string());
      return true;
    case FaultAction::kFail:
      return Failed();
    case FaultAction::kCrash:
      ::_exit(kCrashExitStatus);
  }
  return false;
}

bool SyncDirectoryOf(const std::string& path) {
  switch (NextOperation()) {
    case FaultAction::kGo:
      break;
    case FaultAction::kFail:
      return Failed();
    case FaultAction::kCrash:
      ::_exit(kCrashExitStatus);
  }
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  if (ok && g_operation_log) {
    Log(DiskOperation::Kind::kSyncDirectory, std::filesystem::absolute(path).string());
  }
  return ok;
}

bool CreateNewFile(const std::string& path, int* fd) {
  switch (NextOperation()) {
    case FaultAction::kGo:
      break;
    case FaultAction::kFail:
      return Failed();
    case FaultAction::kCrash:
      ::_exit(kCrashExitStatus);
  }
  int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (f < 0) return false;
  if (g_operation_log) Log(DiskOperation::Kind::kCreate, PathOfDescriptor(f));
  *fd = f;
  return true;
}

// ---- the fault switch and the log ----

void SetFaultInjection(FaultMode mode, int64_t at_operation) {
  FaultState& s = Faults();
  s.loaded = true;
  s.mode = at_operation > 0 ? mode : FaultMode::kNone;
  s.at = at_operation;
  s.count = 0;
}

int64_t DurableOperationCount() { return Faults().count; }

bool FaultInjectionBuiltIn() {
#ifdef NIMBEX_FAULT_INJECTION
  return true;
#else
  return false;
#endif
}

void RecordDiskOperations(std::vector<DiskOperation>* log) { g_operation_log = log; }

void SetBootIdForTesting(std::optional<std::string> id) { g_boot_id_for_testing = std::move(id); }

// ---- the journal ----

std::string JournalPath(const std::string& database_path) { return database_path + "-journal"; }

JournalState InspectJournal(const std::string& database_path) {
  int fd = ::open(JournalPath(database_path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? JournalState::kSettled : JournalState::kPending;
  char header[kSizeOffset];
  ssize_t got = ::pread(fd, header, sizeof header, 0);
  ::close(fd);
  // An empty journal is one whose creation was cut short before anything was written.
  if (got == 0) return JournalState::kSettled;
  if (got != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    return JournalState::kPending;
  }
  switch (Get<uint32_t>(header, kStatusOffset)) {
    case kStatusSettled:
      return JournalState::kSettled;
    case kStatusApplied: {
      uint64_t boot = CurrentBoot();
      return boot != 0 && Get<uint64_t>(header, kStatusOffset + 8) == boot ? JournalState::kApplied
                                                                           : JournalState::kPending;
    }
    default:
      return JournalState::kPending;
  }
}

CommitRecord::CommitRecord(int64_t old_length, int64_t new_length)
    : old_length_(old_length), bytes_(kHeaderSize, '\0') {
  std::memcpy(bytes_.data(), kMagic, sizeof kMagic);
  Put<int64_t>(bytes_.data(), 32, new_length);
}

char* CommitRecord::AddRun(int64_t offset, int64_t length) {
  size_t at = bytes_.size();
  runs_.push_back(at);
  bytes_.resize(at + kRunHeaderSize + static_cast<size_t>(length));
  Put<int64_t>(bytes_.data(), at, offset);
  Put<int64_t>(bytes_.data(), at + 8, length);
  return bytes_.data() + at + kRunHeaderSize;
}

bool CommitRecord::Commit(const std::string& database_path, int db_fd) {
  FileIdentity identity;
  if (!IdentityOf(db_fd, &identity)) return false;
  char* b = bytes_.data();
  Put<uint64_t>(b, kSizeOffset, bytes_.size());
  Put<uint64_t>(b, 40, identity.device);
  Put<uint64_t>(b, 48, identity.inode);
  Put<int32_t>(b, 56, static_cast<int32_t>(runs_.size()));
  Put<uint64_t>(b, kChecksumOffset, JournalChecksum(b, bytes_.size()));

  std::string path = JournalPath(database_path);
  bool created = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT || !CreateNewFile(path, &fd)) return false;
    created = true;
  }
  bool ok = WriteFully(fd, bytes_.data(), bytes_.size(), 0);
  // A journal left much longer by one large commit is cut back, in the same flush.
  struct stat st;
  if (ok && ::fstat(fd, &st) == 0 &&
      st.st_size > static_cast<off_t>(bytes_.size()) + (off_t{1} << 20)) {
    ok = TruncateFile(fd, static_cast<int64_t>(bytes_.size()));
  }
  ok = ok && SyncFile(fd);
  // A new journal's name must survive a power cut as surely as its bytes.
  ok = ok && (!created || SyncDirectoryOf(path));
  // A journal that may be whole in the page cache must not be replayed for a commit
  // reported as failed; the database was not touched, so it is settled.
  if (!ok) WriteSettledHeader(fd);
  ::close(fd);
  return ok;
}

bool CommitRecord::Apply(const std::string& database_path, int db_fd) {
  if (!WriteInto(db_fd)) return false;
  int fd = ::open(JournalPath(database_path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteStatus(fd, kStatusApplied, CurrentBoot());
  ::close(fd);
  return ok;
}

bool CommitRecord::WriteInto(int db_fd) const {
  return WriteRuns(db_fd, bytes_.data(), runs_, old_length_, Get<int64_t>(bytes_.data(), 32));
}

RecoveryResult RecoverJournal(const std::string& database_path, int db_fd) {
  std::string path = JournalPath(database_path);
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? RecoveryResult::kNone : RecoveryResult::kFailed;
  std::string bytes;
  bool read = ReadAll(fd, &bytes);
  if (!read) {
    ::close(fd);
    return RecoveryResult::kFailed;
  }
  if (bytes.size() >= kSizeOffset && std::memcmp(bytes.data(), kMagic, sizeof kMagic) == 0 &&
      Get<uint32_t>(bytes.data(), kStatusOffset) == kStatusSettled) {
    ::close(fd);
    return RecoveryResult::kNone;
  }
  ParsedJournal j = ParseJournal(bytes);
  FileIdentity identity;
  struct stat st;
  if (!IdentityOf(db_fd, &identity) || ::fstat(db_fd, &st) != 0) {
    ::close(fd);
    return RecoveryResult::kFailed;
  }
  bool ours = j.valid && j.identity.device == identity.device && j.identity.inode == identity.inode;
  RecoveryResult result = RecoveryResult::kDiscarded;
  bool ok = true;
  if (ours) {
    result = RecoveryResult::kReplayed;
    ok = WriteRuns(db_fd, bytes.data(), j.runs, st.st_size, j.new_length) && SyncFile(db_fd) &&
         WriteStatus(fd, kStatusSettled, 0);
  } else if (!bytes.empty()) {
    ok = WriteSettledHeader(fd);
  } else {
    result = RecoveryResult::kNone;
  }
  ::close(fd);
  return ok ? result : RecoveryResult::kFailed;
}

platform::OpenResult OpenDatabaseFile(const std::string& path, bool read_only, int* fd,
                                      JournalState* state) {
  using platform::OpenResult;
  // A second pending journal can appear only if another writer crashed in between; a few
  // rounds are plenty, after which the caller's retry takes over.
  for (int round = 0; round < 3; ++round) {
    int f = -1;
    OpenResult r = read_only ? platform::OpenShared(path, &f) : platform::OpenExclusive(path, &f);
    if (r != OpenResult::kOk) return r;
    JournalState found = InspectJournal(path);
    if (found != JournalState::kPending) {
      if (state != nullptr) *state = found;
      *fd = f;
      return OpenResult::kOk;
    }
    if (!read_only) {
      if (RecoverJournal(path, f) != RecoveryResult::kFailed) {
        if (state != nullptr) *state = JournalState::kSettled;
        *fd = f;
        return OpenResult::kOk;
      }
      ::close(f);
      return OpenResult::kFailed;
    }
    // A shared lock cannot recover; the exclusive one is taken afresh, never upgraded.
    ::close(f);
    r = platform::OpenExclusive(path, &f);
    if (r != OpenResult::kOk) return r;
    RecoveryResult recovered = RecoverJournal(path, f);
    ::close(f);
    if (recovered == RecoveryResult::kFailed) return OpenResult::kFailed;
  }
  return OpenResult::kSharingViolation;
}

void SetJournalEnabled(bool on) { g_journal_enabled = on; }

bool JournalEnabled() { return g_journal_enabled; }

}  // namespace nimbex
