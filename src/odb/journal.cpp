// The commit journal, the disk operations and the fault switch.
//
// Design. The journal "<database>-journal" holds a run of commit records, one after another.
// A commit appends a record with the new bytes of every page it changes, and the file's new
// length, and flushes the journal: that flush is the commit point. The pages are then
// written into the database without a flush, and the journal's header is marked applied.
// The database is flushed only when the run is full (a checkpoint); the next record then
// starts a new run at the front. In the steady state a commit costs one flush, a checkpoint
// one more, and nothing flushes a directory but the commit that creates the journal (see 6).
//
//   commit:  A  when the run is full: flush the database (a checkpoint), start a new run
//            B  write the record after the run's last one, and flush the journal
//                                                                     <- the commit point
//            C  write the pages into the database, growing it first; no flush
//            D  write the header: applied up to this record, in this boot; no flush
//
// Journal file (integers little-endian; never change):
//
//   header, offset 0 (one write inside the first 512-byte sector)
//     0   magic        8 bytes "NXJRNL\x00\x03"
//     8   state        uint32: 1 applied (a run is open), 2 settled (no run is open)
//     12  zero         uint32
//     16  boot         uint64: FNV-1a of the boot id the last apply finished in
//     24  run          uint64: the open run's number (settled: the last run's)
//     32  record       uint64: the last record applied, numbered from 1 in its run
//     40  end          int64: where the record after it goes
//   records, from offset 512, each at a multiple of 512 after the one before
//     0   magic        8 bytes "NXJREC\x00\x03"
//     8   size         uint64: bytes of this record from its offset
//     16  run          uint64
//     24  record       uint64: 1 for the first of its run, then one more each
//     32  new length   int64: the database file's length after the commit
//     40  device       uint64: st_dev of the database file
//     48  inode        uint64: st_ino of the database file
//     56  run count n  int32
//     60  zero         int32
//     64  checksum     uint64: FNV-1a over bytes 8..63 and 72..size
//     72  n runs, each: offset int64, length int64, then `length` new bytes
//
// A run is read from offset 512: records that are valid (magic, checksum, runs inside the
// new length, filling `size` exactly), of this database (device and inode), of the first
// record's run and numbered 1, 2, 3...; it ends at the first record that is not.
//
// Why every database is always its last acknowledged state or the one being committed:
//
// 1. A record holds every page its commit changed, whole, and the new length. Replaying a
//    run's records in order over the database as the last checkpoint left it, with any of
//    the run's page writes done, undone or torn, gives exactly the state after the last
//    record: every byte the run may have changed is rewritten, the last time by the newest
//    record that holds it.
// 2. A record is written after the last one of its run, at a multiple of 512, so a torn
//    record never touches an earlier record's sectors; it fails its checksum and ends the
//    run, and it was never acknowledged. A new run is written over the front of the old one
//    only after a checkpoint, or with no run open: its pages are then durably in the
//    database, and whatever is left of the old run (a torn first record of the new run ends
//    the run at once; an untouched old run replays over states it already holds) changes
//    nothing that is not already there.
// 3. After B the record is durable. A crash during C or D leaves the header naming an
//    earlier record, and the new record after it: an open replays the run unless the
//    header names the run's last record and the current boot. A process that dies keeps the
//    page cache, so a header another process can read means the writes before it are
//    readable too. A power cut may keep the header and lose pages, but it also changes the
//    boot id, and an open after a restart replays every open run.
// 4. Recovery (at open, under the exclusive lock) replays the run, flushes the database and
//    only then marks the journal settled, without a flush: a lost mark means one more
//    replay, which changes nothing. A crash during recovery leaves the run to replay again.
//    A journal with no valid run is marked settled without touching the database.
// 5. A record of another file (device and inode) ends the run before it: it was left by a
//    file since replaced. Creating a database removes the journal of an earlier file of the
//    name before the new file is linked into place, so a reused inode never finds one.
// 6. The journal's name: the commit that creates the journal flushes its directory before
//    any page reaches the database, and so does a commit or a recovery that finds a journal
//    without a header (its maker may have died before that flush); a header is written
//    only after it, so a journal with a header has a durable name.
// 7. Readers: a writer holds the exclusive lock from open to close, so a reader never sees
//    a commit in progress; a reader that finds an open run it cannot trust takes the
//    exclusive lock and recovers first.
#include "odb/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"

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

constexpr char kHeaderMagic[8] = {'N', 'X', 'J', 'R', 'N', 'L', 0, 3};
constexpr char kRecordMagic[8] = {'N', 'X', 'J', 'R', 'E', 'C', 0, 3};
constexpr size_t kHeaderSize = 48;
constexpr int64_t kFirstRecord = 512;
constexpr int64_t kRecordAlignment = 512;
// A run that would pass this is closed by a checkpoint first.
constexpr int64_t kRunLimit = 1 << 20;
constexpr size_t kRecordHeaderSize = 72;
constexpr size_t kChecksumOffset = 64;
constexpr size_t kRunHeaderSize = 16;

