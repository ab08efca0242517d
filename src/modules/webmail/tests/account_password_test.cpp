// Sealing the POP3 password: it opens only with its key and for its user, and a changed
// text does not open.
#include "modules/webmail/account_password.h"

#include <string>

#include <gtest/gtest.h>

namespace nimbex::webmail {
namespace {

TEST(AccountPasswordTest, OpensOnlyWhatWasSealedForThatKeyAndUser) {
  const std::string key(32, 'k');
  std::optional<std::string> sealed = SealPassword(key, 7, "pa55 word");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->rfind("xcp1:", 0), 0u);
  EXPECT_EQ(sealed->find("pa55"), std::string::npos);
  EXPECT_EQ(OpenPassword(key, 7, *sealed), "pa55 word");
  // A fresh nonce every time: the same password never seals to the same text.
  EXPECT_NE(SealPassword(key, 7, "pa55 word"), sealed);

  EXPECT_EQ(OpenPassword(std::string(32, 'x'), 7, *sealed), std::nullopt) << "another key";
  EXPECT_EQ(OpenPassword(key, 8, *sealed), std::nullopt) << "another user";
  std::string changed = *sealed;
  // A character in the middle carries six bits of the sealed bytes (one near the end may
  // carry only padding bits, which a decoder ignores).
  char& middle = changed[changed.size() / 2];
  middle = middle == 'A' ? 'B' : 'A';
  EXPECT_EQ(OpenPassword(key, 7, changed), std::nullopt) << "a changed text";
  EXPECT_EQ(OpenPassword(key, 7, "pa55 word"), std::nullopt) << "not a sealed text";
  EXPECT_EQ(OpenPassword(key, 7, "xcp1:AAAA"), std::nullopt) << "too short";
  std::optional<std::string> empty = SealPassword(key, 7, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(OpenPassword(key, 7, *empty), "");
}

}  // namespace
}  // namespace nimbex::webmail
