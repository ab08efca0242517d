// The WebMail commands through the real program, against a real POP3 server (Dovecot) and
// SMTP server on loopback: the account, counting and fetching with their per-round limits,
// oversized messages and DELE, filing into folders, composing with attachments and
// sending, what pages read of a received mail, and that one user never reaches another's
// mail. Made-up servers show the failure of one RETR and that no wait holds the main
// database.
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/site_init.h"
#include "cgi_support.h"
#include "crypto/md5.h"
#include "mail/pop3_session.h"
#include "mail_servers.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "site_data.h"

namespace nimbex::testing {
namespace {

constexpr const char* kCommands[] = {"List",         "Receive",   "Delete",    "SentDelete",
                                     "Move",         "Send",      "Message",   "FileAdd",
                                     "FileRemove",   "FileClear", "FolderAdd", "FolderModify",
                                     "FolderDelete", "DELE",      "Account",   "Attachment",
                                     "Servers"};

// Lists the Inbox, newest first, then each folder.
constexpr char kBoxPage[] =
    "<body>\n"
    "new=$WebMail.NewMails\n"
    "'$WebMail.Inbox.Reverse = 1\n"
    "'$WebMail.Inbox.Rows = 500\n"
    "'set $rows = $WebMail.Inbox.RowSet\n"
    "'for each $m in $rows\n"
    "inbox:$m.Subject|$m.TimeStamp|$m.id\n"
    "'next\n"
    "'for each $f in $WebMail.Folders\n"
    "'$f.Mails.Rows = 500\n"
    "'set $filed = $f.Mails.RowSet\n"
    "'for each $m in $filed\n"
    "$f.Name:$m.Subject\n"
    "'next\n"
    "'next\n"
    "'for each $e in $WebMail.ErrMails\n"
    "err:$e.id|$e.Size|$e.Subject\n"
    "'next\n"
    "[end]\n</body>\n";

// A small message with a unique subject and id.
std::string SmallMessage(const std::string& subject, int n) {
  return "Message-Id: <" + std::to_string(n) + "." + subject +
         "@example.com>\r\n"
         "Date: Wed, 01 Jun 2005 12:" +
         std::to_string(10 + n % 50) +
         ":05 +0900\r\n"
         "From: Sender <sender@example.com>\r\n"
         "To: ann@example.com\r\n"
         "Subject: " +
         subject +
         "\r\n"
         "\r\n"
         "text of " +
         subject + "\r\n";
}

std::string MessageOfSize(const std::string& subject, size_t size) {
  std::string text = SmallMessage(subject, 1);
  std::string line(76, 'x');
  while (text.size() < size) text += line + "\r\n";
  return text;
}

std::string FormField(const std::string& boundary, const std::string& name,
                      const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
         value + "\r\n";
}

class WebMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dovecot_.running()) << dovecot_.log();
    ASSERT_TRUE(InitializeSite(site_.dir()).ok);
    Database db;
    ASSERT_TRUE(db.Open(Main(), kModeReadWrite));
    PersistentItem* users = db.GetObject("Users");
    for (const char* name : {"Ann", "Bob"}) {
      PersistentItem* user = db.NewItem("User");
      ASSERT_TRUE(users->As<ListInterface>()->Add(user));
      user->SetString("Name", name);
      user->SetString("Mail",
                      std::string(name == std::string("Ann") ? "ann" : "bob") + "@example.com");
      user->SetString("_md5", Md5Hex("pw"));
      ids_[name] = user->Id();
    }
    ASSERT_TRUE(db.Commit());
    db.Close();
    SetServer("POP3", "127.0.0.1:" + std::to_string(dovecot_.port()));
    for (const char* command : kCommands) {
      site_.WritePage(std::string("Run") + command, CommandResultPage("WebMail", command));
    }
    site_.WritePage("Box", kBoxPage);
    site_.WritePage("Done", "'exit\n");
    for (const char* name : {"Ann", "Bob"}) cookies_[name] = LogIn(name);
  }

  std::string Main() const { return site_.dir() + "data/nimbex.odb"; }
  std::string MailDatabase(const std::string& who) {
    return site_.dir() + "data/webmail/" + std::to_string(ids_[who]) + ".odb";
  }

  void SetServer(const std::string& name, const std::string& value) {
    Database db;
    ASSERT_TRUE(db.Open(Main(), kModeReadWrite));
    PersistentItem* server = db.GetObject("Nimbex")->GetObject("Server");
    ASSERT_NE(server, nullptr);
    if (value.empty()) {
      server->RemoveProperty(name);
    } else {
      server->SetString(name, value);
    }
    ASSERT_TRUE(db.Commit());
  }
  void SetUserField(const std::string& who, const std::string& name, const std::string& value) {
    Database db;
    ASSERT_TRUE(db.Open(Main(), kModeReadWrite));
    PersistentItem* user = db.GetObject("Users")->As<ListInterface>()->Get(ids_[who]);
    ASSERT_NE(user, nullptr);
    if (value.empty()) {
      user->RemoveProperty(name);
    } else {
      user->SetString(name, value);
    }
    ASSERT_TRUE(db.Commit());
  }

  std::string LogIn(const std::string& name) {
    CgiResult r = site_.Post(
        "", "page=Done&_System=Login&_Login=1&_ID=" + std::to_string(ids_[name]) + "&Password=pw");
    std::string token = CookieValue(r.output, "Login");
    EXPECT_FALSE(token.empty()) << r.output;
    return "Login=" + token;
  }

  std::string Run(const std::string& who, const std::string& command,
                  const std::string& form = "") {
    std::map<std::string, std::string> env;
    if (!who.empty()) env["HTTP_COOKIE"] = cookies_[who];
    return site_.Post("", "page=Run" + command + (form.empty() ? "" : "&" + form), env).output;
  }
  // The page's answer between "[" and "]", or the whole output (an error page).
  std::string Answer(const std::string& who, const std::string& command,
                     const std::string& form = "") {
    std::string out = Run(who, command, form);
    size_t open = out.find("<body>\n[");
    if (open == std::string::npos) return out;
    open += 8;
    return out.substr(open, out.find(']', open) - open);
  }
  std::string Page(const std::string& who, const std::string& page, const std::string& query = "") {
    std::string out = site_.Get("page=" + page + query, {{"HTTP_COOKIE", cookies_[who]}}).output;
    size_t body = out.find("<body>\n");
    size_t end = out.find("[end]");
    if (body == std::string::npos || end == std::string::npos) return out;
    return out.substr(body + 7, end - body - 7);
  }
  std::string Box(const std::string& who) { return Page(who, "Box"); }
  // The "inbox:" lines of the box page: subject|key|id.
  std::vector<std::vector<std::string>> InboxRows(const std::string& who) {
    std::vector<std::vector<std::string>> rows;
    std::string box = Box(who);
    std::regex line("inbox:([^|\n]*)\\|([^|\n]*)\\|([0-9]+)");
    for (auto it = std::sregex_iterator(box.begin(), box.end(), line); it != std::sregex_iterator();
         ++it) {
      rows.push_back({(*it)[1], (*it)[2], (*it)[3]});
    }
    return rows;
  }
  void SetAccount(const std::string& who, const std::string& name, const std::string& password,
                  bool leave) {
    EXPECT_EQ(Answer(who, "Account",
                     "Name=" + name + "&Password=" + password + "&Leave=" + (leave ? "1" : "0")),
              "");
  }
  // Messages on the server now.
  size_t ServerCount(const std::string& user, const std::string& password) {
    mail::Pop3Session pop;
    pop.SetAccount(user, password, "127.0.0.1", dovecot_.port());
    size_t count = pop.Count();
    pop.Quit();
    return count;
  }

  Dovecot dovecot_{{{"ann", "secret"}, {"bob", "bobpw"}}};
  TestSite site_;
  std::map<std::string, int32_t> ids_;
  std::map<std::string, std::string> cookies_;
};

