// The command set "Bulletin" and its classes on an initialised site: posting, follow-ups,
// attachments, deleting, purging by date, board administration, private boards and the
// pages' methods ("WhatsNew", "Page", "Readable").
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_files.h"
#include "modules/bulletin/bulletin_classes.h"
#include "modules/posting/tests/posting_site.h"
#include "odb/collection_interfaces.h"
#include "odb/object.h"

namespace nimbex {
namespace {

namespace fs = std::filesystem;
using testing::Params;
using testing::Upload;

class BulletinTest : public testing::PostingSite {
 protected:
  int32_t AddBoard(const std::string& name, int32_t private_group = 0) {
    Params p = {{"Name", name}};
    if (private_group != 0)
      p.insert(p.end(), {{"Private", "1"}, {"GID", std::to_string(private_group)}});
    return Run("Bulletin", "BoardAdd", p, admin_).AsInteger();
  }
  int32_t Post(int32_t board, const std::string& subject, const std::string& cookie,
               const std::vector<Upload>& uploads = {}) {
    Params p = {{"BID", std::to_string(board)}, {"Subject", subject}, {"Contents", "text"}};
    if (cookie.empty()) p.insert(p.end(), {{"Guest", "1"}, {"Name", "Visitor"}});
    return Run("Bulletin", "Post", p, cookie, uploads).AsInteger();
  }
  // Subjects of a list in its order: the master list ("") or a board's.
  std::vector<std::string> Subjects(int32_t board = 0) {
    std::vector<std::string> out;
    Inspect([&](SystemObject& s) {
      PersistentItem* root = s.FindTopLevel("Bulletin");
      PersistentItem* list = root->GetObject("Articles");
      if (board != 0) {
        PersistentItem* b = root->GetObject("Boards")->As<ListInterface>()->Get(board);
        list = b->As<Object>()->GetRelation("Articles");
      }
      ListInterface* l = list->As<ListInterface>();
      for (auto it = l->Iterate(); it->HasNext();) {
        out.push_back(l->Get(it->Next())->GetProperty("Subject").ToText());
      }
    });
    return out;
  }
  // Sets an article's time stamp, as if it had been posted then.
  void SetPostTime(int32_t article, int32_t seconds) {
    Inspect(
        [&](SystemObject& s) {
          PersistentItem* a =
              s.FindTopLevel("Bulletin")->GetObject("Articles")->As<ListInterface>()->Get(article);
          ASSERT_NE(a, nullptr);
          a->SetTimeStamp("TimeStamp", seconds);
        },
        true);
  }
  std::string Property(int32_t article, const std::string& name) {
    std::string out = "(none)";
    Inspect([&](SystemObject& s) {
      PersistentItem* a =
          s.FindTopLevel("Bulletin")->GetObject("Articles")->As<ListInterface>()->Get(article);
      if (a != nullptr) out = a->GetProperty(name).ToText();
    });
    return out;
  }
};

TEST_F(BulletinTest, PostsGoFirstInBothListsAndStampTheBoard) {
  int32_t staff = AddGroup("Staff");
  int32_t ann = AddUser("Ann", {staff});
  int32_t news = AddBoard("News");
  int32_t other = AddBoard("Other");
  std::string ann_cookie = CookieOf(ann);
  int32_t first = Run("Bulletin", "Post",
                      {{"BID", std::to_string(news)},
                       {"Subject", "One"},
                       {"Contents", "a"},
                       {"Group", "Sales"}},
                      ann_cookie)
                      .AsInteger();
  Post(other, "Elsewhere", ann_cookie);
  Post(news, "Two", ann_cookie);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"Two", "Elsewhere", "One"}));
  EXPECT_EQ(Subjects(news), (std::vector<std::string>{"Two", "One"}));
  EXPECT_EQ(Property(first, "UID"), std::to_string(ann));
  EXPECT_EQ(Property(first, "Name"), "Ann");
  EXPECT_EQ(Property(first, "Mail"), "Ann@example.com");
  EXPECT_EQ(Property(first, "Group"), "Sales");
  Inspect([&](SystemObject& s) {
    PersistentItem* board =
        s.FindTopLevel("Bulletin")->GetObject("Boards")->As<ListInterface>()->Get(news);
    EXPECT_EQ(board->GetProperty("TimeStamp").type(), ValueType::kTimeStamp);
    EXPECT_GE(board->GetProperty("TimeStamp").AsInteger(), s.now() - 60);
    // The article names its board.
    PersistentItem* a =
        s.FindTopLevel("Bulletin")->GetObject("Articles")->As<ListInterface>()->Get(first);
    EXPECT_EQ(a->As<Object>()->GetRelation("Board"), board);
  });
}

