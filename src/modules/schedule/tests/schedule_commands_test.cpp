// Black-box tests of the Schedule commands through templates: entering single, repeating,
// shared events and banners, changing one occurrence, the following ones or all, the
// access settings, and bad input that must leave every file as it was.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cgi_support.h"
#include "site_data.h"

namespace nimbex::testing {
namespace {

// Lists a user's or group's day, shared events merged in: "time title regular shared;".
constexpr const char* kDayPage =
    "'if $GID\n"
    "'  set $cal = $Groups.$GID.Schedule.Calendar\n"
    "'else\n"
    "'  set $cal = $Users.$ID.Schedule.Calendar\n"
    "'  $cal.UID = $ID\n"
    "'  set $cal.Share = $Schedule.Calendar\n"
    "'endif\n"
    "<body>\n"
    "'for each $e in $cal.$Date\n"
    "$e.Time $e.Title[$e.Regular][$e.Shared]#$e.id;\n"
    "'next\n"
    "</body>\n";

class ScheduleCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string init =
        std::string(NIMBEX_BINARY_DIR) + "/nimbexctl init " + site_.dir() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(init.c_str()), 0);
    site_.WritePage("Do", CommandResultPage("Common", "$What"));
    for (const char* c : {"Entry", "Modify", "SharedModify", "DetailInit", "DetailUpdate",
                          "BannerEntry", "BannerModify"}) {
      site_.WritePage(c, CommandResultPage("Schedule", c));
    }
    site_.WritePage("UserAdd", CommandResultPage("Common", "UserAdd"));
    site_.WritePage("GroupAdd", CommandResultPage("Common", "GroupAdd"));
    site_.WritePage("Day", kDayPage);
    site_.WritePage("Settings",
                    "'$Schedule.OC = $OC\n'$Schedule.OW = $OW\n'$Schedule.Months = $Months\n"
                    "<body>\nok\n</body>\n");
    for (const char* name : {"ann", "bob", "cy"}) {
      users_.push_back(Result(
          site_.Post("", std::string("page=UserAdd&Name=") + name + "&Password=pw&Retype=pw")));
      ASSERT_GT(users_.back(), 0) << name;
    }
    group_ = Result(site_.Post("", "page=GroupAdd&Name=team"));
    ASSERT_GT(group_, 0);
    for (int32_t id : users_) {
      std::string out = site_
                            .Post("", "page=Done&_System=Login&_Login=1&_ID=" + std::to_string(id) +
                                          "&Password=pw")
                            .output;
      cookies_.push_back("User=" + std::to_string(id) + "; Login=" + CookieValue(out, "Login"));
      ASSERT_FALSE(CookieValue(out, "Login").empty());
    }
  }
  static int32_t Result(const CgiResult& r) {
    size_t open = r.output.find("\n[");
    if (open == std::string::npos) return -1;
    return std::atoi(r.output.c_str() + open + 2);
  }
  // Runs a command page as user `who` (0-based; -1 anonymous); the whole output.
  std::string Run(const std::string& page, int who, const std::string& body) {
    std::map<std::string, std::string> env;
    if (who >= 0) env["HTTP_COOKIE"] = cookies_[who];
    return site_.Post("", "page=" + page + "&" + body, env).output;
  }
  int32_t Id(const std::string& page, int who, const std::string& body) {
    std::string out = Run(page, who, body);
    size_t at = out.find("\n[");
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 2);
  }
  // The day list of user `who` (or of the group when `group`).
  std::string Day(int who, const std::string& date, bool group = false) {
    std::string q =
        "page=Day&Date=" + date +
        (group ? "&GID=" + std::to_string(group_) : "&ID=" + std::to_string(users_[who]));
    std::string out = site_.Get(q).output;
    size_t body = out.find("<body>\n");
    size_t end = out.find("<p><font");
    if (body == std::string::npos || end == std::string::npos) return out;
    std::string text = out.substr(body + 7, end - body - 7);
    // Drop the ids, which the tests check separately.
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '#') {
        while (i < text.size() && text[i] != ';') ++i;
      }
      if (i < text.size()) plain += text[i];
    }
    // Empty markers go; "[*]" (repeating) and "[+]" (shared) read as "*" and "+".
    std::string out2;
    for (size_t i = 0; i < plain.size(); ++i) {
      if (plain[i] == '[' || plain[i] == ']') continue;
      out2 += plain[i];
    }
    return out2;
  }
  std::string uid(int who) { return "ID=" + std::to_string(users_[who]); }

  TestSite site_;
  std::vector<int32_t> users_;
  std::vector<std::string> cookies_;
  int32_t group_ = 0;
};

