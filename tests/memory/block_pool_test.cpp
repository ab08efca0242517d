// Tests for the block pool: class edges, alignment, reuse after free, large blocks, a full
// region, many blocks at once.
#include "memory/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace nimbex::memory {
namespace {

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(BlockPoolTest, EachSizeGetsTheSmallestClassThatHoldsIt) {
  BlockPool pool;
  // The edges around a few classes, the smallest request and the largest the pool serves.
  struct Case {
    size_t size;
    size_t block;
  } cases[] = {{0, 8},     {1, 8},     {8, 8},     {9, 16},    {63, 64},   {64, 64},
               {65, 80},   {128, 128}, {129, 144}, {193, 224}, {257, 288}, {321, 384},
               {449, 512}, {512, 512}};
  for (const Case& c : cases) {
    void* p = pool.Allocate(c.size);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_TRUE(pool.Owns(p));
    EXPECT_EQ(pool.BlockSize(p), c.block) << c.size;
    EXPECT_EQ(BlockPool::ClassSize(c.size), c.block) << c.size;
  }
  // Every size in between: the block holds it and no smaller class would.
  for (size_t size = 1; size <= BlockPool::kLargestBlock; ++size) {
    const size_t block = BlockPool::ClassSize(size);
    EXPECT_GE(block, size);
    if (size <= 64) {
      EXPECT_LE(block, size + 7) << size;
    } else {
      EXPECT_LT((block - size) * 5, block) << size;
    }
  }
}

TEST(BlockPoolTest, SlabsOfAClassWasteLittle) {
  for (unsigned c = 0; c < kClassBytes.size(); ++c) {
    const size_t run = kClassSlabs[c] * kSlabBytes;
    EXPECT_GE(run, kClassBytes[c]);
    EXPECT_LE(run % kClassBytes[c] * 16, run) << kClassBytes[c];
  }
}

TEST(BlockPoolTest, BlocksAreAlignedForWhatFitsInThem) {
  BlockPool pool;
  for (size_t size = 1; size <= BlockPool::kLargestBlock; ++size) {
    // An object's size is a multiple of its alignment, so a 48-byte object may need 16.
    const size_t needed = std::min<size_t>(16, size & -size);
    for (int i = 0; i < 3; ++i) {
      void* p = pool.Allocate(size);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(Address(p) % 8, 0u) << size;
      EXPECT_EQ(Address(p) % needed, 0u) << size;
    }
  }
}

TEST(BlockPoolTest, AFreedBlockIsServedAgainBeforeFreshMemory) {
  BlockPool pool;
  void* a = pool.Allocate(40);
  void* b = pool.Allocate(40);
  ASSERT_NE(a, b);
  pool.Free(a);
  // Another class does not take it.
  void* other = pool.Allocate(24);
  EXPECT_NE(other, a);
  EXPECT_EQ(pool.Allocate(33), a);  // same class as 40
  pool.Free(b);
  pool.Free(other);
  EXPECT_EQ(pool.Allocate(40), b);
  EXPECT_EQ(pool.Allocate(17), other);
}

TEST(BlockPoolTest, IdleBytesAreTheFreedBlocksAndTheUncarvedTail) {
  BlockPool pool;
  std::vector<void*> blocks;
  for (int i = 0; i < 100; ++i) blocks.push_back(pool.Allocate(64));  // 16 to a slab
  EXPECT_EQ(pool.SlabsInUse(), 7u);
  EXPECT_EQ(pool.IdleBytes(), 7 * kSlabBytes - 100 * 64);
  for (int i = 0; i < 10; ++i) pool.Free(blocks[i]);
  EXPECT_EQ(pool.IdleBytes(), 7 * kSlabBytes - 90 * 64);
  pool.Allocate(60);
  EXPECT_EQ(pool.IdleBytes(), 7 * kSlabBytes - 91 * 64);
}

TEST(BlockPoolTest, ChurnWithABoundedLiveSetDoesNotGrow) {
  BlockPool pool;
  std::mt19937 random(7);
  std::vector<void*> live(2000, nullptr);
  auto churn = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      void*& slot = live[random() % live.size()];
      if (slot != nullptr) pool.Free(slot);
      slot = pool.Allocate(random() % (BlockPool::kLargestBlock + 1));
      ASSERT_NE(slot, nullptr);
    }
  };
  churn(200000);
  const size_t slabs = pool.SlabsInUse();
  churn(400000);
  // The live set's mix of classes wanders a little; the pool must not grow with the rounds.
  EXPECT_LE(pool.SlabsInUse(), slabs + slabs / 10);
  EXPECT_LT(slabs, 2000u * BlockPool::kLargestBlock / kSlabBytes);
}