TEST_F(BulletinTest, GuestsPostOnlyWhenThePageSendsGuest) {
  int32_t board = AddBoard("Open");
  Params p = {{"BID", std::to_string(board)},
              {"Subject", "Hi"},
              {"Contents", "x"},
              {"Name", "Visitor"},
              {"Mail", "v@example.com"}};
  EXPECT_EQ(KeyOf("Bulletin", "Post", p), "ErrorNotLogin");
  Params zero = p;
  zero.push_back({"Guest", "0"});
  EXPECT_EQ(KeyOf("Bulletin", "Post", zero), "ErrorNotLogin");
  EXPECT_TRUE(Subjects().empty());
  p.push_back({"Guest", "1"});
  int32_t id = Run("Bulletin", "Post", p).AsInteger();
  EXPECT_EQ(Property(id, "Name"), "Visitor");
  EXPECT_EQ(Property(id, "Mail"), "v@example.com");
  EXPECT_EQ(Property(id, "UID"), "");
}

TEST_F(BulletinTest, BadPostsGiveTheirKeyAndChangeNothing) {
  int32_t board = AddBoard("News");
  std::string bid = std::to_string(board);
  struct Case {
    Params params;
    std::vector<Upload> uploads;
    std::string key;
  };
  const Case cases[] = {
      {{{"Subject", "s"}, {"Contents", "c"}}, {}, "BulletinErrorBoardNotSpecified"},
      {{{"BID", "news"}, {"Subject", "s"}, {"Contents", "c"}},
       {},
       "BulletinErrorBoardNotSpecified"},
      {{{"BID", "999"}, {"Subject", "s"}, {"Contents", "c"}}, {}, "ErrorObjectNotFound"},
      {{{"BID", bid}, {"Subject", "  "}, {"Contents", "c"}}, {}, "ErrorNecessary"},
      {{{"BID", bid}, {"Subject", "s"}}, {}, "ErrorNecessary"},
      {{{"BID", bid}, {"Subject", "s"}}, {{"File", "..", "text/plain", "x"}}, "ErrorFileAttach"},
  };
  for (const Case& c : cases) {
    Params p = c.params;
    p.push_back({"Guest", "1"});
    EXPECT_EQ(KeyOf("Bulletin", "Post", p, "", c.uploads), c.key) << c.key;
  }
  EXPECT_TRUE(Subjects().empty());
  EXPECT_FALSE(fs::exists(base_ + "file/Bulletin"));
  // Files alone are a post.
  EXPECT_GT(Run("Bulletin", "Post", {{"BID", bid}, {"Subject", "s"}, {"Guest", "1"}}, "",
                {{"File", "a.txt", "text/plain", "x"}})
                .AsInteger(),
            0);
}

