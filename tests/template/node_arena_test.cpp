// The arena that parsed nodes and their lists live in.
#include "template/node.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace nimbex {
namespace {

// Blocks of many sizes, some larger than any chunk, each filled with its own byte: none
// overlaps another, each is aligned, and all stay intact until the arena goes.
TEST(NodeArenaTest, BlocksAreAlignedAndApartAcrossChunks) {
  NodeArena arena;
  arena.ExpectTextOf(100);
  struct Block {
    unsigned char* at;
    size_t size;
  };
  std::vector<Block> blocks;
  for (size_t i = 0; i < 600; ++i) {
    size_t size = i % 50 == 49 ? 9000 + i : 1 + (i * 7) % 120;
    auto* at = static_cast<unsigned char*>(arena.Allocate(size));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % kNodeAlignment, 0u) << i;
    std::memset(at, static_cast<int>(i % 251), size);
    blocks.push_back({at, size});
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    for (size_t k = 0; k < blocks[i].size; ++k) {
      ASSERT_EQ(blocks[i].at[k], i % 251) << "block " << i << " byte " << k;
    }
  }
}

}  // namespace
}  // namespace nimbex
