// The record file: header, boundary-tagged blocks, the free list and the write cache.
//
// File layout (all integers 32-bit signed little-endian; never change):
//
//   offset 0   reserved     0 in a new file; kept as read
//   offset 4   first record payload offset of the first record ever allocated (the
//                           index header), -1 while none
//   offset 8   free head    block offset of the first free block, -1 when none
//   offset 12  zero         always 0; doubles as the trailer "before" the first block
//
// From offset 16 the file is a gapless sequence of blocks. A block at B with payload S:
//
//   B        size S
//   B + 4    previous       0 when allocated; free: previous free block or -1
//   B + 8    next           0 when allocated; free: next free block or -1
//   B + 12   payload        S bytes; the record address is B + 12
//   B+12+S   trailer        B
//
// A block with exactly one zero link is damaged and left alone.
#include "odb/record_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/error_key.h"
#include "odb/journal.h"

namespace nimbex {

RetiredMapping::~RetiredMapping() {
  if (at_ != nullptr) ::munmap(const_cast<char*>(at_), static_cast<size_t>(length_));
}

RecordFile::~RecordFile() { Abandon(); }

RecordFile::RecordFile(RecordFile&& other) noexcept { *this = std::move(other); }

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    Abandon();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    read_only_ = other.read_only_;
    length_ = other.length_;
    disk_length_ = other.disk_length_;
    reserved_ = other.reserved_;
    first_record_ = other.first_record_;
    free_head_ = other.free_head_;
    header_changed_ = other.header_changed_;
    fresh_ = other.fresh_;
    journal_ = other.journal_;
    pages_ = std::move(other.pages_);
    other.pages_.clear();
    map_ = std::exchange(other.map_, nullptr);
    map_length_ = std::exchange(other.map_length_, 0);
    unlock_at_close_ = std::exchange(other.unlock_at_close_, false);
  }
  return *this;
}

platform::OpenResult RecordFile::Open(const std::string& path, bool read_only) {
  Abandon();
  int fd = -1;
  JournalCursor journal;
  platform::OpenResult r = OpenDatabaseFile(path, read_only, &fd, &journal);
  if (r != platform::OpenResult::kOk) return r;
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    ::close(fd);
    return platform::OpenResult::kFailed;
  }
  fd_ = fd;
  path_ = path;
  read_only_ = read_only;
  fresh_ = false;
  journal_ = journal;
  length_ = disk_length_ = end;
  Map(end);
  return r;
}

void RecordFile::Map(int64_t length) {
  if (length <= 0 || static_cast<uint64_t>(length) > SIZE_MAX) return;
  void* at = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd_, 0);
  if (at == MAP_FAILED) return;  // reads then go to the file
  map_ = static_cast<const char*>(at);
  map_length_ = length;
}

platform::OpenResult RecordFile::Create(const std::string& path) {
  Abandon();
  int fd = -1;
  platform::OpenResult r = platform::CreateExclusive(path, &fd);
  if (r != platform::OpenResult::kOk) return r;
  // A journal beside a file that did not exist belonged to an earlier file of that name.
  if (::access(JournalPath(path).c_str(), F_OK) == 0 &&
      !(RemoveFile(JournalPath(path)) && SyncDirectoryOf(path))) {
    ::close(fd);
    ::unlink(path.c_str());
    return platform::OpenResult::kFailed;
  }
  fd_ = fd;
  path_ = path;
  read_only_ = false;
  fresh_ = true;
  journal_ = JournalCursor();
  length_ = disk_length_ = 0;
  return r;
}

bool RecordFile::ReadHeader() {
  reserved_ = 0;
  first_record_ = free_head_ = kNoBlock;
  header_changed_ = false;
  if (length_ == 0) return true;
  // A file longer than the format can address is not one of ours.
  if (length_ < kFileHeaderSize || length_ > INT32_MAX) return false;
  int32_t h[4];
  Read(0, h, sizeof h);
  int32_t first = h[1], head = h[2];
  if (first != kNoBlock &&
      (first < kFileHeaderSize + kBlockHeaderSize || first + int64_t{4} > length_)) {
    return false;
  }
  if (head != kNoBlock && (head < kFileHeaderSize || head + int64_t{kBlockOverhead} > length_)) {
    return false;
  }
  reserved_ = h[0];
  first_record_ = first;
  free_head_ = head;
  return true;
}

