// Project tracking through the real program: projects and their subscriptions, themes with
// their progress and lateness, the chart window and spans, copying, and bad input refused
// with nothing written.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/site_init.h"
#include "cgi_support.h"
#include "crypto/md5.h"
#include "modules/admin/user_admin.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/items.h"
#include "site_data.h"

namespace nimbex::testing {
namespace {

constexpr const char* kCommandNames[] = {"Entry",       "Modify",    "ViewDate", "ThemeAdd",
                                         "ThemeModify", "ThemeCopy", "Subscribe"};

// Shows a project's figures and its themes' spans in a Jan-Mar 2030 window.
constexpr char kShowPage[] =
    "'set $p = $Project.Projects.$ID\n"
    "<body>\n"
    "project=$p.Name|$p.Rate|$p.Late|$p.Status|$p.PhaseSpan|$p.TargetSpan|$p.ViewDays\n"
    "'for each $t in $p.Themes\n"
    "'  $t.ViewDate = $When\n"
    "'  $t.ViewMonths = 3\n"
    "theme=$t.Name|$t.Rate|$t.Phase|$t.Goal|$t.PreSpan|$t.PhaseSpan|$t.TargetSpan|$t.PostSpan\n"
    "'next\n"
    "[end]\n</body>\n";

class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitializeSite(site_.dir()).ok);
    Database db;
    ASSERT_TRUE(db.Open(Main(), kModeReadWrite));
    PersistentItem* group = db.NewItem("Group");
    ASSERT_TRUE(db.GetObject("Groups")->As<ListInterface>()->Add(group));
    group->SetString("Name", "Dev");
    for (const char* name : {"Ann", "Bob", "Cy"}) {
      PersistentItem* user = db.NewItem("User");
      ASSERT_TRUE(db.GetObject("Users")->As<ListInterface>()->Add(user));
      user->SetString("Name", name);
      user->SetString("_md5", Md5Hex("pw"));
      ids_[name] = user->Id();
      if (std::string(name) != "Cy") AddMembershipOrThrow(user, group);
    }
    gid_ = group->Id();
    ASSERT_TRUE(db.Commit());
    db.Close();
    for (const char* command : kCommandNames) {
      site_.WritePage(std::string("Run") + command, CommandResultPage("Project", command));
    }
    site_.WritePage("Show", kShowPage);
    site_.WritePage("Done", "'exit\n");
    for (const char* name : {"Ann", "Bob", "Cy"}) {
      CgiResult r =
          site_.Post("", "page=Done&_System=Login&_Login=1&_ID=" + std::to_string(ids_[name]) +
                             "&Password=pw");
      cookies_[name] = "Login=" + CookieValue(r.output, "Login");
    }
  }

  std::string Main() const { return site_.dir() + "data/nimbex.odb"; }

  std::string Run(const std::string& command, const std::string& form,
                  const std::string& who = "Ann") {
    std::map<std::string, std::string> env;
    if (!who.empty()) env["HTTP_COOKIE"] = cookies_[who];
    return site_.Post("", "page=Run" + command + "&" + form, env).output;
  }
  std::string Answer(const std::string& command, const std::string& form) {
    std::string out = Run(command, form);
    size_t open = out.find('[');
    return open == std::string::npos ? out : out.substr(open + 1, out.find(']', open) - open - 1);
  }
  std::string Body(const std::string& page, const std::string& query, const std::string& who) {
    std::string out =
        site_.Get("page=" + page + "&" + query, {{"HTTP_COOKIE", cookies_[who]}}).output;
    size_t body = out.find("<body>\n"), end = out.find("[end]");
    if (body == std::string::npos || end == std::string::npos) return out;
    return out.substr(body + 7, end - body - 7);
  }
  std::string Show(const std::string& pid) {
    return Body("Show", "ID=" + pid + "&When=da.2030.1.15", "Ann");
  }
  static std::string Dates(const std::string& set, const std::string& end) {
    auto fields = [](const std::string& name, const std::string& ymd) {
      // As a browser's number fields send them: no leading zeros.
      std::string y = ymd.substr(0, 4), m = std::to_string(std::stoi(ymd.substr(5, 2))),
                  d = std::to_string(std::stoi(ymd.substr(8, 2)));
      return name + ".Year=" + y + "&" + name + ".Month=" + m + "&" + name + ".Day=" + d;
    };
    return fields("SetDate", set) + "&" + fields("EndDate", end);
  }
  // The project ids the user follows, as stored, one "<id>" a line.
  std::string Subscribes(const std::string& who) {
    Database db;
    EXPECT_TRUE(db.Open(Main(), kModeReadOnly));
    PersistentItem* user = db.GetObject("Users")->As<ListInterface>()->Get(ids_[who]);
    PersistentItem* own = user != nullptr ? user->GetObject("Project") : nullptr;
    PersistentItem* list = own != nullptr ? own->GetObject("Subscribes") : nullptr;
    std::string out;
    if (list != nullptr) {
      for (const Value& v : list->As<Items>()->values()) out += "<" + v.ToText() + ">\n";
    }
    return out;
  }
  // Sets the project's stored ViewDate directly.
  void SetViewDate(const std::string& pid, Date d) {
    Database db;
    ASSERT_TRUE(db.Open(site_.dir() + "data/project.odb", kModeReadWrite));
    PersistentItem* list = db.GetObject("Project")->GetObject("Projects");
    PersistentItem* project = list->As<ListInterface>()->Get(std::stoi(pid));
    ASSERT_NE(project, nullptr);
    project->SetDate("ViewDate", d);
    ASSERT_TRUE(db.Commit());
  }

  TestSite site_;
  std::map<std::string, int32_t> ids_;
  std::map<std::string, std::string> cookies_;
  int32_t gid_ = 0;
};

