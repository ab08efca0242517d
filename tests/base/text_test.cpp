// Tests for the case-insensitive text helpers.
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

}  // namespace
}  // namespace nimbex
