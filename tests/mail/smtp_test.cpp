// Tests of message composition and of sending over SMTP to a real server on loopback
// (aiosmtpd), whose stored messages Python's email package reads back.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iconv_oracle.h"
#include "mail/byte_buffer.h"
#include "mail/japanese_codes.h"
#include "mail/message_part.h"
#include "mail/smtp_message.h"
#include "mail/transfer_encoding.h"
#include "mail_servers.h"

namespace nimbex::mail {
namespace {

using nimbex::testing::FromUtf8;
using nimbex::testing::Iconv;
using nimbex::testing::SmtpSink;

std::string Sjis(std::string_view utf8) { return FromUtf8("SHIFT_JIS", utf8); }
std::string Utf8(std::string_view sjis) { return Iconv("SHIFT_JIS", "UTF-8", sjis).value_or("?"); }

std::string Composed(const SmtpMessage& message, time_t now = 946684800) {
  std::string out;
  int flushes = 0;
  EXPECT_TRUE(message.Compose(
      now, "client.example.jp", [&](std::string_view s) { out += s; },
      [&] {
        ++flushes;
        return true;
      }));
  return out;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

SmtpMessage Basic() {
  SmtpMessage m;
  m.SetCharset("us-ascii");
  EXPECT_TRUE(m.SetFrom("sender@example.jp"));
  EXPECT_TRUE(m.AddTo("to@example.jp"));
  m.set_zone(9 * 3600);
  return m;
}

TEST(SmtpComposeTest, HeadersInOrder) {
  SmtpMessage m = Basic();
  m.AddCc("cc1@example.jp, cc2@example.jp");
  m.AddBcc("hidden@example.jp");
  m.SetSubject("Hello");
  m.SetReferences("<ref@example.jp>");
  m.SetXMailer("Nimbex");
  m.SetBody("body\n", "");
  std::vector<std::string> lines = Lines(Composed(m));
  ASSERT_GE(lines.size(), 10u);
  // 2000-01-01 00:00:00 UTC is a Saturday, 09:00 in a zone nine hours east.
  EXPECT_EQ(lines[0], "Date: Sat, 01 Jan 2000 09:00:00 +0900");
  EXPECT_EQ(lines[1], "From: sender@example.jp");
  EXPECT_EQ(lines[2], "To: to@example.jp");
  EXPECT_EQ(lines[3], "Cc: cc1@example.jp,");
  EXPECT_EQ(lines[4], " cc2@example.jp");
  EXPECT_EQ(lines[5].substr(0, 22), "Message-ID: <946684800");
  EXPECT_EQ(lines[5].size(),
            std::string("Message-ID: <946684800xxxxxxxx@client.example.jp>").size());
  EXPECT_EQ(lines[6], "References: <ref@example.jp>");
  EXPECT_EQ(lines[7], "Subject: Hello");
  EXPECT_EQ(lines[8], "X-Mailer: Nimbex");
  EXPECT_EQ(lines[9], "");  // a plain 7-bit body with no type needs no MIME lines
  EXPECT_EQ(lines[10], "body");
  EXPECT_EQ(Composed(m).find("hidden"), std::string::npos);
}

TEST(SmtpComposeTest, DateZones) {
  const struct {
    int zone;
    std::string date;
  } cases[] = {
      {0, "Date: Sat, 01 Jan 2000 00:00:00 +0000"},
      {-(3 * 3600 + 30 * 60), "Date: Fri, 31 Dec 1999 20:30:00 -0330"},
      {5 * 3600 + 45 * 60, "Date: Sat, 01 Jan 2000 05:45:00 +0545"},
  };
  for (const auto& c : cases) {
    SmtpMessage m = Basic();
    m.set_zone(c.zone);
    EXPECT_EQ(Lines(Composed(m))[0], c.date);
  }
}

TEST(SmtpComposeTest, SubjectsAreFoldedAndEncoded) {
  SmtpMessage m = Basic();
  std::string words;
  for (int i = 0; words.size() < 100; ++i) words += "word" + std::to_string(i) + " ";
  words.pop_back();
  std::string folded = m.EncodeHeader(words);
  std::vector<std::string> lines = Lines(folded);
  ASSERT_GT(lines.size(), 1u);
  std::string unfolded;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k) {
      ASSERT_EQ(lines[k][0], ' ');
      EXPECT_GE(lines[k].size(), 2u);
    }
    if (k + 1 < lines.size()) EXPECT_GE(lines[k].size() + (k ? 0 : 1), 33u) << lines[k];
    unfolded += lines[k];
  }
  EXPECT_EQ(unfolded, words);  // unfolding gives the text back, one space per fold