// ---- byte access through the write cache ----

void RecordFile::ReadFromDisk(int64_t offset, char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, out + done, n - done, offset + static_cast<int64_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowError("ErrorFile");
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  if (done < n) {
    // Space the file has grown into but that is not on disk yet reads as zeros.
    if (offset + static_cast<int64_t>(done) < disk_length_) ThrowError("ErrorFile");
    std::memset(out + done, 0, n - done);
  }
}

RecordFile::Page& RecordFile::PageFor(int64_t index, bool whole) {
  auto it = pages_.find(index);
  if (it != pages_.end()) return *it->second;
  auto page = std::make_unique<Page>();
  if (!whole && Mapped(index * kPageSize, kPageSize)) {
    std::memcpy(page->bytes, map_ + index * kPageSize, kPageSize);
  } else if (!whole) {
    ReadFromDisk(index * kPageSize, page->bytes, kPageSize);
  }
  return *pages_.emplace(index, std::move(page)).first->second;
}

const char* RecordFile::View(int64_t offset, size_t n) const {
  if (!Mapped(offset, n)) return nullptr;
  // Only collected writes differ from the file; a clean page holds what the mapping does.
  if (!pages_.empty() && n > 0) {
    for (int64_t index = offset / kPageSize; index <= (offset + static_cast<int64_t>(n) - 1) / kPageSize;
         ++index) {
      auto it = pages_.find(index);
      if (it != pages_.end() && it->second->dirty) return nullptr;
    }
  }
  return map_ + offset;
}

const char* RecordFile::ViewAllocated(int32_t address, int32_t* payload) const {
  // The checks of AllocatedPayload, made on the mapped header; the mapping lies within the
  // file, so a block it holds whole lies within the file too.
  const int64_t block = int64_t{address} - kBlockHeaderSize;
  if (block < kFileHeaderSize || !Mapped(block, kBlockHeaderSize)) return nullptr;
  int32_t h[3];
  std::memcpy(h, map_ + block, sizeof h);
  if (h[0] < 0 || h[1] != 0 || h[2] != 0) return nullptr;
  const char* in_place = View(block, static_cast<size_t>(kBlockOverhead) + static_cast<size_t>(h[0]));
  if (in_place == nullptr) return nullptr;
  *payload = h[0];
  return in_place + kBlockHeaderSize;
}

void RecordFile::Read(int64_t offset, void* out, size_t n) {
  if (fd_ < 0 || offset < 0 || offset > length_) ThrowError("ErrorFileSeek");
  if (static_cast<int64_t>(n) > length_ - offset) ThrowError("ErrorFile");
  char* dst = static_cast<char*>(out);
  if (pages_.empty() && Mapped(offset, n)) {
    std::memcpy(dst, map_ + offset, n);
    return;
  }
  bool cache = n <= kMaxCachedRead;
  while (n > 0) {
    int64_t index = offset / kPageSize;
    size_t in_page = static_cast<size_t>(offset - index * kPageSize);
    size_t chunk = std::min(n, static_cast<size_t>(kPageSize) - in_page);
    auto it = pages_.find(index);
    if (it != pages_.end()) {
      std::memcpy(dst, it->second->bytes + in_page, chunk);
    } else if (Mapped(offset, chunk)) {
      std::memcpy(dst, map_ + offset, chunk);
    } else if (cache) {
      if (pages_.size() >= kMaxCleanPages) DropCleanPages();
      std::memcpy(dst, PageFor(index, false).bytes + in_page, chunk);
    } else {
      ReadFromDisk(offset, dst, chunk);
    }
    dst += chunk;
    offset += static_cast<int64_t>(chunk);
    n -= chunk;
  }
}

