// Tests of the output formatters: HTML and CSV escaping, the line linker and the view form.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "template/formatters.h"

namespace nimbex {
namespace {

TEST(FormattersTest, HtmlEscape) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"<a href=\"x\">&amp;</a>", "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;"},
      {"a\r\nb", "a\nb"},
      {"a\rb\r", "a\rb\r"},  // only a CR before LF goes
      {"\r\r\n", "\r\n"},
      {"it's & more", "it's &amp; more"},  // an attribute gets the text as stored
      {"javascript&colon;x", "javascript&amp;colon;x"},
      {"\x83\x5c\x81\x40", "\x83\x5c\x81\x40"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEscape(c.in), c.want) << c.in;
}

// Escaping one byte at a time, as the rule reads.
std::string EscapeByteByByte(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n') break;
        [[fallthrough]];
      default: out += text[i];
    }
  }
  return out;
}

// Long texts are searched in blocks of sixteen bytes: a byte to escape at every place, a
// CR whose LF is the first byte of the next block, and runs of them across a boundary.
TEST(FormattersTest, HtmlEscapeFindsEveryByteWhereverItStands) {
  const std::string plain = "The facility is booked from 10:00 to 12:00, room 3.";  // 51
  for (std::string_view special : {"&", "<", ">", "\"", "\r", "\r\n", "\n", "&&<<", "\r\r\n"}) {
    for (size_t at = 0; at <= plain.size(); ++at) {
      std::string text = plain;
      text.insert(at, special);
      ASSERT_EQ(HtmlEscape(text), EscapeByteByByte(text)) << at << ' ' << text;
    }
  }
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  EXPECT_EQ(HtmlEscape(every_byte + every_byte), EscapeByteByByte(every_byte + every_byte));
  // The text is appended to what the output already holds.
  std::string out = "x";
  AppendHtmlEscaped(out, std::string(20, 'a') + "<");
  EXPECT_EQ(out, "x" + std::string(20, 'a') + "&lt;");
}

// Short texts, as most values are, are tested in overlapping halves: each length up to
// past one block, with a byte to escape at each place and none at all.
TEST(FormattersTest, HtmlEscapeOfShortTextsFindsEveryByte) {
  for (size_t n = 0; n <= 40; ++n) {
    std::string plain;
    for (size_t i = 0; i < n; ++i) plain += static_cast<char>('a' + i % 26);
    ASSERT_EQ(HtmlEscape(plain), plain) << n;
    for (size_t at = 0; at < n; ++at) {
      for (char special : {'&', '<', '>', '"', '\r'}) {
        std::string text = plain;
        text[at] = special;
        ASSERT_EQ(HtmlEscape(text), EscapeByteByByte(text)) << n << ' ' << at;
        if (at + 1 < n) {
          text[at + 1] = '\n';
          ASSERT_EQ(HtmlEscape(text), EscapeByteByByte(text)) << n << ' ' << at << " CR LF";
        }
      }
    }
  }
}

// Page output writes every value that is no String without escaping it: escaping must not
// change the text of any of them.
TEST(FormattersTest, OnlyStringsHaveTextThatEscapingChanges) {
  const Value values[] = {
      Value::Integer(INT32_MIN),
      Value::Float(-1e300),
      Value::Float(std::numeric_limits<double>::infinity()),
      Value::Float(-std::numeric_limits<double>::quiet_NaN()),
      Value::TimeStamp(-1),
      Value::OfDate(Date{}),
      Value::OfTime(Time{-1, -1, -1, -1}),
      Value::OfDateTime(DateTime{Date{2026, 12, 25}, Time{24, 0, 0, 0}}),
      Value::Object(nullptr),
  };
  for (const Value& v : values) {
    EXPECT_EQ(HtmlEscape(v.ToText()), v.ToText());
    EXPECT_EQ(CsvEscape(v.ToText()), v.ToText());
  }
}

TEST(FormattersTest, CsvEscape) {
  EXPECT_EQ(CsvEscape("say \"hi\"\r\nnext\rline\n"), "say \"\"hi\"\"&#010;nextline&#010;");
  EXPECT_EQ(CsvEscape("<a>&,"), "<a>&,");
  EXPECT_EQ(CsvEscape(""), "");
}

// Page output appends a value's text in place; it must be ToText exactly, appended.
TEST(FormattersTest, AppendValueTextIsToText) {
  const Value values[] = {
      Value::Integer(0),
      Value::Integer(7),
      Value::Integer(-1),
      Value::Integer(1000000),
      Value::Integer(INT32_MAX),
      Value::Integer(INT32_MIN),
      Value::Integer(-40960),
      Value::String(""),
      Value::String("<a> & b"),
      Value::String(std::string("a\0b", 3)),
      Value::Float(-2.5),
      Value::TimeStamp(12),
      Value::OfDate(Date{2024, 2, 29}),
      Value::OfTime(Time{23, 5, 0, 0}),
      Value(),
  };
  for (const Value& v : values) {
    std::string out = "[";
    AppendValueText(out, v);
    EXPECT_EQ(out, "[" + v.ToText()) << v.ToText();
  }
}

std::string Web(const std::string& href) { return "<a href=\"" + href + "\">" + href + "</a>"; }
std::string Mail(const std::string& address) {
  return "<a href=\"mailto:" + address + "\">" + address + "</a>";
}