TEST_F(ScheduleCommandsTest, SingleAllDayAndSpanningEntries) {
  int32_t a = Id(
      "Entry", 0,
      uid(0) +
          "&SetDate=da.2024.3.5&SetTime=tm.9:0:0&EndTime=tm.10:30:0&Event=Meeting&Detail=Budget");
  ASSERT_GT(a, 0);
  Id("Entry", 0, uid(0) + "&SetDate=da.2024.3.5&Place=Room+1");
  Id("Entry", 0,
     uid(0) + "&SetDate=da.2024.3.4&EndDate=da.2024.3.6&SetTime=tm.20:0:0&EndTime=tm.8:0:0");
  EXPECT_EQ(Day(0, "da.2024.3.5"), "3/4-3/6 --;\n&lt;li&gt; Room 1;\n9:00-10:30 Meeting:Budget;\n");
  EXPECT_EQ(Day(0, "da.2024.3.6"), "3/4-8:00 --;\n");
  EXPECT_EQ(Day(1, "da.2024.3.5"), "") << "another user's day";
  // One entry by its id, as the edit page finds it.
  site_.WritePage("Find",
                  "'set $cal = $Users.$ID.Schedule.Calendar\n'set $e = $cal.Find $Date $EID\n"
                  "<body>\n[$e.LongTitle|$e.SetTime.Hour|$e.SetDate.Day]\n</body>\n");
  auto find = [&](const std::string& q) { return site_.Get("page=Find&" + uid(0) + q).output; };
  EXPECT_NE(find("&Date=da.2024.3.5&EID=" + std::to_string(a)).find("[Meeting : Budget|9|5]"),
            std::string::npos);
  EXPECT_NE(find("&Date=da.2024.3.6&EID=" + std::to_string(a)).find("[||]"), std::string::npos)
      << "not on that day";
}

TEST_F(ScheduleCommandsTest, RepeatingEntryAndEditingOneOccurrenceTheFollowingOnesOrAll) {
  const std::string rule =
      uid(0) +
      "&Repeat=1&Type=Week&Week=week&WDay=2&SetTime=tm.9:0:0&EndTime=tm.10:0:0&Event=Standup";
  int32_t id = Id("Entry", 0, rule + "&SetDate=da.2024.3.5");
  ASSERT_GT(id, 0);
  EXPECT_EQ(Day(0, "da.2024.3.12"), "9:00-10:00 Standup*;\n");
  // This one: the rule skips the day, a single event takes its place.
  int32_t single =
      Id("Modify", 0,
         uid(0) + "&EID=" + std::to_string(id) +
             "&Date=da.2024.3.12&Apply=this&SetTime=tm.11:0:0&EndTime=tm.12:0:0&Event=Moved");
  EXPECT_NE(single, id);
  EXPECT_EQ(Day(0, "da.2024.3.12"), "11:00-12:00 Moved;\n");
  EXPECT_EQ(Day(0, "da.2024.3.19"), "9:00-10:00 Standup*;\n");
  // From the 26th on: the old rule ends on the 25th, a new one starts.
  int32_t next = Id("Modify", 0,
                    uid(0) + "&EID=" + std::to_string(id) +
                        "&Date=da.2024.3.26&Apply=after&Repeat=1&Type=Week&Week=week&WDay=2&"
                        "SetTime=tm.8:0:0&EndTime=tm.8:30:0&Event=Early");
  EXPECT_EQ(Day(0, "da.2024.3.19"), "9:00-10:00 Standup*;\n");
  EXPECT_EQ(Day(0, "da.2024.3.26"), "8:00-8:30 Early*;\n");
  EXPECT_EQ(Day(0, "da.2024.4.2"), "8:00-8:30 Early*;\n");
  // All: the rule keeps its first day and takes the new type and day.
  Id("Modify", 0,
     uid(0) + "&EID=" + std::to_string(next) +
         "&Date=da.2024.4.2&Apply=All&Repeat=1&Type=month&Day=3&SetTime=tm.8:0:0&EndTime=tm.8:30:0&"
         "Event=Monthly");
  EXPECT_EQ(Day(0, "da.2024.4.2"), "");
  EXPECT_EQ(Day(0, "da.2024.4.3"), "8:00-8:30 Monthly*;\n");
  EXPECT_EQ(Day(0, "da.2024.3.3"), "") << "before the rule's first day";
  // "after" on the very first occurrence deletes the old rule.
  Run("Modify", 0,
      uid(0) + "&EID=" + std::to_string(id) + "&Date=da.2024.3.5&Apply=after&Delete=1");
  EXPECT_EQ(Day(0, "da.2024.3.5"), "");
  EXPECT_EQ(Day(0, "da.2024.3.19"), "");
  EXPECT_EQ(Day(0, "da.2024.3.12"), "11:00-12:00 Moved;\n") << "the separate event stays";
}

