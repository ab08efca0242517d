// The rollback journal, the durable disk operations and the fault switch.
//
// Journal file "<database>-journal" (integers little-endian; never change):
//
//   offset 0   magic            8 bytes "NXJRNL\x00\x01"
//   offset 8   original length  int64: the database file's length before the commit
//   offset 16  device           uint64: st_dev of the database file
//   offset 24  inode            uint64: st_ino of the database file
//   offset 32  range count n    int32
//   offset 36  zero             int32
//   offset 40  checksum         uint64: FNV-1a over bytes 8..39 and everything after 48
//   offset 48  n ranges, each:  offset int64, length int64, then `length` original bytes
//
// A journal is valid only when it is complete: the magic, a matching checksum and ranges
// that lie inside the original length and fill the file exactly. It is written and flushed
// before the database is touched, so an invalid journal means its commit never began; it is
// removed without touching the database. A journal naming another file (device and inode)
// is left over from a file that was since replaced; it is removed the same way.
#include "odb/journal.h"

#include <cerrno>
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

constexpr char kMagic[8] = {'N', 'X', 'J', 'R', 'N', 'L', 0, 1};
constexpr size_t kHeaderSize = 48;
constexpr size_t kRangeHeaderSize = 16;
constexpr size_t kChecksumOffset = 40;

bool g_journal_enabled = true;

