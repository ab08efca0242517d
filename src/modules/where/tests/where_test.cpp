// The whereabouts and phone memos: the board's line and colour, the memo mail's text, and
// the commands through the real program, memos mailed to a real SMTP server on loopback
// and read back from it; bad input and refused mail answered with their error while
// nothing is written.
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/site_init.h"
#include "cgi_support.h"
#include "crypto/md5.h"
#include "mail_servers.h"
#include "modules/where/where_board.h"
#include "modules/where/where_memo.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "site_data.h"

namespace nimbex::testing {
namespace {

// Shift_JIS and UTF-8 forms of the Japanese words the memos carry.
constexpr char kPhoneSjis[] = "\x93\x64\x98\x62";           // "telephone"
constexpr char kPhoneUtf8[] = "\xE9\x9B\xBB\xE8\xA9\xB1";   // the same
constexpr char kSuzukiSjis[] = "\x97\xE9\x96\xD8";          // a family name
constexpr char kSuzukiUtf8[] = "\xE9\x88\xB4\xE6\x9C\xA8";  // the same

TEST(WhereViewTest, ShowsEachPieceOnlyWhenSet) {
  struct Case {
    const char *place, *detail, *until, *unit, *view;
  } cases[] = {
      {"Client", "Acme", "15:00", " today", "Client : Acme (until 15:00 today)"},
      {"Client", "", "", "", "Client"},
      {"", "Lunch", "13:00", "h", "Lunch (until 13:00h)"},
      {"Out", "", "15:00", "", "Out"},  // an Until without a Unit is not shown
      {"", "", "15:00", " today", ""},
      {" Desk ", "", "", "", "Desk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WhereView(c.place, c.detail, c.until, c.unit), c.view) << c.place << c.detail;
  }
}

TEST(WhereViewTest, TimeColorIsBlackOnlyForAChangeMadeToday) {
  Date today = Today();
  auto at = [](const Date& d, int hour) {
    return Value::TimeStamp(*TimeStampFromFields(d.year, d.month, d.day, hour, 0, 0));
  };
  Date yesterday = today;
  PreviousDay(yesterday);
  EXPECT_EQ(WhereTimeColor(at(today, 0), today), "black");
  EXPECT_EQ(WhereTimeColor(at(today, 23), today), "black");
  EXPECT_EQ(WhereTimeColor(at(yesterday, 23), today), "red");
  EXPECT_EQ(WhereTimeColor(Value(), today), "red");
  EXPECT_EQ(WhereTimeColor(Value::String("today"), today), "red");
}

PhoneMemo FullMemo() {
  PhoneMemo m;
  m.date = "2026/12/25";
  m.time = "10:30";
  m.whom = "Ms Kato";
  m.request = "Please call back";
  m.tel = "03-1234";
  m.memo = "About the order";
  m.writer = "Bob";
  m.title = "Phone memo";
  m.title_whom = "From: ";
  m.title_tel = " Tel";
  m.title_memo = "Memo";
  m.title_time = "Taken";
  m.title_writer = "By";
  return m;
}

TEST(MemoMailTest, SubjectAndBodyLines) {
  PhoneMemo m = FullMemo();
  EXPECT_EQ(MemoSubject(m), "Phone memo : From: Ms Kato");
  EXPECT_EQ(MemoBody(m),
            "From: Ms Kato\r\n"
            "Please call back Tel : 03-1234\r\n"
            "Memo : About the order\r\n"
            "Taken : 10:30, 2026/12/25\r\n"
            "By : Bob\r\n");
  m.whom = m.tel = m.memo = m.writer = "";
  EXPECT_EQ(MemoBody(m), "Please call back\r\nTaken : 10:30, 2026/12/25\r\n");
}

TEST(MemoMailTest, OnlyOnePlainAddressIsUsable) {
  for (const char* good : {"ann@example.jp", "Ann <ann@example.jp>", " ann@example.jp "}) {
    EXPECT_TRUE(UsableMemoAddress(good)) << good;
  }
  for (const char* bad : {"ann", "@example.jp", "ann@", "ann@example.jp, bob@example.jp",
                          "ann@example.jp\r\nRCPT TO:<x@y>", "ann@example.jp\n", "a@b@c", ""}) {
    EXPECT_FALSE(UsableMemoAddress(bad)) << bad;
  }
}

// Percent-encodes every byte outside letters and digits.
std::string Encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Lists a user's whereabouts and memos as a page would show them.
constexpr char kBoardPage[] =
    "<body>\n"
    "'for each $u in $Users\n"
    "'  set $w = $u.Where\n"
    "($u.Name|$w.View|$w.TimeColor|$w.Contact|$w.Memos.count)\n"
    "'next\n"
    "'set $w = $Login.Where\n"
    "'if $w\n"
    "'  for each $m in $w.Memos\n"
    "[$m.Date|$m.Time|$m.Whom|$m.Request|$m.Tel|$m.Memo|$m.Writer]\n"
    "'  next\n"
    "'endif\n"
    "end\n</body>\n";

class WhereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitializeSite(site_.dir()).ok);
    Database db;
    ASSERT_TRUE(db.Open(Main(), kModeReadWrite));
    PersistentItem* users = db.GetObject("Users");
    for (const char* name : {"Ann", "Bob"}) {
      PersistentItem* user = db.NewItem("User");
      ASSERT_TRUE(users->As<ListInterface>()->Add(user));
      user->SetString("Name", name);
      user->SetString("_md5", Md5Hex("pw"));
      ids_[name] = user->Id();
    }
    ASSERT_TRUE(db.Commit());
    db.Close();
    for (const char* command : {"Entry", "Memo", "MemoMethod", "MemoDelete"}) {
      site_.WritePage(std::string("Run") + command, CommandResultPage("Where", command));
    }
    site_.WritePage("Board", kBoardPage);
    site_.WritePage("Done", "'exit\n");
    for (const char* name : {"Ann", "Bob"}) cookies_[name] = LogIn(name);
  }

