// Reading a whole file: empty, larger than one read, a pipe-like file of unknown size, and a
// path that cannot be read.
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace nimbex {
namespace {

class ReadWholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nimbex-read-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string& f : made_) ::unlink(f.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    made_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(ReadWholeFileTest, GivesEveryByteOfRegularFiles) {
  std::string big;
  for (int i = 0; i < 70'000; ++i) big += static_cast<char>(i * 7 % 256);
  for (const std::string& bytes : {std::string(), std::string("x"), std::string("a\0b\r\n", 5), big}) {
    std::optional<std::string> read = platform::ReadWholeFile(Write("f", bytes));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, bytes);
  }
}

TEST_F(ReadWholeFileTest, ReadsAFileOfUnknownSizeToItsEnd) {
  // /proc files report size 0 but have content.
  std::optional<std::string> read = platform::ReadWholeFile("/proc/self/status");
  ASSERT_TRUE(read.has_value());
  EXPECT_NE(read->find("Name:"), std::string::npos);
}

TEST_F(ReadWholeFileTest, NothingForWhatCannotBeRead) {
  EXPECT_FALSE(platform::ReadWholeFile(dir_ + "/missing").has_value());
  // A directory opens but every read fails.
  EXPECT_FALSE(platform::ReadWholeFile(dir_).has_value());
}

}  // namespace
}  // namespace nimbex
