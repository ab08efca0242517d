// Tokens of script lines and the name rules of `$name` references.
#include "template/script_text.h"

#include <gtest/gtest.h>

namespace nimbex {
namespace {

struct TokenCase {
  const char* label;
  const char* text;
  TokenList expected;
};

TEST(TokenizeTest, CutsScriptLinesAsTheLanguageDefines) {
  const TokenCase cases[] = {
      {"blanks, tabs and the newline separate", " a\tb  c\n", {"a", "b", "c"}},
      {"control characters 11 and 12 separate", "a\vb\fc", {"a", "b", "c"}},
      {"parentheses stand alone when touching", "if ($a)", {"if", "(", "$a", ")"}},
      {"equals is no separator", "$a=1 = 2", {"$a=1", "=", "2"}},
      {"quoted token keeps blanks and parentheses", "x \"a (b) c\" y", {"x", "a (b) c", "y"}},
      {"no escape inside quotes", R"("a\" b")", {"a\\", "b\""}},
      {"unclosed quote runs to the end, newline included",
       "x \"rest of it\n",
       {"x", "rest of it\n"}},
      {"empty quotes give an empty token", "a \"\" b", {"a", "", "b"}},
      {"quote inside a run is ordinary", "ab\"cd ef", {"ab\"cd", "ef"}},
      {"text after a closing quote starts a new token", "\"ab\"cd", {"ab", "cd"}},
      {"nothing", "   \n", {}},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(Tokenize(c.text), c.expected) << c.label;
  }
}

struct ReferenceCase {
  const char* label;
  const char* text;
  size_t dollar;
  const char* name;
  size_t end;
};

TEST(ScanReferenceTest, FollowsTheNameRules) {
  const ReferenceCase cases[] = {
      {"letters, digits, underscore, dot", "$a_1.b2 x", 0, "a_1.b2", 7},
      {"trailing dollar is consumed", "$Year$/", 0, "Year", 6},
      {"dollar after a dot belongs to the name", "$a.$b c", 0, "a.$b", 5},
      {"dollar after a dot, then a closing dollar", "$a.$b$c", 0, "a.$b", 6},
      {"a trailing dot stays in the name", "$name. ", 0, "name.", 6},
      {"after a dot in text: word characters only", "x.$b.c", 2, "b", 4},
      {"underscore start", "$_raw<", 0, "_raw", 5},
  };
  for (const ReferenceCase& c : cases) {
    ReferenceScan ref = ScanReference(c.text, c.dollar);
    EXPECT_EQ(ref.name, c.name) << c.label;
    EXPECT_EQ(ref.end, c.end) << c.label;
  }
}

TEST(ScanReferenceTest, OnlyALetterOrUnderscoreStartsAReference) {
  EXPECT_TRUE(IsReferenceStart("$a", 0));
  EXPECT_TRUE(IsReferenceStart("$_", 0));
  EXPECT_FALSE(IsReferenceStart("$5", 0));
  EXPECT_FALSE(IsReferenceStart("$.", 0));
  EXPECT_FALSE(IsReferenceStart("$", 0));
  EXPECT_FALSE(IsReferenceStart("a$", 1));
}

}  // namespace
}  // namespace nimbex
