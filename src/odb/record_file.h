// The record file: a database file's header and its heap of boundary-tagged blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "odb/journal.h"
#include "platform/platform.h"

namespace nimbex {

// Layout constants of the file format; never change them.
inline constexpr int32_t kFileHeaderSize = 16;
inline constexpr int32_t kBlockOverhead = 16;    // size, previous, next, trailer
inline constexpr int32_t kBlockHeaderSize = 12;  // a record address is block + 12
inline constexpr int32_t kGrowthStep = 1 << 20;  // files grow in steps of 1 MiB
inline constexpr int32_t kMinSplitRemainder = 32;
inline constexpr int32_t kMaxAllocation = 2147483631;
inline constexpr int32_t kNoBlock = -1;

// A block header as found at a block offset.
struct BlockHeader {
  int32_t size = 0;
  int32_t previous = 0;
  int32_t next = 0;
  bool IsFree() const { return previous != 0 && next != 0; }
  bool IsAllocated() const { return previous == 0 && next == 0; }
};

// The one class through which every byte of a database file is read and written.
//
// Writes are collected in memory, page by page, and reach the file only in Flush(), which
// is atomic and durable: the new bytes of every page it changes go to the journal first
// (see odb/journal.h), so a crash at any moment leaves the file as the last Flush() left it
// or as this one leaves it. A database that fails half-way through a commit calls Abandon()
// instead. Opening recovers a journal whose commit may not be wholly in the file. Reads see
// the collected writes.
//
// An opened file is also mapped read-only, as long as it was at the open, and reads of
// pages with no collected writes are served from the mapping: no read call, and no heap
// copy of each page. The mapping is sound because a database file never gets shorter (a
// commit only grows it) and, while it is open here, no other process writes it: readers
// share the file and a writer holds it alone (the open's lock). Where no mapping could be
// made, small reads keep their pages (clean) so that the header, index nodes and free-list
// blocks a commit touches are read from disk once; clean pages are dropped at Flush() once
// there are more than kMaxCleanPages.
//
// Read and Write throw ErrorKey("ErrorFileSeek") for a position outside the file and
// ErrorKey("ErrorFile") for a failed or short transfer. Allocate and Free validate every
// offset and link they read, so a damaged file never makes them touch memory they do not
// own; Allocate throws ErrorKey("ErrorFile") when the free list is damaged.
// A read-only mapping of a closed file, unmapped when it goes: items of the file's last
// session may still read their records in place (see Database::Retire).
class RetiredMapping {
 public:
  RetiredMapping(const char* at, int64_t length) : at_(at), length_(length) {}
  RetiredMapping(RetiredMapping&& other) noexcept
      : at_(std::exchange(other.at_, nullptr)), length_(other.length_) {}
  RetiredMapping& operator=(RetiredMapping&&) = delete;
  ~RetiredMapping();

 private:
  const char* at_;
  int64_t length_;
};

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();  // abandons: nothing unflushed is written
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  platform::OpenResult Open(const std::string& path, bool read_only);
  platform::OpenResult Create(const std::string& path);
  // Reads and checks the header. A zero-length file keeps first record and free head -1.
  bool ReadHeader();

  bool is_open() const { return fd_ >= 0; }
  bool read_only() const { return read_only_; }
  int64_t length() const { return length_; }
  int32_t first_record() const { return first_record_; }
  int32_t free_head() const { return free_head_; }

  // First fit with the split rule; grows the file in 1 MiB steps when nothing fits. The
  // record address (block + 12), or -1 (read-only, a size out of range, no room).
  int32_t Allocate(int32_t size);
  // Frees the record at `address`, merging with free neighbours. Ignores addresses that do
  // not name an allocated block with a matching trailer.
  void Free(int32_t address);

  // The payload size of the allocated block holding the record at `address`, or nullopt
  // when `address` does not name one inside the file.
  std::optional<int32_t> AllocatedPayload(int32_t address);

  // The payload of the allocated block holding the record at `address` in place, its size
  // in *payload, when the mapping holds the whole block and no collected write touches it;
  // nullptr otherwise (then use AllocatedPayload and Read). Valid as View is.
  const char* ViewAllocated(int32_t address, int32_t* payload) const;