  // 8-bit bytes under us-ascii: encoded words labelled iso-8859-1, 33 or 34 bytes each.
  std::string latin(80, '\xE9');
  lines = Lines(m.EncodeHeader(latin));
  ASSERT_EQ(lines.size(), 3u);
  size_t total = 0;
  for (std::string line : lines) {
    if (line[0] == ' ') line.erase(0, 1);
    ASSERT_EQ(line.substr(0, 15), "=?iso-8859-1?B?");
    ByteBuffer bytes;
    Base64Decode(line.substr(15, line.size() - 17), bytes);
    if (total + bytes.size() < latin.size()) EXPECT_TRUE(bytes.size() == 33 || bytes.size() == 34);
    total += bytes.size();
  }
  EXPECT_EQ(total, latin.size());

  // Japanese under iso-2022-jp: whole characters, each word its own escape sequences,
  // and decoding gives the text back.
  SmtpMessage jp = Basic();
  ASSERT_TRUE(jp.SetCharset("ISO-2022-JP"));
  std::string subject = Sjis("来週の定例会議の議題について（第２回）ｶﾞｲﾄﾞ version 2.0 です");
  std::string encoded = jp.EncodeHeader(subject);
  EXPECT_EQ(encoded.find_first_of("\x80\xFF"), std::string::npos);
  ByteBuffer decoded;
  ASSERT_TRUE(DecodeHeaderValue(encoded, kLocalShiftJis, decoded));
  EXPECT_EQ(decoded.str(), Sjis("来週の定例会議の議題について（第２回）ガイド version 2.0 です"));

  // A line break cannot start a header of its own.
  EXPECT_EQ(m.EncodeHeader("a\r\nBcc: x@example.jp").find('\n'), std::string::npos);
  EXPECT_EQ(jp.SetCharset("utf-16"), false);
  EXPECT_EQ(jp.error(), kMailMissingSetting);
}

TEST(SmtpComposeTest, Addresses) {
  SmtpMessage m;
  m.SetCharset("iso-2022-jp");
  const struct {
    std::string text;
    bool ok;
    std::string bare;
    std::string header;  // "" when the text is kept as it stands
  } cases[] = {
      {"a@example.jp", true, "a@example.jp", ""},
      {"  Taro <taro@example.jp>", true, "taro@example.jp", "Taro <taro@example.jp>"},
      {"\"Yamada, Taro\" <taro@example.jp>", true, "taro@example.jp", ""},
      {"taro@example.jp (Taro)", true, "taro@example.jp", ""},
      {"<taro@example.jp>", true, "taro@example.jp", ""},
      {Sjis("山田 太郎") + " <taro@example.jp>", true, "taro@example.jp",
       "=?iso-2022-jp?B?GyRCOzNFRBsoQiAbJEJCQE86GyhC?= <taro@example.jp>"},
      {"\"" + Sjis("山田") + "\" <taro@example.jp>", true, "taro@example.jp",
       "=?iso-2022-jp?B?GyRCOzNFRBsoQg==?= <taro@example.jp>"},
      {"", false, "", ""},
      {"\"open quote <a@example.jp>", false, "", ""},
      {"(open comment a@example.jp", false, "", ""},
      {"Taro <taro@example.jp", false, "", ""},
      {"no address here", false, "", ""},
      {"a@example.jp>\r\nRCPT TO:<evil@example.jp", false, "", ""},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    ParsedAddress a;
    ASSERT_EQ(m.ParseAddress(c.text, pos, &a), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(m.error(), kMailMissingSetting);
      continue;
    }
    EXPECT_EQ(a.bare(), c.bare) << c.text;
    if (!c.header.empty()) EXPECT_EQ(a.text, c.header) << c.text;
  }
  // Lists: parsable elements are added, the others skipped.
  SmtpMessage list;
  EXPECT_TRUE(list.AddTo("a@example.jp, broken, \"B, b\" <b@example.jp>"));
  ASSERT_EQ(list.to().size(), 2u);
  EXPECT_EQ(list.to()[1].bare(), "b@example.jp");
  EXPECT_FALSE(list.AddTo("nothing, here"));
  EXPECT_FALSE(list.SetFrom("nobody"));
}

TEST(SmtpComposeTest, BodyLines) {
  SmtpMessage m = Basic();
  std::string long_line(600, 'x');
  m.SetBody("first\r\n.\n..two\n" + long_line + "\n" + std::string(511, 'y') + "\n" +
                std::string(511, 'z') + "." + "\nlast",
            "text/plain");
  std::string text = Composed(m);
  std::vector<std::string> lines = Lines(text.substr(text.find("\r\n\r\n") + 4));
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], "first");
  EXPECT_EQ(lines[1], "..");  // a lone dot does not end the message
  EXPECT_EQ(lines[2], "...two");
  EXPECT_EQ(lines[3], std::string(511, 'x'));
  EXPECT_EQ(lines[4], std::string(89, 'x'));
  EXPECT_EQ(lines[5], std::string(511, 'y'));  // exactly 511: not broken
  EXPECT_EQ(lines[6], std::string(511, 'z'));
  EXPECT_EQ(lines[7], "..");  // a piece broken off that starts with a dot is stuffed too
  EXPECT_EQ(lines[8], "last");
  EXPECT_NE(text.find("Content-Type: text/plain; charset=us-ascii\r\n"
                      "Content-Transfer-Encoding: 7bit\r\n"),
            std::string::npos);

  // Double-byte characters are never cut; Japanese lines go out in ISO-2022-JP.
  SmtpMessage jp = Basic();
  jp.SetCharset("iso-2022-jp");
  std::string kanji;
  for (int i = 0; i < 300; ++i) kanji += Sjis("漢");
  jp.SetBody("a" + kanji, "text/plain");
  std::string sent = Composed(jp);
  EXPECT_NE(sent.find("Content-Type: text/plain; charset=iso-2022-jp\r\n"
                      "Content-Transfer-Encoding: 7bit\r\n"),
            std::string::npos);
  lines = Lines(sent.substr(sent.find("\r\n\r\n") + 4));
  ASSERT_EQ(lines.size(), 2u);  // "a" and 255 characters (511 bytes), then the other 45
  ByteBuffer back;
  Iso2022JpToShiftJis(lines[0] + lines[1], back);
  EXPECT_EQ(back.str(), "a" + kanji);
}

