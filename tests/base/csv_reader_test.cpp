// Tests of the comma-separated reader.
#include "base/csv_reader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nimbex {
namespace {

using Records = std::vector<std::vector<std::string>>;

Records ReadAll(std::string_view text) {
  CsvReader reader(text);
  Records out;
  std::vector<std::string> fields;
  while (reader.Next(&fields)) {
    out.push_back(fields);
    if (out.size() > text.size() + 1) break;  // a reader that stops advancing fails here
  }
  EXPECT_TRUE(fields.empty());
  return out;
}

TEST(CsvReaderTest, Records) {
  const struct {
    std::string in;
    Records want;
  } cases[] = {
      {"", {}},
      {"a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
      {"a,b\nc", {{"a", "b"}, {"c"}}},  // last line without a line end
      {"\n", {{""}}},
      {"a\n\nb\n", {{"a"}, {""}, {"b"}}},
      {",,\n", {{"", "", ""}}},
      {"a,", {{"a", ""}}},
      {"\"x,y\",\"line1\r\nline2\",\"say \"\"hi\"\"\"\n",
       {{"x,y", "line1\r\nline2", "say \"hi\""}}},
      {"\"\",\"\"\"\"\n", {{"", "\""}}},
      {" \"a\" ,b", {{" \"a\" ", "b"}}},  // a quote counts only at the field's start
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.in), c.want) << c.in;
}

TEST(CsvReaderTest, MalformedInput) {
  const struct {
    std::string in;
    Records want;
  } cases[] = {
      // An unclosed quote runs to the end of the input.
      {"x,\"abc,def\nghi", {{"x", "abc,def\nghi"}}},
      {"\"", {{""}}},
      // A quote inside an unquoted field is an ordinary byte.
      {"ab\"c,d\n", {{"ab\"c", "d"}}},
      // Text after the closing quote stays with the field.
      {"\"ab\"cd,e\n", {{"abcd", "e"}}},
      {"\"ab\"\"\n", {{"ab\"\n"}}},  // the doubled quote left the field open
      // A CR without LF is data.
      {"a\rb,c", {{"a\rb", "c"}}},
      {"a\r", {{"a\r"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.in), c.want) << c.in;
}

// Shift_JIS second bytes are never '"', ',', CR or LF, so every two-byte character
// passes through bytewise, in a quoted field and in a plain one.
TEST(CsvReaderTest, ShiftJisSurvives) {
  std::string text;
  for (int lead : {0x81, 0x83, 0x95, 0x9f, 0xe0, 0xef}) {
    for (int trail = 0x40; trail <= 0xfc; ++trail) {
      if (trail == 0x7f) continue;
      text += static_cast<char>(lead);
      text += static_cast<char>(trail);
    }
  }
  const Records got = ReadAll(text + "," + "\"" + text + "\"\r\n" + "\x95\x5c,\x83\x5c\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::vector<std::string>{text, text}));
  EXPECT_EQ(got[1], (std::vector<std::string>{"\x95\x5c", "\x83\x5c"}));
}

}  // namespace
}  // namespace nimbex

namespace nimbex {
namespace {

// Each record's first line and whether a quote was out of place in it.
TEST(CsvReaderTest, TellsTheLineOfEachRecordAndWhichWereMalformed) {
  CsvReader reader(
      "a,b\n"                    // line 1
      "\"two\r\nlines\",c\r\n"   // lines 2-3, well quoted
      "broken \"quote,d\n"       // line 4: a quote inside an unquoted field
      "\"after\"text,e\n"        // line 5: text after the closing quote
      "\n"                       // line 6
      "\"x\",\"y\"\n"            // line 7
      "\"never closed,f\ng\n");  // line 8, running to the end
  std::vector<std::pair<int, bool>> seen;
  std::vector<std::string> fields;
  while (reader.Next(&fields)) seen.emplace_back(reader.line(), reader.malformed());
  EXPECT_EQ(seen,
            (std::vector<std::pair<int, bool>>{
                {1, false}, {2, false}, {4, true}, {5, true}, {6, false}, {7, false}, {8, true}}));
}

}  // namespace
}  // namespace nimbex
