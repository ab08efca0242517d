// The personal top page's commands through the real program: the first use copies the
// site's menus (translating a named site menu to its copy), moving and hiding, the reset,
// the switches, and links that take only safe addresses.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app/site_init.h"
#include "cgi_support.h"
#include "crypto/md5.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "site_data.h"

namespace nimbex::testing {
namespace {

constexpr const char* kCommandNames[] = {"TopPage", "StartMenu", "LinkCommon", "LinkAdd"};

// The user's menus of both sides as "Label" or "(Label)" when hidden, and the switches.
constexpr char kShowPage[] =
    "<body>\n"
    "'set $t = $Login.TopPage\n"
    "left:\n'for each $m in $t.LeftMenus\n'  if $m.Hide\n($m.Label)\n'  else\n$m.Label\n"
    "'  endif\n'next\n"
    "right:\n'for each $m in $t.RightMenus\n'  if $m.Hide\n($m.Label)\n'  else\n$m.Label\n"
    "'  endif\n'next\n"
    "switches:$t.HideSchedule|$t.HideStartMenu|$t.LinkCommon\n"
    "links:\n'for each $l in $t.Links\n$l.Name=$l.URL\n'next\n"
    "[end]\n</body>\n";

class PersonalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitializeSite(site_.dir()).ok);
    Database db;
    ASSERT_TRUE(db.Open(site_.dir() + "data/nimbex.odb", kModeReadWrite));
    PersistentItem* user = db.NewItem("User");
    ASSERT_TRUE(db.GetObject("Users")->As<ListInterface>()->Add(user));
    user->SetString("Name", "Ann");
    user->SetString("_md5", Md5Hex("pw"));
    int32_t id = user->Id();
    // The site's left menus, whose ids a first request may name.
    ListInterface* left = db.GetObject("TopPage")->GetObject("LeftMenus")->As<ListInterface>();
    for (auto it = left->Iterate(); it->HasNext();) {
      int32_t menu = it->Next();
      site_left_[left->Get(menu)->GetProperty("Label").ToText()] = menu;
    }
    ASSERT_TRUE(db.Commit());
    db.Close();
    for (const char* command : kCommandNames) {
      site_.WritePage(std::string("Run") + command, std::string("'$r = $Command.Personal.") +
                                                        command + "\n<body>\n[$r|$LID]\n</body>\n");
    }
    site_.WritePage("Show", kShowPage);
    site_.WritePage("Done", "'exit\n");
    CgiResult r = site_.Post(
        "", "page=Done&_System=Login&_Login=1&_ID=" + std::to_string(id) + "&Password=pw");
    cookie_ = "Login=" + CookieValue(r.output, "Login");
  }

  std::string Run(const std::string& command, const std::string& form, bool logged_in = true) {
    std::map<std::string, std::string> env;
    if (logged_in) env["HTTP_COOKIE"] = cookie_;
    std::string out = site_.Post("", "page=Run" + command + "&" + form, env).output;
    size_t open = out.find('[');
    return open == std::string::npos ? out : out.substr(open + 1, out.find(']', open) - open - 1);
  }
  std::string Show() {
    std::string out = site_.Get("page=Show", {{"HTTP_COOKIE", cookie_}}).output;
    size_t body = out.find("<body>\n"), end = out.find("[end]");
    if (body == std::string::npos || end == std::string::npos) return out;
    return out.substr(body + 7, end - body - 7);
  }
  // The id of the user's own menu with that label, read from a page.
  std::string OwnMenuId(const std::string& label) {
    site_.WritePage("Ids",
                    "<body>\n'for each $m in $Login.TopPage.LeftMenus\n$m.Label=$m.id\n"
                    "'next\n[end]\n</body>\n");
    std::string out = site_.Get("page=Ids", {{"HTTP_COOKIE", cookie_}}).output;
    size_t at = out.find(label + "=");
    return at == std::string::npos
               ? ""
               : out.substr(at + label.size() + 1, out.find('\n', at) - at - label.size() - 1);
  }

  TestSite site_;
  std::map<std::string, int32_t> site_left_;
  std::string cookie_;
};

