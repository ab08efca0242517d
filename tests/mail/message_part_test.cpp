// Tests of the byte buffer, the transfer encodings and message parts.
#include "mail/message_part.h"

#include <string>

#include <gtest/gtest.h>

#include "mail/byte_buffer.h"
#include "mail/transfer_encoding.h"

namespace nimbex::mail {
namespace {

TEST(ByteBufferTest, GrowsKeepsAndRemoves) {
  ByteBuffer buffer;
  std::string big(200000, 'x');
  ASSERT_TRUE(buffer.Append("ab"));
  ASSERT_TRUE(buffer.Append(big));
  ASSERT_TRUE(buffer.Append('c'));
  buffer.Finish();
  EXPECT_EQ(buffer.size(), big.size() + 3);
  EXPECT_EQ(buffer.data()[buffer.size()], '\0');
  EXPECT_EQ(buffer.view().substr(0, 3), "abx");
  EXPECT_TRUE(buffer.RemoveLast(1));
  EXPECT_EQ(buffer.view().back(), 'x');
  EXPECT_FALSE(buffer.RemoveLast(buffer.size() + 1));
  EXPECT_EQ(buffer.error(), kMailMissingSetting);
  EXPECT_EQ(buffer.size(), big.size() + 2);
}

std::string Decode64(std::string_view in) {
  ByteBuffer out;
  EXPECT_TRUE(Base64Decode(in, out));
  return out.str();
}

TEST(TransferEncodingTest, Base64) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QU\r\nJD RA==", "ABCD"},  // line breaks and spaces skipped
      {"QUJD\0QUJD", "ABC"},      // NUL ends the text
      {"QU", "A"},                // cut off: the whole bytes it holds
      {"QUJ", "AB"},
      {"Q", ""},
      {"Q===", ""},
      {"QQ==QUJD", "AABC"},  // padding inside ends only its group
      {"Q!I=", "@"},         // any non-alphabet byte counts as padding
  };
  for (const auto& c : cases) EXPECT_EQ(Decode64(c.in), c.want) << c.in;

  // A long text with the usual 76-character lines decodes as one stream.
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7 % 256);
  ByteBuffer encoded;
  ASSERT_TRUE(Base64Encode(bytes, encoded));
  std::string lines;
  for (size_t i = 0; i < encoded.size(); i += 76) lines += encoded.str().substr(i, 76) + "\r\n";
  EXPECT_EQ(Decode64(lines), bytes);

  for (std::string plain : {"", "A", "AB", "ABC", "ABCD"}) {
    ByteBuffer out;
    ASSERT_TRUE(Base64Encode(plain, out));
    EXPECT_EQ(out.size() % 4, 0u);
    EXPECT_EQ(Decode64(out.view()), plain);
  }
  ByteBuffer abc;
  ASSERT_TRUE(Base64Encode("\xFF\xFE\xFD", abc));
  EXPECT_EQ(abc.str(), "//79");
}

TEST(TransferEncodingTest, QuotedPrintable) {
  const struct {
    std::string in;
    bool q;
    std::string want;
  } cases[] = {
      {"caf=E9", false, "caf\xE9"},
      {"caf=e9", false, "caf\xE9"},
      {"soft=\r\nbreak", false, "softbreak"},
      {"soft=\nbreak", false, "softbreak"},
      {"=ZZ and =4", false, "=ZZ and =4"},  // not a code: copied
      {"end=", false, "end="},
      {"a_b", false, "a_b"},
      {"a_b", true, "a b"},
  };
  for (const auto& c : cases) {
    ByteBuffer out;
    ASSERT_TRUE(QuotedPrintableDecode(c.in, out, c.q));
    EXPECT_EQ(out.str(), c.want) << c.in;
  }
}

MessagePart Parse(std::string text, int local = kLocalShiftJis) {
  MessagePart part;
  EXPECT_TRUE(part.Load(std::move(text), local));
  return part;
}

std::string HeaderOf(const MessagePart& part, std::string_view name) {
  ByteBuffer out;
  if (!part.Header(name, out)) return "<missing>";
  return out.str();
}