TEST_F(ScheduleCommandsTest, SharedEventIsSeenByEachParticipant) {
  Run("DetailInit", 0, uid(0));
  Run("DetailUpdate", 0, "Add=1&Out=" + std::to_string(users_[1]) + "&Event=Review");
  int32_t id =
      Id("Entry", 0, "EX=1&SetDate=da.2024.3.5&SetTime=tm.14:0:0&EndTime=tm.15:0:0&Event=Review");
  ASSERT_GT(id, 0);
  EXPECT_EQ(Day(0, "da.2024.3.5"), "14:00-15:00 Review+;\n");
  EXPECT_EQ(Day(1, "da.2024.3.5"), "14:00-15:00 Review+;\n");
  EXPECT_EQ(Day(2, "da.2024.3.5"), "");
  // Adding the third participant, then removing everyone.
  Run("SharedModify", 0,
      "EID=" + std::to_string(id) + "&Date=da.2024.3.5&Add=1&Out=" + std::to_string(users_[2]));
  EXPECT_EQ(Day(2, "da.2024.3.5"), "14:00-15:00 Review+;\n");
  for (int who : {0, 1}) {
    Run("SharedModify", 0,
        "EID=" + std::to_string(id) +
            "&Date=da.2024.3.5&Remove=1&In=" + std::to_string(users_[who]));
  }
  EXPECT_EQ(Day(0, "da.2024.3.5"), "");
  std::string last = Run(
      "SharedModify", 0,
      "EID=" + std::to_string(id) + "&Date=da.2024.3.5&Remove=1&In=" + std::to_string(users_[2]));
  EXPECT_NE(last.find("ScheduleErrorNoMember"), std::string::npos);
  EXPECT_EQ(Day(2, "da.2024.3.5"), "14:00-15:00 Review+;\n") << "the refused change kept it";
  // With "OW", only the creator may change it.
  site_.Post("", "page=Settings&OC=0&OW=1&Months=0");
  std::string denied =
      Run("SharedModify", 2,
          "EID=" + std::to_string(id) + "&Date=da.2024.3.5&Add=1&Out=" + std::to_string(users_[1]));
  EXPECT_NE(denied.find("ErrorAccessDenied"), std::string::npos);
}