void RecordFile::Write(int64_t offset, const void* data, size_t n) {
  if (fd_ < 0 || read_only_) ThrowError("ErrorFile");
  if (offset < 0 || offset > length_) ThrowError("ErrorFileSeek");
  if (static_cast<int64_t>(n) > length_ - offset) ThrowError("ErrorFile");
  const char* src = static_cast<const char*>(data);
  while (n > 0) {
    int64_t index = offset / kPageSize;
    size_t in_page = static_cast<size_t>(offset - index * kPageSize);
    size_t chunk = std::min(n, static_cast<size_t>(kPageSize) - in_page);
    Page& page = PageFor(index, chunk == kPageSize);
    std::memcpy(page.bytes + in_page, src, chunk);
    page.dirty = true;
    src += chunk;
    offset += static_cast<int64_t>(chunk);
    n -= chunk;
  }
}

int32_t RecordFile::ReadI32(int64_t offset) {
  int32_t v;
  Read(offset, &v, 4);
  return v;
}

void RecordFile::WriteI32(int64_t offset, int32_t value) { Write(offset, &value, 4); }

void RecordFile::Flush() {
  if (fd_ < 0 || read_only_) return;
  if (header_changed_) {
    int32_t h[4] = {reserved_, first_record_, free_head_, 0};
    Write(0, h, sizeof h);
  }
  std::vector<int64_t> indexes;
  for (const auto& [index, page] : pages_) {
    if (page->dirty) indexes.push_back(index);
  }
  if (indexes.empty() && length_ == disk_length_) return;
  std::sort(indexes.begin(), indexes.end());
  // Runs of consecutive dirty pages, cut at the file's end.
  std::vector<ByteRange> runs;
  for (size_t i = 0; i < indexes.size();) {
    size_t j = i + 1;
    while (j < indexes.size() && indexes[j] == indexes[j - 1] + 1) ++j;
    int64_t start = indexes[i] * kPageSize;
    int64_t end = std::min<int64_t>((indexes[j - 1] + 1) * kPageSize, length_);
    runs.push_back({start, end - start});
    i = j;
  }
  if (!JournalEnabled() || fresh_) {
    // Without a journal the pages go straight into the file; a file still being built
    // under its temporary name is flushed whole before it is linked into place.
    CommitRecord record(disk_length_, length_);
    FillRecord(runs, &record);
    if (!record.WriteInto(fd_) || (fresh_ && !SyncFile(fd_))) ThrowError("ErrorFile");
  } else {
    CommitRecord record(disk_length_, length_);
    FillRecord(runs, &record);
    if (!record.Commit(path_, fd_, &journal_)) ThrowError("ErrorFile");
    // The commit holds from here on. Writing it into the file is tried twice; when both
    // fail the record stays to be replayed, and the next open writes it.
    if (!record.Apply(path_, fd_, journal_) && !record.Apply(path_, fd_, journal_)) {
      ThrowError("ErrorFile");
    }
  }
  disk_length_ = length_;
  for (int64_t index : indexes) pages_[index]->dirty = false;
  if (pages_.size() > kMaxCleanPages) pages_.clear();
  header_changed_ = false;
}

void RecordFile::FillRecord(const std::vector<ByteRange>& runs, CommitRecord* record) {
  for (const ByteRange& run : runs) {
    char* bytes = record->AddRun(run.offset, run.length);
    for (int64_t at = 0; at < run.length; at += kPageSize) {
      const Page& page = *pages_[(run.offset + at) / kPageSize];
      std::memcpy(bytes + at, page.bytes,
                  static_cast<size_t>(std::min(kPageSize, run.length - at)));
    }
  }
}

void RecordFile::DropCleanPages() {
  std::erase_if(pages_, [](const auto& entry) { return !entry.second->dirty; });
}

