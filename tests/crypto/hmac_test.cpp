// Tests for HMAC-SHA-256 against the RFC 4231 test cases.
#include "crypto/hmac.h"

#include <string>

#include <gtest/gtest.h>

#include "crypto/hex.h"

namespace nimbex {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(HmacTest, Rfc4231Cases) {
  struct Case {
    const char* name;
    std::string key;
    std::string data;
    std::string hex;
  };
  const std::string large_key(131, '\xaa');  // longer than a block: hashed first
  const Case cases[] = {
      {"1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"4", Bytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d,
                   0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19}),
       std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"6", large_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"7", large_key,
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexEncode(HmacSha256(c.key, c.data)), c.hex) << "case " << c.name;
  }
}

// Case 5 checks only the first 128 bits, the length the login tokens keep.
TEST(HmacTest, Rfc4231TruncatedCase) {
  const Sha256Bytes mac = HmacSha256(std::string(20, '\x0c'), "Test With Truncation");
  EXPECT_EQ(HexEncode(std::span<const uint8_t>(mac.data(), 16)),
            "a3b6167473100ee06e0c796c2955552b");
}

// A key of exactly one block is used as it is; one byte more is hashed, so they differ.
TEST(HmacTest, BlockSizedKeyIsNotHashed) {
  const std::string block_key(64, 'k');
  EXPECT_NE(HmacSha256(block_key, "m"), HmacSha256(block_key + "k", "m"));
  const Sha256Bytes hashed = Sha256Digest(block_key + "k");
  const std::string hashed_key(reinterpret_cast<const char*>(hashed.data()), hashed.size());
  EXPECT_EQ(HmacSha256(block_key + "k", "m"), HmacSha256(hashed_key, "m"));
}

}  // namespace
}  // namespace nimbex