TEST_F(BulletinTest, FollowUpTexts) {
  const std::pair<std::string, std::string> subjects[] = {{"Lunch", "Re: Lunch"},
                                                          {"Re: Lunch", "Re: Lunch"},
                                                          {"re: Lunch", "Re: re: Lunch"},
                                                          {"Re:Lunch", "Re: Re:Lunch"},
                                                          {"", "Re: "}};
  for (const auto& [in, out] : subjects) EXPECT_EQ(FollowSubject(in), out) << in;
  const std::pair<std::string, std::string> contents[] = {
      {"one\ntwo", "> one\n> two"}, {"one\ntwo\n", "> one\n> two\n"}, {"\n", "> \n"}, {"", ""}};
  for (const auto& [in, out] : contents) EXPECT_EQ(FollowContents(in), out) << in;

  // Pages read them as properties of the article.
  int32_t board = AddBoard("News");
  int32_t id = Run("Bulletin", "Post",
                   {{"BID", std::to_string(board)},
                    {"Subject", "Plan"},
                    {"Contents", "a\nb"},
                    {"Guest", "1"}})
                   .AsInteger();
  std::string page = Render(
      "<body>\n"
      "'set $a = $Bulletin.Articles.$AID\n"
      "[$a.FollowSubject|$a.FollowContents]\n"
      "</body>\n",
      "", {{"AID", std::to_string(id)}});
  EXPECT_NE(page.find("[Re: Plan|&gt; a\n&gt; b]"), std::string::npos) << page;
}

TEST_F(BulletinTest, AttachmentsAreStoredAndDeletedWithTheirArticle) {
  int32_t ann = AddUser("Ann");
  int32_t bob = AddUser("Bob");
  int32_t board = AddBoard("News");
  int32_t id =
      Post(board, "Report", CookieOf(ann), {{"File", "report.pdf", "application/pdf", "%PDF"}});
  std::string stored;
  Inspect([&](SystemObject& s) {
    PersistentItem* a =
        s.FindTopLevel("Bulletin")->GetObject("Articles")->As<ListInterface>()->Get(id);
    PersistentItem* file = a->GetObject("Files")->As<ListInterface>()->GetHead();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetProperty("FileName").ToText(), "report.pdf");
    Date d = file->GetProperty("Date").AsDate();
    char folder[16];
    std::snprintf(folder, sizeof folder, "%04d%02d%02d", d.year, d.month, d.day);
    stored = std::string("file/Bulletin/") + folder + "/" + std::to_string(file->Id());
  });
  EXPECT_EQ(testing::ReadWholeFile(base_ + stored), "%PDF");

  // Only the author or the administrator deletes.
  Params del = {{"AID", std::to_string(id)}};
  EXPECT_EQ(KeyOf("Bulletin", "Delete", del, CookieOf(bob)), "ErrorAccessDenied");
  EXPECT_EQ(KeyOf("Bulletin", "Delete", del), "ErrorAccessDenied");
  EXPECT_TRUE(fs::exists(base_ + stored));
  EXPECT_EQ(KeyOf("Bulletin", "Delete", del, CookieOf(ann)), "");
  EXPECT_FALSE(fs::exists(base_ + stored));
  EXPECT_TRUE(Subjects(board).empty()) << "the board lets go of a deleted article";
  // A deleted or unnamed article is not found.
  EXPECT_EQ(KeyOf("Bulletin", "Delete", del, admin_), "ErrorObjectNotFound");
  EXPECT_EQ(KeyOf("Bulletin", "Delete", {{"AID", "x"}}, admin_), "ErrorObjectNotFound");
  EXPECT_EQ(KeyOf("Bulletin", "Delete", {}, admin_), "ErrorObjectNotFound");
  // A guest's article is the administrator's to delete.
  int32_t guest = Post(board, "Guest", "");
  EXPECT_EQ(KeyOf("Bulletin", "Delete", {{"AID", std::to_string(guest)}}, CookieOf(ann)),
            "ErrorAccessDenied");
  EXPECT_EQ(KeyOf("Bulletin", "Delete", {{"AID", std::to_string(guest)}}, admin_), "");
}

