// A pool of small memory blocks in size classes, carved from one region the pool maps itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nimbex::memory {

// The block sizes of the classes: every multiple of 8 up to 64, then about four classes for
// each doubling, so that a block wastes at most 7 bytes up to 64 and less than a fifth of
// itself above.
inline constexpr std::array<uint16_t, 23> kClassBytes = {
    8,   16,  24,  32,  40,  48,  56,  64,  80,  96,  112, 128,
    144, 160, 176, 192, 224, 256, 288, 320, 384, 448, 512};

// The class serving a request of n bytes, indexed by (n + 7) / 8.
inline constexpr auto kClassOfSize = [] {
  std::array<uint8_t, kClassBytes.back() / 8 + 1> table{};
  unsigned size_class = 0;
  for (unsigned i = 0; i < table.size(); ++i) {
    while (kClassBytes[size_class] < i * 8) ++size_class;
    table[i] = static_cast<uint8_t>(size_class);
  }
  return table;
}();

inline constexpr size_t kSlabBytes = 1024;

// The slabs a class takes at a time: the fewest of 1, 2 or 4 whose tail, too short for
// another block, wastes at most a sixteenth.
inline constexpr auto kClassSlabs = [] {
  std::array<uint8_t, kClassBytes.size()> slabs{};
  for (unsigned c = 0; c < kClassBytes.size(); ++c) {
    unsigned n = 1;
    while (n < 4 && (n * kSlabBytes) % kClassBytes[c] * 16 > n * kSlabBytes) n *= 2;
    slabs[c] = static_cast<uint8_t>(n);
  }
  return slabs;
}();

// Hands out blocks of up to kLargestBlock bytes. A block's size class is found from its
// address: the region is cut into 1 KB slabs, a class takes one, two or four slabs at a time
// (so that their tail wastes little), and a table at the start of the region names the class
// of every slab. So a block carries no header, and a freed block goes back to its class's
// free list, from which the next request of that class is served before any fresh memory is
// touched. Slabs are given to classes in address order and never returned: the pool holds
// at most the sum of each class's peak. Small slabs keep the pages touched by classes with
// few blocks to a minimum: a page can serve several classes.
//
// The region is reserved on the first request and its pages are touched only as blocks are
// carved from them. When it cannot be reserved, or is full, Allocate returns nullptr and
// the caller serves the request elsewhere; Owns tells such blocks apart.
//
// Alignment: a class of s bytes gives blocks aligned to the largest power of two dividing
// s, capped at 16 (every class below 64 bytes is a multiple of 8, every larger one of 16),
// so an object of fundamental alignment a, whose size is a multiple of a, always gets a.
//
// REQUIRES: one thread at a time (the CGI program runs one thread).
class BlockPool {
 public:
  static constexpr size_t kLargestBlock = kClassBytes.back();
  // Enough for any request of the program; beyond it requests fall back to the caller.
  static constexpr size_t kDefaultRegionBytes = size_t{256} << 20;

  // Maps nothing yet: the region is reserved by the first request, so a pool can be
  // constructed at compile time.
  explicit constexpr BlockPool(size_t region_bytes = kDefaultRegionBytes)
      : region_bytes_(region_bytes) {}
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // A block of at least `size` bytes (0 counts as 1), or nullptr when `size` exceeds
  // kLargestBlock or the region is unavailable or full.
  void* Allocate(size_t size) {
    if (size > kLargestBlock) return nullptr;
    const unsigned size_class = kClassOfSize[(size + 7) >> 3];
    FreeBlock* block = free_[size_class];
    if (block != nullptr) {
      free_[size_class] = block->next;
      return block;
    }
    const uintptr_t next = carve_next_[size_class];
    if (next + kClassBytes[size_class] <= carve_end_[size_class]) {
      carve_next_[size_class] = next + kClassBytes[size_class];
      return reinterpret_cast<void*>(next);
    }
    return CarveFromNewSlabs(size_class);
  }

  // True when `p` lies in the pool's region (nullptr does not).
  bool Owns(const void* p) const {
    return reinterpret_cast<uintptr_t>(p) - first_slab_ < slabs_bytes_;
  }

  // Returns a block to its class. REQUIRES: Owns(p), and p came from Allocate.
  void Free(void* p) {
    const size_t slab = (reinterpret_cast<uintptr_t>(p) - first_slab_) / kSlabBytes;
    const unsigned size_class = slab_class_[slab];
    FreeBlock* block = static_cast<FreeBlock*>(p);
    block->next = free_[size_class];
    free_[size_class] = block;
  }

  // The bytes a block of `p` holds. REQUIRES: Owns(p).
  size_t BlockSize(const void* p) const;

  // The block size serving a request of `size` bytes. REQUIRES: size <= kLargestBlock.
  static size_t ClassSize(size_t size) { return kClassBytes[kClassOfSize[(size + 7) >> 3]]; }

  // Slabs handed to classes so far (each touched when its first block was carved).
  size_t SlabsInUse() const { return next_slab_; }
  // Bytes of those slabs that no caller holds: the free lists and the classes' uncarved
  // tails (not the few bytes at a slab's end too short for another block). Walks the free
  // lists: for tests and diagnostics.
  size_t IdleBytes() const;

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  static constexpr unsigned kClassCount = kClassBytes.size();

  // The slow path of Allocate: the class's current slabs are used up.
  void* CarveFromNewSlabs(unsigned size_class);
  bool Reserve();

  FreeBlock* free_[kClassCount] = {};
  // The unused tail of each class's current slabs.
  uintptr_t carve_next_[kClassCount] = {};
  uintptr_t carve_end_[kClassCount] = {};
  size_t region_bytes_;
  void* region_ = nullptr;
  bool reserve_failed_ = false;
  uint8_t* slab_class_ = nullptr;  // at the start of the region, one byte per slab
  uintptr_t first_slab_ = 0;       // the first slab after the table
  size_t slabs_bytes_ = 0;         // 0 until reserved, so Owns is false for everything
  size_t slab_count_ = 0;
  size_t next_slab_ = 0;
};

}  // namespace nimbex::memory
