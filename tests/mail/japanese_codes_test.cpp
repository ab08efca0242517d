// Tests of the Japanese code conversions, with the C library's iconv as the oracle.
#include "mail/japanese_codes.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iconv_oracle.h"
#include "mail/mail_error.h"

namespace nimbex::mail {
namespace {

using nimbex::testing::Iconv;

using Conversion = bool (*)(std::string_view, ByteBuffer&);

std::string Convert(Conversion convert, std::string_view in) {
  ByteBuffer out;
  EXPECT_TRUE(convert(in, out));
  return out.str();
}

// Every character of JIS X 0208 as the oracle knows it, as EUC-JP pairs, with a run of
// ASCII after every 37 characters so that the escape sequences of ISO-2022-JP are tested
// between runs as well as at the ends.
std::string AllJisX0208AsEucJp(size_t* count) {
  std::string text;
  *count = 0;
  for (int row = 0x21; row <= 0x7E; ++row) {
    for (int cell = 0x21; cell <= 0x7E; ++cell) {
      std::string pair{static_cast<char>(row | 0x80), static_cast<char>(cell | 0x80)};
      if (!Iconv("EUC-JP", "UTF-8", pair)) continue;
      text += pair;
      if (++*count % 37 == 0) text += " ok\r\n";
    }
  }
  return text;
}

TEST(JapaneseCodesTest, EveryJisX0208CharacterMatchesIconvThroughAllThreeCodes) {
  size_t count = 0;
  std::string euc = AllJisX0208AsEucJp(&count);
  ASSERT_GT(count, 6800u);  // JIS X 0208 has 6879 characters
  auto sjis = Iconv("EUC-JP", "SHIFT_JIS", euc);
  auto iso = Iconv("EUC-JP", "ISO-2022-JP", euc);
  auto utf8 = Iconv("EUC-JP", "UTF-8", euc);
  ASSERT_TRUE(sjis && iso && utf8);

  EXPECT_EQ(Convert(ShiftJisToIso2022Jp, *sjis), *iso);
  EXPECT_EQ(Convert(EucJpToIso2022Jp, euc), *iso);
  EXPECT_EQ(Convert(Iso2022JpToShiftJis, *iso), *sjis);
  EXPECT_EQ(Convert(Iso2022JpToEucJp, *iso), euc);
  EXPECT_EQ(Convert(ShiftJisToEucJp, *sjis), euc);
  EXPECT_EQ(Convert(EucJpToShiftJis, euc), *sjis);
  ByteBuffer local;
  ASSERT_TRUE(Utf8ToLocal(*utf8, kLocalShiftJis, local));
  EXPECT_EQ(local.str(), *sjis);
  local.Clear();
  ASSERT_TRUE(Utf8ToLocal(*utf8, kLocalEucJp, local));
  EXPECT_EQ(local.str(), euc);
}

// The Windows extensions: row 13, the NEC-selected IBM rows 89-92 and the IBM block.
// Every one must come back as the same character (as the Windows code reads it) after a
// trip through ISO-2022-JP, and UTF-8 mail must arrive as it.
TEST(JapaneseCodesTest, WindowsExtensionsSurviveIso2022JpAndUtf8) {
  std::vector<std::string> chars;
  for (int lead : {0x87, 0xED, 0xEE, 0xFA, 0xFB, 0xFC}) {
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      std::string c{static_cast<char>(lead), static_cast<char>(trail)};
      if (trail != 0x7F && Iconv("CP932", "UTF-8", c)) chars.push_back(c);
    }
  }
  ASSERT_GT(chars.size(), 83u + 374u + 388u - 10u);
  for (const std::string& c : chars) {
    std::string iso = Convert(ShiftJisToIso2022Jp, c);
    ASSERT_EQ(iso.size(), 8u) << std::hex << int(static_cast<unsigned char>(c[0]));
    for (size_t k = 3; k < 5; ++k) EXPECT_LE(static_cast<unsigned char>(iso[k]), 0x7E);
    std::string back = Convert(Iso2022JpToShiftJis, iso);
    EXPECT_EQ(Iconv("CP932", "UTF-8", back), Iconv("CP932", "UTF-8", c))
        << std::hex << int(static_cast<unsigned char>(c[0])) << " "
        << int(static_cast<unsigned char>(c[1]));
    ByteBuffer from_utf8;
    ASSERT_TRUE(Utf8ToLocal(*Iconv("CP932", "UTF-8", c), kLocalShiftJis, from_utf8));
    EXPECT_EQ(Iconv("CP932", "UTF-8", from_utf8.view()), Iconv("CP932", "UTF-8", c));
  }
  // A circled one typed in a page reaches the reader as a circled one.
  EXPECT_EQ(Convert(ShiftJisToIso2022Jp, "\x87\x40"), "\x1B$B\x2D\x21\x1B(B");
}

TEST(JapaneseCodesTest, HalfWidthKatakanaBecomeFullWidth) {
  const struct {
    std::string sjis;
    std::string jis;  // the double-byte run between ESC $ B and ESC ( B
  } cases[] = {
      {"\xB1", "\x25\x22"},              // a
      {"\xB6\xDE", "\x25\x2C"},          // ka + voiced mark = ga
      {"\xCA\xDF", "\x25\x51"},          // ha + semi-voiced mark = pa
      {"\xCA\xDE", "\x25\x50"},          // ha + voiced mark = ba
      {"\xB3\xDE", "\x25\x74"},          // u + voiced mark = vu
      {"\xB1\xDE", "\x25\x22\x21\x2B"},  // a does not combine: two characters
      {"\xB6\xDF", "\x25\x2B\x21\x2C"},  // ka has no semi-voiced form
      {"\xA1\xA2\xA3\xA4\xA5\xB0", "\x21\x23\x21\x56\x21\x57\x21\x22\x21\x26\x21\x3C"},
      {"\xDE", "\x21\x2B"},                  // a sound mark alone
      {"\xB6\xB6\xDE", "\x25\x2B\x25\x2C"},  // only the last ka combines
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Convert(ShiftJisToIso2022Jp, c.sjis), "\x1B$B" + c.jis + "\x1B(B") << c.sjis;
    std::string euc;
    for (char k : c.sjis) euc += std::string("\x8E") + k;
    EXPECT_EQ(Convert(EucJpToIso2022Jp, euc), "\x1B$B" + c.jis + "\x1B(B") << c.sjis;
  }
  // Half-width katakana stay half-width between the two local codes.
  EXPECT_EQ(Convert(ShiftJisToEucJp, "\xB6\xDE"), "\x8E\xB6\x8E\xDE");
  EXPECT_EQ(Convert(EucJpToShiftJis, "\x8E\xB6\x8E\xDE"), "\xB6\xDE");
}

