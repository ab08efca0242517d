// Tests of the POP3 session against Debian's Dovecot on loopback, and against made-up
// servers for the replies Dovecot never sends.
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "iconv_oracle.h"
#include "mail/byte_buffer.h"
#include "mail/pop3_session.h"
#include "mail/transfer_encoding.h"
#include "mail_servers.h"

namespace nimbex::mail {
namespace {

using nimbex::testing::Dovecot;
using nimbex::testing::FromUtf8;
using nimbex::testing::ScriptedServer;

std::string Sjis(std::string_view utf8) { return FromUtf8("SHIFT_JIS", utf8); }

std::string HeaderOf(const MessagePart& part, std::string_view name) {
  ByteBuffer out;
  if (!part.Header(name, out)) return "<missing>";
  return out.str();
}

std::string BodyOf(const MessagePart& part) {
  ByteBuffer out;
  EXPECT_TRUE(part.Body(out));
  return out.str();
}

std::string Base64Lines(std::string_view bytes);

// The mailbox every fetching test reads, filled once.
class Pop3DovecotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new Dovecot({{"alice", "secret"}, {"empty", "nothing"}});
    ASSERT_TRUE(server_->running()) << server_->log();
    // 1: ISO-2022-JP subject and body.
    server_->Deliver("alice", "From: =?ISO-2022-JP?B?" +
                                  Base64Lines(FromUtf8("ISO-2022-JP", "山田")) +
                                  "?= <yamada@example.jp>\r\n"
                                  "Subject: =?iso-2022-jp?B?" +
                                  Base64Lines(FromUtf8("ISO-2022-JP", "会議の件")) +
                                  "?=\r\n"
                                  "Content-Type: text/plain; charset=ISO-2022-JP\r\n"
                                  "Content-Transfer-Encoding: 7bit\r\n\r\n" +
                                  FromUtf8("ISO-2022-JP", "明日は10時からです。\r\n") +
                                  ".leading dot\r\n..two dots\r\n");
    // 2: Shift_JIS encoded words, a base64 body.
    server_->Deliver("alice", "Subject: =?Shift_JIS?B?" + Base64Lines(Sjis("ｶﾞｲﾄﾞ①")) +
                                  "?=\r\n"
                                  "Content-Type: text/plain; charset=shift_jis\r\n"
                                  "Content-Transfer-Encoding: base64\r\n\r\n" +
                                  Base64Lines(Sjis("本文です")) + "\r\n");
    // 3: UTF-8 headers, raw and encoded, and a quoted-printable UTF-8 body.
    server_->Deliver("alice",
                     "Subject: =?UTF-8?Q?=E6=97=A5=E6=9C=AC_?= raw \xE8\xAA\x9E\r\n"
                     "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
                     "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                     "=E3=81=82=E3=81=84 and \xF0\x9F\x98\x80=\r\n!\r\n");
    // 4: multipart with a text part and two attachments.
    server_->Deliver("alice", Multipart());
    // 5: five megabytes.
    std::string big = "Subject: big\r\n\r\n";
    for (size_t line = 0; big.size() < 5u << 20; ++line)
      big += (line % 100 == 0 ? "." : "") + std::string(76, static_cast<char>('a' + line % 26)) +
             "\r\n";
    big_ = new std::string(big);
    server_->Deliver("alice", big);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete big_;
  }

  static std::string Multipart() {
    std::string attachment;
    for (int i = 0; i < 3000; ++i) attachment += static_cast<char>(i * 31 % 256);
    attachment_ = new std::string(attachment);
    return "Subject: files\r\n"
           "Content-Type: multipart/mixed; boundary=\"XyZ\"\r\n\r\n"
           "This is a multi-part message.\r\n"
           "--XyZ\r\n"
           "Content-Type: text/plain; charset=iso-2022-jp\r\n\r\n" +
           FromUtf8("ISO-2022-JP", "添付します") +
           "\r\n"
           "--XyZ\r\n"
           "Content-Type: application/octet-stream; name=\"=?ISO-2022-JP?B?" +
           Base64Lines(FromUtf8("ISO-2022-JP", "資料.bin")) +
           "?=\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           Base64Lines(attachment) +
           "\r\n"
           "--XyZ\r\n"
           "Content-Type: text/plain\r\n\r\n"
           "second\r\n"
           "--XyZ--\r\n";
  }