TEST(MessagePartTest, HeaderValuesAreDecoded) {
  const struct {
    std::string value;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"=?ISO-2022-JP?B?GyRCJEYkOSRIGyhC?=", "\x82\xC4\x82\xB7\x82\xC6"},  // te su to
      {"=?iso-2022-jp?b?GyRCJEYkOSRIGyhC?=", "\x82\xC4\x82\xB7\x82\xC6"},
      {"=?iso-8859-1?Q?caf=E9_au_lait?=", "caf\xE9 au lait"},
      {"abc\r\n def", "abc def"},
      {"abc\r\n\t  def", "abc def"},
      {"=?us-ascii?Q?a?=\r\n =?us-ascii?Q?b?=", "ab"},  // a fold between words goes
      {"=?us-ascii?Q?a?= =?us-ascii?Q?b?=", "a b"},     // a space on one line stays
      {"Re:\r\n =?us-ascii?Q?b?=", "Re: b"},            // a fold after text is a space
      {"Re: =?shift_jis?B?g2WDWINn?=", "Re: \x83\x65\x83\x58\x83\x67"},
      {"=?UTF-8?B?44OG44K544OI?=", "\x83\x65\x83\x58\x83\x67"},
      {"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", "\x83\x65\x83\x58\x83\x67"},  // raw UTF-8
      {"x \x1B$B%F%9%H\x1B(B", "x \x83\x65\x83\x58\x83\x67"},                // raw JIS
      // A UTF-8 character split over two words comes out whole.
      {"=?utf-8?B?44O=?=\r\n =?utf-8?B?hg==?=", "\x83\x65"},
      // Broken words stay as they stand.
      {"=?iso-2022-jp?B?GyRC", "=?iso-2022-jp?B?GyRC"},
      {"=?x?B?QQ==", "=?x?B?QQ=="},
      {"=?", "=?"},
      {"=?a?B?QQ==\r\n ?=", "=?a?B?QQ== ?="},
  };
  for (const auto& c : cases) {
    MessagePart part = Parse("Subject: " + c.value + "\r\nX: y\r\n\r\nbody");
    EXPECT_EQ(HeaderOf(part, "subject"), c.want) << c.value;
  }
}

TEST(MessagePartTest, HeaderLookup) {
  MessagePart part = Parse(
      "From: a@example.jp\r\n"
      "X-From: wrong\r\n"
      "Subject:   spaced\r\n"
      "\r\n"
      "Content-Type: text/html\r\n");
  EXPECT_EQ(HeaderOf(part, "From"), "a@example.jp");
  EXPECT_EQ(HeaderOf(part, "from:"), "a@example.jp");
  EXPECT_EQ(HeaderOf(part, "Subject"), "spaced");
  EXPECT_EQ(HeaderOf(part, "Content-Type"), "<missing>");  // only in the body
  EXPECT_EQ(HeaderOf(part, "Fro"), "<missing>");

  MessagePart no_headers = Parse("just a body, no blank line");
  EXPECT_EQ(HeaderOf(no_headers, "just a body, no blank line"), "<missing>");
  ByteBuffer body;
  ASSERT_TRUE(no_headers.Body(body));
  EXPECT_EQ(body.str(), "just a body, no blank line");

  MessagePart empty;
  ByteBuffer out;
  EXPECT_FALSE(empty.Body(out));
  EXPECT_EQ(empty.error(), kMailNoSession);
}

