// Tests for the record file: growth, first fit, the split rule, coalescing and damage.
#include "odb/record_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_key.h"
#include "odb_test_util.h"

namespace nimbex {
namespace {

using testing::TempDir;

struct SeenBlock {
  int64_t offset;
  int32_t size;
  bool free;
  friend bool operator==(const SeenBlock&, const SeenBlock&) = default;
};

std::ostream& operator<<(std::ostream& os, const SeenBlock& b) {
  return os << "{" << b.offset << ", " << b.size << (b.free ? ", free}" : ", used}");
}

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(file_.Create(path_), platform::OpenResult::kOk);
    ASSERT_TRUE(file_.ReadHeader());
  }

  // The block chain from offset 16, checking trailers and that it ends at the file's end.
  std::vector<SeenBlock> Blocks() {
    std::vector<SeenBlock> out;
    for (int64_t at = kFileHeaderSize; at < file_.length();) {
      int32_t size = file_.ReadI32(at);
      int32_t prev = file_.ReadI32(at + 4), next = file_.ReadI32(at + 8);
      EXPECT_EQ(file_.ReadI32(at + 12 + size), at) << "trailer of " << at;
      EXPECT_EQ(prev == 0, next == 0) << "links of " << at;
      out.push_back({at, size, prev != 0});
      at += size + kBlockOverhead;
      EXPECT_LE(at, file_.length());
    }
    return out;
  }
  // The free list from the head, checking the back links.
  std::vector<int64_t> FreeList() {
    std::vector<int64_t> out;
    int32_t previous = kNoBlock;
    for (int32_t at = file_.free_head(); at != kNoBlock && out.size() < 100;) {
      EXPECT_EQ(file_.ReadI32(at + 4), previous) << "back link of " << at;
      out.push_back(at);
      previous = at;
      at = file_.ReadI32(at + 8);
    }
    return out;
  }

  TempDir dir_;
  std::string path_ = dir_.File("heap.odb");
  RecordFile file_;
};

TEST_F(RecordFileTest, FirstAllocationGrowsTheFileToOneMebibyte) {
  EXPECT_EQ(file_.length(), 0);
  int32_t a = file_.Allocate(20);
  EXPECT_EQ(a, 28);
  EXPECT_EQ(file_.first_record(), 28);
  EXPECT_EQ(file_.length(), 1 << 20);
  EXPECT_EQ(Blocks(), (std::vector<SeenBlock>{{16, 20, false}, {52, (1 << 20) - 68, true}}));
  EXPECT_EQ(FreeList(), std::vector<int64_t>{52});

  // Flushing writes the header: reserved, first record, free head, zero.
  file_.Flush();
  std::string bytes = testing::ReadWholeFile(path_);
  ASSERT_EQ(bytes.size(), size_t{1} << 20);
  EXPECT_EQ(testing::I32At(bytes, 0), 0);
  EXPECT_EQ(testing::I32At(bytes, 4), 28);
  EXPECT_EQ(testing::I32At(bytes, 8), 52);
  EXPECT_EQ(testing::I32At(bytes, 12), 0);
  // The first record stays the first, whatever comes after.
  file_.Allocate(64);
  EXPECT_EQ(file_.first_record(), 28);
}

TEST_F(RecordFileTest, NothingReachesTheFileBeforeFlush) {
  file_.Allocate(100);
  file_.Abandon();
  EXPECT_EQ(testing::ReadWholeFile(path_).size(), 0u);
}

TEST_F(RecordFileTest, GrowthAddsWholeMebibytesWhenNothingFits) {
  file_.Allocate(100);
  int32_t big = file_.Allocate(1 << 20);  // more than the free tail holds
  EXPECT_EQ(big, (1 << 20) + 12);         // the new block starts at the old end
  EXPECT_EQ(file_.length(), 3 << 20);     // next multiple strictly above start + size + 15
  std::vector<int64_t> free = FreeList();
  ASSERT_EQ(free.size(), 2u);
  EXPECT_EQ(free[0], (1 << 20) + (1 << 20) + 16);  // the new remainder goes first
  EXPECT_EQ(free[1], 16 + 116);
}

