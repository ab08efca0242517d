// Tests for login tokens: form, verification, and that every kind of change is refused.
#include "app/login_token.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "app/cookie_codec.h"
#include "crypto/md5.h"

namespace nimbex {
namespace {

Secret MakeSecret(char fill) { return *Secret::FromBytes(std::string(kSecretSize, fill)); }

class LoginTokenTest : public ::testing::Test {
 protected:
  const Secret secret_ = MakeSecret('s');
  const std::string digest_ = Md5Hex("open sesame");
  const int64_t issued_ = 1700000000;
};

TEST_F(LoginTokenTest, TokenIsIdTimeAndShortMac) {
  const std::string token = MakeLoginToken(secret_, 12, issued_, digest_);
  ASSERT_EQ(token.size(), std::string("12:1700000000:0:").size() + 32);
  EXPECT_EQ(token.substr(0, 16), "12:1700000000:0:");
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef", 16), std::string::npos);
  EXPECT_EQ(token.find(digest_), std::string::npos);  // the digest itself is not carried
}

TEST_F(LoginTokenTest, ParsesAndVerifies) {
  const std::optional<LoginToken> parsed =
      ParseLoginToken(MakeLoginToken(secret_, 12, issued_, digest_));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->subject, 12);
  EXPECT_EQ(parsed->issued, issued_);
  EXPECT_TRUE(VerifyLoginToken(secret_, *parsed, digest_));
}

TEST_F(LoginTokenTest, SameInputsSameTokenOtherTimeOtherToken) {
  EXPECT_EQ(MakeLoginToken(secret_, 12, issued_, digest_),
            MakeLoginToken(secret_, 12, issued_, digest_));
  EXPECT_NE(MakeLoginToken(secret_, 12, issued_, digest_),
            MakeLoginToken(secret_, 12, issued_ + 1, digest_));
  // Two logins in the same second differ by their nonce, and each verifies.
  const std::string a = MakeLoginToken(secret_, 12, issued_, digest_, 1);
  const std::string b = MakeLoginToken(secret_, 12, issued_, digest_, 2);
  EXPECT_NE(a, b);
  EXPECT_TRUE(VerifyLoginToken(secret_, *ParseLoginToken(a), digest_));
  EXPECT_TRUE(VerifyLoginToken(secret_, *ParseLoginToken(b), digest_));
}

TEST_F(LoginTokenTest, ChangedPasswordOrOtherSecretFails) {
  const LoginToken token = *ParseLoginToken(MakeLoginToken(secret_, 12, issued_, digest_));
  EXPECT_FALSE(VerifyLoginToken(secret_, token, Md5Hex("new password")));
  EXPECT_FALSE(VerifyLoginToken(secret_, token, ""));
  EXPECT_FALSE(VerifyLoginToken(MakeSecret('t'), token, digest_));
}

TEST_F(LoginTokenTest, UserWithoutPasswordAndAdministrator) {
  const LoginToken open = *ParseLoginToken(MakeLoginToken(secret_, 3, issued_, ""));
  EXPECT_TRUE(VerifyLoginToken(secret_, open, ""));
  EXPECT_FALSE(VerifyLoginToken(secret_, open, digest_));

  const std::string admin_digest = Md5Hex("root");
  const std::optional<LoginToken> admin =
      ParseLoginToken(MakeLoginToken(secret_, kAdminTokenSubject, issued_, admin_digest));
  ASSERT_TRUE(admin.has_value());
  EXPECT_EQ(admin->subject, kAdminTokenSubject);
  EXPECT_TRUE(VerifyLoginToken(secret_, *admin, admin_digest));
}

// A token moved to another subject or time keeps its MAC, which then no longer fits.
TEST_F(LoginTokenTest, MovedFieldsFail) {
  const LoginToken token = *ParseLoginToken(MakeLoginToken(secret_, 12, issued_, digest_));
  LoginToken other_user = token;
  other_user.subject = 13;
  EXPECT_FALSE(VerifyLoginToken(secret_, other_user, digest_));
  LoginToken other_nonce = token;
  other_nonce.nonce = 1;
  EXPECT_FALSE(VerifyLoginToken(secret_, other_nonce, digest_));
  LoginToken other_time = token;
  other_time.issued = issued_ + 86400;
  EXPECT_FALSE(VerifyLoginToken(secret_, other_time, digest_));
}

// Every byte replaced by a range of characters: the result either no longer parses or no
// longer verifies.
TEST_F(LoginTokenTest, AnyChangedByteFails) {
  const std::string token = MakeLoginToken(secret_, 12, issued_, digest_);
  int parsed_changes = 0;
  for (size_t pos = 0; pos < token.size(); ++pos) {
    for (char c : std::string("0123456789abcdefABCDEF:-+ x")) {
      if (c == token[pos]) continue;
      std::string changed = token;
      changed[pos] = c;
      const std::optional<LoginToken> parsed = ParseLoginToken(changed);
      if (!parsed) continue;
      ++parsed_changes;
      EXPECT_FALSE(VerifyLoginToken(secret_, *parsed, digest_)) << changed;
    }
  }
  EXPECT_GT(parsed_changes, 300);  // most changes parse; the MAC is what refuses them
}

TEST_F(LoginTokenTest, ParseRejectsMalformedText) {
  const std::string mac(32, 'a');
  const std::string cases[] = {
      "",
      "12",
      "12:1700000000",
      "12:1700000000:" + mac,  // no nonce
      "12:1700000000:5:",
      "12:1700000000:5:" + mac.substr(1),
      "12:1700000000:5:" + mac + "a",
      "12:1700000000:5:" + std::string(32, 'A'),  // uppercase MAC
      "12:1700000000:5:" + mac.substr(1) + "g",
      "12:1700000000:5:" + mac.substr(1) + ":",
      "012:1700000000:5:" + mac,  // leading zero
      "+12:1700000000:5:" + mac,
      "-0:1700000000:5:" + mac,
      " 12:1700000000:5:" + mac,
      ":1700000000:5:" + mac,
      "12::5:" + mac,
      "12:1700000000 :5:" + mac,
      "2147483648:1700000000:5:" + mac,   // above int32
      "12:9223372036854775808:5:" + mac,  // above int64
      "1x:1700000000:5:" + mac,
      "12:1700000000:05:" + mac,          // leading zero in the nonce
      "12:1700000000:-1:" + mac,          // negative nonce
      "12:1700000000:4294967296:" + mac,  // above 32 bits
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(ParseLoginToken(text).has_value()) << '"' << text << '"';
  }
  EXPECT_TRUE(ParseLoginToken("0:0:0:" + mac).has_value());
  EXPECT_TRUE(ParseLoginToken("-1:-5:4294967295:" + mac).has_value());
  EXPECT_TRUE(ParseLoginToken("2147483647:9223372036854775807:1:" + mac).has_value());
}

TEST_F(LoginTokenTest, MaximumAge) {
  const LoginToken token = *ParseLoginToken(MakeLoginToken(secret_, 12, issued_, digest_));
  EXPECT_TRUE(VerifyLoginToken(secret_, token, digest_, issued_ + 1000000, 0));  // no limit
  EXPECT_TRUE(VerifyLoginToken(secret_, token, digest_, issued_, 100));
  EXPECT_TRUE(VerifyLoginToken(secret_, token, digest_, issued_ + 100, 100));
  EXPECT_FALSE(VerifyLoginToken(secret_, token, digest_, issued_ + 101, 100));
  EXPECT_FALSE(VerifyLoginToken(secret_, token, digest_, issued_ - 1, 100));  // from the future
  EXPECT_FALSE(VerifyLoginToken(secret_, token, Md5Hex("x"), issued_, 100));
}

TEST_F(LoginTokenTest, MaximumAgeAtExtremeTimes) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const LoginToken ancient = *ParseLoginToken(MakeLoginToken(secret_, 1, kMin, digest_));
  EXPECT_TRUE(VerifyLoginToken(secret_, ancient, digest_));
  EXPECT_FALSE(VerifyLoginToken(secret_, ancient, digest_, kMax, kMax));
  EXPECT_TRUE(VerifyLoginToken(secret_, ancient, digest_, -1, kMax));
}

// The login code wraps the token in the cookie encoding; a damaged cookie already fails
// its check sum, before any keyed hash is computed.
TEST_F(LoginTokenTest, TravelsThroughTheCookieEncoding) {
  const std::string token = MakeLoginToken(secret_, 12, issued_, digest_);
  const std::optional<std::string> cookie = EncodeCookieText(token, -1);
  ASSERT_TRUE(cookie.has_value());
  EXPECT_EQ(cookie->size(), 2 * token.size() + 2);
  const std::optional<std::string> decoded = DecodeCookieText(*cookie);
  ASSERT_TRUE(decoded.has_value());
  const std::optional<LoginToken> parsed = ParseLoginToken(*decoded);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(VerifyLoginToken(secret_, *parsed, digest_));

  std::string damaged = *cookie;
  damaged[5] = CookieSymbol((CookieSymbolValue(damaged[5]) + 1) % kCookieSymbolCount);
  EXPECT_FALSE(DecodeCookieText(damaged).has_value());
}

}  // namespace
}  // namespace nimbex