TEST_F(WebMailTest, TheAccountKeepsThePasswordSealedAndOutOfPages) {
  SetAccount("Ann", "ann", "secret", false);
  std::string main = site_.ReadFile("data/nimbex.odb");
  EXPECT_EQ(main.find("secret"), std::string::npos) << "the password is stored in the clear";
  EXPECT_NE(main.find("xcp1:"), std::string::npos);
  site_.WritePage("Settings",
                  "<body>\n$Login.WebMail.Name|$Login.WebMail.Password|$Login.WebMail._Password|"
                  "$Login.WebMail.Leave\n[end]\n</body>\n");
  EXPECT_EQ(Page("Ann", "Settings"), "ann|||0\n");
  // An empty password keeps the stored one: mail is still fetched.
  SetAccount("Ann", "ann", "", true);
  EXPECT_EQ(Page("Ann", "Settings"), "ann|||1\n");
  dovecot_.Deliver("ann", SmallMessage("kept", 1));
  EXPECT_EQ(Answer("Ann", "Receive"), "");
  EXPECT_EQ(InboxRows("Ann").size(), 1u);
  // The sealed text opens only for its owner: copied to Bob's settings it logs in as
  // nobody.
  SetAccount("Bob", "ann", "", false);
  std::string copied;
  {
    Database db;
    ASSERT_TRUE(db.Open(Main(), kModeReadWrite));
    ListInterface* users = db.GetObject("Users")->As<ListInterface>();
    copied = users->Get(ids_["Ann"])->GetObject("WebMail")->GetProperty("_Password").ToText();
    users->Get(ids_["Bob"])->GetObject("WebMail")->SetString("_Password", copied);
    ASSERT_TRUE(db.Commit());
  }
  EXPECT_NE(Answer("Bob", "Receive").find("ErrorPOP3"), std::string::npos);
  // A password kept in the clear, as an older form did, is sealed at the next save.
  {
    Database db;
    ASSERT_TRUE(db.Open(Main(), kModeReadWrite));
    PersistentItem* bob =
        db.GetObject("Users")->As<ListInterface>()->Get(ids_["Bob"])->GetObject("WebMail");
    bob->RemoveProperty("_Password");
    bob->SetString("Password", "bobpw");
    ASSERT_TRUE(db.Commit());
  }
  EXPECT_EQ(Page("Bob", "Settings"), "ann|bobpw||0\n");
  SetAccount("Bob", "bob", "", false);
  EXPECT_EQ(Page("Bob", "Settings"), "bob|||0\n");
  dovecot_.Deliver("bob", SmallMessage("bobs", 2));
  EXPECT_EQ(Answer("Bob", "Receive"), "");
  EXPECT_EQ(InboxRows("Bob").size(), 1u);
}