TEST_F(ScheduleCommandsTest, OwnOrGroupScheduleOnlyUnderOC) {
  site_.Post("", "page=Settings&OC=1&OW=0&Months=0");
  EXPECT_NE(Run("Entry", 0, uid(1) + "&SetDate=da.2024.3.5").find("ErrorAccessDenied"),
            std::string::npos);
  EXPECT_NE(Run("Entry", -1, uid(0) + "&SetDate=da.2024.3.5").find("ErrorAccessDenied"),
            std::string::npos);
  const std::string group = "GID=" + std::to_string(group_) + "&SetDate=da.2024.3.5&Event=Team";
  EXPECT_NE(Run("Entry", 0, group).find("ErrorAccessDenied"), std::string::npos) << "not a member";
  site_.WritePage("Join", CommandResultPage("Common", "UserGroupAdd"));
  site_.Post("", "page=Join&ID=" + std::to_string(users_[0]) + "&AID=" + std::to_string(group_));
  EXPECT_GT(Id("Entry", 0, group), 0);
  EXPECT_EQ(Day(0, "da.2024.3.5", true), "&lt;li&gt; Team;\n");
  EXPECT_GT(Id("Entry", 0, uid(0) + "&SetDate=da.2024.3.5"), 0);
}

TEST_F(ScheduleCommandsTest, PrivateEventsAreTheirOwnersAlone) {
  int32_t id = Id("Entry", 0, uid(0) + "&SetDate=da.2024.3.5&Event=Doctor&Private=1");
  std::string other =
      Run("Modify", 1, uid(0) + "&EID=" + std::to_string(id) + "&Date=da.2024.3.5&Delete=1");
  EXPECT_NE(other.find("ErrorAccessDenied"), std::string::npos);
  // Others (and visitors) see the entry as busy, its texts empty; the owner sees them.
  auto day_as = [&](int who) {
    std::map<std::string, std::string> env{{"HTTP_COOKIE", cookies_[who]}};
    std::string out = site_.Get("page=Day&Date=da.2024.3.5&" + uid(0), env).output;
    size_t body = out.find("<body>\n") + 7;
    return out.substr(body, out.find("<p><font") - body);
  };
  EXPECT_NE(day_as(0).find("Doctor"), std::string::npos);
  EXPECT_EQ(day_as(1).find("Doctor"), std::string::npos) << day_as(1);
  EXPECT_NE(day_as(1).find("Busy"), std::string::npos) << day_as(1);
  EXPECT_EQ(Day(0, "da.2024.3.5"), "&lt;li&gt; Busy;\n");
  Run("Modify", 0, uid(0) + "&EID=" + std::to_string(id) + "&Date=da.2024.3.5&Delete=1");
  EXPECT_EQ(Day(0, "da.2024.3.5"), "");
}

TEST_F(ScheduleCommandsTest, BannersAreEnteredMovedAndRemoved) {
  int32_t id =
      Id("BannerEntry", 0, uid(0) + "&SetDate=da.2024.3.10&EndDate=da.2024.3.12&Event=Trip");
  ASSERT_GT(id, 0);
  EXPECT_NE(Run("Entry", 0, uid(0) + "&BN=1&SetDate=da.2024.3.12&EndDate=da.2024.3.15")
                .find("ErrorDateConflict"),
            std::string::npos);
  site_.WritePage("Bar",
                  "'set $b = $Users.$ID.Schedule.Banner\n'$b.SetDate = $Date\n'$b.Days = 7\n"
                  "<body>\n'for each $x in $b.Window\n$x.Title $x.SetDate.Day-$x.EndDate.Day "
                  "$x.Span;\n'next\n</body>\n");
  auto bars = [&](const std::string& date) {
    std::string out = site_.Get("page=Bar&" + uid(0) + "&Date=" + date).output;
    size_t body = out.find("<body>\n") + 7;
    return out.substr(body, out.find("<p><font") - body);
  };
  EXPECT_EQ(bars("da.2024.3.11"), "Trip 10-12 2;\n");
  Run("BannerModify", 0,
      uid(0) + "&EID=" + std::to_string(id) +
          "&Date=da.2024.3.11&SetDate=da.2024.3.14&EndDate=da.2024.3.20&Event=Fair");
  EXPECT_EQ(bars("da.2024.3.11"), "Fair 14-20 4;\n");
  Run("BannerModify", 0, uid(0) + "&EID=" + std::to_string(id) + "&Date=da.2024.3.15&Delete=1");
  EXPECT_EQ(bars("da.2024.3.11"), "");
}