enum State : uint32_t { kStateApplied = 1, kStateSettled = 2 };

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

// The checksum of a record of `size` bytes held at `bytes`.
uint64_t RecordChecksum(const char* bytes, size_t size) {
  uint64_t h = Fnv1a(kFnvBasis, bytes + 8, kChecksumOffset - 8);
  return Fnv1a(h, bytes + kRecordHeaderSize, size - kRecordHeaderSize);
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

int64_t Aligned(int64_t n) {
  return (n + kRecordAlignment - 1) / kRecordAlignment * kRecordAlignment;
}

// This boot, as the journal records it; 0 when the system does not say, which no applied
// header is trusted with.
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

// The header as read back; `valid` only with its magic and a known state.
struct Header {
  bool valid = false;
  uint32_t state = 0;
  uint64_t boot = 0;
  uint64_t run = 0;
  uint64_t record = 0;
  int64_t end = 0;
};

Header ParseHeader(const char* bytes, size_t n) {
  Header h;
  if (n < kHeaderSize || std::memcmp(bytes, kHeaderMagic, sizeof kHeaderMagic) != 0) return h;
  h.state = Get<uint32_t>(bytes, 8);
  h.boot = Get<uint64_t>(bytes, 16);
  h.run = Get<uint64_t>(bytes, 24);
  h.record = Get<uint64_t>(bytes, 32);
  h.end = Get<int64_t>(bytes, 40);
  h.valid = (h.state == kStateApplied || h.state == kStateSettled) && h.end >= kFirstRecord;
  return h;
}

bool WriteHeader(int fd, uint32_t state, uint64_t boot, uint64_t run, uint64_t record,
                 int64_t end) {
  char header[kHeaderSize] = {};
  std::memcpy(header, kHeaderMagic, sizeof kHeaderMagic);
  Put<uint32_t>(header, 8, state);
  Put<uint64_t>(header, 16, boot);
  Put<uint64_t>(header, 24, run);
  Put<uint64_t>(header, 32, record);
  Put<int64_t>(header, 40, end);
  return WriteFully(fd, header, sizeof header, 0);
}

// The run and number a record's first bytes claim, without checking the record.
struct RecordClaim {
  bool present = false;
  uint64_t run = 0;
  uint64_t record = 0;
};

RecordClaim ClaimAt(const char* bytes, size_t n) {
  RecordClaim c;
  if (n < 32 || std::memcmp(bytes, kRecordMagic, sizeof kRecordMagic) != 0) return c;
  c.present = true;
  c.run = Get<uint64_t>(bytes, 16);
  c.record = Get<uint64_t>(bytes, 24);
  return c;
}

// A record as read back from `bytes` at `at`: valid only when complete and consistent.
struct ParsedRecord {
  bool valid = false;
  uint64_t run = 0;
  uint64_t record = 0;
  int64_t size = 0;
  int64_t new_length = 0;
  FileIdentity identity;
  std::vector<size_t> runs;  // where each run's header starts, from the start of `bytes`
};

ParsedRecord ParseRecord(const std::string& bytes, size_t at) {
  ParsedRecord r;
  if (at > bytes.size() || bytes.size() - at < kRecordHeaderSize) return r;
  const char* b = bytes.data() + at;
  if (std::memcmp(b, kRecordMagic, sizeof kRecordMagic) != 0) return r;
  uint64_t size = Get<uint64_t>(b, 8);
  if (size < kRecordHeaderSize || size > bytes.size() - at) return r;
  if (Get<uint64_t>(b, kChecksumOffset) != RecordChecksum(b, size)) return r;
  r.run = Get<uint64_t>(b, 16);
  r.record = Get<uint64_t>(b, 24);
  r.new_length = Get<int64_t>(b, 32);
  r.identity = {Get<uint64_t>(b, 40), Get<uint64_t>(b, 48)};
  int32_t count = Get<int32_t>(b, 56);
  if (r.new_length < 0 || count < 0) return r;
  size_t pos = kRecordHeaderSize;
  for (int32_t i = 0; i < count; ++i) {
    if (size - pos < kRunHeaderSize) return r;
    int64_t offset = Get<int64_t>(b, pos), length = Get<int64_t>(b, pos + 8);
    if (offset < 0 || length < 0 || offset > r.new_length || length > r.new_length - offset ||
        static_cast<uint64_t>(length) > size - pos - kRunHeaderSize) {
      return r;
    }
    r.runs.push_back(at + pos);
    pos += kRunHeaderSize + static_cast<size_t>(length);
  }
  r.size = static_cast<int64_t>(size);
  r.valid = pos == size;
  return r;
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

bool PreadAll(int fd, char* out, size_t n, int64_t offset, size_t* got) {
  *got = 0;
  while (*got < n) {
    ssize_t r = ::pread(fd, out + *got, n - *got, offset + static_cast<int64_t>(*got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    *got += static_cast<size_t>(r);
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

JournalState InspectJournal(const std::string& database_path, JournalCursor* cursor) {
  JournalCursor found;
  int fd = ::open(JournalPath(database_path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (cursor != nullptr) *cursor = found;
    return errno == ENOENT ? JournalState::kSettled : JournalState::kPending;
  }
  found.exists = true;
  // The header and the claim of the record at the front, in one read.
  char front[kFirstRecord + 32];
  size_t got = 0;
  bool read = PreadAll(fd, front, sizeof front, 0, &got);
  JournalState state = JournalState::kPending;
  if (read && got == 0) {
    state = JournalState::kSettled;  // made by a commit cut short before it wrote anything
  } else if (read) {
    Header h = ParseHeader(front, got);
    RecordClaim first = got > static_cast<size_t>(kFirstRecord)
                            ? ClaimAt(front + kFirstRecord, got - kFirstRecord)
                            : RecordClaim{};
    // A run newer than the header names began at the front and was never marked applied.
    bool newer_run = first.present && first.run > h.run;
    // A header is written only after the journal's name was made durable.
    found.named = h.valid;
    if (h.valid && !newer_run && h.state == kStateSettled) {
      state = JournalState::kSettled;
      found.run = h.run;
    } else if (h.valid && !newer_run && h.boot != 0 && h.boot == CurrentBoot()) {
      // Applied in this boot, unless a record after the last applied one was written.
      char next[32];
      size_t n = 0;
      if (PreadAll(fd, next, sizeof next, h.end, &n)) {
        RecordClaim c = ClaimAt(next, n);
        if (!(c.present && c.run == h.run && c.record == h.record + 1)) {
          state = JournalState::kApplied;
          found.open = true;
          found.run = h.run;
          found.record = h.record;
          found.end = h.end;
        }
      }
    }
  }
  ::close(fd);
  if (cursor != nullptr) *cursor = found;
  return state;
}

CommitRecord::CommitRecord(int64_t old_length, int64_t new_length)
    : old_length_(old_length), bytes_(kRecordHeaderSize, '\0') {
  std::memcpy(bytes_.data(), kRecordMagic, sizeof kRecordMagic);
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

bool CommitRecord::Commit(const std::string& database_path, int db_fd, JournalCursor* cursor) {
  FileIdentity identity;
  if (!IdentityOf(db_fd, &identity)) return false;
  const int64_t size = static_cast<int64_t>(bytes_.size());
  // Where the record goes: after the open run's last one while it has room; otherwise a new
  // run at the front, once the old run's pages are durably in the database.
  uint64_t run = cursor->run, record = cursor->record + 1;
  int64_t at = cursor->end;
  if (!cursor->open || at + Aligned(size) > kRunLimit) {
    if (cursor->open && !SyncFile(db_fd)) return false;  // the checkpoint
    run = cursor->run + 1;
    record = 1;
    at = kFirstRecord;
  }
  char* b = bytes_.data();
  Put<uint64_t>(b, 8, static_cast<uint64_t>(size));
  Put<uint64_t>(b, 16, run);
  Put<uint64_t>(b, 24, record);
  Put<uint64_t>(b, 40, identity.device);
  Put<uint64_t>(b, 48, identity.inode);
  Put<int32_t>(b, 56, static_cast<int32_t>(runs_.size()));
  Put<uint64_t>(b, kChecksumOffset, RecordChecksum(b, bytes_.size()));

  std::string path = JournalPath(database_path);
  bool created = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT || !CreateNewFile(path, &fd)) return false;
    created = true;
  }
  bool ok = WriteFully(fd, bytes_.data(), bytes_.size(), at);
  // A journal left much longer by one large commit is cut back, in the same flush.
  struct stat st;
  if (ok && ::fstat(fd, &st) == 0 && st.st_size > at + size + (int64_t{1} << 20)) {
    ok = TruncateFile(fd, at + size);
  }
  ok = ok && SyncFile(fd);
  // A new journal's name must survive a power cut as surely as its bytes (so must that of
  // one a commit made and died before naming durably: it has no header yet).
  ok = ok && (!(created || !cursor->named) || SyncDirectoryOf(path));
  if (!ok) {
    // A record that may be whole in the page cache must not be replayed for a commit
    // reported as failed; nothing before it needs its place (see the top of the file). A
    // new run was begun only with every earlier commit durably in the database, so the
    // journal is then settled, and the next commit begins a run again.
    char zeros[kRecordAlignment] = {};
    WriteFully(fd, zeros, sizeof zeros, at);
    if (at == kFirstRecord) WriteHeader(fd, kStateSettled, 0, run, 0, kFirstRecord);
  }
  ::close(fd);
  if (!ok) return false;
  *cursor = {true, true, true, run, record, at + Aligned(size)};
  return true;
}

bool CommitRecord::Apply(const std::string& database_path, int db_fd, const JournalCursor& cursor) {
  if (!WriteInto(db_fd)) return false;
  int fd = ::open(JournalPath(database_path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteHeader(fd, kStateApplied, CurrentBoot(), cursor.run, cursor.record, cursor.end);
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
  FileIdentity identity;
  struct stat st;
  if (!ReadAll(fd, &bytes) || !IdentityOf(db_fd, &identity) || ::fstat(db_fd, &st) != 0) {
    ::close(fd);
    return RecoveryResult::kFailed;
  }
  if (bytes.empty()) {
    ::close(fd);
    return RecoveryResult::kNone;
  }
  Header h = ParseHeader(bytes.data(), bytes.size());
  // A new run is numbered past every run whose records may still lie in the file.
  uint64_t last_run = h.valid ? h.run : 0;
  for (size_t at = kFirstRecord; at < bytes.size(); at += kRecordAlignment) {
    RecordClaim c = ClaimAt(bytes.data() + at, bytes.size() - at);
    if (c.present) last_run = std::max(last_run, c.run);
  }
  // The run at the front, record by record.
  std::vector<ParsedRecord> records;
  for (size_t at = kFirstRecord;;) {
    ParsedRecord r = ParseRecord(bytes, at);
    bool ours =
        r.valid && r.identity.device == identity.device && r.identity.inode == identity.inode;
    bool next = records.empty() ? r.record == 1
                                : r.run == records[0].run && r.record == records.back().record + 1;
    if (!ours || !next) break;
    records.push_back(r);
    at += static_cast<size_t>(Aligned(r.size));
  }
  // A settled journal's own run is already in the database. A newer run begun at the front
  // with no whole record (a writer killed inside its first write) is discarded below: the
  // header must then name that run, or the journal would read as pending for ever.
  bool settled = h.valid && h.state == kStateSettled;
  RecordClaim front = bytes.size() > static_cast<size_t>(kFirstRecord)
                          ? ClaimAt(bytes.data() + kFirstRecord, bytes.size() - kFirstRecord)
                          : RecordClaim{};
  bool newer_front = front.present && front.run > h.run;
  if (settled && !newer_front && (records.empty() || records[0].run <= h.run)) {
    ::close(fd);
    return RecoveryResult::kNone;
  }
  bool ok = true;
  int64_t length = st.st_size;
  for (const ParsedRecord& r : records) {
    ok = ok && WriteRuns(db_fd, bytes.data(), r.runs, length, r.new_length);
    length = std::max(length, r.new_length);
  }
  if (!records.empty()) ok = ok && SyncFile(db_fd);
  // The header says the journal's name is durable; a journal whose creation was cut short
  // may not be.
  ok = ok && SyncDirectoryOf(path) && WriteHeader(fd, kStateSettled, 0, last_run, 0, kFirstRecord);
  ::close(fd);
  if (!ok) return RecoveryResult::kFailed;
  return records.empty() ? RecoveryResult::kDiscarded : RecoveryResult::kReplayed;
}

platform::OpenResult OpenDatabaseFile(const std::string& path, bool read_only, int* fd,
                                      JournalCursor* cursor) {
  using platform::OpenResult;
  // A second open run can appear only if another writer crashed in between; a few rounds
  // are plenty, after which the caller's retry takes over.
  for (int round = 0; round < 3; ++round) {
    int f = -1;
    OpenResult r = read_only ? platform::OpenShared(path, &f) : platform::OpenExclusive(path, &f);
    if (r != OpenResult::kOk) return r;
    if (InspectJournal(path, cursor) != JournalState::kPending) {
      *fd = f;
      return OpenResult::kOk;
    }
    if (!read_only) {
      if (RecoverJournal(path, f) != RecoveryResult::kFailed &&
          InspectJournal(path, cursor) != JournalState::kPending) {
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

// The platform's whole-file writes (atomic replacement, creation by link, durable removal)
// count on the same fault switch as the commits, so the crash tests reach them too.
namespace {

bool PassFaultSwitch() {
  switch (NextOperation()) {
    case FaultAction::kGo:
      return true;
    case FaultAction::kFail:
      return Failed();
    case FaultAction::kCrash:
      ::_exit(kCrashExitStatus);
  }
  return false;
}

[[maybe_unused]] const bool kGateInstalled =
    (platform::SetDiskOperationGate(&PassFaultSwitch), true);

}  // namespace

}  // namespace nimbex
