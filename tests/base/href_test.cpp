// The href address check: decoding as a browser does, then the scheme.
#include "base/href.h"

#include <string>

#include <gtest/gtest.h>

namespace nimbex {
namespace {

TEST(HrefTest, AddressesAreReadAsABrowserReadsThem) {
  struct Case {
    std::string text;
    std::string read;
  };
  const Case cases[] = {
      {"javascript&colon;x", "javascript:x"},
      {"&#x6A;avascript:x", "javascript:x"},
      {"&#X6a;avascript:x", "javascript:x"},
      {"&#106avascript:x", "javascript:x"},  // the ";" may be left out
      {"java&#9;script:x", "javascript:x"},
      {"java&Tab;scr\nipt\r:x", "javascript:x"},
      {" \x01 javascript:x", "javascript:x"},
      {"a&amp;b", "a&b"},
      {"a&unknown;b", "a&unknown;b"},
      {"a&#;b", "a&#;b"},
      {"&#99999999999;", "\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(AddressAsBrowserReadsIt(c.text), c.read) << c.text;
}

TEST(HrefTest, OnlyWebFileTransferMailAndRelativeAddressesPass) {
  const std::pair<std::string, bool> cases[] = {
      {"http://example.com/", true},
      {"HTTPS://example.com/", true},
      {"ftp://files.example.com/", true},
      {"mailto:desk@example.com", true},
      {"nimbex.exe?page=Top&x=a:b", true},
      {"/path/x:y", true},
      {"#top", true},
      {"", true},
      {"javascript:alert(1)", false},
      {"JaVaScRiPt:alert(1)", false},
      {"javascript&colon;alert(1)", false},
      {"&#x6A;avascript:alert(2)", false},
      {"java&#9;script:alert(3)", false},
      {"java\nscript:alert(4)", false},
      {"  javascript:alert(5)", false},
      {"vbscript:x", false},
      {"data:text/html;base64,PHNjcmlwdD4=", false},
      {"http&colon;//example.com/", true},
  };
  for (const auto& [address, safe] : cases) EXPECT_EQ(IsSafeLinkAddress(address), safe) << address;
}

}  // namespace
}  // namespace nimbex
