// Tests for the program's operator new and delete over the block pool (built only where the
// program uses the pool).
#ifdef NIMBEX_BLOCK_POOL
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "memory/program_pool.h"

namespace nimbex::memory {
namespace {

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(GlobalNewTest, SmallObjectsComeFromThePoolAndGoBackToIt) {
  BlockPool& pool = ProgramPool();
  auto* text = new std::string(40, 'x');  // the string and its buffer are both small
  EXPECT_TRUE(pool.Owns(text));
  EXPECT_TRUE(pool.Owns(text->data()));
  const void* buffer = text->data();
  delete text;
  // The freed blocks are the next ones of their classes.
  auto* again = new char[41];
  EXPECT_EQ(static_cast<const void*>(again), buffer);
  delete[] again;
}

TEST(GlobalNewTest, LargeBlocksComeFromMalloc) {
  BlockPool& pool = ProgramPool();
  std::vector<char> big(BlockPool::kLargestBlock + 1, 'a');
  EXPECT_FALSE(pool.Owns(big.data()));
  big.resize(1 << 20, 'b');
  EXPECT_EQ(big[BlockPool::kLargestBlock], 'a');
  EXPECT_EQ(big.back(), 'b');
  auto* last_small = new char[BlockPool::kLargestBlock];
  EXPECT_TRUE(pool.Owns(last_small));
  delete[] last_small;
}

TEST(GlobalNewTest, OverAlignedNewHonoursTheAlignment) {
  struct alignas(64) Line {
    char bytes[64];
  };
  struct alignas(16) Pair {
    long double a, b;
  };
  struct alignas(4096) Page {
    char bytes[4096];
  };
  for (int i = 0; i < 5; ++i) {
    auto* line = new Line;
    auto* lines = new Line[3];
    auto* page = new Page;
    auto* pair = new Pair;
    EXPECT_EQ(Address(line) % 64, 0u);
    EXPECT_EQ(Address(lines) % 64, 0u);
    EXPECT_EQ(Address(page) % 4096, 0u);
    EXPECT_EQ(Address(pair) % 16, 0u);
    delete line;
    delete[] lines;
    delete page;
    delete pair;
  }
  // An explicit alignment of at most 16 is served by the pool.
  void* p = ::operator new(24, std::align_val_t{16});
  EXPECT_TRUE(ProgramPool().Owns(p));
  EXPECT_EQ(Address(p) % 16, 0u);
  ::operator delete(p, std::align_val_t{16});
}

TEST(GlobalNewTest, ImpossibleRequestsFailAsTheStandardSays) {
  const size_t huge = std::numeric_limits<size_t>::max() / 2;
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new(huge, std::align_val_t{64}, std::nothrow), nullptr);
  EXPECT_EQ(::operator new(std::numeric_limits<size_t>::max(), std::align_val_t{16},
                           std::nothrow),
            nullptr);
  EXPECT_THROW(static_cast<void>(::operator new(huge)), std::bad_alloc);
  // The new-handler runs before the failure; this one gives up after its first call.
  static int handler_calls = 0;
  handler_calls = 0;
  std::set_new_handler([] {
    ++handler_calls;
    std::set_new_handler(nullptr);
  });
  EXPECT_THROW(static_cast<void>(::operator new[](huge)), std::bad_alloc);
  EXPECT_EQ(handler_calls, 1);
}

TEST(GlobalNewTest, ContainersWorkThroughManyAllocations) {
  std::map<int, std::string> map;
  for (int i = 0; i < 20000; ++i) map[i] = std::string(i % 300, static_cast<char>('a' + i % 26));
  for (int i = 0; i < 20000; i += 2) map.erase(i);
  for (int i = 1; i < 20000; i += 2) {
    ASSERT_EQ(map[i], std::string(i % 300, static_cast<char>('a' + i % 26)));
  }
  for (int i = 0; i < 20000; i += 2) map[i] = std::to_string(i);
  EXPECT_EQ(map.size(), 20000u);
  EXPECT_EQ(map[19998], "19998");
}

}  // namespace
}  // namespace nimbex::memory
#endif  // NIMBEX_BLOCK_POOL