TEST_F(BulletinTest, ArticlesDeletePurgesOlderArticlesOldestFirst) {
  int32_t a = AddBoard("A");
  int32_t b = AddBoard("B");
  // Day 1: a1 and b1; day 3: a3; day 5: b5 (posted in that order).
  std::optional<int32_t> day1 = TimeStampFromFields(2020, 3, 1, 12, 0, 0);
  const int32_t kDay = 86400;
  int32_t a1 = Post(a, "a1", ""), b1 = Post(b, "b1", ""), a3 = Post(a, "a3", ""),
          b5 = Post(b, "b5", "");
  SetPostTime(a1, *day1);
  SetPostTime(b1, *day1);
  SetPostTime(a3, *day1 + 2 * kDay);
  SetPostTime(b5, *day1 + 4 * kDay);

  Params purge = {{"BID", "0"}, {"DeleteDate", "da.2020.3.3"}};
  EXPECT_EQ(KeyOf("Bulletin", "ArticlesDelete", purge), "LoginAdmin");
  EXPECT_EQ(KeyOf("Bulletin", "ArticlesDelete", {{"BID", "0"}, {"DeleteDate", "soon"}}, admin_),
            "ErrorDate");
  EXPECT_EQ(KeyOf("Bulletin", "ArticlesDelete", {{"DeleteDate", "da.2020.3.3"}}, admin_),
            "BulletinErrorBoardNotSpecified");
  EXPECT_EQ(Subjects().size(), 4u);
  // Every board, up to the start of March 3: a3 (that day) stays.
  Run("Bulletin", "ArticlesDelete", purge, admin_);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"b5", "a3"}));
  // One board, with the date from the form's year, month and day fields.
  Run("Bulletin", "ArticlesDelete",
      {{"BID", std::to_string(b)},
       {"DeleteDate.Year", "2020"},
       {"DeleteDate.Month", "3"},
       {"DeleteDate.Day", "31"}},
      admin_);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"a3"}));
  EXPECT_TRUE(Subjects(b).empty());
}

TEST_F(BulletinTest, BoardsAreTheAdministratorsAndNeedAName) {
  int32_t staff = AddGroup("Staff");
  EXPECT_EQ(KeyOf("Bulletin", "BoardAdd", {{"Name", "X"}}), "LoginAdmin");
  EXPECT_EQ(KeyOf("Bulletin", "BoardAdd", {{"Name", " "}}, admin_), "ErrorNecessary");
  int32_t board =
      Run("Bulletin", "BoardAdd", {{"Name", "X"}, {"Private", "1"}, {"GID", "0"}}, admin_)
          .AsInteger();
  auto board_property = [&](const char* name) {
    std::string out;
    Inspect([&](SystemObject& s) {
      PersistentItem* b =
          s.FindTopLevel("Bulletin")->GetObject("Boards")->As<ListInterface>()->Get(board);
      out = b == nullptr ? "(none)" : b->GetProperty(name).ToText();
    });
    return out;
  };
  EXPECT_EQ(board_property("Private"), "") << "no group: not private";
  Params modify = {{"ID", std::to_string(board)},
                   {"Name", "Y"},
                   {"Private", "1"},
                   {"GID", std::to_string(staff)}};
  EXPECT_EQ(KeyOf("Bulletin", "BoardModify", modify), "LoginAdmin");
  EXPECT_EQ(KeyOf("Bulletin", "BoardModify", {{"ID", std::to_string(board)}, {"Name", ""}}, admin_),
            "ErrorNecessary");
  EXPECT_EQ(board_property("Name"), "X");
  Run("Bulletin", "BoardModify", modify, admin_);
  EXPECT_EQ(board_property("Name"), "Y");
  EXPECT_EQ(board_property("Private"), "1");
  EXPECT_EQ(board_property("GID"), std::to_string(staff));

  // Deleting a board deletes its articles and their files, and no other board's.
  int32_t other = AddBoard("Other");
  Run("Bulletin", "BoardModify", {{"ID", std::to_string(board)}, {"Name", "Y"}}, admin_);
  Post(board, "gone", "", {{"File", "a.txt", "text/plain", "x"}});
  Post(other, "kept", "");
  EXPECT_EQ(KeyOf("Bulletin", "BoardDelete", {{"ID", std::to_string(board)}}), "LoginAdmin");
  Run("Bulletin", "BoardDelete", {{"ID", std::to_string(board)}}, admin_);
  EXPECT_EQ(board_property("Name"), "(none)");
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"kept"}));
  bool any_file = false;
  for (auto& e : fs::recursive_directory_iterator(base_ + "file/Bulletin")) {
    any_file = any_file || e.is_regular_file();
  }
  EXPECT_FALSE(any_file);
}