TEST_F(WebMailTest, LeftMailIsFetchedOnceAndCountedByList) {
  SetAccount("Ann", "ann", "secret", true);
  dovecot_.Deliver("ann", SmallMessage("one", 1));
  dovecot_.Deliver("ann", SmallMessage("two", 2));
  EXPECT_EQ(Answer("Ann", "List"), "");
  EXPECT_NE(Box("Ann").find("new=2\n"), std::string::npos);
  EXPECT_EQ(Answer("Ann", "Receive"), "");
  EXPECT_EQ(Answer("Ann", "Receive"), "");
  std::vector<std::vector<std::string>> rows = InboxRows("Ann");
  ASSERT_EQ(rows.size(), 2u) << Box("Ann");
  EXPECT_EQ(rows[0][0], "two") << "newest first";
  EXPECT_EQ(ServerCount("ann", "secret"), 2u) << "left on the server";
  dovecot_.Deliver("ann", SmallMessage("three", 3));
  EXPECT_EQ(Answer("Ann", "List"), "");
  EXPECT_NE(Box("Ann").find("new=1\n"), std::string::npos) << Box("Ann");
  // Logging in counts new mail too, and still ends logged in.
  dovecot_.Deliver("ann", SmallMessage("four", 4));
  cookies_["Ann"] = LogIn("Ann");
  EXPECT_NE(Box("Ann").find("new=2\n"), std::string::npos) << Box("Ann");
}

TEST_F(WebMailTest, FetchedMailLeavesTheServerAndRoundsStopAtAHundred) {
  SetAccount("Ann", "ann", "secret", false);
  for (int i = 0; i < 150; ++i) dovecot_.Deliver("ann", SmallMessage("m" + std::to_string(i), i));
  EXPECT_EQ(Answer("Ann", "Receive"), "");
  EXPECT_EQ(InboxRows("Ann").size(), 100u);
  EXPECT_NE(Box("Ann").find("new=50\n"), std::string::npos);
  EXPECT_EQ(ServerCount("ann", "secret"), 50u);
  EXPECT_EQ(Answer("Ann", "Receive"), "");
  EXPECT_EQ(InboxRows("Ann").size(), 150u);
  EXPECT_NE(Box("Ann").find("new=0\n"), std::string::npos);
  EXPECT_EQ(ServerCount("ann", "secret"), 0u);
}

TEST_F(WebMailTest, TheRoundLimitLeavesTheRestAndOversizedMailWaitsForDele) {
  SetAccount("Ann", "ann", "secret", false);
  dovecot_.Deliver("ann", MessageOfSize("first", 300000));
  dovecot_.Deliver("ann", MessageOfSize("huge", 600000));
  dovecot_.Deliver("ann", MessageOfSize("third", 300000));  // over the round's 512 KiB
  dovecot_.Deliver("ann", SmallMessage("small", 4));
  EXPECT_EQ(Answer("Ann", "Receive"), "");
  std::string box = Box("Ann");
  EXPECT_NE(box.find("inbox:first|"), std::string::npos) << box;
  EXPECT_NE(box.find("inbox:small|"), std::string::npos) << box;
  EXPECT_EQ(box.find("inbox:third|"), std::string::npos) << box;
  EXPECT_EQ(box.find("inbox:huge|"), std::string::npos) << box;
  std::smatch err;
  ASSERT_TRUE(std::regex_search(box, err, std::regex("err:([0-9]+)\\|([0-9]+)\\|huge"))) << box;
  EXPECT_GT(std::stoi(err[2]), 600000);
  EXPECT_EQ(ServerCount("ann", "secret"), 2u);  // huge and third

  EXPECT_EQ(Answer("Ann", "Receive"), "");  // the next round takes third
  box = Box("Ann");
  EXPECT_NE(box.find("inbox:third|"), std::string::npos) << box;
  ASSERT_TRUE(std::regex_search(box, err, std::regex("err:([0-9]+)\\|")));
  // Bob names Ann's entry: his own mailbox has no such entry, Ann's server keeps it.
  SetAccount("Bob", "bob", "bobpw", false);
  EXPECT_EQ(Answer("Bob", "DELE", "EID=" + std::string(err[1])), "");
  EXPECT_EQ(ServerCount("ann", "secret"), 1u);
  EXPECT_EQ(Answer("Ann", "DELE", "EID=" + std::string(err[1])), "");
  EXPECT_EQ(ServerCount("ann", "secret"), 0u);
  EXPECT_EQ(Box("Ann").find("err:"), std::string::npos);
}

