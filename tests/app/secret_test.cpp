// Tests for the installation secret key file: creation, mode, reading back, refusal.
#include "app/secret.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/test_files.h"

namespace nimbex {
namespace {

namespace fs = std::filesystem;

class SecretTest : public ::testing::Test {
 protected:
  std::string KeyPath() const { return dir_ + "/" + std::string(kSecretFileName); }

  std::string ReadKeyFile() const { return testing::ReadWholeFile(KeyPath()); }

  void WriteKeyFile(const std::string& content) const {
    testing::WriteWholeFile(KeyPath(), content);
  }

  std::vector<std::string> DirectoryNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  testing::TempDir temp_;
  std::string dir_ = temp_.path().string();
};

TEST_F(SecretTest, CreatesPrivateFileAndReadsItBack) {
  // Even a permissive umask must not leave the key readable by others.
  const mode_t old_mask = ::umask(0);
  const std::optional<Secret> created = LoadOrCreateSecret(dir_);
  ::umask(old_mask);
  ASSERT_TRUE(created.has_value());

  struct stat st;
  ASSERT_EQ(::stat(KeyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadKeyFile(), created->bytes());
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{std::string(kSecretFileName)});

  const std::optional<Secret> again = LoadOrCreateSecret(dir_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->bytes(), created->bytes());
}

TEST_F(SecretTest, RestrictiveUmaskStillLeavesOwnerReadable) {
  const mode_t old_mask = ::umask(0377);
  const std::optional<Secret> created = LoadOrCreateSecret(dir_);
  ::umask(old_mask);
  ASSERT_TRUE(created.has_value());
  struct stat st;
  ASSERT_EQ(::stat(KeyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SecretTest, InstallationsGetDifferentKeys) {
  const std::string other = dir_ + "/other";
  fs::create_directory(other);
  const std::optional<Secret> a = LoadOrCreateSecret(dir_);
  const std::optional<Secret> b = LoadOrCreateSecret(other);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->bytes(), b->bytes());
}

TEST_F(SecretTest, ExistingKeyIsUsedAsItIs) {
  const std::string key(kSecretSize, 'K');
  WriteKeyFile(key);
  const std::optional<Secret> loaded = LoadOrCreateSecret(dir_);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->bytes(), key);
}

// A damaged key file is refused and left for the operator to look at, never replaced.
TEST_F(SecretTest, WrongSizedFileIsRefusedAndKept) {
  for (size_t size : {size_t{0}, size_t{1}, kSecretSize - 1, kSecretSize + 1, size_t{4096}}) {
    const std::string content(size, 'd');
    WriteKeyFile(content);
    EXPECT_FALSE(LoadOrCreateSecret(dir_).has_value()) << size;
    EXPECT_EQ(ReadKeyFile(), content) << size;
  }
}

TEST_F(SecretTest, MissingDirectoryGivesNothing) {
  EXPECT_FALSE(LoadOrCreateSecret(dir_ + "/absent").has_value());
}

// Processes start at once on a new installation; whoever loses the race takes the
// winner's key, so every one of them signs with the same secret.
TEST_F(SecretTest, RacingCreatorsAgreeOnOneKey) {
  constexpr int kRacers = 8;
  std::vector<std::optional<Secret>> results(kRacers);
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i) {
    racers.emplace_back([&, i] { results[i] = LoadOrCreateSecret(dir_); });
  }
  for (std::thread& t : racers) t.join();
  const std::string on_disk = ReadKeyFile();
  ASSERT_EQ(on_disk.size(), kSecretSize);
  for (const std::optional<Secret>& r : results) {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->bytes(), on_disk);
  }
  EXPECT_EQ(DirectoryNames().size(), 1u);  // no temporary files left behind
}

TEST(SecretFromBytesTest, RequiresExactSize) {
  EXPECT_TRUE(Secret::FromBytes(std::string(kSecretSize, '\0')).has_value());
  EXPECT_FALSE(Secret::FromBytes(std::string(kSecretSize - 1, 'a')).has_value());
  EXPECT_FALSE(Secret::FromBytes(std::string(kSecretSize + 1, 'a')).has_value());
}

}  // namespace
}  // namespace nimbex