TEST(SmtpComposeTest, Attachments) {
  const struct {
    size_t size;
    size_t lines;
  } cases[] = {{0, 0}, {54, 1}, {55, 2}, {108, 2}, {540, 10}, {541, 11}};
  for (const auto& c : cases) {
    SmtpMessage m = Basic();
    m.SetBody("see attached", "");
    m.AddAttachment(std::string(c.size, 'q'), "", "q.bin", false);
    std::string text = Composed(m);
    size_t start = text.find("filename=\"q.bin\"\r\n\r\n");
    ASSERT_NE(start, std::string::npos);
    std::string rest = text.substr(start + 20);
    std::vector<std::string> lines =
        Lines(rest.substr(0, rest.find("--" + std::string(SmtpMessage::kBoundary))));
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    EXPECT_EQ(lines.size(), c.lines) << c.size;
    for (size_t k = 0; k + 1 < lines.size(); ++k) EXPECT_EQ(lines[k].size(), 72u);
    EXPECT_NE(text.find("Content-Type: application/x-unknown; name=\"q.bin\"\r\n"),
              std::string::npos);
  }
}

// Against the SMTP server.

TEST(SmtpSendTest, JapaneseMessageWithAttachmentsArrivesWhole) {
  SmtpSink sink;
  ASSERT_TRUE(sink.running()) << sink.log();
  SmtpMessage m;
  m.SetServer("127.0.0.1", sink.port());
  ASSERT_TRUE(m.SetCharset("iso-2022-jp"));
  ASSERT_TRUE(m.SetFrom(Sjis("山田 太郎") + " <taro@example.jp>"));
  ASSERT_TRUE(m.AddTo("hanako@example.jp, \"" + Sjis("鈴木") + "\" <suzuki@example.jp>"));
  ASSERT_TRUE(m.AddCc("cc@example.jp"));
  ASSERT_TRUE(m.AddBcc("bcc@example.jp"));
  // (Python's reader knows no row 13, so no circled numbers here; the conversion tests
  // have them.)
  std::string subject = Sjis("【重要】来週の会議室の予約について ｶﾀｶﾅ お知らせ");
  m.SetSubject(subject);
  std::string body = Sjis("お疲れさまです。\n.\n会議は１番の部屋です。\n") + ".dot line\n";
  m.SetBody(body, "text/plain");
  std::string binary;
  for (int i = 0; i < 100000; ++i) binary += static_cast<char>(i * 131 % 256);
  m.AddAttachment(binary, "application/octet-stream", Sjis("資料（最終版）.bin"), false);
  m.AddAttachment("plain text\r\n", "text/plain", "notes.txt", true);
  ASSERT_TRUE(m.Send()) << m.error() << sink.log();

  auto envelopes = sink.Envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(envelopes[0],
            (std::vector<std::string>{"taro@example.jp", "hanako@example.jp", "suzuki@example.jp",
                                      "cc@example.jp", "bcc@example.jp"}));
  auto read = sink.Read(1);
  auto field = [&](const std::string& name) {
    auto it = read.find(name);
    return it == read.end() || it->second.empty() ? std::string("<none>") : it->second[0];
  };
  EXPECT_EQ(field("subject"), Utf8(Sjis("【重要】来週の会議室の予約について カタカナ お知らせ")));
  EXPECT_EQ(field("from"), Utf8(Sjis("山田 太郎")) + " <taro@example.jp>");
  EXPECT_EQ(field("to"), "hanako@example.jp, " + Utf8(Sjis("鈴木")) + " <suzuki@example.jp>");
  EXPECT_EQ(field("cc"), "cc@example.jp");
  EXPECT_EQ(field("body"), Utf8(Sjis("お疲れさまです。\n.\n会議は１番の部屋です。\n")) +
                               ".dot line");  // the last line end belongs to the delimiter
  auto attachments = read.equal_range("attachment");
  std::vector<std::vector<std::string>> got;
  for (auto it = attachments.first; it != attachments.second; ++it) got.push_back(it->second);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][0], Utf8(Sjis("資料（最終版）.bin")));
  EXPECT_EQ(got[0][1], "application/octet-stream");
  EXPECT_EQ(got[0][2], binary);
  EXPECT_EQ(got[1][0], "notes.txt");
  EXPECT_EQ(got[1][2], "plain text\r\n");
  EXPECT_EQ(sink.Messages()[0].find("bcc@"), std::string::npos);
}