  std::string Main() const { return site_.dir() + "data/nimbex.odb"; }
  std::string Id(const std::string& name) { return std::to_string(ids_[name]); }

  std::string LogIn(const std::string& name) {
    CgiResult r =
        site_.Post("", "page=Done&_System=Login&_Login=1&_ID=" + Id(name) + "&Password=pw");
    std::string token = CookieValue(r.output, "Login");
    EXPECT_FALSE(token.empty()) << r.output;
    return "Login=" + token;
  }

  // Runs a Where command as `who` (nobody when empty); the page output.
  std::string Run(const std::string& who, const std::string& command, const std::string& form) {
    std::map<std::string, std::string> env;
    if (!who.empty()) env["HTTP_COOKIE"] = cookies_[who];
    return site_.Post("", "page=Run" + command + (form.empty() ? "" : "&" + form), env).output;
  }
  std::string Board(const std::string& who) {
    std::string out = site_.Get("page=Board", {{"HTTP_COOKIE", cookies_[who]}}).output;
    size_t body = out.find("<body>\n");
    size_t end = out.find("\nend\n");
    if (body == std::string::npos || end == std::string::npos) return out;
    return out.substr(body + 7, end + 1 - body - 7);
  }

  // Changes the main database directly: `change` gets the users by name and the database.
  template <class Change>
  void Edit(Change change) {
    Database db;
    ASSERT_TRUE(db.Open(Main(), kModeReadWrite));
    std::map<std::string, PersistentItem*> users;
    ListInterface* list = db.GetObject("Users")->As<ListInterface>();
    for (auto it = list->Iterate(); it->HasNext();) {
      PersistentItem* u = list->Get(it->Next());
      users[u->GetProperty("Name").ToText()] = u;
    }
    change(db, users);
    ASSERT_TRUE(db.Commit());
  }
  void SetMail(const std::string& who, const std::string& address, const std::string& method) {
    Edit([&](Database&, std::map<std::string, PersistentItem*>& users) {
      users[who]->SetString("Mail", address);
      PersistentItem* where = users[who]->GetObject("Where");
      if (where == nullptr) {
        where = users[who]->database()->NewItem("Where");
        users[who]->SetObject("Where", where);
      }
      where->SetString("MemoMethod", method);
    });
  }
  void SetSmtp(const std::string& setting) {
    Edit([&](Database& db, std::map<std::string, PersistentItem*>&) {
      db.GetObject("Nimbex")->GetObject("Server")->SetString("SMTP", setting);
    });
  }

  // A memo for Ann, taken by Bob, with Japanese text and the labels the memo page sends.
  std::string MemoForm(const std::string& extra = "") {
    return "ID=" + Id("Ann") +
           "&Date=2026%2F12%2F25&Time=10%3A30&Whom=" + Encode(std::string(kSuzukiSjis)) +
           "&Request=" + Encode(std::string(kPhoneSjis)) +
           "&Tel=03-1234&Memo=Order&Writer=Bob&Title=Phone+memo&TitleWhom=From%3A+" +
           "&TitleTel=+Tel&TitleMemo=Memo&TitleTime=Taken&TitleWriter=By" + extra;
  }
  std::string StoredMemo() {
    return std::string("[2026/12/25|10:30|") + kSuzukiSjis + "|" + kPhoneSjis +
           "|03-1234|Order|Bob]\n";
  }

