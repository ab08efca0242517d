// Tests for the text helpers: case-insensitive comparison, character classes, numbers.
#include "base/text.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace nimbex {
namespace {

TEST(TextTest, EqualsNoCaseFoldsAsciiOnly) {
  EXPECT_TRUE(EqualsNoCase("Page", "pAGE"));
  EXPECT_FALSE(EqualsNoCase("Page", "Pages"));
  EXPECT_FALSE(EqualsNoCase("\xc0", "\xe0"));  // non-ASCII bytes compare exactly
}

// The comparison goes eight bytes at a time and then byte by byte: every pair of bytes, in
// a block of eight and in the rest, answers as folding the two bytes one by one does.
TEST(TextTest, EqualsNoCaseAgreesWithByteFoldingForEveryPairOfBytes) {
  const std::string base = "Name_Of-Eleven";  // 14 bytes: one block of eight and six more
  for (size_t at : {size_t{0}, size_t{5}, size_t{7}, size_t{8}, size_t{13}}) {
    for (int x = 0; x < 256; ++x) {
      for (int y = 0; y < 256; ++y) {
        std::string a = base, b = base;
        a[at] = static_cast<char>(x);
        b[at] = static_cast<char>(y);
        const bool expected = ToLowerAscii(a[at]) == ToLowerAscii(b[at]);
        ASSERT_EQ(EqualsNoCase(a, b), expected) << at << ' ' << x << ' ' << y;
      }
    }
  }
  EXPECT_TRUE(EqualsNoCase("RESERVATIONTITLE", "reservationTitle"));
  EXPECT_FALSE(EqualsNoCase("ReservationTitlf", "reservationTitle"));
}

// Names of one length up to eight bytes have equal folded prefixes exactly when they are
// equal without regard to case; longer names only need equal first eight bytes.
TEST(TextTest, FoldedPrefixTellsShortNamesApart) {
  const struct {
    std::string_view a, b;
  } pairs[] = {
      {"e", "E"},           {"e", "f"},          {"Entry", "eNTRY"},    {"entry", "entrz"},
      {"Facility", "FACILITY"}, {"Facility", "Facilitz"}, {"a\xc1", "A\xe1"}, {"@", "`"},
      {"[", "{"},           {"Z", "z"},          {"", ""},
  };
  for (const auto& p : pairs) {
    ASSERT_EQ(p.a.size(), p.b.size());
    EXPECT_EQ(FoldedPrefix(p.a) == FoldedPrefix(p.b), EqualsNoCase(p.a, p.b)) << p.a << ' ' << p.b;
  }
  // Every byte of names of every length up to eight counts, at its own place.
  for (size_t n = 1; n <= 9; ++n) {
    const std::string name(n, 'a');
    for (size_t at = 0; at < n; ++at) {
      std::string other = name;
      other[at] = 'b';
      EXPECT_EQ(FoldedPrefix(name) == FoldedPrefix(other), at >= 8) << n << ' ' << at;
      other[at] = 'A';
      EXPECT_EQ(FoldedPrefix(name), FoldedPrefix(other)) << n << ' ' << at;
    }
  }
  uint64_t ab = 0;
  std::memcpy(&ab, "ab", 2);
  EXPECT_EQ(FoldedPrefix("AB"), ab);  // the bytes in order, the rest zero
  EXPECT_EQ(FoldedPrefix("FacilityOne"), FoldedPrefix("facilityTwo"));
  EXPECT_NE(FoldedPrefix("a"), FoldedPrefix("b"));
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