TEST_F(ScheduleCommandsTest, BadInputGivesItsKeyAndChangesNoFile) {
  int32_t id =
      Id("Entry", 0,
         uid(0) + "&SetDate=da.2024.3.5&SetTime=tm.9:0:0&EndTime=tm.10:0:0&Event=Mine&Private=1");
  const std::string rule =
      uid(0) + "&Repeat=1&SetDate=da.2024.3.5&SetTime=tm.9:0:0&EndTime=tm.10:0:0";
  struct Case {
    std::string page, body;
    int who;
    const char* key;
  } cases[] = {
      {"Entry", uid(0) + "&SetDate=da.2024.2.30", 0, "ErrorDate"},
      {"Entry", uid(0) + "&SetDate=da.2024.3.5&SetTime=tm.10:0:0&EndTime=tm.9:0:0", 0,
       "ErrorInterval"},
      {"Entry", rule + "&Type=fortnight&Day=1", 0, "ErrorDate"},
      {"Entry", rule + "&Type=Week&Week=week&WDay=9", 0, "ErrorDate"},
      {"Entry", rule + "&Type=month&Day=40", 0, "ErrorDate"},
      {"Entry", rule + "&Type=day&Limit=1&LimitDate=da.2024.3.1", 0, "ErrorDate"},
      {"Entry", rule + "&Type=day&Limit=1", 0, "ErrorDate"},
      {"Modify", uid(0) + "&EID=" + std::to_string(id) + "&Date=da.2024.3.5&Event=Theirs", 1,
       "ErrorAccessDenied"},
      {"Modify", uid(0) + "&EID=" + std::to_string(id + 999) + "&Date=da.2024.3.5", 0,
       "ErrorObjectNotFound"},
      {"Modify", uid(1) + "&EID=" + std::to_string(id) + "&Date=da.2024.3.5&Delete=1", 1,
       "ErrorObjectNotFound"},
      {"Entry", "EX=1&SetDate=da.2024.3.5", 0, "ScheduleErrorNoMember"},
      {"Entry", "EX=1&SetDate=da.2024.3.5", -1, "ErrorNotLogin"},
  };
  const std::string before = site_.ReadFile("data/nimbex.odb");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page + "?" + c.body);
    std::string out = Run(c.page, c.who, c.body);
    EXPECT_NE(out.find(c.key), std::string::npos) << out.substr(0, 300);
    EXPECT_TRUE(site_.ReadFile("data/nimbex.odb") == before) << "the database changed";
  }
  site_.Post("", "page=Settings&OC=1&OW=0&Months=0");
  const std::string with_oc = site_.ReadFile("data/nimbex.odb");
  EXPECT_NE(Run("Entry", -1, uid(0) + "&SetDate=da.2024.3.6").find("ErrorAccessDenied"),
            std::string::npos);
  EXPECT_TRUE(site_.ReadFile("data/nimbex.odb") == with_oc);
}

TEST_F(ScheduleCommandsTest, MonthsPurgesWhatEndedBeforeWhenAnEntryIsMade) {
  Id("Entry", 0, uid(0) + "&SetDate=da.2001.1.10&Event=Ancient");
  Id("BannerEntry", 0, uid(0) + "&SetDate=da.2001.1.1&EndDate=da.2001.1.3&Event=OldTrip");
  site_.Post("", "page=Settings&OC=0&OW=0&Months=3");
  Id("Entry", 0, uid(0) + "&SetDate=da.2030.1.10&Event=Future");
  EXPECT_EQ(Day(0, "da.2001.1.10"), "");
  EXPECT_EQ(Day(0, "da.2030.1.10"), "&lt;li&gt; Future;\n");
}

}  // namespace
}  // namespace nimbex::testing