void RecordFile::CloseFd() {
  if (map_ != nullptr) ::munmap(const_cast<char*>(map_), static_cast<size_t>(map_length_));
  map_ = nullptr;
  map_length_ = 0;
  if (fd_ >= 0 && unlock_at_close_) ::flock(fd_, LOCK_UN);
  unlock_at_close_ = false;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pages_.clear();
  header_changed_ = false;
  length_ = disk_length_ = 0;
  first_record_ = free_head_ = kNoBlock;
}

void RecordFile::Close() {
  if (fd_ < 0) return;
  try {
    Flush();
  } catch (const ErrorKey&) {
    CloseFd();
    throw;
  }
  CloseFd();
}

void RecordFile::Abandon() { CloseFd(); }

// ---- blocks ----

std::optional<BlockHeader> RecordFile::ReadBlock(int64_t block) {
  if (block < kFileHeaderSize || block + kBlockOverhead > length_) return std::nullopt;
  int32_t h[3];
  Read(block, h, sizeof h);
  if (h[0] < 0 || block + kBlockOverhead + h[0] > length_) return std::nullopt;
  return BlockHeader{h[0], h[1], h[2]};
}

std::optional<BlockHeader> RecordFile::ReadFreeBlock(int64_t block) {
  std::optional<BlockHeader> b = ReadBlock(block);
  if (!b || !b->IsFree()) return std::nullopt;
  if (ReadI32(block + kBlockHeaderSize + b->size) != block) return std::nullopt;
  return b;
}

std::optional<int32_t> RecordFile::AllocatedPayload(int32_t address) {
  std::optional<BlockHeader> b = ReadBlock(int64_t{address} - kBlockHeaderSize);
  if (!b || !b->IsAllocated()) return std::nullopt;
  return b->size;
}

// A link that names a free block (or -1, the end of the list).
bool RecordFile::IsLinkTarget(int32_t link) {
  return link == kNoBlock || ReadFreeBlock(link).has_value();
}

void RecordFile::WriteBlock(int64_t block, int32_t size, int32_t previous, int32_t next) {
  int32_t h[3] = {size, previous, next};
  Write(block, h, sizeof h);
  WriteI32(block + kBlockHeaderSize + size, static_cast<int32_t>(block));
}

void RecordFile::SetFreeHead(int32_t block) {
  if (free_head_ != block) header_changed_ = true;
  free_head_ = block;
}

void RecordFile::SetNextOf(int32_t block, int32_t next) {
  if (block == kNoBlock) {
    SetFreeHead(next);
  } else {
    WriteI32(int64_t{block} + 8, next);
  }
}

void RecordFile::SetPreviousOf(int32_t block, int32_t previous) {
  if (block != kNoBlock) WriteI32(int64_t{block} + 4, previous);
}