TEST_F(BulletinTest, PrivateBoardsAreForTheirGroupOnly) {
  int32_t staff = AddGroup("Staff");
  int32_t ann = AddUser("Ann", {staff});
  int32_t bob = AddUser("Bob");
  int32_t open = AddBoard("Open");
  int32_t closed = AddBoard("Closed", staff);
  std::string ann_cookie = CookieOf(ann), bob_cookie = CookieOf(bob);
  Post(open, "open 1", ann_cookie);
  int32_t secret = Post(closed, "secret", ann_cookie);
  Post(open, "open 2", ann_cookie);

  // Nobody outside the group posts there, logged in or not.
  Params p = {{"BID", std::to_string(closed)}, {"Subject", "s"}, {"Contents", "c"}};
  EXPECT_EQ(KeyOf("Bulletin", "Post", p, bob_cookie), "ErrorAccessDenied");
  p.push_back({"Guest", "1"});
  EXPECT_EQ(KeyOf("Bulletin", "Post", p), "ErrorAccessDenied");
  EXPECT_EQ(KeyOf("Bulletin", "Delete", {{"AID", std::to_string(secret)}}, bob_cookie),
            "ErrorAccessDenied");

  const std::string page =
      "<body>\n"
      "'set $w = $Bulletin.Articles.WhatsNew 5\n"
      "new:\n"
      "'for each $a in $w\n"
      "[$a.Subject]\n"
      "'next\n"
      "'set $bs = $Bulletin.Boards.Readable\n"
      "boards:\n"
      "'for each $b in $bs\n"
      "[$b.Name]\n"
      "'next\n"
      "'set $c = $Bulletin.Boards.$BID\n"
      "'set $pg = $c.Articles.Page 1\n"
      "'set $cw = $c.Articles.WhatsNew 5\n"
      "page:\n"
      "'for each $a in $pg\n"
      "[$a.Subject]\n"
      "'next\n"
      "'for each $a in $cw\n"
      "[$a.Subject]\n"
      "'next\n"
      "</body>\n";
  const Params bid = {{"BID", std::to_string(closed)}};
  for (const std::string& cookie : {std::string(), bob_cookie, admin_}) {
    std::string out = Render(page, cookie, bid);
    EXPECT_NE(out.find("new:\n[open 2]\n[open 1]\nboards:\n[Open]\npage:\n<p>"), std::string::npos)
        << out;
  }
  std::string member = Render(page, ann_cookie, bid);
  EXPECT_NE(member.find("new:\n[open 2]\n[secret]\n[open 1]\nboards:\n[Open]\n[Closed]\n"
                        "page:\n[secret]\n[secret]\n<p>"),
            std::string::npos)
      << member;
}