TEST(JapaneseCodesTest, EscapeSequencesAndRuns) {
  const struct {
    std::string iso;
    std::string sjis;
  } to_local[] = {
      {"a\x1B$B\x30\x21\x1B(Bb",
       "a\x88\x9F"
       "b"},
      {"\x1B$@\x30\x21\x1B(J!", "\x88\x9F!"},                        // old JIS and Roman sets
      {"\x1B&@\x1B$B\x30\x21\x1B(H", "\x88\x9F"},                    // revision announcement
      {"\x1B$B\x30\x21", "\x88\x9F"},                                // run never closed
      {"\x1B$B\x30", "?"},                                           // cut inside a character
      {"abc\x1B$", "abc$"},                                          // escape cut off: ESC dropped
      {"\x1BXyz", "Xyz"},                                            // unknown escape: ESC dropped
      {"\x1B(I\x36\x5E", "\xB6\xDE"},                                // the katakana set
      {"\x1B$B\x30\x21\r\n\x30\x21\x1B(B", "\x88\x9F\r\n\x88\x9F"},  // line end in a run
      {"\x1B$(D\x30\x21\x1B(B", "\x81\xAC"},  // JIS X 0212: no Shift_JIS form
  };
  for (const auto& c : to_local) EXPECT_EQ(Convert(Iso2022JpToShiftJis, c.iso), c.sjis) << c.iso;
  EXPECT_EQ(Convert(Iso2022JpToEucJp, "\x1B$(D\x30\x21\x1B(B"), "\x8F\xB0\xA1");

  const struct {
    std::string sjis;
    std::string iso;
  } to_mail[] = {
      {"", ""},
      {"plain", "plain"},
      {"\x88\x9F", "\x1B$B\x30\x21\x1B(B"},  // run open at the end is closed
      {"\x88\x9F\x88\x9F"
       "a",
       "\x1B$B\x30\x21\x30\x21\x1B(B"
       "a"},
      {"\x88", "?"},                         // lead byte without trail
      {"\x88\x0A", "?\n"},                   // a line end is never eaten
      {"\xF0\x40", "\x1B$B\x22\x2E\x1B(B"},  // user-defined area: geta
      {"\x80\xA0\xFD", "???"},
  };
  for (const auto& c : to_mail) EXPECT_EQ(Convert(ShiftJisToIso2022Jp, c.sjis), c.iso) << c.sjis;
}

