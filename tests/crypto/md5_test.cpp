// Tests for the MD5 digest against the RFC 1321 test suite.
#include "crypto/md5.h"

#include <string>

#include <gtest/gtest.h>

namespace nimbex {
namespace {

struct Md5Case {
  std::string input;
  std::string hex;
};

TEST(Md5Test, Rfc1321Suite) {
  const Md5Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Md5Case& c : cases) {
    EXPECT_EQ(Md5Hex(c.input), c.hex) << '"' << c.input << '"';
  }
}

TEST(Md5Test, DigestBytesMatchHex) {
  const Md5Bytes d = Md5Digest("abc");
  EXPECT_EQ(d[0], 0x90);
  EXPECT_EQ(d[15], 0x72);
}

TEST(Md5Test, BinaryInputIsHashedByteForByte) {
  const std::string with_nul("a\0b", 3);
  EXPECT_NE(Md5Hex(with_nul), Md5Hex("a"));
  EXPECT_NE(Md5Hex(with_nul), Md5Hex("ab"));
}

// Feeding a message in two pieces, split anywhere, gives the digest of the whole; the
// lengths cross the 56-byte padding limit and the 64-byte block edge.
TEST(Md5Test, PiecewiseUpdateMatchesOneShot) {
  std::string message;
  for (int i = 0; i < 150; ++i) message.push_back(static_cast<char>(i * 37 + 11));
  for (size_t length : {55u, 56u, 63u, 64u, 65u, 150u}) {
    const std::string_view whole(message.data(), length);
    const Md5Bytes expected = Md5Digest(whole);
    for (size_t split = 0; split <= length; ++split) {
      Md5 md5;
      md5.Update(whole.substr(0, split));
      md5.Update(whole.substr(split));
      ASSERT_EQ(md5.Finish(), expected) << "length " << length << " split " << split;
    }
  }
}

}  // namespace
}  // namespace nimbex