TEST(MessagePartTest, BodiesAreDecodedAndConverted) {
  const struct {
    std::string headers;
    std::string body;
    int local;
    std::string want;
  } cases[] = {
      {"Content-Type: text/plain; charset=ISO-2022-JP\r\nContent-Transfer-Encoding: 7bit",
       "\x1B$B%F%9%H\x1B(B\r\n", kLocalShiftJis, "\x83\x65\x83\x58\x83\x67\r\n"},
      {"Content-Type: text/plain; charset=\"iso-2022-jp\"", "\x1B$B%F%9%H\x1B(B", kLocalEucJp,
       "\xA5\xC6\xA5\xB9\xA5\xC8"},
      {"Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64",
       "44OG44K5\r\n44OI\r\n", kLocalShiftJis, "\x83\x65\x83\x58\x83\x67"},
      {"Content-Type: text/plain; charset=shift_jis\r\nContent-Transfer-Encoding: "
       "Quoted-Printable",
       "=83e=83X=83g=\r\n!", kLocalShiftJis, "\x83\x65\x83\x58\x83\x67!"},
      {"Content-Transfer-Encoding: base64", "QUJD", kLocalShiftJis, "ABC"},
      {"Content-Type: application/octet-stream", "\x1B$B$F", kLocalShiftJis, "\x1B$B$F"},
  };
  for (const auto& c : cases) {
    MessagePart part = Parse(c.headers + "\r\n\r\n" + c.body, c.local);
    ByteBuffer out;
    ASSERT_TRUE(part.Body(out));
    EXPECT_EQ(out.str(), c.want) << c.headers;
  }
}

TEST(MessagePartTest, MultipartSplitting) {
  MessagePart message = Parse(
      "Content-Type: multipart/mixed;\r\n boundary=\"=-b1\"\r\n\r\n"
      "preamble\r\n"
      "--=-b1\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "first\r\n"
      "--=-b1\r\n"
      "\r\n"
      "no headers\r\n"
      "--=-b1\r\n"
      "Content-Type: multipart/alternative; boundary=inner\r\n\r\n"
      "--inner\r\n\r\ndeep\r\n--inner--\r\n"
      "\r\n--=-b1--\r\n"
      "epilogue\r\n");
  ASSERT_EQ(message.Split(), 3u);
  EXPECT_EQ(message.Split(), 3u);  // kept
  ByteBuffer out;
  ASSERT_TRUE(message.Part(0)->Body(out));
  EXPECT_EQ(out.str(), "first");
  out.Clear();
  ASSERT_TRUE(message.Part(1)->Body(out));
  EXPECT_EQ(out.str(), "no headers");
  MessagePart* nested = message.Part(2);
  ASSERT_EQ(nested->Split(), 1u);
  out.Clear();
  ASSERT_TRUE(nested->Part(0)->Body(out));
  EXPECT_EQ(out.str(), "deep");
  EXPECT_EQ(message.Part(3), nullptr);

  // A delimiter text that does not start a line is not a delimiter.
  MessagePart inline_text = Parse(
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nsee --b here\r\n--b--\r\n");
  ASSERT_EQ(inline_text.Split(), 1u);
  out.Clear();
  ASSERT_TRUE(inline_text.Part(0)->Body(out));
  EXPECT_EQ(out.str(), "see --b here");

  // Cut off before the closing delimiter: the last part is kept.
  MessagePart cut =
      Parse("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b\r\n\r\ntwo");
  ASSERT_EQ(cut.Split(), 2u);
  out.Clear();
  ASSERT_TRUE(cut.Part(1)->Body(out));
  EXPECT_EQ(out.str(), "two");

  for (std::string type : {"text/plain", "multipart/mixed", "multipart/mixed; boundary="}) {
    MessagePart plain = Parse("Content-Type: " + type + "\r\n\r\n--\r\n--\r\n");
    EXPECT_EQ(plain.Split(), 0u) << type;
  }
}

TEST(MessagePartTest, DeepNestingSharesOneText) {
  std::string text;
  const int depth = 100;
  for (int i = 0; i < depth; ++i)
    text += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" +
            std::to_string(i) + "\r\n";
  text += "\r\nleaf";
  MessagePart root = Parse(text);
  MessagePart* part = &root;
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(part->Split(), 1u) << i;
    part = part->Part(0);
    // Sub-parts are views into the one text, not copies of it.
    EXPECT_GE(part->text().data(), root.text().data());
    EXPECT_LE(part->text().data() + part->text().size(), root.text().data() + text.size());
  }
  ByteBuffer out;
  ASSERT_TRUE(part->Body(out));
  EXPECT_EQ(out.str(), "leaf");
}

}  // namespace
}  // namespace nimbex::mail