TEST(JapaneseCodesTest, Utf8WithoutLocalFormIsMarked) {
  const struct {
    std::string utf8;
    std::string sjis;
  } cases[] = {
      {"a\xE6\x97\xA5"
       "b",
       "a\x93\xFA"
       "b"},                                             // a kanji
      {"\xF0\x9F\x98\x80", "\x81\xAC"},                  // an emoji: geta mark
      {"\xC3\xA9", "\x81\xAC"},                          // e acute has no JIS form
      {"\xC3", "?"},                                     // cut off
      {"\xC0\x80", "??"},                                // overlong
      {"\xED\xA0\x80", "???"},                           // surrogate
      {"\xEF\xBD\xB6", "\xB6"},                          // half-width ka stays half-width
      {"\xE3\x80\x9C\xEF\xBD\x9E", "\x81\x60\x81\x60"},  // both readings of the wave dash
  };
  for (const auto& c : cases) {
    ByteBuffer out;
    ASSERT_TRUE(Utf8ToLocal(c.utf8, kLocalShiftJis, out));
    EXPECT_EQ(out.str(), c.sjis) << c.utf8;
  }
}

TEST(JapaneseCodesTest, CharsetNamesChooseTheConversion) {
  const struct {
    std::string charset;
    std::string in;
    int local;
    std::string want;
  } cases[] = {
      {"ISO-2022-JP", "\x1B$B\x30\x21\x1B(B", kLocalShiftJis, "\x88\x9F"},
      {"iso-2022-jp", "\x1B$B\x30\x21\x1B(B", kLocalEucJp, "\xB0\xA1"},
      {"Shift_JIS", "\x88\x9F", kLocalEucJp, "\xB0\xA1"},
      {"x-sjis", "\x88\x9F", kLocalShiftJis, "\x88\x9F"},
      {"EUC-JP", "\xB0\xA1", kLocalShiftJis, "\x88\x9F"},
      {"utf-8", "\xE4\xBA\x9C", kLocalShiftJis, "\x88\x9F"},
      {"iso-8859-1", "\xE9", kLocalShiftJis, "\xE9"},                      // copied unchanged
      {"iso-2022-jp", "\x1B$B\x30\x21\x1B(B", 0, "\x1B$B\x30\x21\x1B(B"},  // no local code
  };
  for (const auto& c : cases) {
    ByteBuffer out;
    ASSERT_TRUE(CharsetToLocal(c.charset, c.in, c.local, out));
    EXPECT_EQ(out.str(), c.want) << c.charset;
  }
}

}  // namespace
}  // namespace nimbex::mail
