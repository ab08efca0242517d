// Tests for the text helpers: case-insensitive comparison, character classes, numbers.
#include "base/text.h"

#include <gtest/gtest.h>

namespace nimbex {
namespace {

TEST(TextTest, EqualsNoCaseFoldsAsciiOnly) {
  EXPECT_TRUE(EqualsNoCase("Page", "pAGE"));
  EXPECT_FALSE(EqualsNoCase("Page", "Pages"));
  EXPECT_FALSE(EqualsNoCase("\xc0", "\xe0"));  // non-ASCII bytes compare exactly
}

TEST(TextTest, FindAndStartsWith) {
  EXPECT_EQ(FindNoCase("multipart/Form-Data; boundary=x", "form-data"), 10u);
  EXPECT_EQ(FindNoCase("abc", "abcd"), std::string_view::npos);
  EXPECT_TRUE(StartsWithNoCase("POST", "post"));
  EXPECT_FALSE(StartsWithNoCase("PO", "post"));
  EXPECT_EQ(ToLowerAscii("WebMail"), "webmail");
}

TEST(TextTest, SpaceIsTheCLocalesSet) {
  for (int c = 0; c < 256; ++c) {
    const bool expected = c == ' ' || (c >= '\t' && c <= '\r');
    EXPECT_EQ(IsAsciiSpace(static_cast<char>(c)), expected) << c;
  }
}

TEST(TextTest, HexDigitValues) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xff'}) {
    EXPECT_EQ(HexDigitValue(c), -1) << static_cast<int>(c);
  }
}

TEST(TextTest, DigitsValueTakesOnlyDigitsWithinTheIntRange) {
  const struct {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DigitsValue(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace nimbex
