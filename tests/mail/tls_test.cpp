// Tests of POP3 over TLS (Dovecot) and SMTP submission with STARTTLS and AUTH
// (aiosmtpd), with a certificate the test makes and trusts in place of the system's store.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "mail/pop3_session.h"
#include "mail/smtp_message.h"
#include "mail_servers.h"

namespace nimbex::mail {
namespace {

using nimbex::testing::Dovecot;
using nimbex::testing::SmtpSink;

// Trusts one certificate file for as long as it lives (OpenSSL reads SSL_CERT_FILE for
// the default store each time a connection sets up its checks).
class TrustedCertificate {
 public:
  explicit TrustedCertificate(const std::string& file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }
  ~TrustedCertificate() { unsetenv("SSL_CERT_FILE"); }
};

TEST(TlsTest, Pop3OverTls) {
  Dovecot server({{"alice", "secret"}}, true);
  ASSERT_TRUE(server.running()) << server.log();
  server.Deliver("alice", "Subject: secure\r\n\r\nhello\r\n");
  // Large enough to take many records and fill the relay's pipes both ways.
  std::string big_body;
  for (int i = 0; big_body.size() < 3 * 1024 * 1024; ++i)
    big_body += "line " + std::to_string(i) + " of a long message\r\n";
  server.Deliver("alice", "Subject: big\r\n\r\n" + big_body);
  auto setting = ParseServerSetting("pop3s://localhost:" + std::to_string(server.tls_port()), 110);
  ASSERT_TRUE(setting);
  {
    TrustedCertificate trust(server.cert_file());
    Pop3Session session;
    session.SetAccount("alice", "secret", setting->host, setting->port, setting->security);
    ASSERT_EQ(session.Count(), 2u) << session.error() << server.log();
    MessagePart part;
    ASSERT_TRUE(session.Fetch(0, part));
    EXPECT_EQ(part.body(), "hello\r\n");
    MessagePart big;
    ASSERT_TRUE(session.Fetch(1, big)) << session.error();
    EXPECT_EQ(big.body(), big_body);
    session.Quit();

    // The certificate names localhost and the loopback addresses, nothing else.
    Pop3Session wrong_name;
    wrong_name.SetAccount("alice", "secret", "127.0.0.2", setting->port, Security::kTls);
    EXPECT_EQ(wrong_name.Count(), 0u);
    EXPECT_EQ(wrong_name.error(), kMailTls);
  }
  // Without the test's certificate in the store, the server is not trusted.
  Pop3Session untrusted;
  untrusted.SetAccount("alice", "secret", "localhost", setting->port, Security::kTls);
  EXPECT_EQ(untrusted.Count(), 0u);
  EXPECT_EQ(untrusted.error(), kMailTls);
  EXPECT_EQ(Pop3ErrorKey(untrusted.error(), false), "ErrorPOP3FailToConnect");
}

TEST(TlsTest, SmtpSubmissionWithStartTlsAndLogin) {
  nimbex::testing::TempDir certs;
  ASSERT_TRUE(nimbex::testing::MakeTestCertificate(certs.path().string()));
  SmtpSink sink(
      {"--tls", certs.File("cert.pem"), certs.File("key.pem"), "--login", "taro", "pass word"});
  ASSERT_TRUE(sink.running()) << sink.log();
  auto setting = ParseServerSetting("starttls://localhost:" + std::to_string(sink.port()), 25);
  ASSERT_TRUE(setting);
  auto make = [&](std::string password) {
    SmtpMessage m;
    m.SetServer(setting->host, setting->port, setting->security);
    m.SetLogin("taro", password);
    m.SetCharset("us-ascii");
    m.SetFrom("taro@example.jp");
    m.AddTo("hanako@example.jp");
    m.SetSubject("over TLS");
    m.SetBody("hello", "");
    return m;
  };
  {
    TrustedCertificate trust(certs.File("cert.pem"));
    SmtpMessage m = make("pass word");
    ASSERT_TRUE(m.Send()) << m.error() << sink.log();
    ASSERT_EQ(sink.Messages().size(), 1u);
    EXPECT_NE(sink.Messages()[0].find("Subject: over TLS"), std::string::npos);

    SmtpMessage refused = make("wrong");
    EXPECT_FALSE(refused.Send());
    EXPECT_EQ(refused.error(), kMailSmtpAuth);

    // A login is never sent without TLS.
    SmtpMessage plain = make("pass word");
    plain.SetServer("localhost", sink.port(), Security::kNone);
    EXPECT_FALSE(plain.Send());
    EXPECT_EQ(plain.error(), kMailSmtpAuth);
  }
  SmtpMessage untrusted = make("pass word");
  EXPECT_FALSE(untrusted.Send());
  EXPECT_EQ(untrusted.error(), kMailTls);
  EXPECT_EQ(SmtpErrorKey(untrusted.error()), "ErrorSMTPFailToConnect");
  EXPECT_EQ(sink.Messages().size(), 1u);
}

}  // namespace
}  // namespace nimbex::mail