TEST(SmtpSendTest, OnlyBccRecipients) {
  SmtpSink sink;
  ASSERT_TRUE(sink.running()) << sink.log();
  SmtpMessage m;
  m.SetServer("127.0.0.1", sink.port());
  m.SetCharset("us-ascii");
  m.SetFrom("a@example.jp");
  m.AddBcc("b1@example.jp, b2@example.jp");
  m.SetSubject("quiet");
  m.SetBody("x", "");
  ASSERT_TRUE(m.Send()) << m.error();
  ASSERT_EQ(sink.Envelopes().size(), 1u);
  EXPECT_EQ(sink.Envelopes()[0],
            (std::vector<std::string>{"a@example.jp", "b1@example.jp", "b2@example.jp"}));
  std::string stored = sink.Messages()[0];
  EXPECT_EQ(stored.find("\nTo:"), std::string::npos);
  EXPECT_EQ(stored.find("\nCc:"), std::string::npos);
}

TEST(SmtpSendTest, RefusedRecipientAndMissingParts) {
  SmtpSink sink({"--reject", "gone@example.jp"});
  ASSERT_TRUE(sink.running()) << sink.log();
  SmtpMessage m;
  m.SetServer("127.0.0.1", sink.port());
  m.SetCharset("us-ascii");
  m.SetFrom("a@example.jp");
  m.AddTo("ok@example.jp, gone@example.jp");
  m.SetBody("x", "");
  EXPECT_FALSE(m.Send());
  EXPECT_EQ(m.error(), kMailSmtpNoMailbox);
  EXPECT_EQ(SmtpErrorKey(m.error()), "WebMailErrorReceiver");
  EXPECT_TRUE(sink.Messages().empty());

  const struct {
    bool from, to, server;
    uint16_t port;
    int code;
  } cases[] = {
      {true, false, true, sink.port(), kMailNoRecipient},
      {false, true, true, sink.port(), kMailNoSender},
      {true, true, false, sink.port(), kMailSmtpNoServer},
      {true, true, true, nimbex::testing::FreeLoopbackPort(), kMailNetwork},
  };
  for (const auto& c : cases) {
    SmtpMessage bad;
    bad.SetCharset("us-ascii");
    if (c.server) bad.SetServer("127.0.0.1", c.port);
    if (c.from) bad.SetFrom("a@example.jp");
    if (c.to) bad.AddTo("ok@example.jp");
    EXPECT_FALSE(bad.Send());
    EXPECT_EQ(bad.error(), c.code);
  }
  EXPECT_EQ(SmtpErrorKey(kMailNetwork), "ErrorSMTPFailToConnect");
  EXPECT_EQ(SmtpErrorKey(kMailSmtpRejected), "ErrorSMTPFailToSend");
}

TEST(SmtpSendTest, ReplyCodes) {
  const struct {
    int reply, code;
  } cases[] = {{250, 0},  {354, 0},  {421, 33}, {450, 36}, {550, 36},
               {553, 36}, {451, 35}, {452, 35}, {500, 32}, {501, 32},
               {502, 32}, {504, 32}, {551, 37}, {552, 34}, {554, 38}};
  for (const auto& c : cases) EXPECT_EQ(SmtpReplyError(c.reply), c.code) << c.reply;
}

}  // namespace
}  // namespace nimbex::mail