  Pop3Session Session(std::string user = "alice", std::string password = "secret") {
    Pop3Session session;
    session.SetAccount(user, password, "127.0.0.1", server_->port());
    return session;
  }

  static Dovecot* server_;
  static std::string* big_;
  static std::string* attachment_;
};
Dovecot* Pop3DovecotTest::server_ = nullptr;
std::string* Pop3DovecotTest::big_ = nullptr;
std::string* Pop3DovecotTest::attachment_ = nullptr;

std::string Base64Lines(std::string_view bytes) {
  ByteBuffer out;
  Base64Encode(bytes, out);
  std::string lines;
  for (size_t i = 0; i < out.size(); i += 76) {
    if (i) lines += "\r\n";
    lines += out.str().substr(i, 76);
  }
  return lines;
}

TEST_F(Pop3DovecotTest, ListsAndFetchesJapaneseMail) {
  Pop3Session session = Session();
  ASSERT_EQ(session.Count(), 5u) << session.error();
  const auto* ids = session.UniqueIds();
  ASSERT_NE(ids, nullptr);
  std::set<std::string> distinct(ids->begin(), ids->end());
  EXPECT_EQ(distinct.size(), 5u);
  EXPECT_EQ(distinct.count(""), 0u);
  const auto* sizes = session.Sizes();
  ASSERT_NE(sizes, nullptr);
  EXPECT_EQ((*sizes)[4], big_->size());

  MessagePart part;
  ASSERT_TRUE(session.Fetch(0, part));
  EXPECT_EQ(HeaderOf(part, "Subject"), Sjis("会議の件"));
  EXPECT_EQ(HeaderOf(part, "From"), Sjis("山田") + " <yamada@example.jp>");
  // The server sends each leading dot doubled; one comes off again.
  EXPECT_EQ(BodyOf(part), Sjis("明日は10時からです。\r\n") + ".leading dot\r\n..two dots\r\n");

  ASSERT_TRUE(session.Fetch(1, part));
  EXPECT_EQ(HeaderOf(part, "Subject"), Sjis("ｶﾞｲﾄﾞ①"));
  EXPECT_EQ(BodyOf(part), Sjis("本文です"));

  ASSERT_TRUE(session.Fetch(2, part));
  EXPECT_EQ(HeaderOf(part, "Subject"), Sjis("日本  raw 語"));  // "_" in the word, then " raw"
  // The emoji has no Shift_JIS form: it arrives as the geta mark.
  EXPECT_EQ(BodyOf(part), Sjis("あい and 〓!\r\n"));

  ASSERT_TRUE(session.Fetch(3, part));
  ASSERT_EQ(part.Split(), 3u);
  EXPECT_EQ(BodyOf(*part.Part(0)), Sjis("添付します"));
  std::string_view type = *part.Part(1)->RawHeader("Content-Type");
  ByteBuffer name;
  ASSERT_TRUE(DecodeHeaderValue(MessagePart::Parameter(type, "name"), kLocalShiftJis, name));
  EXPECT_EQ(name.str(), Sjis("資料.bin"));
  EXPECT_EQ(BodyOf(*part.Part(1)), *attachment_);
  EXPECT_EQ(BodyOf(*part.Part(2)), "second");

  ASSERT_TRUE(session.Fetch(4, part));
  EXPECT_EQ(part.text().size(), big_->size());
  EXPECT_EQ(part.text(), *big_);

  // Headers only.
  ASSERT_TRUE(session.Fetch(4, part, true));
  EXPECT_EQ(HeaderOf(part, "Subject"), "big");
  EXPECT_LT(part.text().size(), 100u);

  EXPECT_FALSE(session.Fetch(5, part));
  session.Quit();
}

TEST_F(Pop3DovecotTest, DeletesWhatItFetched) {
  server_->Deliver("alice", "Subject: to delete\r\n\r\nx\r\n");
  Pop3Session session = Session();
  size_t before = session.Count();
  ASSERT_EQ(before, 6u);
  std::string id = (*session.UniqueIds())[5];
  ASSERT_TRUE(session.Delete({5}));
  session.Quit();
  EXPECT_FALSE(session.Delete({0}));
  EXPECT_EQ(session.error(), kMailNoSession);

  Pop3Session again = Session();
  ASSERT_EQ(again.Count(), before - 1);
  const auto* ids = again.UniqueIds();
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(std::count(ids->begin(), ids->end(), id), 0);
}

TEST_F(Pop3DovecotTest, EmptyMailboxEndsQuietly) {
  Pop3Session session = Session("empty", "nothing");
  EXPECT_EQ(session.Count(), 0u);
  EXPECT_EQ(session.error(), kMailOk);
  session.Quit();
}

TEST_F(Pop3DovecotTest, IPv6Loopback) {
  auto setting = ParseServerSetting("[::1]:" + std::to_string(server_->port()), 110);
  ASSERT_TRUE(setting);
  Pop3Session session;
  session.SetAccount("alice", "secret", setting->host, setting->port);
  EXPECT_GE(session.Count(), 5u) << session.error();
}

// (One refused password only: Dovecot slows every further failed login from an address.)
TEST_F(Pop3DovecotTest, LoginFailures) {
  const struct {
    std::string user, password, host;
    uint16_t port;
    int code;
    std::string_view key;
  } cases[] = {
      {"alice", "wrong", "127.0.0.1", server_->port(), kMailPasswordRejected, "ErrorPOP3Password"},
      {"alice", "", "127.0.0.1", server_->port(), kMailMissingSetting, "ErrorPOP3FailToConnect"},
      {"alice", "secret", "", server_->port(), kMailMissingSetting, "ErrorPOP3FailToConnect"},
      {"alice", "secret\r\nDELE 1", "127.0.0.1", server_->port(), kMailMissingSetting,
       "ErrorPOP3FailToConnect"},
      {"alice", "secret", "127.0.0.1", nimbex::testing::FreeLoopbackPort(), kMailNetwork,
       "ErrorPOP3FailToConnect"},
      {"alice", "secret", "no-such-host.invalid", 110, kMailUnknownHost, "ErrorPOP3FailToConnect"},
  };
  for (const auto& c : cases) {
    Pop3Session session;
    session.SetAccount(c.user, c.password, c.host, c.port);
    EXPECT_EQ(session.Count(), 0u);
    EXPECT_EQ(session.error(), c.code) << c.user << " " << c.password << " " << c.host;
    EXPECT_EQ(Pop3ErrorKey(session.error(), false), c.key);
    EXPECT_FALSE(session.open());
  }
}

// Made-up servers: what the session makes of replies a real server does not send.

void Greet(int fd) { ScriptedServer::Write(fd, "+OK hello\r\n"); }

// Answers USER, PASS and STAT positively, then plays `after`.
std::function<void(int)> LoggedIn(std::string stat, std::function<void(int)> after) {
  return [stat, after](int fd) {
    Greet(fd);
    std::string line;
    for (const char* reply : {"+OK\r\n", "+OK\r\n"}) {
      if (!ScriptedServer::ReadLine(fd, &line)) return;
      ScriptedServer::Write(fd, reply);
    }
    if (!ScriptedServer::ReadLine(fd, &line)) return;
    ScriptedServer::Write(fd, stat);
    after(fd);
  };
}

void DrainUntilClosed(int fd) {
  std::string line;
  while (ScriptedServer::ReadLine(fd, &line)) {
  }
}

TEST(Pop3ScriptedTest, SilentServerTimesOut) {
  ScriptedServer server(DrainUntilClosed);
  Pop3Session session;
  session.set_timeout_ms(300);
  session.SetAccount("u", "p", "127.0.0.1", server.port());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(session.Count(), 0u);
  EXPECT_EQ(session.error(), kMailNoReplyLine);
  EXPECT_EQ(Pop3ErrorKey(session.error(), false), "ErrorPOP3FailToReceive");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Pop3ScriptedTest, GarbageAndLinesWithoutEnd) {
  // Bytes without a line end, more than any reply line may hold.
  ScriptedServer server([](int fd) {
    std::string junk(1 << 16, '\x01');
    for (int i = 0; i < 4 && ScriptedServer::Write(fd, junk); ++i) {
    }
    DrainUntilClosed(fd);
  });
  Pop3Session session;
  session.set_timeout_ms(2000);
  session.SetAccount("u", "p", "127.0.0.1", server.port());
  EXPECT_EQ(session.Count(), 0u);
  EXPECT_EQ(session.error(), kMailNoReplyLine);

  ScriptedServer negative([](int fd) {
    ScriptedServer::Write(fd, "-ERR go away\r\n");
    DrainUntilClosed(fd);
  });
  session.SetAccount("u", "p", "127.0.0.1", negative.port());
  EXPECT_EQ(session.Count(), 0u);
  EXPECT_EQ(session.error(), kMailNegativeReply);

  ScriptedServer bad_stat(LoggedIn("+OK lots\r\n", DrainUntilClosed));
  session.SetAccount("u", "p", "127.0.0.1", bad_stat.port());
  EXPECT_EQ(session.Count(), 0u);
  EXPECT_EQ(session.error(), kMailNegativeReply);
}

TEST(Pop3ScriptedTest, NeverEndingReplyStopsAtItsLimit) {
  ScriptedServer server(LoggedIn("+OK 1 100\r\n", [](int fd) {
    std::string line;
    ScriptedServer::ReadLine(fd, &line);  // LIST
    ScriptedServer::Write(fd, "+OK\r\n1 100\r\n.\r\n");
    ScriptedServer::ReadLine(fd, &line);  // RETR
    std::string flood = "+OK\r\n" + std::string(1 << 16, 'x');
    while (ScriptedServer::Write(fd, flood)) flood.assign(1 << 16, 'y');
  }));
  Pop3Session session;
  session.SetAccount("u", "p", "127.0.0.1", server.port());
  ASSERT_EQ(session.Count(), 1u);
  MessagePart part;
  EXPECT_FALSE(session.Fetch(0, part));
  EXPECT_EQ(session.error(), kMailReplyTooLong);
  session.Quit();
}

TEST(Pop3ScriptedTest, RefusedListFailsAtOnceAndIdsArePositional) {
  ScriptedServer server(LoggedIn("+OK 3 30\r\n", [](int fd) {
    std::string line;
    ScriptedServer::ReadLine(fd, &line);  // UIDL
    ScriptedServer::Write(fd, "+OK\r\n1 first\r\n2 second\r\n3 third\r\n.\r\n");
    ScriptedServer::ReadLine(fd, &line);  // LIST: refused, with more text after the line
    ScriptedServer::Write(fd, "-ERR no\r\n1 10\r\n");
    DrainUntilClosed(fd);
  }));
  Pop3Session session;
  session.SetAccount("u", "p", "127.0.0.1", server.port());
  ASSERT_EQ(session.Count(), 3u);
  const auto* ids = session.UniqueIds();
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(*ids, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(session.Sizes(), nullptr);
  EXPECT_EQ(session.error(), kMailNegativeReply);
  session.Quit();
}

TEST(ServerSettingTest, Forms) {
  const struct {
    std::string setting;
    uint16_t plain;
    bool ok;
    std::string host;
    uint16_t port;
    Security security;
  } cases[] = {
      {"mail.example.jp", 110, true, "mail.example.jp", 110, Security::kNone},
      {" mail.example.jp:1110 ", 110, true, "mail.example.jp", 1110, Security::kNone},
      {"192.0.2.1", 25, true, "192.0.2.1", 25, Security::kNone},
      {"[::1]:2525", 25, true, "::1", 2525, Security::kNone},
      {"::1", 25, true, "::1", 25, Security::kNone},
      {"pop3s://mail.example.jp", 110, true, "mail.example.jp", 995, Security::kTls},
      {"POP3S://mail.example.jp:9995", 110, true, "mail.example.jp", 9995, Security::kTls},
      {"smtps://smtp.example.jp", 25, true, "smtp.example.jp", 465, Security::kTls},
      {"starttls://smtp.example.jp", 25, true, "smtp.example.jp", 587, Security::kStartTls},
      {"", 110, false, "", 0, Security::kNone},
      {":110", 110, false, "", 0, Security::kNone},
      {"host:", 110, false, "", 0, Security::kNone},
      {"host:0", 110, false, "", 0, Security::kNone},
      {"host:65536", 110, false, "", 0, Security::kNone},
      {"host:12a", 110, false, "", 0, Security::kNone},
      {"[::1", 110, false, "", 0, Security::kNone},
  };
  for (const auto& c : cases) {
    auto parsed = ParseServerSetting(c.setting, c.plain);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.setting;
    if (!parsed) continue;
    EXPECT_EQ(parsed->host, c.host) << c.setting;
    EXPECT_EQ(parsed->port, c.port) << c.setting;
    EXPECT_EQ(parsed->security, c.security) << c.setting;
  }
}

}  // namespace
}  // namespace nimbex::mail
