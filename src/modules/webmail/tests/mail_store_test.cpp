// The stored mail objects on their own: the date conversion, the split of "From", the reply
// and forward texts, the content classes and the readable text of multipart messages, and
// storing fetched messages with their duplicates, through a real database file.
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "common/test_files.h"
#include "modules/webmail/mail_classes.h"
#include "modules/webmail/mail_text.h"
#include "modules/webmail/mail_view.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/map_tree.h"

namespace nimbex::webmail {
namespace {

// Runs the body with TZ set, restoring the old zone afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(MailDateTest, ConvertsFieldsAndZones) {
  ZoneScope zone("JST-9");
  // 2005-06-01 03:04:05 UTC.
  const int32_t instant = 1117595045;
  const struct {
    const char* header;
    std::optional<int32_t> want;
  } cases[] = {
      {"Wed, 01 Jun 2005 12:04:05 +0900", instant},
      {"Tue, 31 May 2005 22:04:05 -0500", instant},
      {"1 jun 05 03:04:05 +0000", instant},
      {"Wed, 01 Jun 2005 12:04:05", instant},  // no zone: local time (JST here)
      {"Wed, 01 Jun 2005 03:04 +0000", instant - 5},
      {"Fri, 31 Dec 99 23:59:59 +0000", 946684799},
      {"Thu, 01 Jan 1970 00:00:00 +0000", 0},
      {"Wed, 01 Jun 45 12:04:05 +0900", std::nullopt},  // 45 is no year of either century
      {"Wed, 01 Jun 1969 12:04:05 +0900", std::nullopt},
      {"Wed, 31 Jun 2005 12:04:05 +0900", std::nullopt},
      {"Wed, 01 Jux 2005 12:04:05 +0900", std::nullopt},
      {"Wed, 01 Jun 2005 24:04:05 +0900", std::nullopt},
      {"Wed, 01 Jun 2005 12:60:05 +0900", std::nullopt},
      {"Wed, 01 Jun 2005 12:04:60 +0900", std::nullopt},
      {"Wed, 01 Jun 2005", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertMailDate(c.header), c.want) << c.header;
  }
}

TEST(MailTextTest, SplitsFrom) {
  const struct {
    const char* from;
    const char* name;
    const char* address;
  } cases[] = {
      {"\"Ann Lee\" <ann@example.com>", "Ann Lee", "ann@example.com"},
      {"Bob <bob@example.com>", "Bob", "bob@example.com"},
      {"<cy@example.com>", "", "cy@example.com"},
      {"dan@example.com (Dan D)", "Dan D", "dan@example.com"},
      {"  eve@example.com ", "", "eve@example.com"},
  };
  for (const auto& c : cases) {
    NameAndAddress got = SplitFrom(c.from);
    EXPECT_EQ(got.name, c.name) << c.from;
    EXPECT_EQ(got.address, c.address) << c.from;
  }
}

TEST(MailTextTest, RemovesOwnAddressFromReplyCopies) {
  const struct {
    const char* list;
    const char* own;
    const char* want;
  } cases[] = {
      {"a@x.jp, Me <me@x.jp>, c@x.jp", "me@x.jp", "a@x.jp, c@x.jp"},
      {"me@x.jp, b@x.jp, c@x.jp", "me@x.jp", "b@x.jp, c@x.jp"},
      {"a@x.jp, b@x.jp, me@x.jp", "me@x.jp", "a@x.jp, b@x.jp"},
      {"me@x.jp", "me@x.jp", ""},
      {"a@x.jp, b@x.jp", "me@x.jp", "a@x.jp, b@x.jp"},
      {"a@x.jp, b@x.jp", "", "a@x.jp, b@x.jp"},
      // Only a whole address counts, not one inside a longer address.
      {"joann@x.jp, Ann <ANN@x.jp>, c@x.jp", "ann@x.jp", "joann@x.jp, c@x.jp"},
      {"ann@x.jp.example, b@x.jp", "ann@x.jp", "ann@x.jp.example, b@x.jp"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveAddress(c.list, c.own), c.want) << c.list;
}

TEST(MailTextTest, ReplyAndForwardTexts) {
  EXPECT_EQ(PrefixedSubject("hello", "Re: "), "Re: hello");
  EXPECT_EQ(PrefixedSubject("RE: hello", "Re: "), "RE: hello");
  EXPECT_EQ(PrefixedSubject("rE: hello", "Re: "), "rE: hello");
  EXPECT_EQ(PrefixedSubject("Re:hello", "Re: "), "Re: Re:hello");
  EXPECT_EQ(PrefixedSubject("fwd: x", "Fwd: "), "fwd: x");
  EXPECT_EQ(PrefixedSubject("x", "Fwd: "), "Fwd: x");
  EXPECT_EQ(QuotedLines("one\r\ntwo\n\nend"), "> one\r\n> two\n> \n> end");
  EXPECT_EQ(QuotedLines(""), "");
}

TEST(MailTextTest, ClassifiesContentTypes) {
  const struct {
    std::optional<std::string_view> type;
    ContentClass want;
    const char* main;
    const char* sub;
  } cases[] = {
      {std::nullopt, kTextPlain, "text", "plain"},
      {"Text/Plain; charset=iso-2022-jp", kTextPlain, "Text", "Plain"},
      {"text/html", kTextHtml, "text", "html"},
      {"text/enriched", kTextPlain, "text", "enriched"},
      {"multipart/alternative; boundary=x", kMultipartAlternative, "multipart", "alternative"},
      {"multipart/mixed; boundary=\"b\"", kMultipart, "multipart", "mixed"},
      {"application/pdf; name=a.pdf", kApplication, "application", "pdf"},
      {"image/gif", kImageGif, "image", "gif"},
      {"image/jpeg", kImageJpeg, "image", "jpeg"},
      {"image/png", kOther, "image", "png"},
  };
  for (const auto& c : cases) {
    ContentKind kind = ClassifyContent(c.type);
    EXPECT_EQ(kind.content_class, c.want) << c.type.value_or("(none)");
    EXPECT_EQ(kind.main_type, c.main);
    EXPECT_EQ(kind.sub_type, c.sub);
  }
}

// A mixed message: an alternative of plain and HTML text, then two attachments.
constexpr char kMixed[] =
    "From: \"Ann\" <ann@example.com>\r\n"
    "Subject: report\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "plain words\r\n"
    "--inner\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>html <script>x()</script></p>\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: application/octet-stream; name=\"my report.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "AAEC\r\n"
    "--outer\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Disposition: attachment; filename=\"=?iso-2022-jp?B?GyRCRnxLXDhsGyhC?=/../x.txt\"\r\n"
    "\r\n"
    "see http://example.com/a<b\r\n"
    "--outer--\r\n";

TEST(MailTextTest, FindsReadableTextAndNamesParts) {
  mail::MessagePart message;
  ASSERT_TRUE(message.Load(kMixed));
  EXPECT_EQ(FindText(message, kTextPlain), "plain words");
  EXPECT_EQ(FindText(message, kTextHtml), "<p>html <script>x()</script></p>");
  // Only the first part of a multipart/mixed is searched.
  EXPECT_EQ(FindText(message, kApplication), "");

  MailView view(message);
  EXPECT_EQ(view.ReadableText(), "plain words");
  PartsObject& parts = view.Parts();
  ASSERT_EQ(parts.GetCount(), 3);
  PartObject& alternative = parts.part(0);
  PartObject& pdf = parts.part(1);
  PartObject& note = parts.part(2);
  EXPECT_EQ(alternative.GetProperty("Type").ToText(), "multipart/alternative");
  EXPECT_EQ(alternative.Contents(std::nullopt), "");  // its own class holds no body
  EXPECT_EQ(alternative.Contents("text/html"),
            "&lt;p&gt;html &lt;script&gt;x()&lt;/script&gt;&lt;/p&gt;");
  EXPECT_EQ(alternative.Contents("show text/plain please"), "plain words");
  EXPECT_EQ(pdf.GetProperty("Name").ToText(), "my_report.pdf");
  EXPECT_EQ(pdf.GetProperty("MIMEType").ToText(), "application/octet-stream");
  EXPECT_EQ(pdf.Body(), std::string("\x00\x01\x02", 3));
  // A name from the sender never carries a path: separators become "_".
  std::string name = note.GetProperty("Name").ToText();
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
  EXPECT_EQ(name, "\x93\xFA\x96\x7B\x8C\xEA_.._x.txt");  // decoded into Shift_JIS
  std::string shown = note.Contents("inline");
  EXPECT_NE(shown.find("<a href=\"http://example.com/a\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("&lt;b"), std::string::npos) << shown;
}

TEST(MailTextTest, ContentHeadKeepsDoubleByteCharactersWhole) {
  std::string text(19, 'a');
  text += "\x93\xFA\x96\x7B";
  EXPECT_EQ(HeadOfText(text, 20), text.substr(0, 21));
  EXPECT_EQ(HeadOfText("short", 20), "short");
}

class MailStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("mail.odb");
    ASSERT_TRUE(db_.Create(path_, kModeReadWrite));
    PersistentItem* root = db_.NewItem("Object");
    ASSERT_TRUE(db_.SetObject("WebMail", root));
  }
  PersistentItem* Root() { return db_.GetObject("WebMail"); }
  PersistentItem* Mails() { return GetChild(Root(), "Mails", kKindMap, "TimeStampMap"); }
  PersistentItem* Inbox() {
    return GetRelated(Root(), "Inbox", kRelationKeyed, "Folder", "TimeStampRelation");
  }
  StoreResult Store(const std::string& text, int32_t now = 1000) {
    return StoreMessage(Mails(), Inbox(), text, now);
  }
  void Reopen() {
    ASSERT_TRUE(db_.Commit());
    db_.Close();
    ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
  }

  testing::TempDir dir_;
  std::string path_;
  Database db_;
};

constexpr char kSimple[] =
    "Message-Id: <1@example.com>\r\n"
    "Date: Wed, 01 Jun 2005 12:04:05 +0900\r\n"
    "From: Ann <ann@example.com>\r\n"
    "To: me@example.com\r\n"
    "Subject: =?ISO-2022-JP?B?GyRCJEskWyRzJDQbKEI=?=\r\n"
    "\r\n"
    "body line\r\n";

TEST_F(MailStoreTest, StoresDecodedFieldsAndSourceThatSurviveReopening) {
  ASSERT_EQ(Store(kSimple), StoreResult::kStored);
  Reopen();
  auto* map = dynamic_cast<KeyedMap*>(Mails());
  ASSERT_EQ(map->count(), 1);
  MapCursor cursor(map);
  ASSERT_TRUE(cursor.SeekFirst());
  auto* mail = dynamic_cast<Mail*>(cursor.Member());
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(cursor.key().AsInteger(), 1117595045);
  EXPECT_EQ(mail->GetProperty("TimeStamp").AsInteger(), 1117595045);
  EXPECT_EQ(mail->GetProperty("Subject").ToText(), "\x82\xC9\x82\xD9\x82\xF1\x82\xB2");
  EXPECT_EQ(mail->GetProperty("MessageId").ToText(), "<1@example.com>");
  EXPECT_EQ(mail->GetProperty("Cc").ToText(), "");
  ASSERT_NE(mail->Source(), nullptr);
  EXPECT_EQ(mail->Source()->text(), kSimple);
  ASSERT_NE(mail->View(), nullptr);
  EXPECT_EQ(mail->View()->ReadableText(), "body line\r\n");
  // It is in the Inbox, and points back at the root as its folder.
  EXPECT_TRUE(Inbox()->As<MapInterface>()->ContainsItem(mail->Id()));
  EXPECT_EQ(mail->GetRelation("Folder"), Root());
}

TEST_F(MailStoreTest, DropsDuplicatesOfTheSameIdAndDate) {
  ASSERT_EQ(Store(kSimple), StoreResult::kStored);
  EXPECT_EQ(Store(kSimple), StoreResult::kDuplicate);
  std::string other_date = kSimple;
  other_date.replace(other_date.find("12:04:05"), 8, "12:04:06");
  EXPECT_EQ(Store(other_date), StoreResult::kStored);
  std::string no_id = kSimple;
  no_id.erase(0, no_id.find("\r\n") + 2);
  EXPECT_EQ(Store(no_id), StoreResult::kStored);
  EXPECT_EQ(Store(no_id), StoreResult::kStored);  // without an id nothing is a duplicate
  EXPECT_EQ(dynamic_cast<KeyedMap*>(Mails())->count(), 4);
}

TEST_F(MailStoreTest, AnUnreadableDateTakesTheTimeOfReceipt) {
  std::string text = "Date: someday\r\nSubject: x\r\n\r\nbody\r\n";
  Mail* mail = nullptr;
  ASSERT_EQ(StoreMessage(Mails(), Inbox(), text, 777, &mail), StoreResult::kStored);
  EXPECT_EQ(mail->GetProperty("TimeStamp").AsInteger(), 777);
}

TEST_F(MailStoreTest, DeletingAMailTakesItOutOfItsFolderWithItsSource) {
  Mail* mail = nullptr;
  ASSERT_EQ(StoreMessage(Mails(), Inbox(), kSimple, 1, &mail), StoreResult::kStored);
  int32_t id = mail->Id();
  int32_t source_id = mail->Source()->Id();
  Reopen();
  ASSERT_TRUE(Mails()->As<MapInterface>()->Remove(Value::TimeStamp(1117595045), id));
  Reopen();
  EXPECT_FALSE(Inbox()->As<MapInterface>()->ContainsItem(id));
  EXPECT_EQ(db_.Load(source_id), nullptr);
  EXPECT_EQ(db_.Load(id), nullptr);
}

}  // namespace
}  // namespace nimbex::webmail