int32_t RecordFile::Allocate(int32_t size) {
  if (fd_ < 0 || read_only_ || size <= 0 || size > kMaxAllocation) return -1;
  int64_t found = -1;
  BlockHeader fb;
  // First fit. The walk is bounded by the number of blocks the file could hold, so a
  // cycle in a damaged list ends it.
  int64_t steps = length_ / kBlockOverhead + 1;
  for (int32_t at = free_head_; at != kNoBlock; at = fb.next) {
    std::optional<BlockHeader> b = ReadFreeBlock(at);
    if (!b || --steps < 0) ThrowError("ErrorFile");
    fb = *b;
    if (fb.size >= size) {
      found = at;
      break;
    }
  }
  int64_t block;
  if (found >= 0) {
    block = found;
    if (!IsLinkTarget(fb.previous) || !IsLinkTarget(fb.next)) ThrowError("ErrorFile");
    if (fb.size - size < kMinSplitRemainder) {
      WriteBlock(block, fb.size, 0, 0);
      SetNextOf(fb.previous, fb.next);
      SetPreviousOf(fb.next, fb.previous);
    } else {
      int64_t rest = block + size + kBlockOverhead;
      int32_t rest_size = fb.size - size - kBlockOverhead;
      WriteBlock(block, size, 0, 0);
      WriteBlock(rest, rest_size, fb.previous, fb.next);
      SetNextOf(fb.previous, static_cast<int32_t>(rest));
      SetPreviousOf(fb.next, static_cast<int32_t>(rest));
    }
  } else {
    block = std::max<int64_t>(length_, kFileHeaderSize);
    int64_t new_length = int64_t{kGrowthStep} * ((block + size + 15) / kGrowthStep + 1);
    if (new_length > INT32_MAX) return -1;
    if (!IsLinkTarget(free_head_)) ThrowError("ErrorFile");
    length_ = new_length;
    int32_t whole = static_cast<int32_t>(new_length - block - kBlockOverhead);
    if (whole - size < kMinSplitRemainder) {
      WriteBlock(block, whole, 0, 0);
    } else {
      int64_t rest = block + size + kBlockOverhead;
      WriteBlock(block, size, 0, 0);
      WriteBlock(rest, whole - size - kBlockOverhead, kNoBlock, free_head_);
      SetPreviousOf(free_head_, static_cast<int32_t>(rest));
      SetFreeHead(static_cast<int32_t>(rest));
    }
  }
  int32_t address = static_cast<int32_t>(block + kBlockHeaderSize);
  if (first_record_ == kNoBlock) {
    first_record_ = address;
    header_changed_ = true;
  }
  return address;
}

void RecordFile::Free(int32_t address) {
  if (fd_ < 0 || read_only_ || address == kBlockHeaderSize) return;
  int64_t block = int64_t{address} - kBlockHeaderSize;
  std::optional<BlockHeader> b = ReadBlock(block);
  if (!b || !b->IsAllocated()) return;
  int32_t size = b->size;
  if (ReadI32(block + kBlockHeaderSize + size) != block) return;

  // The neighbour after: free, allocated, or damaged (exactly one zero link).
  int64_t next_block = block + size + kBlockOverhead;
  std::optional<BlockHeader> next;
  if (next_block + kBlockOverhead <= length_) {
    std::optional<BlockHeader> n = ReadBlock(next_block);
    if (n && (n->previous == 0) != (n->next == 0)) return;
    next = ReadFreeBlock(next_block);
  }
  // The neighbour before, named by the trailer in front of this block.
  int32_t p = ReadI32(block - 4);
  std::optional<BlockHeader> prev;
  if (p >= kFileHeaderSize && p + int64_t{kBlockOverhead} <= block) {
    std::optional<BlockHeader> c = ReadFreeBlock(p);
    if (c && p + int64_t{kBlockOverhead} + c->size == block) prev = c;
  }
  // Every link about to be rewritten must name a free block; otherwise leave the space
  // lost rather than write through a damaged list.
  if (next && (!IsLinkTarget(next->previous) || !IsLinkTarget(next->next))) return;
  if (!prev && !next && !IsLinkTarget(free_head_)) return;

  if (prev && next) {
    SetNextOf(next->previous, next->next);
    SetPreviousOf(next->next, next->previous);
    int32_t merged = prev->size + size + next->size + 2 * kBlockOverhead;
    // Re-read prev's links: unlinking `next` may have just rewritten them.
    std::optional<BlockHeader> fresh = ReadBlock(p);
    WriteBlock(p, merged, fresh->previous, fresh->next);
  } else if (next) {
    int32_t merged = size + kBlockOverhead + next->size;
    WriteBlock(block, merged, next->previous, next->next);
    SetNextOf(next->previous, static_cast<int32_t>(block));
    SetPreviousOf(next->next, static_cast<int32_t>(block));
  } else if (prev) {
    WriteBlock(p, prev->size + size + kBlockOverhead, prev->previous, prev->next);
  } else {
    WriteBlock(block, size, kNoBlock, free_head_);
    SetPreviousOf(free_head_, static_cast<int32_t>(block));
    SetFreeHead(static_cast<int32_t>(block));
  }
}

}  // namespace nimbex