  void Read(int64_t offset, void* out, size_t n);
  // The `n` bytes at `offset` in place when the mapping holds them and no collected write
  // touches them; nullptr otherwise (then Read them). Valid until the next Write, Flush,
  // Close or Abandon.
  const char* View(int64_t offset, size_t n) const;
  // True when the `n` bytes at `p` lie in the mapping: they stay readable until Close or
  // Abandon, and hold what the file does until the record holding them is rewritten.
  // The mapping, handed over: reads are then served by the file. A mapping keeps the open
  // file, and so its lock, alive: the lock is then let go explicitly at the close.
  RetiredMapping TakeMapping() {
    unlock_at_close_ = unlock_at_close_ || map_ != nullptr;
    return RetiredMapping(std::exchange(map_, nullptr), std::exchange(map_length_, 0));
  }
  bool InMapping(const char* p, size_t n) const {
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto base = reinterpret_cast<uintptr_t>(map_);
    return map_ != nullptr && at >= base && n <= static_cast<uint64_t>(map_length_) &&
           at - base <= static_cast<uint64_t>(map_length_) - n;
  }
  void Write(int64_t offset, const void* data, size_t n);
  int32_t ReadI32(int64_t offset);
  void WriteI32(int64_t offset, int32_t value);

  // Writes the collected pages and, when it changed, the header, and sets the length, as one
  // atomic step. Throws ErrorKey("ErrorFile") after rolling back when writing fails.
  void Flush();
  // Flushes and closes.
  void Close();
  // Drops everything not yet flushed and closes.
  void Abandon();

 private:
  static constexpr int64_t kPageSize = 4096;
  static constexpr size_t kMaxCleanPages = 2048;      // 8 MiB
  static constexpr size_t kMaxCachedRead = 4 * 4096;  // larger reads bypass the cache
  struct Page {
    char bytes[kPageSize];
    bool dirty = false;
  };

  // A header read at `block` that lies wholly inside the file, or nullopt.
  std::optional<BlockHeader> ReadBlock(int64_t block);
  // A free block whose trailer matches, or nullopt.
  std::optional<BlockHeader> ReadFreeBlock(int64_t block);
  bool IsLinkTarget(int32_t link);
  void WriteBlock(int64_t block, int32_t size, int32_t previous, int32_t next);
  void SetNextOf(int32_t block, int32_t next);          // block -1: the free head
  void SetPreviousOf(int32_t block, int32_t previous);  // block -1: nothing
  void SetFreeHead(int32_t block);
  // The cached page, read from disk first unless `whole` (about to be overwritten).
  Page& PageFor(int64_t index, bool whole);
  void DropCleanPages();
  // Copies the dirty pages of `runs` into the commit's record.
  void FillRecord(const std::vector<ByteRange>& runs, CommitRecord* record);
  void ReadFromDisk(int64_t offset, char* out, size_t n);
  // Maps the first `length` bytes of the open file, or leaves it unmapped.
  void Map(int64_t length);
  bool Mapped(int64_t offset, size_t n) const {
    return offset >= 0 && static_cast<int64_t>(n) <= map_length_ - offset;
  }
  void CloseFd();

  int fd_ = -1;
  std::string path_;
  bool read_only_ = true;
  int64_t length_ = 0;       // as the collected writes leave it
  int64_t disk_length_ = 0;  // as the file is on disk
  int32_t reserved_ = 0;
  int32_t first_record_ = kNoBlock;
  int32_t free_head_ = kNoBlock;
  bool header_changed_ = false;
  bool fresh_ = false;     // made by Create: not in place yet, so no journal
  JournalCursor journal_;  // where the next commit's record goes
  std::unordered_map<int64_t, std::unique_ptr<Page>> pages_;
  const char* map_ = nullptr;  // the file's first map_length_ bytes, read-only
  int64_t map_length_ = 0;
  bool unlock_at_close_ = false;  // a mapping of this open file outlives it
};

}  // namespace nimbex