TEST_F(ProjectTest, AnEntrySubscribesTheGroupAndSubscribeReplacesTheList) {
  std::string pid = Answer("Entry", "Name=Launch&Manager=Ann&GID=" + std::to_string(gid_));
  ASSERT_GT(std::stoi(pid), 0) << pid;
  EXPECT_EQ(Subscribes("Bob"), "<" + pid + ">\n");
  EXPECT_EQ(Subscribes("Cy"), "") << "not in the group";
  std::string other = Answer("Entry", "Name=Other");
  Run("Subscribe", "PID=" + other + "&PID=x&pid=" + pid + "&PID=" + pid, "Cy");
  EXPECT_EQ(Subscribes("Cy"), "<" + other + ">\n<" + pid + ">\n")
      << "only integers under exactly PID, in order";
  Run("Subscribe", "Nothing=1", "Cy");
  EXPECT_EQ(Subscribes("Cy"), "");
}

TEST_F(ProjectTest, ThemesGiveProgressLatenessAndChartSpans) {
  std::string pid = Answer("Entry", "Name=Chart");
  SetViewDate(pid, Date{2030, 1, 15});
  std::string build =
      Answer("ThemeAdd", "PID=" + pid + "&Name=Build&" + Dates("2030-02-01", "2030-02-10"));
  std::string ship =
      Answer("ThemeAdd", "PID=" + pid + "&Name=Ship&Goal=20&" + Dates("2030-03-01", "2030-03-10"));
  // Nothing done yet, all in the future: not late. In the window of January to March (90
  // days) each theme's ten days are all still to do.
  EXPECT_EQ(Show(pid),
            "project=Chart|0|0|1|0|10|90\n"
            "theme=Build|0|||31|0|10|49\n"
            "theme=Ship|0|0|20|59|0|10|21\n");
  // Half of each: 50 % as a plain percentage and as 10 out of a goal of 20; January before,
  // five days done, five to do, the rest of the window after (31 + 5 + 5 + 49 = 90).
  Run("ThemeModify",
      "PID=" + pid + "&TID=" + build + "&Name=Build&Phase=50&" + Dates("2030-02-01", "2030-02-10"));
  Run("ThemeModify", "PID=" + pid + "&TID=" + ship + "&Name=Ship&Phase=10&Goal=20&" +
                         Dates("2030-03-01", "2030-03-10"));
  EXPECT_EQ(Show(pid),
            "project=Chart|50|0|1|5|5|90\n"
            "theme=Build|50|50||31|5|5|49\n"
            "theme=Ship|50|10|20|59|5|5|21\n");
}

TEST_F(ProjectTest, APastThemeWithoutProgressIsLate) {
  std::string pid = Answer("Entry", "Name=Late");
  Answer("ThemeAdd", "PID=" + pid + "&Name=Old&Phase=0&" + Dates("2020-01-01", "2020-01-10"));
  EXPECT_NE(Show(pid).find("project=Late|0|100|3|0|10|"), std::string::npos) << Show(pid);
}

TEST_F(ProjectTest, SettingTheGoalConvertsThePhase) {
  std::string pid = Answer("Entry", "Name=Goals");
  std::string tid =
      Answer("ThemeAdd", "PID=" + pid + "&Name=T&" + Dates("2030-02-01", "2030-02-10"));
  std::string base = "PID=" + pid + "&TID=" + tid + "&Name=T&" + Dates("2030-02-01", "2030-02-10");
  Run("ThemeModify", base + "&Phase=30&Goal=200");
  EXPECT_NE(Show(pid).find("theme=T|30|60|200|"), std::string::npos)
      << "30 % of a goal of 200 is 60:\n"
      << Show(pid);
  Run("ThemeModify", base + "&Phase=60");
  EXPECT_NE(Show(pid).find("theme=T|30|30||"), std::string::npos)
      << "a count of 60 out of 200 is 30 %:\n"
      << Show(pid);
}