TEST_F(RecordFileTest, SplitOnlyWhenThirtyTwoBytesRemain) {
  struct Case {
    int32_t request;
    int32_t expected_payload;
    bool remainder;
  };
  for (Case c : {Case{69, 100, false}, Case{68, 68, true}, Case{100, 100, false}}) {
    TempDir dir;
    RecordFile f;
    ASSERT_EQ(f.Create(dir.File("s.odb")), platform::OpenResult::kOk);
    int32_t hole = f.Allocate(100);
    f.Allocate(100);  // keeps the hole from merging with the tail
    f.Free(hole);
    ASSERT_EQ(f.free_head(), hole - 12);
    EXPECT_EQ(f.Allocate(c.request), hole) << c.request;
    EXPECT_EQ(f.ReadI32(hole - 12), c.expected_payload) << c.request;
    int64_t after = hole - 12 + c.expected_payload + 16;
    if (c.remainder) {
      EXPECT_EQ(f.free_head(), after);
      EXPECT_EQ(f.ReadI32(after), 100 - c.request - 16);
    } else {
      EXPECT_NE(f.free_head(), hole - 12);
    }
  }
}

TEST_F(RecordFileTest, FirstFitTakesTheFirstBlockOnTheListThatIsLargeEnough) {
  int32_t a = file_.Allocate(64);
  file_.Allocate(64);
  int32_t c = file_.Allocate(256);
  file_.Allocate(64);
  file_.Free(c);
  file_.Free(a);  // list: a (64), c (256), tail
  EXPECT_EQ(file_.Allocate(100), c);
  EXPECT_EQ(file_.Allocate(64), a);
}

TEST_F(RecordFileTest, FreeMergesWithFreeNeighboursInEveryOrder) {
  // Three neighbours a, b, c and a guard; freed in each order they end as one block.
  const std::vector<std::vector<int>> orders = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                                {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (const auto& order : orders) {
    TempDir dir;
    RecordFile f;
    ASSERT_EQ(f.Create(dir.File("c.odb")), platform::OpenResult::kOk);
    int32_t r[3] = {f.Allocate(64), f.Allocate(128), f.Allocate(256)};
    int32_t guard = f.Allocate(64);
    for (int i : order) f.Free(r[i]);
    std::swap(file_, f);
    std::vector<SeenBlock> blocks = Blocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], (SeenBlock{16, 64 + 128 + 256 + 32, true}));
    EXPECT_EQ(blocks[1].offset, guard - 12);
    EXPECT_EQ(FreeList().size(), 2u);
    std::swap(file_, f);
  }
}

TEST_F(RecordFileTest, FreeingTheBlockBeforeTheTailMergesWithIt) {
  file_.Allocate(64);
  int32_t b = file_.Allocate(64);
  int32_t tail_before = file_.free_head();
  file_.Free(b);
  EXPECT_EQ(FreeList(), std::vector<int64_t>{b - 12});
  EXPECT_EQ(file_.ReadI32(b - 12), 64 + 16 + file_.ReadI32(tail_before));
}

TEST_F(RecordFileTest, FreeIgnoresWhatIsNotAnAllocatedBlock) {
  int32_t a = file_.Allocate(64);
  file_.Allocate(64);
  file_.Free(a);
  std::vector<SeenBlock> before = Blocks();
  std::vector<int64_t> list_before = FreeList();
  file_.Free(a);                    // double free
  file_.Free(12);                   // the header
  file_.Free(-5);                   // outside the file
  file_.Free(file_.length() + 40);  // outside the file
  file_.Free(a + 4);                // not a block start
  EXPECT_EQ(Blocks(), before);
  EXPECT_EQ(FreeList(), list_before);

  // A trailer that does not match: the block is left alone.
  int32_t c = file_.Allocate(200);
  file_.WriteI32(c + 200, 7);
  int32_t head = file_.free_head();
  file_.Free(c);
  EXPECT_EQ(file_.free_head(), head);
  EXPECT_EQ(file_.ReadI32(c - 8), 0);
}

TEST_F(RecordFileTest, AllocateRefusesSizesOutOfRangeAndGrowthPastTwoGibibytes) {
  EXPECT_EQ(file_.Allocate(0), -1);
  EXPECT_EQ(file_.Allocate(-1), -1);
  EXPECT_EQ(file_.Allocate(kMaxAllocation + 1), -1);
  EXPECT_EQ(file_.Allocate(kMaxAllocation), -1);  // the file would pass 2147483647
  EXPECT_EQ(file_.length(), 0);
  EXPECT_EQ(file_.first_record(), kNoBlock);
}

