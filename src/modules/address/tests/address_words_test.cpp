// The word keys of card texts, how a search text is looked up, and where a search matches.
#include "modules/address/address_words.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nimbex {
namespace {

// Shift_JIS: Yama, da, Ta, rou (a Japanese name), and katakana A, whose second byte is the
// ASCII code of "A".
const std::string kYama = "\x8e\x52";
const std::string kDa = "\x93\x63";
const std::string kTa = "\x91\xbe";
const std::string kRou = "\x98\x59";
const std::string kKatakanaA = "\x83\x41";

std::vector<std::string> KeysOf(const std::string& text) {
  std::vector<std::string> keys;
  AddWordKeys(text, &keys);
  return keys;
}

TEST(AddressWordsTest, KeysAreLoweredWordsAndEveryStartInsideJapaneseText) {
  struct Case {
    std::string text;
    std::vector<std::string> keys;
  };
  const std::string name = kYama + kDa + kTa + kRou;
  const Case cases[] = {
      {"Smith, John ", {"john", "smith"}},
      {"ann@Example.com", {"ann", "com", "example"}},
      {"R2-D2 r2", {"d2", "r2"}},
      {"", {}},
      {"@ , .", {}},
      {name, {kYama + kDa + kTa + kRou, kDa + kTa + kRou, kTa + kRou, kRou}},
      // Letters beside Japanese text are a word of their own.
      {"NTT" + kDa, {kDa, "ntt"}},
      // The second byte of a pair is not a letter.
      {kKatakanaA, {kKatakanaA}},
      // A lead byte without its second byte separates.
      {"ab\x82", {"ab"}},
      {std::string(40, 'x'), {std::string(kMaxWordKeyBytes, 'x')}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected = c.keys;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(KeysOf(c.text), expected) << c.text;
  }
  // A long Japanese run: keys of at most kJapaneseKeyChars characters.
  std::string run;
  for (int i = 0; i < 10; ++i) run += kDa;
  std::vector<std::string> keys = KeysOf(run);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back().size(), 2 * kJapaneseKeyChars);
  EXPECT_EQ(keys.size(), kJapaneseKeyChars);  // the shorter tails and the full-length key
}

TEST(AddressWordsTest, EachWordOfTheTextIsALookupAndAWordTheTextGoesOnAfterIsExact) {
  using L = WordLookup;
  EXPECT_EQ(WordLookupsOf("Person27@"), (std::vector<L>{{"person27", true}}));
  EXPECT_EQ(WordLookupsOf("smith, j"), (std::vector<L>{{"smith", true}, {"j", false}}));
  EXPECT_EQ(WordLookupsOf("@example"), (std::vector<L>{{"example", false}}));
  EXPECT_EQ(WordLookupsOf("@ ,"), std::vector<L>{});
  EXPECT_EQ(WordLookupsOf(kDa + kTa + " x"), (std::vector<L>{{kDa + kTa, false}, {"x", false}}));
  // A word longer than a key is looked up by its beginning.
  EXPECT_EQ(WordLookupsOf(std::string(40, 'q') + " "),
            (std::vector<L>{{std::string(kMaxWordKeyBytes, 'q'), false}}));
}

TEST(AddressWordsTest, ASearchMatchesWhereAWordStarts) {
  struct Case {
    std::string text;
    std::string query;
    bool matches;
  };
  const std::string name = kYama + kDa + kTa + kRou;
  const Case cases[] = {
      {"Smith, John ", "joh", true},
      {"Smith, John ", "SMITH, J", true},
      {"Smith, John ", "mith", false},  // inside a word
      {"Smith, John ", "johnny", false},
      {"Person27@example.org", "Person27@", true},
      {"Person270@example.org", "Person27@", false},
      {"ann@example.com", "@example", true},  // a text starting with a separator: anywhere
      {"ann@example.com", "example.c", true},
      {"x-ray", "ray", true},
      {name, kDa + kTa, true},  // any place inside Japanese text
      {name, kRou + kYama, false},
      {kKatakanaA, "a", false},  // no match on the second byte of a pair
      {"NTT" + kDa, kDa, true},
      {"", "a", false},
      {"abc", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesAtWordStart(c.text, c.query), c.matches) << c.text << " / " << c.query;
  }
}

}  // namespace
}  // namespace nimbex