  TestSite site_;
  std::map<std::string, int32_t> ids_;
  std::map<std::string, std::string> cookies_;
};

TEST_F(WhereTest, EntrySetsAColleaguesWhereaboutsAndTheBoardShowsThem) {
  EXPECT_NE(Run("Bob", "Entry",
                "ID=" + Id("Ann") +
                    "&Place=Client&Detail=Acme&Until=15%3A00&Unit=+today&Contact=090-1111")
                .find("[" + Id("Ann") + "]"),
            std::string::npos);
  EXPECT_EQ(Board("Ann"), "(Ann|Client : Acme (until 15:00 today)|black|090-1111|)\n(Bob||||)\n");
  // A second entry replaces every field; the ones left blank go.
  Run("Ann", "Entry", "ID=" + Id("Ann") + "&Place=Desk");
  EXPECT_EQ(Board("Ann"), "(Ann|Desk|black||)\n(Bob||||)\n");
}

TEST_F(WhereTest, WhereaboutsLastChangedYesterdayShowRed) {
  Run("Ann", "Entry", "ID=" + Id("Ann") + "&Place=Desk");
  Edit([](Database&, std::map<std::string, PersistentItem*>& users) {
    PersistentItem* where = users["Ann"]->GetObject("Where");
    int32_t stamp = where->GetProperty("TimeStamp").AsInteger();
    where->SetTimeStamp("TimeStamp", stamp - 24 * 3600);
  });
  EXPECT_EQ(Board("Ann"), "(Ann|Desk|red||)\n(Bob||||)\n");
}

TEST_F(WhereTest, MemosAreStoredUnlessMailIsChosenAndAnAddressExists) {
  // No choice made: stored.
  Run("Bob", "Memo", MemoForm());
  EXPECT_EQ(Board("Ann"), "(Ann||red||1)\n(Bob||||)\n" + StoredMemo());
  // "Mail" without an address: stored as well, and no server is needed for it.
  SetMail("Ann", "", "mail");
  Run("Bob", "Memo", MemoForm());
  EXPECT_EQ(Board("Ann"), "(Ann||red||2)\n(Bob||||)\n" + StoredMemo() + StoredMemo());
}

TEST_F(WhereTest, MemoMethodIsTheLoggedInUsersOwn) {
  Run("Bob", "MemoMethod", "MemoMethod=Mail&ID=" + Id("Ann"));
  Edit([](Database&, std::map<std::string, PersistentItem*>& users) {
    EXPECT_EQ(users["Bob"]->GetObject("Where")->GetProperty("MemoMethod").ToText(), "Mail");
    EXPECT_EQ(users["Ann"]->GetObject("Where"), nullptr);
  });
}

TEST_F(WhereTest, BothMailsTheMemoInJapaneseAndStoresIt) {
  SmtpSink sink;
  ASSERT_TRUE(sink.running()) << sink.log();
  SetSmtp("127.0.0.1:" + std::to_string(sink.port()));
  SetMail("Ann", "ann@example.jp", "Both");
  // A "Mail" in the request does not redirect the memo.
  Run("Bob", "Memo", MemoForm("&Mail=evil%40example.com"));
  ASSERT_EQ(sink.Messages().size(), 1u) << sink.log();
  EXPECT_EQ(sink.Envelopes()[0], (std::vector<std::string>{"ann@example.jp", "ann@example.jp"}));
  std::string raw = sink.Messages()[0];
  EXPECT_NE(raw.find("Content-Type: text/plain; charset=iso-2022-jp"), std::string::npos) << raw;
  EXPECT_NE(raw.find("Subject: =?iso-2022-jp?B?"), std::string::npos) << raw;
  auto read = sink.Read(1);
  ASSERT_EQ(read.count("subject"), 1u);
  EXPECT_EQ(read.find("subject")->second[0], std::string("Phone memo : From: ") + kSuzukiUtf8);
  EXPECT_EQ(read.find("to")->second[0], "ann@example.jp");
  EXPECT_EQ(read.find("body")->second[0], std::string("From: ") + kSuzukiUtf8 + "\n" + kPhoneUtf8 +
                                              " Tel : 03-1234\nMemo : Order\n" +
                                              "Taken : 10:30, 2026/12/25\nBy : Bob\n");
  EXPECT_EQ(Board("Ann"), "(Ann||red||1)\n(Bob||||)\n" + StoredMemo());
}