TEST(BlockPoolTest, LargeRequestsAndForeignBlocksAreNotThePools) {
  BlockPool pool;
  EXPECT_FALSE(pool.Owns(nullptr));
  EXPECT_EQ(pool.Allocate(BlockPool::kLargestBlock + 1), nullptr);
  EXPECT_EQ(pool.Allocate(size_t{1} << 40), nullptr);
  void* small = pool.Allocate(16);
  ASSERT_NE(small, nullptr);
  std::unique_ptr<char, decltype(&std::free)> foreign(static_cast<char*>(std::malloc(16)),
                                                      &std::free);
  EXPECT_FALSE(pool.Owns(foreign.get()));
  int on_stack = 0;
  EXPECT_FALSE(pool.Owns(&on_stack));
}

TEST(BlockPoolTest, AFullRegionDeclinesUntilABlockIsFreed) {
  // Four pages: one for the table, twelve slabs for blocks.
  BlockPool pool(4 * 4096);
  std::vector<void*> blocks;
  while (void* p = pool.Allocate(512)) blocks.push_back(p);
  EXPECT_EQ(blocks.size(), 12 * kSlabBytes / 512);
  EXPECT_EQ(pool.SlabsInUse(), 12u);
  EXPECT_EQ(pool.Allocate(8), nullptr);  // no slab left for another class either
  pool.Free(blocks[5]);
  EXPECT_EQ(pool.Allocate(500), blocks[5]);
  EXPECT_EQ(pool.Allocate(500), nullptr);
}

TEST(BlockPoolTest, ARegionTooSmallForBlocksServesNothing) {
  BlockPool pool(4096);  // the table alone
  EXPECT_EQ(pool.Allocate(8), nullptr);
  EXPECT_EQ(pool.Allocate(8), nullptr);
  EXPECT_EQ(pool.SlabsInUse(), 0u);
}

TEST(BlockPoolTest, ManyBlocksAreDistinctAndKeepTheirContents) {
  BlockPool pool;
  struct Held {
    unsigned char* p;
    size_t size;
  };
  std::vector<Held> held;
  std::mt19937 random(11);
  size_t block_bytes = 0;
  for (int i = 0; i < 100000; ++i) {
    const size_t size = 1 + random() % BlockPool::kLargestBlock;
    auto* p = static_cast<unsigned char*>(pool.Allocate(size));
    ASSERT_NE(p, nullptr);
    std::memset(p, i & 0xff, size);
    held.push_back({p, size});
    block_bytes += pool.BlockSize(p);
  }
  for (size_t i = 0; i < held.size(); ++i) {
    const Held& h = held[i];
    const unsigned char tag = i & 0xff;
    ASSERT_TRUE(std::all_of(h.p, h.p + h.size, [&](unsigned char c) { return c == tag; }))
        << "block " << i << " was overwritten";
  }
  std::vector<uintptr_t> starts;
  for (const Held& h : held) starts.push_back(Address(h.p));
  std::sort(starts.begin(), starts.end());
  EXPECT_EQ(std::adjacent_find(starts.begin(), starts.end()), starts.end());
  // Slabs hold their class's blocks densely: only a slab's tail (at most a sixteenth) and
  // each class's last slabs go unused.
  const size_t slabs_needed = (block_bytes + kSlabBytes - 1) / kSlabBytes;
  EXPECT_LE(pool.SlabsInUse(), slabs_needed + slabs_needed / 15 + 4 * kClassBytes.size());
}

}  // namespace
}  // namespace nimbex::memory
