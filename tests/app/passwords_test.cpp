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
  EXPECT_EQ(AdminDigestFromText(AdminFileText({"0123", 0})), "0123");
  EXPECT_EQ(AdminFileText({"0123", 0}), "object admin : Admin\n _md5=0123\nend\n");
}

TEST(PasswordsTest, TheAdministratorRecordKeepsItsGenerationOnALineOfItsOwn) {
  AdminRecord record{"$argon2id$v=19$x", 7};
  std::string text = AdminFileText(record);
  EXPECT_EQ(text, "object admin : Admin\n _md5=$argon2id$v=19$x\n _gen=7\nend\n");
  AdminRecord back = AdminRecordFromText(text);
  EXPECT_EQ(back.stored, record.stored);
  EXPECT_EQ(back.generation, 7);
  EXPECT_EQ(AdminRecordFromText("object admin : Admin\r\n _md5=\r\n _gen=3\r\nend\r\n").generation,
            3);
  EXPECT_EQ(AdminRecordFromText("object admin : Admin\n _md5=abc\nend\n").generation, 0);
}

TEST(PasswordsTest, TheEntryRuleChecksPlaceholdersRetypeAndLength) {
  EXPECT_EQ(EnteredDigestOrThrow("***************", "---------------"), std::nullopt);
  EXPECT_EQ(EnteredDigestOrThrow("", ""), std::string());
  std::optional<std::string> a = EnteredDigestOrThrow("a", "a");
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(VerifyStoredPassword(*a, "a"));
  EXPECT_TRUE(VerifyStoredPassword(
      *EnteredDigestOrThrow(std::string(64, 'x'), std::string(64, 'x')), std::string(64, 'x')));
  auto key = [](std::string a, std::string b) {
    return testing::ThrownKey([&] { EnteredDigestOrThrow(a, b); });
  };
  EXPECT_EQ(key("a", "b"), "ErrorPasswordNotCorrespond");
  EXPECT_EQ(key("***************", "***"), "ErrorPasswordNotCorrespond");
  EXPECT_EQ(key(std::string(65, 'x'), std::string(65, 'x')), "ErrorValue");
}

TEST(PasswordsTest, NewPasswordsAreSaltedSlowHashesAndOldDigestsStillCount) {
  std::string one = StoredPasswordFor("open sesame");
  std::string two = StoredPasswordFor("open sesame");
  EXPECT_EQ(one.rfind("$argon2id$", 0), 0u) << one;
  EXPECT_NE(one, two) << "each hash has its own salt";
  EXPECT_EQ(one.find("open sesame"), std::string::npos);
  EXPECT_FALSE(IsLegacyDigest(one));
  struct Case {
    std::string stored;
    std::string password;
    bool match;
  };
  const Case cases[] = {
      {one, "open sesame", true},
      {two, "open sesame", true},
      {one, "open sesamE", false},
      {one, "", false},
      {"", "", true},
      {"", "x", false},
      {"0cc175b9c0f1b6a831c399e269772661", "a", true},  // MD5 of "a", as earlier sites stored it
      {"0cc175b9c0f1b6a831c399e269772661", "b", false},
      {"0CC175B9C0F1B6A831C399E269772661", "a", false},  // not the stored form
      {"$argon2id$broken", "a", false},
      {"not a hash", "not a hash", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyStoredPassword(c.stored, c.password), c.match)
        << c.stored << " / " << c.password;
  }
  EXPECT_EQ(StoredPasswordFor(""), "");
}

}  // namespace
}  // namespace nimbex