TEST_F(WhereTest, MailOnlyIsNotStored) {
  SmtpSink sink;
  ASSERT_TRUE(sink.running()) << sink.log();
  SetSmtp("127.0.0.1:" + std::to_string(sink.port()));
  SetMail("Ann", "Ann <ann@example.jp>", "MAIL");
  Run("Bob", "Memo", MemoForm());
  EXPECT_EQ(sink.Messages().size(), 1u);
  EXPECT_EQ(Board("Ann"), "(Ann||red||)\n(Bob||||)\n");
}

TEST_F(WhereTest, RefusedOrImpossibleMailGivesItsErrorAndStoresNothing) {
  SmtpSink sink({"--reject", "gone@example.jp"});
  ASSERT_TRUE(sink.running()) << sink.log();
  uint16_t closed = FreeLoopbackPort();
  struct Case {
    std::string smtp, address, key;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(sink.port()), "gone@example.jp", "ErrorSMTPFailToSend"},
      {"", "ann@example.jp", "ErrorSMTPServerNotDefined"},
      {"127.0.0.1:99999", "ann@example.jp", "ErrorSMTPServerNotDefined"},
      {"127.0.0.1:" + std::to_string(closed), "ann@example.jp", "ErrorSMTPFailToConnect"},
      {"127.0.0.1:" + std::to_string(sink.port()), "ann@example.jp\r\nRCPT TO:<x@example.jp>",
       "ErrorMailAddress"},
      {"127.0.0.1:" + std::to_string(sink.port()), "ann at example", "ErrorMailAddress"},
  };
  for (const Case& c : cases) {
    SetSmtp(c.smtp);
    SetMail("Ann", c.address, "Both");
    std::string before = site_.ReadFile("data/nimbex.odb");
    std::string out = Run("Bob", "Memo", MemoForm());
    EXPECT_NE(out.find(c.key), std::string::npos) << c.smtp << " " << c.address << ":\n" << out;
    EXPECT_EQ(site_.ReadFile("data/nimbex.odb"), before) << c.key;
  }
  EXPECT_TRUE(sink.Messages().empty());
}

TEST_F(WhereTest, BadInputIsRefusedAndNothingIsWritten) {
  struct Case {
    std::string who, command, form, key;
  } cases[] = {
      {"", "Entry", "ID=" + Id("Ann") + "&Place=Out", "ErrorNotLogin"},
      {"", "Memo", MemoForm(), "ErrorNotLogin"},
      {"", "MemoMethod", "MemoMethod=Both", "ErrorNotLogin"},
      {"", "MemoDelete", "1=1", "ErrorNotLogin"},
      {"Bob", "Entry", "ID=99999&Place=Out", "ErrorObjectNotFound"},
      {"Bob", "Entry", "Place=Out", "ErrorObjectNotFound"},
      {"Bob", "Memo", "ID=abc&Whom=x", "ErrorObjectNotFound"},
  };
  std::string before = site_.ReadFile("data/nimbex.odb");
  for (const Case& c : cases) {
    std::string out = Run(c.who, c.command, c.form);
    EXPECT_NE(out.find(c.key), std::string::npos) << c.command << " " << c.form << ":\n" << out;
    EXPECT_EQ(site_.ReadFile("data/nimbex.odb"), before) << c.command << " " << c.form;
  }
  // An unknown command does nothing.
  site_.WritePage("RunFoo", CommandResultPage("Where", "Foo"));
  EXPECT_NE(Run("Bob", "Foo", "").find("[]"), std::string::npos);
  EXPECT_EQ(site_.ReadFile("data/nimbex.odb"), before);
}

TEST_F(WhereTest, OnlyTheOwnerDeletesMemos) {
  Run("Bob", "Memo", MemoForm());
  Run("Bob", "Memo", MemoForm());
  std::vector<int32_t> ids;
  Edit([&](Database&, std::map<std::string, PersistentItem*>& users) {
    ListInterface* memos =
        users["Ann"]->GetObject("Where")->GetObject("Memos")->As<ListInterface>();
    for (auto it = memos->Iterate(); it->HasNext();) ids.push_back(it->Next());
  });
  ASSERT_EQ(ids.size(), 2u);
  std::string first = std::to_string(ids[0]) + "=1";
  EXPECT_NE(Run("Bob", "MemoDelete", first).find("[0]"), std::string::npos);
  EXPECT_EQ(Board("Ann"), "(Ann||red||2)\n(Bob||||)\n" + StoredMemo() + StoredMemo());
  EXPECT_NE(Run("Ann", "MemoDelete", first + "&" + std::to_string(ids[1]) + "=0").find("[1]"),
            std::string::npos);
  EXPECT_EQ(Board("Ann"), "(Ann||red||1)\n(Bob||||)\n" + StoredMemo());
}

}  // namespace
}  // namespace nimbex::testing