TEST_F(WebMailTest, WithoutLimitsTheFirstMessageIsAlwaysTaken) {
  SetServer("MailNoLimit", "1");
  SetAccount("Ann", "ann", "secret", false);
  dovecot_.Deliver("ann", MessageOfSize("big", 6 * 1024 * 1024));
  dovecot_.Deliver("ann", SmallMessage("after", 2));
  EXPECT_EQ(Answer("Ann", "Receive"), "");
  std::string box = Box("Ann");
  EXPECT_NE(box.find("inbox:big|"), std::string::npos) << box;
  EXPECT_EQ(box.find("inbox:after|"), std::string::npos) << "over 5 MiB after the first";
  EXPECT_EQ(box.find("err:"), std::string::npos);
  EXPECT_EQ(Answer("Ann", "Receive"), "");
  EXPECT_NE(Box("Ann").find("inbox:after|"), std::string::npos);
}

TEST_F(WebMailTest, ErrorsOfTheServerAndTheSettings) {
  EXPECT_NE(Run("", "Receive").find("ErrorNotLogin"), std::string::npos);
  EXPECT_EQ(Answer("Ann", "Receive"), "") << "no login name: nothing to do";
  SetAccount("Ann", "ann", "wrong", false);
  EXPECT_NE(Run("Ann", "Receive").find("ErrorPOP3Password"), std::string::npos);
  SetAccount("Ann", "ann", "secret", false);
  SetServer("POP3", "127.0.0.1:" + std::to_string(FreeLoopbackPort()));
  EXPECT_NE(Run("Ann", "Receive").find("ErrorPOP3FailToConnect"), std::string::npos);
  SetServer("POP3", "");
  EXPECT_NE(Run("Ann", "Receive").find("ErrorPOP3ServerNotDefined"), std::string::npos);
  EXPECT_NE(Run("Ann", "DELE").find("ErrorPOP3ServerNotDefined"), std::string::npos);
  EXPECT_EQ(Answer("Ann", "List"), "") << "List stays quiet";
  EXPECT_NE(Run("Ann", "Send", "To=x@example.com").find("ErrorSMTPServerNotDefined"),
            std::string::npos);
}

TEST_F(WebMailTest, TheServerSettingsRefuseWhatCannotBeReadAndAreTheAdministratorsOnly) {
  site_.WritePage("Servers", "<body>\n$Nimbex.Server.POP3|$Nimbex.Server.SMTP|"
                             "$Nimbex.Server.MailNoLimit\n[end]\n</body>\n");
  const std::string before = Page("Ann", "Servers");
  const std::string bad[] = {"POP3=mail.example.com:pop&SMTP=smtp.example.com",
                             "POP3=mail.example.com&SMTP=smtp.example.com:70000",
                             "POP3=pop3s://&SMTP=", "POP3=mail.example.com&SMTP=[::1"};
  for (const std::string& form : bad) {
    EXPECT_NE(Run("Ann", "Servers", form + "&MailNoLimit=1").find("ErrorValue"),
              std::string::npos)
        << form;
    EXPECT_EQ(Page("Ann", "Servers"), before) << form << ": nothing written";
  }
  EXPECT_EQ(Answer("Ann", "Servers", "POP3=pop3s://mail.example.com&SMTP=&MailNoLimit=1"), "");
  EXPECT_EQ(Page("Ann", "Servers"), "pop3s://mail.example.com||1\n");
  EXPECT_EQ(Answer("Ann", "Servers", "POP3=127.0.0.1:110&SMTP=smtp.example.com:2525"), "");
  EXPECT_EQ(Page("Ann", "Servers"), "127.0.0.1:110|smtp.example.com:2525|0\n");
  // Once an administrator password is set, a user who is not the administrator is refused.
  site_.WriteFile("data/admin",
                  "object admin : Admin\n _md5=21232f297a57a5a743894a0e4a801fc3\nend\n");
  EXPECT_NE(Run("Ann", "Servers", "POP3=evil.example.com").find("LoginAdmin"), std::string::npos);
  EXPECT_EQ(Page("Ann", "Servers"), "127.0.0.1:110|smtp.example.com:2525|0\n");
}

// A Japanese message to three addresses, the middle one Ann's, with an attachment.
constexpr char kJapanese[] =
    "Message-Id: <jp@example.com>\r\n"
    "Date: Wed, 01 Jun 2005 12:04:05 +0900\r\n"
    "From: =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?= <taro@example.jp>\r\n"
    "Reply-To: list@example.jp\r\n"
    "To: a@example.jp, Ann <ann@example.com>, c@example.jp\r\n"
    "Cc: d@example.jp\r\n"
    "Subject: =?ISO-2022-JP?B?GyRCJEskWyRzJDQbKEI=?=\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=ISO-2022-JP\r\n"
    "\r\n"
    "\x1b$B$3$s$K$A$O\x1b(B, see http://example.jp/\r\n"
    "second line\r\n"
    "--b1\r\n"
    "Content-Type: application/octet-stream; name=\"my file.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAECAw==\r\n"
    "--b1--\r\n";

