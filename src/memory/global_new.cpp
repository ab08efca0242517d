// The program's operator new and delete, every form: small blocks come from the program's
// block pool, larger or over-aligned ones from malloc. Linked only into programs that
// choose it (the build's NIMBEX_BLOCK_POOL), never into a sanitizer build, whose own
// allocator must see every block.
#include <cstdlib>
#include <new>

#include "memory/program_pool.h"

namespace nimbex::memory {
namespace {

// Constructed at compile time (before any static initialiser allocates) and never
// destroyed: a union does not destroy its member.
union PoolHolder {
  constexpr PoolHolder() : pool() {}
  ~PoolHolder() {}
  BlockPool pool;
};
constinit PoolHolder holder;

// What the pool declines: large blocks, or every block once the pool's region is full or
// could not be reserved. Calls the new-handler until malloc succeeds, as operator new must.
[[gnu::noinline]] void* AllocateFromMalloc(size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = std::malloc(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

inline void* AllocateOrThrow(size_t size) {
  if (void* p = holder.pool.Allocate(size)) return p;
  return AllocateFromMalloc(size);
}

void* AllocateAlignedOrThrow(size_t size, std::align_val_t alignment) {
  const size_t align = static_cast<size_t>(alignment);
  // A pool class whose size is a multiple of 16 gives 16-aligned blocks (see block_pool.h).
  if (align <= 16) {
    if (size <= BlockPool::kLargestBlock) size = (size + align - 1) & ~(align - 1);
    return AllocateOrThrow(size);  // malloc aligns to 16
  }
  if (size == 0) size = 1;
  for (;;) {
    void* p = nullptr;
    if (::posix_memalign(&p, align, size) == 0) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

inline void Release(void* p) {
  if (holder.pool.Owns(p)) {
    holder.pool.Free(p);
  } else {
    std::free(p);
  }
}

}  // namespace

BlockPool& ProgramPool() { return holder.pool; }

}  // namespace nimbex::memory

using nimbex::memory::AllocateAlignedOrThrow;
using nimbex::memory::AllocateOrThrow;
using nimbex::memory::Release;

void* operator new(size_t size) { return AllocateOrThrow(size); }
void* operator new[](size_t size) { return AllocateOrThrow(size); }
void* operator new(size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return AllocateOrThrow(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return AllocateOrThrow(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return AllocateAlignedOrThrow(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return AllocateAlignedOrThrow(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Every delete finds the block's owner from its address; the size and alignment a caller
// passes are not needed for that.
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
