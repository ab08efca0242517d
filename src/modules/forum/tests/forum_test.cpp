// The command set "Forum" and its classes on an initialised site: sessions and replies, the
// list of the ten latest active sessions, subscriptions, purging by date, "Head", rights
// and private forums.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/forum/forum_classes.h"
#include "modules/posting/tests/posting_site.h"
#include "odb/collection_interfaces.h"
#include "odb/items.h"
#include "odb/object.h"

namespace nimbex {
namespace {

namespace fs = std::filesystem;
using testing::Params;
using testing::Upload;

class ForumTest : public testing::PostingSite {
 protected:
  int32_t AddForum(const std::string& name, int32_t private_group = 0) {
    Params p = {{"Name", name}};
    if (private_group != 0) {
      p.insert(p.end(), {{"Private", "1"}, {"GID", std::to_string(private_group)}});
    }
    return Run("Forum", "ForumAdd", p, admin_).AsInteger();
  }
  // Opens a session (sid 0) or replies; returns the article's id.
  int32_t Post(int32_t forum, int32_t sid, const std::string& text, const std::string& cookie = "",
               const std::vector<Upload>& uploads = {}) {
    Params p = {{"FID", std::to_string(forum)},
                {"SID", std::to_string(sid)},
                {"Subject", text},
                {"Contents", text}};
    if (cookie.empty()) p.push_back({"Guest", "1"});
    return Run("Forum", "Post", p, cookie, uploads).AsInteger();
  }
  // The forum's session ids in the order of "Sessions" or of "WhatsNew".
  std::vector<int32_t> Ids(int32_t forum, const char* which) {
    std::vector<int32_t> ids;
    Inspect([&](SystemObject& s) {
      PersistentItem* f =
          s.FindTopLevel("Forum")->GetObject("Forums")->As<ListInterface>()->Get(forum);
      if (f == nullptr) return;
      PersistentItem* list = std::string(which) == "WhatsNew" ? f->GetObject("WhatsNew")
                                                              : f->As<Object>()->GetRelation(which);
      ListInterface* l = list->As<ListInterface>();
      for (auto it = l->Iterate(); it->HasNext();) ids.push_back(it->Next());
    });
    return ids;
  }
  // The session that holds the article.
  int32_t SessionOf(int32_t forum, int32_t article) {
    int32_t found = 0;
    Inspect([&](SystemObject& s) {
      PersistentItem* f =
          s.FindTopLevel("Forum")->GetObject("Forums")->As<ListInterface>()->Get(forum);
      ListInterface* sessions = f->As<Object>()->GetRelation("Sessions")->As<ListInterface>();
      for (auto it = sessions->Iterate(); it->HasNext();) {
        int32_t id = it->Next();
        if (sessions->Get(id)->GetObject("Articles")->As<ListInterface>()->Contains(article)) {
          found = id;
        }
      }
    });
    return found;
  }
  std::vector<std::string> Subscriptions(int32_t user) {
    std::vector<std::string> out;
    Inspect([&](SystemObject& s) {
      PersistentItem* u = s.FindTopLevel("Users")->As<ListInterface>()->Get(user);
      PersistentItem* own = u->GetObject("Forum");
      if (own == nullptr) return;
      for (const Value& v : own->GetObject("Subscribes")->As<Items>()->values()) {
        out.push_back(v.ToText());
      }
    });
    return out;
  }
};

TEST_F(ForumTest, APostOpensASessionAndRepliesJoinIt) {
  int32_t ann = AddUser("Ann");
  int32_t forum = AddForum("Talk");
  std::string cookie = CookieOf(ann);
  int32_t first = Run("Forum", "Post",
                      {{"FID", std::to_string(forum)},
                       {"Subject", "Lunch"},
                       {"Contents", "Where?"},
                       {"Group", "Sales"}},
                      cookie)
                      .AsInteger();
  int32_t session = SessionOf(forum, first);
  ASSERT_NE(session, 0);
  int32_t reply = Post(forum, session, "Here", cookie);
  EXPECT_EQ(SessionOf(forum, reply), session);
  EXPECT_EQ(Ids(forum, "Sessions"), std::vector<int32_t>{session});
  std::string page = Render(
      "<body>\n"
      "'set $fs = $Forum.Forums.Readable\n"
      "'set $f = $fs.$FID\n"
      "'set $s = $f.Sessions.$SID\n"
      "[$s.Subject|$s.UID|$s.Forum.Name]\n"
      "'for each $a in $s.Articles\n"
      "[$a.Contents|$a.Name|$a.Group|$a.UID]\n"
      "'next\n"
      "</body>\n",
      "", {{"FID", std::to_string(forum)}, {"SID", std::to_string(session)}});
  std::string uid = std::to_string(ann);
  EXPECT_NE(page.find("[Lunch|" + uid + "|Talk]\n[Where?|Ann|Sales|" + uid + "]\n[Here|Ann||" +
                      uid + "]\n"),
            std::string::npos)
      << page;
}

TEST_F(ForumTest, WhatsNewKeepsTheTenLatestActiveSessionsAndOnlyRefersToThem) {
  int32_t forum = AddForum("Busy");
  std::vector<int32_t> sessions;
  for (int i = 0; i < 11; ++i) sessions.push_back(SessionOf(forum, Post(forum, 0, "s")));
  std::vector<int32_t> whats_new = Ids(forum, "WhatsNew");
  ASSERT_EQ(whats_new.size(), 10u);
  EXPECT_EQ(whats_new.front(), sessions[10]);
  EXPECT_EQ(whats_new.back(), sessions[1]) << "the first session was pushed out";
  // Pushed out, it is still a session of the forum, and a reply brings it back first.
  EXPECT_EQ(Ids(forum, "Sessions"), sessions);
  Post(forum, sessions[0], "again");
  whats_new = Ids(forum, "WhatsNew");
  EXPECT_EQ(whats_new.size(), 10u);
  EXPECT_EQ(whats_new.front(), sessions[0]);
  EXPECT_EQ(whats_new.back(), sessions[2]);
  // A reply to a listed session moves it to the front without growing the list.
  Post(forum, sessions[5], "more");
  whats_new = Ids(forum, "WhatsNew");
  EXPECT_EQ(whats_new.size(), 10u);
  EXPECT_EQ(whats_new[0], sessions[5]);
  EXPECT_EQ(whats_new[1], sessions[0]);
  EXPECT_EQ(Ids(forum, "Sessions").size(), 11u);
  // A deleted session leaves the list too.
  Run("Forum", "SessionDelete",
      {{"FID", std::to_string(forum)}, {"SID", std::to_string(sessions[5])}}, admin_);
  whats_new = Ids(forum, "WhatsNew");
  EXPECT_EQ(whats_new.size(), 9u);
  EXPECT_EQ(whats_new[0], sessions[0]);
}

TEST_F(ForumTest, PagesOfSessionsAndOfArticles) {
  int32_t forum = AddForum("Busy");
  std::vector<int32_t> sessions;
  for (int i = 1; i <= 25; ++i)
    sessions.push_back(SessionOf(forum, Post(forum, 0, "s" + std::to_string(i))));
  for (int i = 1; i <= 24; ++i) Post(forum, sessions[0], "r" + std::to_string(i));
  const std::string page =
      "<body>\n"
      "'set $fs = $Forum.Forums.Readable\n"
      "'set $f = $fs.$FID\n"
      "'set $pg = $f.Sessions.Page 2\n"
      "[$pg.Page/$pg.Pages/$pg.Total/$pg.PrevPage/$pg.NextPage]\n"
      "'for each $s in $pg\n"
      "$s.Subject\n"
      "'next\n"
      "'set $s = $f.Sessions.$SID\n"
      "'set $ap = $s.Articles.Page 2 20\n"
      "[$ap.Page/$ap.Pages/$ap.Total/$ap.PrevPage/$ap.NextPage]\n"
      "'for each $a in $ap\n"
      "$a.Contents\n"
      "'next\n"
      "</body>\n";
  std::string out =
      Render(page, "", {{"FID", std::to_string(forum)}, {"SID", std::to_string(sessions[0])}});
  // Sessions newest opened first: page 2 holds the first five; articles in posted order.
  EXPECT_NE(out.find("[2/2/25/1/]\ns5\ns4\ns3\ns2\ns1\n[2/2/25/1/]\nr20\nr21\nr22\nr23\nr24\n"),
            std::string::npos)
      << out;
}

TEST_F(ForumTest, HeadNeverCutsACharacter) {
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  EXPECT_EQ(ContentsHead(thirty), thirty.substr(0, 20));
  EXPECT_EQ(ContentsHead("short"), "short");
  // Byte 20 starts a two-byte character: 21 bytes.
  std::string kanji = std::string(19, 'a') + "\x88\x9f" + "bbb";
  EXPECT_EQ(ContentsHead(kanji), std::string(19, 'a') + "\x88\x9f");
  // Byte 20 is the second byte of a character whose value looks like a first byte.
  std::string second = std::string(18, 'a') + "\x88\x88" + "bbb";
  EXPECT_EQ(ContentsHead(second), std::string(18, 'a') + "\x88\x88");
}

TEST_F(ForumTest, BadPostsGiveTheirKeyAndChangeNothing) {
  int32_t forum = AddForum("Talk");
  int32_t other = AddForum("Other");
  int32_t article = Post(forum, 0, "first");
  int32_t session = SessionOf(forum, article);
  std::string fid = std::to_string(forum), sid = std::to_string(session);
  struct Case {
    Params params;
    std::vector<Upload> uploads;
    std::string key;
  };
  const Case cases[] = {
      {{{"Subject", "s"}, {"Contents", "c"}}, {}, "ForumErrorForumNotSpecified"},
      {{{"FID", "talk"}, {"Subject", "s"}, {"Contents", "c"}}, {}, "ForumErrorForumNotSpecified"},
      {{{"FID", "999"}, {"Subject", "s"}, {"Contents", "c"}}, {}, "ErrorObjectNotFound"},
      {{{"FID", fid}, {"Subject", " "}, {"Contents", "c"}}, {}, "ErrorNecessary"},
      {{{"FID", fid}, {"Subject", "s"}}, {}, "ErrorNecessary"},
      {{{"FID", fid}, {"SID", sid}}, {}, "ErrorNecessary"},
      {{{"FID", fid}, {"SID", "x"}, {"Contents", "c"}}, {}, "ErrorObjectNotFound"},
      // The session of another forum.
      {{{"FID", std::to_string(other)}, {"SID", sid}, {"Contents", "c"}},
       {},
       "ErrorObjectNotFound"},
      {{{"FID", fid}, {"Subject", "s"}}, {{"File", "..", "text/plain", "x"}}, "ErrorFileAttach"},
  };
  for (const Case& c : cases) {
    Params p = c.params;
    p.push_back({"Guest", "1"});
    EXPECT_EQ(KeyOf("Forum", "Post", p, "", c.uploads), c.key) << c.key;
  }
  EXPECT_EQ(KeyOf("Forum", "Post", {{"FID", fid}, {"Subject", "s"}, {"Contents", "c"}}),
            "ErrorNotLogin");
  EXPECT_EQ(Ids(forum, "Sessions"), std::vector<int32_t>{session});
  EXPECT_TRUE(Ids(other, "Sessions").empty());
  EXPECT_FALSE(fs::exists(base_ + "file/Forum"));
  // A file alone is an article.
  EXPECT_GT(Post(forum, session, "", "", {{"File", "a.txt", "text/plain", "x"}}), 0);
}

TEST_F(ForumTest, ArticlesAreTheirAuthorsAndSessionsTheirStarters) {
  int32_t ann = AddUser("Ann");
  int32_t bob = AddUser("Bob");
  int32_t forum = AddForum("Talk");
  std::string ann_cookie = CookieOf(ann), bob_cookie = CookieOf(bob);
  int32_t opening = Post(forum, 0, "opening", ann_cookie, {{"File", "a.txt", "text/plain", "x"}});
  int32_t session = SessionOf(forum, opening);
  int32_t reply = Post(forum, session, "reply", bob_cookie);
  std::string fid = std::to_string(forum), sid = std::to_string(session);
  auto del = [&](int32_t article, const std::string& cookie) {
    return KeyOf("Forum", "Delete", {{"FID", fid}, {"SID", sid}, {"AID", std::to_string(article)}},
                 cookie);
  };
  EXPECT_EQ(del(reply, ann_cookie), "ErrorAccessDenied");
  EXPECT_EQ(del(reply, ""), "ErrorAccessDenied");
  EXPECT_EQ(del(reply, bob_cookie), "");
  EXPECT_EQ(del(reply, admin_), "ErrorObjectNotFound") << "already deleted";
  EXPECT_EQ(KeyOf("Forum", "Delete", {{"FID", fid}, {"SID", sid}}, admin_), "ErrorObjectNotFound");

  Params drop = {{"FID", fid}, {"SID", sid}};
  EXPECT_EQ(KeyOf("Forum", "SessionDelete", drop, bob_cookie), "ErrorAccessDenied");
  EXPECT_EQ(Ids(forum, "Sessions"), std::vector<int32_t>{session});
  ASSERT_TRUE(fs::exists(base_ + "file/Forum"));
  EXPECT_EQ(KeyOf("Forum", "SessionDelete", drop, ann_cookie), "");
  EXPECT_TRUE(Ids(forum, "Sessions").empty());
  bool any_file = false;
  for (auto& e : fs::recursive_directory_iterator(base_ + "file/Forum")) {
    any_file = any_file || e.is_regular_file();
  }
  EXPECT_FALSE(any_file) << "the session's files go with it";
  // A guest's session is the administrator's to delete.
  int32_t guest = SessionOf(forum, Post(forum, 0, "guest"));
  Params guest_drop = {{"FID", fid}, {"SID", std::to_string(guest)}};
  EXPECT_EQ(KeyOf("Forum", "SessionDelete", guest_drop, ann_cookie), "ErrorAccessDenied");
  EXPECT_EQ(KeyOf("Forum", "SessionDelete", guest_drop, admin_), "");
}

TEST_F(ForumTest, SubscribeReplacesTheListWithReadableForums) {
  int32_t staff = AddGroup("Staff");
  int32_t ann = AddUser("Ann");
  int32_t a = AddForum("A");
  int32_t b = AddForum("B");
  int32_t closed = AddForum("Closed", staff);
  std::string cookie = CookieOf(ann);
  EXPECT_EQ(KeyOf("Forum", "Subscribe", {{"FID", std::to_string(a)}}), "ErrorNotLogin");
  Run("Forum", "Subscribe",
      {{"FID", std::to_string(b)},
       {"FID", "x"},
       {"fid", std::to_string(a)},
       {"FID", std::to_string(a)},
       {"FID", std::to_string(closed)},
       {"FID", "999"}},
      cookie);
  EXPECT_EQ(Subscriptions(ann), (std::vector<std::string>{std::to_string(b), std::to_string(a)}));
  Run("Forum", "Subscribe", {{"FID", std::to_string(a)}}, cookie);
  EXPECT_EQ(Subscriptions(ann), std::vector<std::string>{std::to_string(a)});
  // Pages read them from the user.
  std::string page = Render(
      "<body>\n"
      "{$Login.Forum.Subscribes.count}\n"
      "'for each $v in $Login.Forum.Subscribes\n"
      "[$v]\n"
      "'next\n"
      "</body>\n",
      cookie);
  EXPECT_NE(page.find("{1}\n[" + std::to_string(a) + "]\n"), std::string::npos) << page;
  Run("Forum", "Subscribe", {}, cookie);
  EXPECT_TRUE(Subscriptions(ann).empty());
}

TEST_F(ForumTest, SessionsDeletePurgesBySessionCreation) {
  int32_t a = AddForum("A");
  int32_t b = AddForum("B");
  std::vector<int32_t> sa = {SessionOf(a, Post(a, 0, "a1")), SessionOf(a, Post(a, 0, "a2"))};
  std::vector<int32_t> sb = {SessionOf(b, Post(b, 0, "b1")), SessionOf(b, Post(b, 0, "b2"))};
  std::optional<int32_t> day1 = TimeStampFromFields(2020, 3, 1, 12, 0, 0);
  // Each forum: its first session opened on March 1, its second on March 5.
  Inspect(
      [&](SystemObject& s) {
        ListInterface* forums = s.FindTopLevel("Forum")->GetObject("Forums")->As<ListInterface>();
        for (auto [forum, ids] : {std::pair{a, sa}, std::pair{b, sb}}) {
          ListInterface* sessions =
              forums->Get(forum)->As<Object>()->GetRelation("Sessions")->As<ListInterface>();
          sessions->Get(ids[0])->SetTimeStamp("CTime", *day1);
          sessions->Get(ids[1])->SetTimeStamp("CTime", *day1 + 4 * 86400);
        }
      },
      true);
  Params purge = {{"FID", "0"}, {"DeleteDate", "da.2020.3.5"}};
  EXPECT_EQ(KeyOf("Forum", "SessionsDelete", purge), "LoginAdmin");
  EXPECT_EQ(KeyOf("Forum", "SessionsDelete", {{"DeleteDate", "da.2020.3.5"}}, admin_),
            "ForumErrorForumNotSpecified");
  EXPECT_EQ(
      KeyOf("Forum", "SessionsDelete", {{"FID", "0"}, {"DeleteDate", "da.2020.2.30"}}, admin_),
      "ErrorDate");
  Run("Forum", "SessionsDelete", purge, admin_);
  EXPECT_EQ(Ids(a, "Sessions"), std::vector<int32_t>{sa[1]});
  EXPECT_EQ(Ids(b, "Sessions"), std::vector<int32_t>{sb[1]});
  EXPECT_EQ(Ids(a, "WhatsNew"), std::vector<int32_t>{sa[1]});
  Run("Forum", "SessionsDelete", {{"FID", std::to_string(a)}, {"DeleteDate", "da.2020.3.6"}},
      admin_);
  EXPECT_TRUE(Ids(a, "Sessions").empty());
  EXPECT_EQ(Ids(b, "Sessions"), std::vector<int32_t>{sb[1]});
}

TEST_F(ForumTest, ForumsAreTheAdministratorsAndPrivateOnesTheirGroups) {
  int32_t staff = AddGroup("Staff");
  int32_t ann = AddUser("Ann", {staff});
  int32_t bob = AddUser("Bob");
  EXPECT_EQ(KeyOf("Forum", "ForumAdd", {{"Name", "X"}}), "LoginAdmin");
  EXPECT_EQ(KeyOf("Forum", "ForumAdd", {{"Name", ""}}, admin_), "ErrorNecessary");
  int32_t open = AddForum("Open");
  int32_t closed = AddForum("Closed", staff);
  std::string ann_cookie = CookieOf(ann), bob_cookie = CookieOf(bob);
  Post(open, 0, "hello", bob_cookie);
  int32_t secret = SessionOf(closed, Post(closed, 0, "secret", ann_cookie));
  Params p = {{"FID", std::to_string(closed)}, {"SID", std::to_string(secret)}, {"Contents", "c"}};
  EXPECT_EQ(KeyOf("Forum", "Post", p, bob_cookie), "ErrorAccessDenied");
  EXPECT_EQ(KeyOf("Forum", "SessionDelete", p, bob_cookie), "ErrorAccessDenied");

  const std::string page =
      "<body>\n"
      "'set $fs = $Forum.Forums.Readable\n"
      "'for each $f in $fs\n"
      "[$f.Name:\n"
      "'  set $pg = $f.Sessions.Page 1\n"
      "'  for each $s in $pg\n"
      "$s.Subject\n"
      "'  next\n"
      "]\n"
      "'next\n"
      "'set $all = $Forum.Forums\n"
      "'set $c = $all.$FID\n"
      "'set $cp = $c.Sessions.Page 1\n"
      "(\n"
      "'for each $s in $cp\n"
      "$s.Subject\n"
      "'next\n"
      ")\n"
      "</body>\n";
  const Params fid = {{"FID", std::to_string(closed)}};
  EXPECT_NE(Render(page, bob_cookie, fid).find("[Open:\nhello\n]\n(\n)\n"), std::string::npos);
  EXPECT_NE(Render(page, "", fid).find("[Open:\nhello\n]\n(\n)\n"), std::string::npos);
  EXPECT_NE(
      Render(page, ann_cookie, fid).find("[Open:\nhello\n]\n[Closed:\nsecret\n]\n(\nsecret\n)\n"),
      std::string::npos);

  // Renaming, and deleting with every session.
  Run("Forum", "ForumModify", {{"ID", std::to_string(open)}, {"Name", "Lobby"}}, admin_);
  EXPECT_NE(Render(page, bob_cookie, fid).find("[Lobby:"), std::string::npos);
  EXPECT_EQ(KeyOf("Forum", "ForumDelete", {{"ID", std::to_string(closed)}}), "LoginAdmin");
  Run("Forum", "ForumDelete", {{"ID", std::to_string(closed)}}, admin_);
  EXPECT_NE(Render(page, ann_cookie, fid).find("[Lobby:\nhello\n]\n(\n)\n"), std::string::npos);
}

}  // namespace
}  // namespace nimbex
