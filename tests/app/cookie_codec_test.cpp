// Tests for the cookie text encoding: alphabet, key tables, round trips and every check.
#include "app/cookie_codec.h"

#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace nimbex {
namespace {

using namespace std::literals;

std::string RandomBytes(std::mt19937& rng, size_t length) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  for (size_t i = 0; i < length; ++i) out.push_back(static_cast<char>(byte(rng)));
  return out;
}

std::string EncodeOrDie(std::string_view text, int start) {
  const std::optional<std::string> encoded = EncodeCookieText(text, start);
  EXPECT_TRUE(encoded.has_value());
  return encoded.value_or("");
}

TEST(CookieCodecTest, AlphabetWritesSubstitutesAndReadsBothForms) {
  for (int v = 0; v < kCookieSymbolCount; ++v) {
    EXPECT_EQ(CookieSymbolValue(CookieSymbol(v)), v) << v;
  }
  EXPECT_EQ(CookieSymbol(0), 'A');
  EXPECT_EQ(CookieSymbol(8), 'v');
  EXPECT_EQ(CookieSymbol(14), 'w');
  EXPECT_EQ(CookieSymbol(25), 'Z');
  EXPECT_EQ(CookieSymbol(26), 'a');
  EXPECT_EQ(CookieSymbol(37), 'x');
  EXPECT_EQ(CookieSymbol(46), 'u');
  // The letters that are never written still read as their plain values.
  EXPECT_EQ(CookieSymbolValue('I'), 8);
  EXPECT_EQ(CookieSymbolValue('O'), 14);
  EXPECT_EQ(CookieSymbolValue('l'), 37);
  for (char c : "yz0129+/=-_ :\n\x80\xff"sv) {
    EXPECT_EQ(CookieSymbolValue(c), -1) << static_cast<int>(c);
  }
  EXPECT_EQ(CookieSymbolValue('\0'), -1);
}

TEST(CookieCodecTest, KeyTablesAreCheckedAndInvertible) {
  const CookieKey& key = CookieCodecKey();
  for (int k = 0; k < kCookieKeySize; ++k) {
    EXPECT_GE(key.multiplier(k), 1);
    EXPECT_LE(key.multiplier(k), 46);
    EXPECT_GE(key.offset(k), 0);
    EXPECT_LE(key.offset(k), 46);
    EXPECT_EQ(key.multiplier(k) * key.inverse(k) % kCookieSymbolCount, 1) << k;
  }
  CookieKey::Table ones, zeros;
  ones.fill(1);
  zeros.fill(0);
  CookieKey::Table edge_multipliers = ones, edge_offsets = zeros;
  edge_multipliers[3] = 46;
  edge_offsets[5] = 46;
  EXPECT_TRUE(CookieKey::Create(edge_multipliers, edge_offsets).has_value());
  CookieKey::Table bad = ones;
  bad[7] = 0;
  EXPECT_FALSE(CookieKey::Create(bad, zeros).has_value());
  bad[7] = 47;
  EXPECT_FALSE(CookieKey::Create(bad, zeros).has_value());
  bad = zeros;
  bad[23] = 47;
  EXPECT_FALSE(CookieKey::Create(ones, bad).has_value());
  bad[23] = -1;
  EXPECT_FALSE(CookieKey::Create(ones, bad).has_value());
}

// Worked by hand from the built-in tables (multipliers 17, 5, 29; offsets 12, 39, 4):
// "A" is the digits "41"; '4' has v = 5, '1' has v = 2; the check sum is (52 + 49) mod 47.
TEST(CookieCodecTest, EncodesByTheKeyTables) {
  EXPECT_EQ(EncodeOrDie("A", 0), "DCHA");   // (12 + 17*5) % 47 = 3, (39 + 5*2) % 47 = 2
  EXPECT_EQ(EncodeOrDie("A", 1), "RPHB");   // (39 + 5*5) % 47 = 17, (4 + 29*2) % 47 = 15
  EXPECT_EQ(EncodeOrDie("A", 25), "RPHB");  // the start is taken modulo 24
  EXPECT_EQ(EncodeOrDie("", 5), "AF");
}