TEST_F(PersonalTest, TheFirstUseCopiesTheSiteMenusAndTranslatesTheNamedOne) {
  std::string answer = Run("TopPage", "LID=" + std::to_string(site_left_["Where"]));
  std::string where = OwnMenuId("Where");
  ASSERT_FALSE(where.empty());
  EXPECT_NE(where, std::to_string(site_left_["Where"])) << "a copy has an id of its own";
  EXPECT_EQ(answer, "|" + where) << "the page sees the copy's id";
  EXPECT_EQ(Show(),
            "left:\nSchedule\nWhere\nToDo\nProject\nWebMail\n"
            "right:\nBulletin\nForum\nCabinet\nReserve\nAddress\n"
            "switches:||\nlinks:\n");
}

TEST_F(PersonalTest, MenusMoveAndHideAndAResetRestoresTheSiteOrder) {
  Run("TopPage", "");
  std::string todo = OwnMenuId("ToDo");
  Run("TopPage", "LID=" + todo + "&LeftUp=1");
  Run("TopPage", "LID=" + todo + "&LeftUp=1&LeftShow=1");  // the first button present decides
  Run("TopPage", "LID=" + OwnMenuId("Project") + "&LeftShow=1");
  Run("TopPage", "LID=" + OwnMenuId("WebMail") + "&LeftShow=1");
  Run("TopPage", "LID=" + OwnMenuId("WebMail") + "&LeftShow=1");
  Run("TopPage", "ScheduleShow=1");
  EXPECT_EQ(Show().substr(0, Show().find("right:")),
            "left:\nToDo\nSchedule\nWhere\n(Project)\nWebMail\n")
      << "two shows leave a menu visible";
  EXPECT_NE(Show().find("switches:1||"), std::string::npos);
  Run("TopPage", "Reset=1");
  EXPECT_EQ(Show().substr(0, Show().find("right:")),
            "left:\nSchedule\nWhere\nToDo\nProject\nWebMail\n");
}

TEST_F(PersonalTest, SwitchesAndLinks) {
  Run("StartMenu", "");
  Run("LinkCommon", "LinkCommon=1");
  EXPECT_NE(Show().find("switches:|1|1"), std::string::npos) << Show();
  Run("StartMenu", "");
  Run("LinkCommon", "Other=1");
  EXPECT_NE(Show().find("switches:||0"), std::string::npos) << "no check box stores 0";

  EXPECT_GT(std::stoi(Run("LinkAdd", "Name=Wiki&URL=https://wiki.example/start")), 0);
  EXPECT_GT(std::stoi(Run("LinkAdd", "Name=Local&URL=nimbex.exe?page=ToDoIndex")), 0);
  std::string before = site_.ReadFile("data/nimbex.odb");
  for (const char* bad : {"javascript:alert(1)", "JavaScript%26colon;alert(1)",
                          "java%09script:alert(1)", "data:text/html,x"}) {
    EXPECT_NE(Run("LinkAdd", std::string("Name=x&URL=") + bad).find("ErrorValue"),
              std::string::npos)
        << bad;
  }
  for (const char* empty : {"Name=&URL=https://wiki.example/", "Name=x&URL=", "Name=x"}) {
    EXPECT_NE(Run("LinkAdd", empty).find("ErrorNecessary"), std::string::npos) << empty;
  }
  EXPECT_EQ(site_.ReadFile("data/nimbex.odb"), before);
  EXPECT_NE(
      Show().find("links:\nWiki=https://wiki.example/start\nLocal=nimbex.exe?page=ToDoIndex\n"),
      std::string::npos)
      << Show();
}

TEST_F(PersonalTest, EveryCommandNeedsALogin) {
  std::string before = site_.ReadFile("data/nimbex.odb");
  for (const char* command : kCommandNames) {
    EXPECT_NE(Run(command, "Name=x&URL=y", false).find("ErrorNotLogin"), std::string::npos)
        << command;
  }
  EXPECT_EQ(site_.ReadFile("data/nimbex.odb"), before);
}

}  // namespace
}  // namespace nimbex::testing