TEST_F(WebMailTest, PagesReadTheComputedPropertiesOfAReceivedMail) {
  SetAccount("Ann", "ann", "secret", false);
  dovecot_.Deliver("ann", kJapanese);
  ASSERT_EQ(Answer("Ann", "Receive"), "");
  site_.WritePage("Read",
                  "<body>\n"
                  "'$WebMail.Inbox.Rows = 50\n"
                  "'set $rows = $WebMail.Inbox.RowSet\n"
                  "'for each $m in $rows\n"
                  "name=$m.FromName\nmail=$m.FromMail\nreplyto=$m.ReplyTo\ncc=$m.ReplyCc\n"
                  "cc2=$m.ReplayCc\nsubject=$m.ReplySubject\nfwd=$m.ForwardSubject\ntype=$m.Type\n"
                  "head=$m.ContentHead\nquote=$m.ReplyContents\n"
                  "'for each $p in $m.Parts\n"
                  "part=$p.Type|$p.Name|$p.MIMEType\n"
                  "'next\n"
                  "'next\n"
                  "[end]\n</body>\n");
  std::string page = Page("Ann", "Read");
  EXPECT_NE(page.find("name=\x93\xFA\x96\x7B\n"), std::string::npos);
  EXPECT_NE(page.find("mail=taro@example.jp\n"), std::string::npos) << page;
  EXPECT_NE(page.find("replyto=list@example.jp\n"), std::string::npos) << page;
  EXPECT_NE(page.find("cc=a@example.jp, c@example.jp, d@example.jp\n"), std::string::npos) << page;
  EXPECT_NE(page.find("cc2=a@example.jp, c@example.jp, d@example.jp\n"), std::string::npos);
  EXPECT_NE(page.find("subject=Re: \x82\xC9\x82\xD9\x82\xF1\x82\xB2\n"), std::string::npos);
  EXPECT_NE(page.find("fwd=Fwd: \x82\xC9\x82\xD9\x82\xF1\x82\xB2\n"), std::string::npos);
  EXPECT_NE(page.find("type=multipart\n"), std::string::npos) << page;
  // Twenty bytes at least: ten double-byte characters' worth, cut at a character.
  EXPECT_NE(page.find("head=\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD, see http\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("quote=&gt; \x82\xB1\x82\xF1"), std::string::npos) << page;
  EXPECT_NE(page.find("&gt; second line"), std::string::npos) << page;
  EXPECT_NE(page.find("part=text/plain||text/plain\n"), std::string::npos) << page;
  EXPECT_NE(page.find("part=application|my_file.bin|application/octet-stream\n"), std::string::npos)
      << page;
}

TEST_F(WebMailTest, FoldersFileAndDeleteMailAndOthersIdsReachNothing) {
  SetAccount("Ann", "ann", "secret", false);
  dovecot_.Deliver("ann", SmallMessage("alpha", 1));
  dovecot_.Deliver("ann", SmallMessage("beta", 2));
  ASSERT_EQ(Answer("Ann", "Receive"), "");
  std::vector<std::vector<std::string>> rows = InboxRows("Ann");
  ASSERT_EQ(rows.size(), 2u);
  const std::string beta = rows[0][2], beta_key = rows[0][1];
  const std::string alpha = rows[1][2], alpha_key = rows[1][1];
  std::string work = Answer("Ann", "FolderAdd", "Name=Work");
  ASSERT_FALSE(work.empty());
  EXPECT_NE(Run("Ann", "FolderAdd", "Name=").find("ErrorNecessary"), std::string::npos);
  std::string filing = "NID=" + work + "&Item=" + beta + "&" + beta + "=" + beta_key;

  // Bob names Ann's ids and keys: his own mailbox holds none of them.
  std::string before = site_.ReadFile("data/webmail/" + std::to_string(ids_["Ann"]) + ".odb");
  EXPECT_NE(Run("Bob", "Move", filing).find("ErrorObjectNotFound"), std::string::npos);
  Answer("Bob", "Delete", "Item=" + alpha + "&" + alpha + "=" + alpha_key);
  Answer("Bob", "FolderDelete", "FID=" + work);
  EXPECT_EQ(site_.ReadFile("data/webmail/" + std::to_string(ids_["Ann"]) + ".odb"), before);

  EXPECT_EQ(Answer("Ann", "Move", filing), "");
  std::string box = Box("Ann");
  EXPECT_NE(box.find("Work:beta\n"), std::string::npos) << box;
  EXPECT_EQ(box.find("inbox:beta"), std::string::npos) << box;
  EXPECT_EQ(Answer("Ann", "FolderModify", "FID=" + work + "&Name=Old"), "");
  EXPECT_NE(Run("Ann", "FolderModify", "FID=" + work + "&Name=").find("ErrorNecessary"),
            std::string::npos);
  EXPECT_NE(Box("Ann").find("Old:beta\n"), std::string::npos);
  // Back into the Inbox (NID 0), then into the folder again.
  EXPECT_EQ(Answer("Ann", "Move", "NID=0&Item=" + beta + "&" + beta + "=" + beta_key), "");
  EXPECT_NE(Box("Ann").find("inbox:beta"), std::string::npos);
  EXPECT_EQ(Answer("Ann", "Move", filing), "");
  EXPECT_NE(Run("Ann", "Move", "NID=99999&Item=" + beta).find("ErrorObjectNotFound"),
            std::string::npos);

  EXPECT_EQ(Answer("Ann", "Delete", "Item=" + alpha + "&" + alpha + "=" + alpha_key), "");
  EXPECT_EQ(InboxRows("Ann").size(), 0u);
  EXPECT_EQ(Answer("Ann", "FolderDelete", "FID=" + work), "");
  box = Box("Ann");
  EXPECT_EQ(box.find("beta"), std::string::npos) << box;
  site_.WritePage("Count",
                  "<body>\n$WebMail.Mails.RowSet.count|$WebMail.Folders.count\n[end]\n</body>\n");
  EXPECT_EQ(Page("Ann", "Count"), "0|0\n");
}

TEST_F(WebMailTest, SendsWithAttachmentsAndKeepsTheSentCopy) {
  SmtpSink sink;
  ASSERT_TRUE(sink.running()) << sink.log();
  SetServer("SMTP", "127.0.0.1:" + std::to_string(sink.port()));

  // An attachment uploaded from the compose form.
  const std::string b = "MailBoundary";
  const std::string bytes(1000, '\x07');
  auto upload = [&](const std::string& who, const std::string& name, const std::string& data) {
    std::string body = FormField(b, "page", "RunFileAdd") + "--" + b +
                       "\r\nContent-Disposition: form-data; name=\"File\"; filename=\"" + name +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--" +
                       b + "--\r\n";
    return site_
        .Run({{"REQUEST_METHOD", "POST"},
              {"CONTENT_TYPE", "multipart/form-data; boundary=" + b},
              {"CONTENT_LENGTH", std::to_string(body.size())},
              {"HTTP_COOKIE", cookies_[who]}},
             body)
        .output;
  };
  std::string out = upload("Ann", "report.pdf", bytes);
  std::smatch id;
  ASSERT_TRUE(std::regex_search(out, id, std::regex("\\[([0-9]+)\\]"))) << out;
  const std::string file = "file/WebMail/" + std::to_string(ids_["Ann"]) + "/" + std::string(id[1]);
  EXPECT_EQ(site_.ReadFile(file), bytes);
  EXPECT_NE(upload("Ann", "big.bin", std::string(0x40001, 'x')).find("WebMailErrorFileSizeOver"),
            std::string::npos);
  // Another user cannot take Ann's attachment away.
  EXPECT_NE(Run("Bob", "FileRemove", "FID=" + std::string(id[1])).find("ErrorObjectNotFound"),
            std::string::npos);
  EXPECT_TRUE(site_.Exists(file));

  EXPECT_NE(Run("Ann", "Send", "Subject=x&Contents=y").find("WebMailErrorReceiver"),
            std::string::npos);
  EXPECT_NE(Run("Ann", "Send", "To=,,&Contents=y").find("WebMailErrorReceiver"), std::string::npos);
  std::string sent = Answer("Ann", "Send",
                            "Cc=carl@example.com&Bcc=dee@example.com&Subject=Report"
                            "&Contents=see+attached&References=%3Cr%40x%3E");
  ASSERT_FALSE(sent.empty());
  ASSERT_EQ(sink.Messages().size(), 1u) << sink.log();
  std::string raw = sink.Messages()[0];
  EXPECT_NE(raw.find("From: \"Ann\" <ann@example.com>"), std::string::npos) << raw;
  EXPECT_NE(raw.find("Cc: carl@example.com"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("dee@example.com"), std::string::npos) << "Bcc is no header";
  EXPECT_NE(raw.find("X-Mailer: Zorvat Web Mail 3.0"), std::string::npos);
  EXPECT_NE(raw.find("References: <r@x>"), std::string::npos);
  auto read = sink.Read(1);
  bool found = false;
  for (const auto& [field, values] : read) {
    if (values.size() == 3 && values[0] == "report.pdf") {
      found = values[1] == "application/pdf" && values[2] == bytes;
    }
  }
  EXPECT_TRUE(found) << raw.substr(0, 2000);
  std::vector<std::string> envelope = sink.Envelopes()[0];
  std::string rcpts;
  for (const std::string& line : envelope) rcpts += line + "\n";
  EXPECT_NE(rcpts.find("dee@example.com"), std::string::npos) << rcpts;
  // The compose attachments are gone; the sent copy keeps their descriptions.
  EXPECT_FALSE(site_.Exists(file));
  site_.WritePage("Sent",
                  "<body>\n'$WebMail.Sent.Rows = 50\n'set $rows = $WebMail.Sent.RowSet\n'for each "
                  "$s in $rows\n$s.Subject|$s.Cc|$s.Bcc|$s.Data|\n"
                  "'for each $f in $s.Files\n$f.FileName/$f.Type/$f.SubType\n'next\n'next\n"
                  "files=$WebMail.Files.count\n[end]\n</body>\n");
  EXPECT_EQ(Page("Ann", "Sent"),
            "Report|carl@example.com|dee@example.com|see attached|\nreport.pdf/application/pdf\n"
            "files=0\n");

  // A user without a display name sends from the bare address; a Japanese text goes out
  // as ISO-2022-JP.
  SetUserField("Ann", "Name", "");
  ASSERT_FALSE(
      Answer("Ann", "Send", "To=bob@example.com&Subject=%82%A0&Contents=%82%A2%82%A4").empty());
  ASSERT_EQ(sink.Messages().size(), 2u);
  raw = sink.Messages()[1];
  EXPECT_NE(raw.find("From: ann@example.com\r\n"), std::string::npos) << raw;
  read = sink.Read(2);
  ASSERT_EQ(read.count("subject"), 1u);
  EXPECT_EQ(read.find("subject")->second[0], "\xE3\x81\x82");  // あ
  EXPECT_EQ(Answer("Ann", "SentDelete", "Item=" + sent + "&" + sent + "=ts.0"), "");
  site_.WritePage("SentCount",
                  "<body>\n'$WebMail.Sent.Rows = 50\n'set $rows = $WebMail.Sent.RowSet\n'for each "
                  "$s in $rows\n$s.id\n'next\n[end]\n</body>\n");
  std::string listed = Page("Ann", "SentCount");
  EXPECT_NE(listed.find(sent + "\n"), std::string::npos) << "a wrong key removes nothing";

  SetUserField("Ann", "Mail", "");
  EXPECT_NE(Run("Ann", "Send", "To=bob@example.com").find("WebMailErrorSender"), std::string::npos);
}

// A send that fails, refused by the server or over the size limit, keeps nothing: no sent
// copy, and the compose attachments stay for the next try.
TEST_F(WebMailTest, AFailedSendWritesNothingAndKeepsTheAttachments) {
  SmtpSink sink({"--reject", "nobody@example.com"});
  ASSERT_TRUE(sink.running()) << sink.log();
  SetServer("SMTP", "127.0.0.1:" + std::to_string(sink.port()));
  const std::string b = "MailBoundary";
  auto upload = [&](const std::string& data) {
    std::string body = FormField(b, "page", "RunFileAdd") + "--" + b +
                       "\r\nContent-Disposition: form-data; name=\"File\"; filename=\"a.txt\""
                       "\r\nContent-Type: text/plain\r\n\r\n" +
                       data + "\r\n--" + b + "--\r\n";
    return site_
        .Run({{"REQUEST_METHOD", "POST"},
              {"CONTENT_TYPE", "multipart/form-data; boundary=" + b},
              {"CONTENT_LENGTH", std::to_string(body.size())},
              {"HTTP_COOKIE", cookies_["Ann"]}},
             body)
        .output;
  };
  // Two attachments of 200,000 bytes: each may be uploaded, together they are too large.
  for (char c : {'a', 'b'}) {
    ASSERT_TRUE(std::regex_search(upload(std::string(200000, c)), std::regex("\\[[0-9]+\\]")));
  }
  site_.WritePage("State",
                  "<body>\nfiles=$WebMail.Files.count\n'$WebMail.Sent.Rows = 50\n"
                  "'set $rows = $WebMail.Sent.RowSet\nsent=$rows.count\n[end]\n</body>\n");
  ASSERT_EQ(Page("Ann", "State"), "files=2\nsent=0\n");

  EXPECT_NE(Run("Ann", "Send", "To=bob@example.com&Contents=x").find("WebMailErrorSendSizeOver"),
            std::string::npos);
  EXPECT_NE(Run("Ann", "Send", "To=bob@example.com&Contents=" + std::string(0x40001, 'x'))
                .find("WebMailErrorSendSizeOver"),
            std::string::npos);
  EXPECT_TRUE(sink.Messages().empty());
  EXPECT_EQ(Page("Ann", "State"), "files=2\nsent=0\n");

  site_.WritePage("Ids", "<body>\n'for each $f in $WebMail.Files\n$f.id\n'next\n[end]\n</body>\n");
  std::string ids = Page("Ann", "Ids");
  ASSERT_EQ(Answer("Ann", "FileRemove", "FID=" + ids.substr(0, ids.find('\n'))), "");
  EXPECT_NE(Run("Ann", "Send", "To=nobody@example.com&Contents=x").find("WebMailErrorReceiver"),
            std::string::npos);
  EXPECT_EQ(Page("Ann", "State"), "files=1\nsent=0\n") << "refused: nothing kept";
  // One attachment is within the limit: the message goes, the copy is kept.
  EXPECT_FALSE(Answer("Ann", "Send", "To=bob@example.com&Contents=x").empty());
  EXPECT_EQ(sink.Messages().size(), 1u);
  EXPECT_EQ(Page("Ann", "State"), "files=0\nsent=1\n");
}

TEST_F(WebMailTest, TheComposeDraftAndAttachmentsAreKeptAndCleared) {
  EXPECT_EQ(Answer("Ann", "Message", "To=t@x.jp&Cc=c@x.jp&Bcc=b@x.jp&Subject=S&Contents=C"), "");
  site_.WritePage("Draft",
                  "<body>\n$WebMail.Message.To|$WebMail.Message.Cc|$WebMail.Message.Bcc|"
                  "$WebMail.Message.Subject|$WebMail.Message.Contents\n[end]\n</body>\n");
  EXPECT_EQ(Page("Ann", "Draft"), "t@x.jp|c@x.jp|b@x.jp|S|C\n");
  EXPECT_EQ(Page("Bob", "Draft"), "||||\n");
  EXPECT_EQ(Answer("Ann", "FileRemove", "FID=0"), "");
  EXPECT_EQ(Answer("Ann", "FileClear"), "");
}

// A made-up POP3 server for one session: two messages, the second's RETR refused. It
// records every command and, when the first DELE arrives, what the user's mail database
// file held at that moment.
TEST_F(WebMailTest, AFailedRetrIsLeftOnTheServerAndNothingIsDeletedBeforeItIsStored) {
  std::vector<std::string> commands;
  std::string file_at_dele;
  const std::string database = MailDatabase("Ann");
  const std::string first = SmallMessage("firstunique", 1);
  ScriptedServer server([&](int fd) {
    std::string line;
    ScriptedServer::Write(fd, "+OK ready\r\n");
    while (ScriptedServer::ReadLine(fd, &line)) {
      commands.push_back(line);
      if (line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0) {
        ScriptedServer::Write(fd, "+OK\r\n");
      } else if (line == "STAT") {
        ScriptedServer::Write(fd, "+OK 2 400\r\n");
      } else if (line == "UIDL") {
        ScriptedServer::Write(fd, "+OK\r\n1 u1\r\n2 u2\r\n.\r\n");
      } else if (line == "LIST") {
        ScriptedServer::Write(fd, "+OK\r\n1 200\r\n2 200\r\n.\r\n");
      } else if (line == "RETR 1") {
        ScriptedServer::Write(fd, "+OK\r\n" + first + ".\r\n");
      } else if (line == "RETR 2") {
        ScriptedServer::Write(fd, "-ERR cannot read it\r\n");
      } else if (line.rfind("DELE", 0) == 0) {
        if (file_at_dele.empty()) {
          std::ifstream in(database, std::ios::binary);
          file_at_dele.assign(std::istreambuf_iterator<char>(in), {});
        }
        ScriptedServer::Write(fd, "+OK\r\n");
      } else if (line == "QUIT") {
        ScriptedServer::Write(fd, "+OK bye\r\n");
        break;
      } else {
        ScriptedServer::Write(fd, "-ERR\r\n");
      }
    }
  });
  SetServer("POP3", "127.0.0.1:" + std::to_string(server.port()));
  SetAccount("Ann", "ann", "secret", false);
  EXPECT_EQ(Answer("Ann", "Receive"), "");
  std::string sent;
  for (const std::string& c : commands) sent += c + "\n";
  EXPECT_NE(sent.find("DELE 1\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("DELE 2\n"), std::string::npos) << sent;
  EXPECT_NE(file_at_dele.find("Subject: firstunique"), std::string::npos)
      << "the mail was committed before its DELE";
  std::string box = Box("Ann");
  EXPECT_NE(box.find("inbox:firstunique|"), std::string::npos) << box;
  EXPECT_NE(box.find("new=1\n"), std::string::npos) << box;
}

// While the program waits for the POP3 server, another process can open the main
// database for writing.
TEST_F(WebMailTest, TheMainDatabaseIsFreeWhileTheServerIsAwaited) {
  std::atomic<int> main_free{-1};
  const std::string main = Main();
  ScriptedServer server([&](int fd) {
    int f = ::open(main.c_str(), O_RDWR);
    main_free = f >= 0 && ::flock(f, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
    if (f >= 0) ::close(f);
    ScriptedServer::Write(fd, "-ERR not today\r\n");
  });
  SetServer("POP3", "127.0.0.1:" + std::to_string(server.port()));
  SetAccount("Ann", "ann", "secret", false);
  std::string out = Run("Ann", "Receive");
  EXPECT_NE(out.find("ErrorPOP3"), std::string::npos) << out;
  EXPECT_EQ(main_free.load(), 1);
}

}  // namespace
}  // namespace nimbex::testing
