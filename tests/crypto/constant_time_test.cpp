// Tests for the constant-time comparison and the random byte source.
#include "crypto/constant_time.h"

#include <array>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "crypto/random_bytes.h"

namespace nimbex {
namespace {

TEST(ConstantTimeEqualsTest, ComparesEveryByte) {
  const std::string mac = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(ConstantTimeEquals(mac, std::string(mac)));
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  for (size_t i = 0; i < mac.size(); ++i) {
    std::string other = mac;
    other[i] ^= 0x01;
    EXPECT_FALSE(ConstantTimeEquals(mac, other)) << "difference at " << i;
  }
  EXPECT_FALSE(ConstantTimeEquals(mac, mac.substr(0, 31)));
  EXPECT_FALSE(ConstantTimeEquals(mac, mac + "0"));
  EXPECT_FALSE(ConstantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(RandomBytesTest, FillsWithFreshBytes) {
  std::array<uint8_t, 32> a{}, b{};
  ASSERT_TRUE(FillRandomBytes(a));
  ASSERT_TRUE(FillRandomBytes(b));
  EXPECT_NE(a, b);  // equal only with probability 2^-256
}

TEST(RandomBytesTest, RandomBelowStaysInRangeAndReachesEveryValue) {
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::optional<int> n = RandomBelow(24);
    ASSERT_TRUE(n.has_value());
    ASSERT_GE(*n, 0);
    ASSERT_LT(*n, 24);
    seen.insert(*n);
  }
  EXPECT_EQ(seen.size(), 24u);
}

}  // namespace
}  // namespace nimbex