TEST(CookieCodecTest, RoundTripsRandomBytesAtEveryStart) {
  std::mt19937 rng(20240611);
  for (size_t length : {0u, 1u, 2u, 11u, 12u, 13u, 40u, 100u}) {
    for (int start = 0; start < 30; ++start) {
      const std::string text = RandomBytes(rng, length);
      const std::string encoded = EncodeOrDie(text, start);
      ASSERT_EQ(encoded.size(), 2 * length + 2);
      EXPECT_EQ(CookieSymbolValue(encoded.back()), start % kCookieKeySize);
      EXPECT_EQ(DecodeCookieText(encoded), text) << "length " << length << " start " << start;
    }
  }
}

TEST(CookieCodecTest, NegativeStartIsRandom) {
  std::set<std::string> encodings;
  std::set<int> starts;
  for (int i = 0; i < 200; ++i) {
    const std::string encoded = EncodeOrDie("12:password", -1);
    EXPECT_EQ(DecodeCookieText(encoded), "12:password");
    encodings.insert(encoded);
    starts.insert(CookieSymbolValue(encoded.back()));
  }
  EXPECT_GT(encodings.size(), 1u);
  EXPECT_LE(*starts.rbegin(), 23);
  EXPECT_GT(starts.size(), 12u);  // 200 draws of 24 values cover far more than half
}

TEST(CookieCodecTest, RejectsBadLengthsAndCharacters) {
  const std::string good = EncodeOrDie("7:secret", 9);
  ASSERT_EQ(DecodeCookieText(good), "7:secret");
  EXPECT_EQ(DecodeCookieText(""), std::nullopt);
  EXPECT_EQ(DecodeCookieText("A"), std::nullopt);
  EXPECT_EQ(DecodeCookieText("AFA"), std::nullopt);
  EXPECT_EQ(DecodeCookieText(good.substr(0, good.size() - 1)), std::nullopt);
  EXPECT_EQ(DecodeCookieText(good + "A"), std::nullopt);
  for (size_t pos : {size_t{0}, good.size() / 2, good.size() - 2, good.size() - 1}) {
    for (char bad : "y0 =\0\xff"sv) {
      std::string damaged = good;
      damaged[pos] = bad;
      EXPECT_EQ(DecodeCookieText(damaged), std::nullopt) << "position " << pos;
    }
  }
}

TEST(CookieCodecTest, StartSymbolMustBeBelow24) {
  const std::string good = EncodeOrDie("x", 23);
  ASSERT_EQ(good.back(), 'X');
  for (int start = 24; start < kCookieSymbolCount; ++start) {
    std::string damaged = good;
    damaged.back() = CookieSymbol(start);
    EXPECT_EQ(DecodeCookieText(damaged), std::nullopt) << start;
  }
}

// Two symbols are the empty text, but only with a valid start and the check sum of no digits.
TEST(CookieCodecTest, EmptyTextStillChecked) {
  for (int start = 0; start < kCookieKeySize; ++start) {
    EXPECT_EQ(DecodeCookieText(EncodeOrDie("", start)), "");
  }
  EXPECT_EQ(DecodeCookieText("BF"), std::nullopt);  // check sum 1, but no digits sum to 0
  EXPECT_EQ(DecodeCookieText("AY"), std::nullopt);  // start 24
  EXPECT_EQ(DecodeCookieText("Ay"), std::nullopt);  // not a symbol
}

TEST(CookieCodecTest, PlainLettersReadLikeTheirSubstitutes) {
  std::mt19937 rng(7);
  int replaced = 0;
  for (int i = 0; i < 50; ++i) {
    const std::string text = RandomBytes(rng, 20);
    std::string encoded = EncodeOrDie(text, i);
    for (char& c : encoded) {
      if (c == 'v' || c == 'w' || c == 'x') {
        c = c == 'v' ? 'I' : c == 'w' ? 'O' : 'l';
        ++replaced;
      }
    }
    EXPECT_EQ(DecodeCookieText(encoded), text);
  }
  EXPECT_GT(replaced, 0);
}