TEST_F(BulletinTest, PagesOfABoardRunNewestFirst) {
  int32_t board = AddBoard("Busy");
  for (int i = 1; i <= 45; ++i) Post(board, "s" + std::to_string(i), "");
  const std::string page =
      "<body>\n"
      "'set $b = $Bulletin.Boards.$BID\n"
      "'set $pg = $b.Articles.Page $p\n"
      "[$pg.Page/$pg.Pages/$pg.Total/$pg.PrevPage/$pg.NextPage]\n"
      "'for each $a in $pg\n"
      "$a.Subject\n"
      "'next\n"
      "</body>\n";
  auto subjects = [&](const std::string& p) {
    std::string out = Render(page, "", {{"BID", std::to_string(board)}, {"p", p}});
    size_t at = out.find('[');
    return out.substr(at, out.find("<p>") - at);
  };
  std::string second = subjects("2");
  std::string expected = "[2/3/45/1/3]\n";
  for (int i = 25; i >= 6; --i) expected += "s" + std::to_string(i) + "\n";
  EXPECT_EQ(second, expected);
  EXPECT_EQ(subjects("3"), "[3/3/45/2/]\ns5\ns4\ns3\ns2\ns1\n");
  EXPECT_EQ(subjects("0").substr(0, 16), "[1/3/45//2]\ns45\n") << "pages start at 1";
  // With "Reverse" 0 the lists walk oldest first.
  std::string out = Render(
      "<body>\n"
      "'$Bulletin.Articles.Reverse = 0\n"
      "'set $w = $Bulletin.Articles.WhatsNew 2\n"
      "'for each $a in $w\n"
      "[$a.Subject]\n"
      "'next\n"
      "</body>\n");
  EXPECT_NE(out.find("[s1]\n[s2]\n<p>"), std::string::npos) << out;
}

TEST_F(BulletinTest, WhatsNewFromTheIndexOfPostsAgreesWithTheList) {
  int32_t staff = AddGroup("Staff");
  int32_t ann = AddUser("Ann", {staff});
  int32_t bob = AddUser("Bob");
  int32_t open = AddBoard("Open");
  int32_t closed = AddBoard("Closed", staff);
  std::string ann_cookie = CookieOf(ann), bob_cookie = CookieOf(bob);
  std::vector<int32_t> posted;
  for (int i = 1; i <= 14; ++i) {
    posted.push_back(Post(i % 3 == 0 ? closed : open, "a" + std::to_string(i), ann_cookie));
  }
  Run("Bulletin", "Delete", {{"AID", std::to_string(posted[13])}}, ann_cookie);
  Run("Bulletin", "Delete", {{"AID", std::to_string(posted[9])}}, ann_cookie);
  // The page asks the index when there is one, else the list.
  const std::string both =
      "<body>\n"
      "'set $w = $Bulletin.Articles.WhatsNew 10\n"
      "'for each $a in $w\n"
      "$a.Subject,\n"
      "'next\n"
      "|\n"
      "'if $Bulletin.Newest\n"
      "'  set $n = $Bulletin.Newest.WhatsNew 10\n"
      "'  for each $a in $n\n"
      "$a.Subject,\n"
      "'  next\n"
      "'endif\n"
      "</body>\n";
  auto answers = [&](const std::string& cookie) {
    std::string out = Render(both, cookie);
    size_t body = out.find("<body>\n") + 7;
    return out.substr(body, out.find("<p>") - body);
  };
  std::string member = "a13,\na12,\na11,\na9,\na8,\na7,\na6,\na5,\na4,\na3,\n";
  std::string outsider = "a13,\na11,\na8,\na7,\na5,\na4,\na2,\na1,\n";
  EXPECT_EQ(answers(ann_cookie), member + "|\n" + member);
  EXPECT_EQ(answers(bob_cookie), outsider + "|\n" + outsider) << "the private board passed over";

  // A database from before the index: the first post builds it from the whole list.
  Inspect([](SystemObject& s) { ASSERT_TRUE(s.FindTopLevel("Bulletin")->RemoveObject("Newest")); },
          true);
  EXPECT_EQ(answers(ann_cookie), member + "|\n");
  Post(open, "a15", ann_cookie);
  std::string now = "a15,\n" + member.substr(0, member.rfind("a3,"));
  EXPECT_EQ(answers(ann_cookie), now + "|\n" + now);
  Run("Bulletin", "BoardDelete", {{"ID", std::to_string(closed)}}, admin_);
  std::string left = "a15,\n" + outsider;
  EXPECT_EQ(answers(ann_cookie), left + "|\n" + left) << "a board's articles leave the index";
}

}  // namespace
}  // namespace nimbex