TEST_F(RecordFileTest, ADamagedFreeListMakesAllocateFailWithErrorFile) {
  int32_t a = file_.Allocate(64);
  file_.Allocate(64);
  file_.Free(a);
  file_.WriteI32(a - 12 + 8, 999);  // next link into the middle of nowhere
  try {
    for (int i = 0; i < 3; ++i) file_.Allocate(128);
    FAIL() << "no error";
  } catch (const ErrorKey& e) {
    EXPECT_EQ(e.key(), "ErrorFile");
  }
}

TEST_F(RecordFileTest, ReadsOutsideTheFileThrow) {
  file_.Allocate(20);
  char buf[8];
  auto key_of = [&](int64_t offset, size_t n) -> std::string {
    try {
      file_.Read(offset, buf, n);
    } catch (const ErrorKey& e) {
      return e.key();
    }
    return "";
  };
  EXPECT_EQ(key_of(-1, 4), "ErrorFileSeek");
  EXPECT_EQ(key_of(file_.length() + 1, 4), "ErrorFileSeek");
  EXPECT_EQ(key_of(file_.length() - 2, 4), "ErrorFile");
  EXPECT_EQ(key_of(file_.length() - 4, 4), "");
}

TEST_F(RecordFileTest, ReadOnlyFilesNeitherAllocateNorFree) {
  int32_t a = file_.Allocate(64);
  file_.Close();
  RecordFile ro;
  ASSERT_EQ(ro.Open(path_, true), platform::OpenResult::kOk);
  ASSERT_TRUE(ro.ReadHeader());
  EXPECT_EQ(ro.first_record(), a);
  EXPECT_EQ(ro.Allocate(64), -1);
  ro.Free(a);
  EXPECT_EQ(ro.ReadI32(a - 8), 0);
}

TEST_F(RecordFileTest, ReadsInPlaceSeeCollectedWritesAndWhatAFlushAdded) {
  int32_t a = file_.Allocate(64);
  file_.Write(a, "stored", 6);
  file_.Close();
  RecordFile rw;
  ASSERT_EQ(rw.Open(path_, false), platform::OpenResult::kOk);
  ASSERT_TRUE(rw.ReadHeader());
  const char* in_place = rw.View(a, 6);
  ASSERT_NE(in_place, nullptr);
  EXPECT_EQ(std::string(in_place, 6), "stored");

  // A collected write hides the bytes in place; reads see the write.
  rw.Write(a, "change", 6);
  EXPECT_EQ(rw.View(a, 6), nullptr);
  EXPECT_NE(rw.View(a + 8192, 4), nullptr);  // a page no write touched
  char buf[6];
  rw.Read(a, buf, 6);
  EXPECT_EQ(std::string(buf, 6), "change");

  // Growth past what was there at the open is read from the file; once flushed, the
  // bytes in place show the write.
  int32_t big = rw.Allocate(3 << 20);
  ASSERT_GT(big, 1 << 20);
  rw.Write(int64_t{big} + (2 << 20), "beyond", 6);
  rw.Flush();
  EXPECT_EQ(rw.View(int64_t{big} + (2 << 20), 6), nullptr);
  rw.Read(int64_t{big} + (2 << 20), buf, 6);
  EXPECT_EQ(std::string(buf, 6), "beyond");
  in_place = rw.View(a, 6);
  ASSERT_NE(in_place, nullptr);
  EXPECT_EQ(std::string(in_place, 6), "change");
  rw.Close();

  RecordFile ro;
  ASSERT_EQ(ro.Open(path_, true), platform::OpenResult::kOk);
  ASSERT_TRUE(ro.ReadHeader());
  in_place = ro.View(int64_t{big} + (2 << 20), 6);
  ASSERT_NE(in_place, nullptr);
  EXPECT_EQ(std::string(in_place, 6), "beyond");
  EXPECT_EQ(ro.View(ro.length() - 2, 4), nullptr);  // past the end
}

}  // namespace
}  // namespace nimbex
