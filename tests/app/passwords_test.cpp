// Tests for the password entry rule and the administrator file's text.
#include "app/passwords.h"

#include <gtest/gtest.h>

#include "base/error_key.h"
#include "common/thrown_key.h"

namespace nimbex {
namespace {

TEST(PasswordsTest, TheAdministratorDigestIsTheSecondLineAfterItsMark) {
  struct Case {
    const char* text;
    const char* digest;
  };
  for (const Case& c : {
           Case{"object admin : Admin\n _md5=abc\nend\n", "abc"},
           Case{"object admin : Admin\r\n _md5=abc\r\nend\r\n", "abc"},
           Case{"object admin : Admin\n _md5=\nend\n", ""},
           Case{"object admin : Admin\n", ""},
           Case{"_md5=abc\nno mark here\n", ""},
           Case{"", ""},
       }) {
    EXPECT_EQ(AdminDigestFromText(c.text), c.digest) << c.text;
  }
  EXPECT_EQ(AdminDigestFromText(AdminFileText("0123")), "0123");
}

TEST(PasswordsTest, TheEntryRuleChecksPlaceholdersRetypeAndLength) {
  EXPECT_EQ(EnteredDigestOrThrow("***************", "---------------"), std::nullopt);
  EXPECT_EQ(EnteredDigestOrThrow("", ""), std::string());
  EXPECT_EQ(EnteredDigestOrThrow("a", "a"), std::string("0cc175b9c0f1b6a831c399e269772661"));
  EXPECT_EQ(EnteredDigestOrThrow(std::string(64, 'x'), std::string(64, 'x'))->size(), 32u);
  auto key = [](std::string a, std::string b) {
    return testing::ThrownKey([&] { EnteredDigestOrThrow(a, b); });
  };
  EXPECT_EQ(key("a", "b"), "ErrorPasswordNotCorrespond");
  EXPECT_EQ(key("***************", "***"), "ErrorPasswordNotCorrespond");
  EXPECT_EQ(key(std::string(65, 'x'), std::string(65, 'x')), "ErrorValue");
}

}  // namespace
}  // namespace nimbex
