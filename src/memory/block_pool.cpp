// The block pool's slow paths: reserving the region and handing slabs to classes.
#include "memory/block_pool.h"

#include <sys/mman.h>

namespace nimbex::memory {

BlockPool::~BlockPool() {
  if (region_ != nullptr) ::munmap(region_, region_bytes_);
}

size_t BlockPool::BlockSize(const void* p) const {
  const size_t slab = (reinterpret_cast<uintptr_t>(p) - first_slab_) / kSlabBytes;
  return kClassBytes[slab_class_[slab]];
}

size_t BlockPool::IdleBytes() const {
  size_t bytes = 0;
  for (unsigned c = 0; c < kClassCount; ++c) {
    for (const FreeBlock* block = free_[c]; block != nullptr; block = block->next) {
      bytes += kClassBytes[c];
    }
    bytes += carve_end_[c] - carve_next_[c];
  }
  return bytes;
}

void* BlockPool::CarveFromNewSlabs(unsigned size_class) {
  if (slabs_bytes_ == 0 && !Reserve()) return nullptr;
  const size_t slabs = kClassSlabs[size_class];
  if (slab_count_ - next_slab_ < slabs) return nullptr;
  for (size_t i = 0; i < slabs; ++i) slab_class_[next_slab_ + i] = static_cast<uint8_t>(size_class);
  const uintptr_t block = first_slab_ + next_slab_ * kSlabBytes;
  next_slab_ += slabs;
  carve_next_[size_class] = block + kClassBytes[size_class];
  carve_end_[size_class] = block + slabs * kSlabBytes;
  return reinterpret_cast<void*>(block);
}

bool BlockPool::Reserve() {
  if (reserve_failed_) return false;
  constexpr size_t kPageBytes = 4096;
  // The table takes whole pages, so the slabs start on a page.
  const size_t table_bytes =
      (region_bytes_ / kSlabBytes + kPageBytes - 1) / kPageBytes * kPageBytes;
  if (region_bytes_ < table_bytes + kPageBytes) {
    reserve_failed_ = true;
    return false;
  }
  // Reserved, not committed: only the pages that blocks are carved from are ever touched.
  void* region = ::mmap(nullptr, region_bytes_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) {
    reserve_failed_ = true;
    return false;
  }
  region_ = region;
  slab_class_ = static_cast<uint8_t*>(region);
  first_slab_ = reinterpret_cast<uintptr_t>(region) + table_bytes;
  slab_count_ = (region_bytes_ - table_bytes) / kSlabBytes;
  slabs_bytes_ = slab_count_ * kSlabBytes;
  return true;
}

}  // namespace nimbex::memory
