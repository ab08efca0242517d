// Tests for the SHA-256 digest against the standard example vectors.
#include "crypto/sha256.h"

#include <string>

#include <gtest/gtest.h>

#include "crypto/hex.h"

namespace nimbex {
namespace {

std::string Sha256Hex(std::string_view bytes) { return HexEncode(Sha256Digest(bytes)); }

TEST(Sha256Test, StandardVectors) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 448 bits: the padding no longer fits, so a second block follows.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // 896 bits.
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sha256Hex(c.input), c.hex) << '"' << c.input << '"';
  }
}

TEST(Sha256Test, OneMillionA) {
  EXPECT_EQ(Sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, PiecewiseUpdateMatchesOneShot) {
  std::string message;
  for (int i = 0; i < 150; ++i) message.push_back(static_cast<char>(i * 53 + 7));
  for (size_t length : {55u, 56u, 63u, 64u, 65u, 150u}) {
    const std::string_view whole(message.data(), length);
    const Sha256Bytes expected = Sha256Digest(whole);
    for (size_t split = 0; split <= length; ++split) {
      Sha256 sha;
      sha.Update(whole.substr(0, split));
      sha.Update(whole.substr(split));
      ASSERT_EQ(sha.Finish(), expected) << "length " << length << " split " << split;
    }
  }
}

}  // namespace
}  // namespace nimbex