uint64_t Fnv1a(uint64_t hash, const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

uint64_t JournalChecksum(const std::string& bytes) {
  uint64_t h = Fnv1a(14695981039346656037ull, bytes.data() + 8, kChecksumOffset - 8);
  return Fnv1a(h, bytes.data() + kHeaderSize, bytes.size() - kHeaderSize);
}

template <class T>
void Put(std::string& bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

template <class T>
T Get(const std::string& bytes, size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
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

// A journal as read back: valid only when complete and consistent.
struct ParsedJournal {
  bool valid = false;
  int64_t original_length = 0;
  FileIdentity identity;
  std::vector<ByteRange> ranges;
  std::vector<size_t> data_at;  // where each range's bytes start in the journal
};

ParsedJournal ParseJournal(const std::string& bytes) {
  ParsedJournal j;
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    return j;
  }
  if (Get<uint64_t>(bytes, kChecksumOffset) != JournalChecksum(bytes)) return j;
  j.original_length = Get<int64_t>(bytes, 8);
  j.identity = {Get<uint64_t>(bytes, 16), Get<uint64_t>(bytes, 24)};
  int32_t count = Get<int32_t>(bytes, 32);
  if (j.original_length < 0 || count < 0) return j;
  size_t at = kHeaderSize;
  for (int32_t i = 0; i < count; ++i) {
    if (bytes.size() - at < kRangeHeaderSize) return j;
    ByteRange r{Get<int64_t>(bytes, at), Get<int64_t>(bytes, at + 8)};
    at += kRangeHeaderSize;
    if (r.offset < 0 || r.length < 0 || r.offset > j.original_length ||
        r.length > j.original_length - r.offset ||
        static_cast<uint64_t>(r.length) > bytes.size() - at) {
      return j;
    }
    j.ranges.push_back(r);
    j.data_at.push_back(at);
    at += static_cast<size_t>(r.length);
  }
  j.valid = at == bytes.size();
  return j;
}

}  // namespace

// ---- durable disk operations ----

bool WriteFully(int fd, const void* data, size_t n, int64_t offset) {
  const char* bytes = static_cast<const char*>(data);
  switch (NextOperation()) {
    case FaultAction::kGo:
      return PwriteAll(fd, bytes, n, offset);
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
      return ::ftruncate(fd, length) == 0;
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
      return ::fdatasync(fd) == 0;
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
      return ::unlink(path.c_str()) == 0 || errno == ENOENT;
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
  return ok;
}

// ---- the fault switch ----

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

// ---- the journal ----

std::string JournalPath(const std::string& database_path) { return database_path + "-journal"; }

bool JournalExists(const std::string& database_path) {
  struct stat st;
  return ::stat(JournalPath(database_path).c_str(), &st) == 0 || errno != ENOENT;
}

bool WriteJournal(const std::string& database_path, int db_fd, int64_t original_length,
                  const std::vector<ByteRange>& ranges) {
  FileIdentity identity;
  if (!IdentityOf(db_fd, &identity)) return false;
  size_t total = kHeaderSize;
  for (const ByteRange& r : ranges) total += kRangeHeaderSize + static_cast<size_t>(r.length);
  std::string bytes(total, '\0');
  std::memcpy(bytes.data(), kMagic, sizeof kMagic);
  Put<int64_t>(bytes, 8, original_length);
  Put<uint64_t>(bytes, 16, identity.device);
  Put<uint64_t>(bytes, 24, identity.inode);
  Put<int32_t>(bytes, 32, static_cast<int32_t>(ranges.size()));
  size_t at = kHeaderSize;
  for (const ByteRange& r : ranges) {
    Put<int64_t>(bytes, at, r.offset);
    Put<int64_t>(bytes, at + 8, r.length);
    at += kRangeHeaderSize;
    size_t n = static_cast<size_t>(r.length), done = 0;
    while (done < n) {
      ssize_t got =
          ::pread(db_fd, bytes.data() + at + done, n - done, r.offset + static_cast<int64_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    at += n;
  }
  Put<uint64_t>(bytes, kChecksumOffset, JournalChecksum(bytes));

  std::string path = JournalPath(database_path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteFully(fd, bytes.data(), bytes.size(), 0) && SyncFile(fd);
  ::close(fd);
  // The journal's name must survive a power cut as surely as its bytes.
  return ok && SyncDirectoryOf(path);
}

bool FinishJournal(const std::string& database_path) {
  std::string path = JournalPath(database_path);
  return RemoveFile(path) && SyncDirectoryOf(path);
}

RollbackResult RollBackJournal(const std::string& database_path, int db_fd) {
  std::string path = JournalPath(database_path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? RollbackResult::kNone : RollbackResult::kFailed;
  std::string bytes;
  bool read = ReadAll(fd, &bytes);
  ::close(fd);
  if (!read) return RollbackResult::kFailed;

  ParsedJournal j = ParseJournal(bytes);
  FileIdentity identity;
  if (!IdentityOf(db_fd, &identity)) return RollbackResult::kFailed;
  bool ours = j.valid && j.identity.device == identity.device && j.identity.inode == identity.inode;
  if (!ours) {
    return RemoveFile(path) && SyncDirectoryOf(path) ? RollbackResult::kDiscarded
                                                     : RollbackResult::kFailed;
  }
  for (size_t i = 0; i < j.ranges.size(); ++i) {
    const ByteRange& r = j.ranges[i];
    if (!WriteFully(db_fd, bytes.data() + j.data_at[i], static_cast<size_t>(r.length), r.offset)) {
      return RollbackResult::kFailed;
    }
  }
  // The journal goes only once the restored bytes are on disk.
  if (!TruncateFile(db_fd, j.original_length) || !SyncFile(db_fd) || !RemoveFile(path) ||
      !SyncDirectoryOf(path)) {
    return RollbackResult::kFailed;
  }
  return RollbackResult::kRolledBack;
}

platform::OpenResult OpenDatabaseFile(const std::string& path, bool read_only, int* fd) {
  using platform::OpenResult;
  // A second journal can appear only if another writer crashed in between; a few rounds
  // are plenty, after which the caller's retry takes over.
  for (int round = 0; round < 3; ++round) {
    int f = -1;
    OpenResult r = read_only ? platform::OpenShared(path, &f) : platform::OpenExclusive(path, &f);
    if (r != OpenResult::kOk) return r;
    if (!JournalExists(path)) {
      *fd = f;
      return OpenResult::kOk;
    }
    if (!read_only) {
      if (RollBackJournal(path, f) != RollbackResult::kFailed) {
        *fd = f;
        return OpenResult::kOk;
      }
      ::close(f);
      return OpenResult::kFailed;
    }
    // A shared lock cannot roll back; the exclusive one is taken afresh, never upgraded.
    ::close(f);
    r = platform::OpenExclusive(path, &f);
    if (r != OpenResult::kOk) return r;
    RollbackResult rolled = RollBackJournal(path, f);
    ::close(f);
    if (rolled == RollbackResult::kFailed) return OpenResult::kFailed;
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