TEST(FormattersTest, LineLinker) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"no links <here>", "no links &lt;here&gt;"},
      {"see http://example.com/a b", "see " + Web("http://example.com/a") + " b"},
      {"https://x.jp/?q=1#top.", Web("https://x.jp/?q=1#top.")},
      {"(http://x.jp/)", "(" + Web("http://x.jp/") + ")"},
      // "&" is a link character; inside markup it is written as an entity.
      {"http://h/?a=1&b=2", Web("http://h/?a=1&amp;b=2")},
      {"mail taro.y@example.co.jp, please", "mail " + Mail("taro.y@example.co.jp,") + " please"},
      {"a@b http://c", Mail("a@b") + " " + Web("http://c")},
      {"http://c a@b", Web("http://c") + " " + Mail("a@b")},
      // The address continues over "@", so the web address takes the user part along.
      {"http://u@h/x", Web("http://u@h/x")},
      // A run of link characters before "@" that begins before the web address wins.
      {"xhttp://h@d", Mail("xhttp://h@d")},
      {"a@b@c d", Mail("a@b@c") + " d"},
      {"a@ @b c@d", Mail("a@") + " @b " + Mail("c@d")},
      {"@only", "@only"},
      {"HTTP://upper.case", "HTTP://upper.case"},
      {"http://", Web("http://")},
      {"httphttp://x", "http" + Web("http://x")},
      {"p1@a p2@b p3@c", Mail("p1@a") + " " + Mail("p2@b") + " " + Mail("p3@c")},
      {"http://a\"onclick=x", Web("http://a") + "&quot;onclick=x"},
      {"http://a<b>", Web("http://a") + "&lt;b&gt;"},
      {"http://a'b", Web("http://a") + "'b"},
  };
  for (const auto& c : cases) EXPECT_EQ(LinkLine(c.in), c.want) << c.in;
}

TEST(FormattersTest, LineLinkerSkipsTwoByteCharacters) {
  const struct {
    std::string in, want;
  } cases[] = {
      // Next to a URL: the lead byte ends the link, its second byte never joins one.
      {"\x82\xa0http://a.jp\x82\xa0", "\x82\xa0" + Web("http://a.jp") + "\x82\xa0"},
      // 0x95 0x5C: the second byte is a backslash, a link character on its own.
      {"http://a.jp/\x95\x5cx", Web("http://a.jp/") + "\x95\x5cx"},
      // 0x83 0x68: the "h" belongs to the character, so no address starts there.
      {"\x83http://x", "\x83http://x"},
      {"\x83\x5c@example.com", "\x83\x5c@example.com"},  // no link character before "@"
      {"a\x81\x40"
       "b",
       "a\x81\x40"
       "b"},  // that "@" is a second byte
      {"\x93\xfa"
       "taro@example.jp",
       "\x93\xfa" + Mail("taro@example.jp")},
      // A lead byte at the very end is a byte of its own.
      {"http://x\x93", Web("http://x") + "\x93"},
  };
  for (const auto& c : cases) EXPECT_EQ(LinkLine(c.in), c.want) << c.in;
}

// Every href the linker writes uses an allowed scheme and stays inside its attribute.
TEST(FormattersTest, LinksNeverLeaveTheirAttributeOrUseOtherSchemes) {
  const std::string hostile[] = {
      "javascript:alert(1)",   "javascript:http://x",       "javascript:alert@x",
      "JaVaScRiPt:a@b",        "data:text/html,<script>@x", "http://x\"><script>alert(1)</script>",
      "a@b\" onmouseover=\"x", "http://x/'onload='y'",      "vbscript:msgbox@x \x83\x5c\"@y",
  };
  for (const std::string& line : hostile) {
    const std::string out = LinkLine(line);
    size_t at = 0;
    while ((at = out.find("<a href=\"", at)) != std::string::npos) {
      at += 9;
      const size_t close = out.find('"', at);
      ASSERT_NE(close, std::string::npos) << out;
      const std::string href = out.substr(at, close - at);
      EXPECT_TRUE(href.starts_with("http://") || href.starts_with("https://") ||
                  href.starts_with("mailto:"))
          << line << " gave " << href;
      EXPECT_EQ(href.find_first_of("<>'"), std::string::npos) << href;
      EXPECT_EQ(out.compare(close, 2, "\">"), 0) << out;
    }
    // Outside the links no markup of the input survives.
    EXPECT_EQ(out.find("<script"), std::string::npos) << out;
  }
  EXPECT_EQ(LinkLine("javascript:alert@x"), Mail("javascript:alert@x"));
}

TEST(FormattersTest, ViewFormat) {
  EXPECT_EQ(ViewFormat("line <1>\nhttp://a b\nme@x.jp"),
            "line &lt;1&gt;<br>\n" + Web("http://a") + " b<br>\n" + Mail("me@x.jp") + "<br>\n");
  EXPECT_EQ(ViewFormat("end\n"), "end<br>\n<br>\n");
  EXPECT_EQ(ViewFormat(""), "<br>\n");
  EXPECT_EQ(ViewFormat("\n\n"), "<br>\n<br>\n<br>\n");
  // Links do not run over a line end.
  EXPECT_EQ(ViewFormat("http://a\nb"), Web("http://a") + "<br>\nb<br>\n");
}

TEST(FormattersTest, MarkupEscape) {
  std::string out;
  AppendMarkupEscaped(out, "<a href='x'>\"&\"</a>");
  EXPECT_EQ(out, "&lt;a href=&#39;x&#39;&gt;&quot;&amp;&quot;&lt;/a&gt;");
}

}  // namespace
}  // namespace nimbex