TEST_F(ProjectTest, ACopyStandsRightAfterItsOriginal) {
  std::string pid = Answer("Entry", "Name=Copy");
  std::string first =
      Answer("ThemeAdd", "PID=" + pid + "&Name=A&" + Dates("2030-01-01", "2030-01-05"));
  Answer("ThemeAdd", "PID=" + pid + "&Name=B&" + Dates("2030-01-01", "2030-01-05"));
  Answer("ThemeAdd", "PID=" + pid + "&Name=C&" + Dates("2030-01-01", "2030-01-05"));
  Run("ThemeCopy",
      "PID=" + pid + "&TID=" + first + "&Name=A&CopyName=A2&" + Dates("2030-01-01", "2030-01-05"));
  std::string shown = Show(pid);
  size_t a = shown.find("theme=A|"), a2 = shown.find("theme=A2|"), b = shown.find("theme=B|");
  ASSERT_NE(a2, std::string::npos) << shown;
  EXPECT_LT(a, a2);
  EXPECT_LT(a2, b) << shown;
}

TEST_F(ProjectTest, TheChartWindowMovesByMonths) {
  std::string pid = Answer("Entry", "Name=Window");
  SetViewDate(pid, Date{2030, 3, 31});
  Run("ViewDate", "PID=" + pid + "&Back=1");
  site_.WritePage("When",
                  "'set $p = "
                  "$Project.Projects.$ID\n<body>\n$p.ViewDate.Year-$p.ViewDate.Month-$p.ViewDate."
                  "Day\n[end]\n</body>\n");
  EXPECT_EQ(Body("When", "ID=" + pid, "Ann"), "2030-2-28\n") << "the last day of February";
  Run("ViewDate", "PID=" + pid + "&Forward=1");
  EXPECT_EQ(Body("When", "ID=" + pid, "Ann"), "2030-3-1\n");
  Date today = Today();
  Run("ViewDate", "PID=" + pid + "&This=1");
  EXPECT_EQ(Body("When", "ID=" + pid, "Ann"), std::to_string(today.year) + "-" +
                                                  std::to_string(today.month) + "-" +
                                                  std::to_string(today.day) + "\n");
}

TEST_F(ProjectTest, BadInputIsRefusedAndNothingIsWritten) {
  std::string pid = Answer("Entry", "Name=Keep");
  std::string other = Answer("Entry", "Name=Other");
  std::string tid =
      Answer("ThemeAdd", "PID=" + pid + "&Name=T&" + Dates("2030-01-01", "2030-01-05"));
  std::string theme = "&Name=T&" + Dates("2030-01-01", "2030-01-05");
  struct Case {
    std::string command, form, who, key;
  } cases[] = {
      {"Entry", "Name=x", "", "ErrorNotLogin"},
      {"Subscribe", "PID=" + pid, "", "ErrorNotLogin"},
      {"Entry", "Name=", "Ann", "ErrorNecessary"},
      {"Entry", "Name=x&GID=abc", "Ann", "ErrorValue"},
      {"Modify", "ID=99999&Name=x", "Ann", "ErrorObjectNotFound"},
      {"ThemeAdd", "PID=" + pid + "&Name=x&" + Dates("2030-02-30", "2030-03-01"), "Ann",
       "ErrorDate"},
      {"ThemeAdd", "PID=" + pid + "&Name=x&" + Dates("2030-03-02", "2030-03-01"), "Ann",
       "ErrorInterval"},
      {"ThemeAdd", "PID=" + pid + "&Name=x&Goal=ten&" + Dates("2030-03-01", "2030-03-02"), "Ann",
       "ErrorValue"},
      {"ThemeAdd", "PID=" + pid + "&Name=&" + Dates("2030-03-01", "2030-03-02"), "Ann",
       "ErrorNecessary"},
      {"ThemeModify", "PID=" + pid + "&TID=" + tid + "&Phase=half" + theme, "Ann", "ErrorValue"},
      {"ThemeModify", "PID=" + other + "&TID=" + tid + theme, "Ann", "ErrorObjectNotFound"},
      {"ThemeCopy", "PID=" + other + "&TID=" + tid + theme, "Ann", "ErrorObjectNotFound"},
  };
  std::string main_before = site_.ReadFile("data/nimbex.odb");
  std::string before = site_.ReadFile("data/project.odb");
  for (const Case& c : cases) {
    std::string out = Run(c.command, c.form, c.who);
    EXPECT_NE(out.find(c.key), std::string::npos) << c.command << " " << c.form << ":\n" << out;
    EXPECT_EQ(site_.ReadFile("data/project.odb"), before) << c.command << " " << c.form;
    EXPECT_EQ(site_.ReadFile("data/nimbex.odb"), main_before) << c.command << " " << c.form;
  }
}

}  // namespace
}  // namespace nimbex::testing