// Every other symbol at every position: a digit or the check sum changed is always caught;
// a changed start re-keys every digit and is caught in all but the rarest cases.
TEST(CookieCodecTest, AnySingleChangedSymbolIsRejected) {
  const std::string text = "1042:correct horse battery";
  const std::string encoded = EncodeOrDie(text, 17);
  int changes = 0, accepted = 0;
  for (size_t pos = 0; pos < encoded.size(); ++pos) {
    const int original = CookieSymbolValue(encoded[pos]);
    for (int v = 0; v < kCookieSymbolCount; ++v) {
      if (v == original) continue;
      std::string damaged = encoded;
      damaged[pos] = CookieSymbol(v);
      ++changes;
      if (DecodeCookieText(damaged).has_value()) {
        ++accepted;
        EXPECT_EQ(pos, encoded.size() - 1) << "digit or check sum change accepted at " << pos;
      }
    }
  }
  EXPECT_LE(accepted * 100, changes);  // at least 99% rejected
}

// A symbol that decodes to another valid hex digit passes the digit check; only the check
// sum rejects it. Splicing one digit symbol of "B" into the encoding of "A" makes one.
TEST(CookieCodecTest, CheckSumCatchesAValidDigitChange) {
  for (int start = 0; start < kCookieKeySize; ++start) {
    const std::string a = EncodeOrDie("A", start);  // digits "41"
    const std::string b = EncodeOrDie("B", start);  // digits "42"
    ASSERT_EQ(a[0], b[0]);
    ASSERT_NE(a[1], b[1]);
    std::string spliced = a;
    spliced[1] = b[1];
    EXPECT_EQ(DecodeCookieText(spliced), std::nullopt) << start;
    spliced[2] = b[2];  // with the matching check sum the same digits decode fine
    EXPECT_EQ(DecodeCookieText(spliced), "B") << start;
  }
}

// The symbol that digit character `digit` is written as at key position k.
char SymbolFor(char digit, int k) {
  const CookieKey& key = CookieCodecKey();
  k %= kCookieKeySize;
  return CookieSymbol((key.offset(k) + key.multiplier(k) * (digit - 47)) % kCookieSymbolCount);
}

// Two changes that keep the sum of the digits: the check sum passes, so only the digit
// check can reject a symbol that decodes to a character that is not a hex digit.
TEST(CookieCodecTest, DigitCheckCatchesWhatTheCheckSumMisses) {
  for (int start = 0; start < kCookieKeySize; ++start) {
    std::string encoded = EncodeOrDie("\x91", start);  // digits "91"
    ASSERT_EQ(encoded[0], SymbolFor('9', start));
    encoded[0] = SymbolFor('8', start);
    encoded[1] = SymbolFor('2', start + 1);
    EXPECT_EQ(DecodeCookieText(encoded), "\x82") << start;  // same sum, valid digits
    encoded[0] = SymbolFor(':', start);
    encoded[1] = SymbolFor('0', start + 1);
    EXPECT_EQ(DecodeCookieText(encoded), std::nullopt) << start;  // same sum, ':' invalid
  }
}

TEST(CookieCodecTest, OtherKeyDoesNotDecode) {
  CookieKey::Table multipliers, offsets;
  for (int k = 0; k < kCookieKeySize; ++k) {
    multipliers[k] = 46 - k;
    offsets[k] = (k * 7) % kCookieSymbolCount;
  }
  const std::optional<CookieKey> other = CookieKey::Create(multipliers, offsets);
  ASSERT_TRUE(other.has_value());
  const std::string text = "3:another installation";
  const std::optional<std::string> encoded = EncodeCookieText(text, 4, *other);
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(DecodeCookieText(*encoded, *other), text);
  EXPECT_EQ(DecodeCookieText(*encoded), std::nullopt);
  EXPECT_EQ(DecodeCookieText(EncodeOrDie(text, 4), *other), std::nullopt);
}

}  // namespace
}  // namespace nimbex
