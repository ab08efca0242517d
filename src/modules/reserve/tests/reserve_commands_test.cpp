// Black-box tests of the Reserve commands through templates: booking, the conflict and what
// its page names, changing and cancelling, the title setting, retention, the facility
// administration and its right check, bad input that must leave the files as they were,
// and many people booking one slot at once.
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cgi_support.h"
#include "site_data.h"

namespace nimbex::testing {
namespace {

// A facility's day: "time title by uid;" per reservation.
constexpr const char* kDayPage =
    "'set $cal = $Reserve.Facilities.$FID.Calendar\n"
    "<body>\n"
    "'for each $e in $cal.$Date\n"
    "$e.Time $e.Title by $e.UID;\n"
    "'next\n"
    "</body>\n";

// What the conflict page finds of the reservation in the way.
constexpr const char* kConflictPage =
    "'set $c = $Reserve.Facilities.$FID.Calendar.Find $ConflictDate $ConflictEID\n"
    "<body>\n"
    "conflict with [$c.Time|$c.Name]\n"
    "</body>\n";

class ReserveCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string init =
        std::string(NIMBEX_BINARY_DIR) + "/nimbexctl init " + site_.dir() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(init.c_str()), 0);
    for (const char* c : {"Entry", "Modify", "FacilityAdd", "FacilityModify", "FacilityDelete",
                          "GroupAdd", "ItemAdd"}) {
      site_.WritePage(c, CommandResultPage("Reserve", c));
    }
    site_.WritePage("UserAdd", CommandResultPage("Common", "UserAdd"));
    site_.WritePage("Day", kDayPage);
    site_.WritePage("ErrorTimeConflict", kConflictPage);
    site_.WritePage("Settings",
                    "'$Reserve.Months = $Months\n'$Reserve.Title = $Title\n<body>\nok\n</body>\n");
    for (const char* name : {"ann", "bob"}) {
      users_.push_back(
          Result(site_.Post("", std::string("page=UserAdd&Name=") + name +
                                    "&Password=pw&Retype=pw&Mail=" + name + "%40example.org")));
      ASSERT_GT(users_.back(), 0) << name;
    }
    for (int32_t id : users_) {
      std::string out = site_
                            .Post("", "page=Done&_System=Login&_Login=1&_ID=" + std::to_string(id) +
                                          "&Password=pw")
                            .output;
      ASSERT_FALSE(CookieValue(out, "Login").empty());
      cookies_.push_back("User=" + std::to_string(id) + "; Login=" + CookieValue(out, "Login"));
    }
    room_ = Id("FacilityAdd", -1, "Name=Room+1");
    ASSERT_GT(room_, 0);
  }
  static int32_t Result(const CgiResult& r) {
    size_t open = r.output.find("\n[");
    return open == std::string::npos ? -1 : std::atoi(r.output.c_str() + open + 2);
  }
  // Runs a page as user `who` (0-based; -1 anonymous); the whole output.
  std::string Run(const std::string& page, int who, const std::string& body,
                  const std::string& extra_cookie = "") const {
    std::map<std::string, std::string> env;
    std::string cookie = who >= 0 ? cookies_[who] : "";
    if (!extra_cookie.empty()) cookie += (cookie.empty() ? "" : "; ") + extra_cookie;
    if (!cookie.empty()) env["HTTP_COOKIE"] = cookie;
    return site_.Post("", "page=" + page + "&" + body, env).output;
  }
  int32_t Id(const std::string& page, int who, const std::string& body) {
    std::string out = Run(page, who, body);
    size_t at = out.find("\n[");
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 2);
  }
  // The error key of a failing run ("" when it succeeded).
  std::string Key(const std::string& page, int who, const std::string& body) {
    std::string out = Run(page, who, body);
    size_t at = out.find("\n[");
    if (at != std::string::npos && std::atoi(out.c_str() + at + 2) != 0) return "";
    if (out.find("conflict with") != std::string::npos) return "ErrorTimeConflict";
    // Without a page of its name, an error shows its key alone.
    size_t body_at = out.find("<body>\n");
    if (body_at == std::string::npos) return out;
    body_at += 7;
    return out.substr(body_at, out.find('<', body_at) - body_at);
  }
  std::string Day(int32_t facility, const std::string& date) {
    std::string out =
        site_.Get("page=Day&FID=" + std::to_string(facility) + "&Date=" + date).output;
    size_t body = out.find("<body>\n");
    size_t end = out.find("<p><font");
    if (body == std::string::npos || end == std::string::npos) return out;
    return out.substr(body + 7, end - body - 7);
  }
  // A booking's form fields: the date, hours and minutes of its start and end.
  static std::string Span(int sd, int sh, int sm, int ed, int eh, int em) {
    return "SetTime=dt.2024.3." + std::to_string(sd) + "." + std::to_string(sh) + "." +
           std::to_string(sm) + ".0&EndTime=dt.2024.3." + std::to_string(ed) + "." +
           std::to_string(eh) + "." + std::to_string(em) + ".0";
  }
  std::string Room() const { return "FID=" + std::to_string(room_); }
  std::string Uid(int who) const { return std::to_string(users_[who]); }

  TestSite site_;
  std::vector<int32_t> users_;
  std::vector<std::string> cookies_;
  int32_t room_ = 0;
};

TEST_F(ReserveCommandsTest, BookingsThatTouchGoInAndAnOverlapNamesTheOneInTheWay) {
  ASSERT_GT(Id("Entry", 0, Room() + "&" + Span(5, 10, 0, 5, 11, 0) + "&Event=Review"), 0);
  ASSERT_GT(Id("Entry", 1, Room() + "&" + Span(5, 11, 0, 5, 12, 0) + "&Detail=Budget"), 0);
  EXPECT_EQ(Day(room_, "da.2024.3.5"), "10:00-11:00 ann(Review) by " + Uid(0) +
                                           ";\n11:00-12:00 bob(Budget) by " + Uid(1) + ";\n");
  // Inside the first: refused, and the page names it.
  std::string out = Run("Entry", 1, Room() + "&" + Span(5, 10, 30, 5, 10, 45));
  EXPECT_NE(out.find("conflict with [10:00-11:00|ann]"), std::string::npos) << out;
  // Monday evening to Wednesday morning over Tuesday's booking.
  ASSERT_GT(Id("Entry", 0, Room() + "&" + Span(12, 15, 0, 12, 16, 0)), 0);
  EXPECT_EQ(Key("Entry", 1, Room() + "&" + Span(11, 18, 0, 13, 9, 0)), "ErrorTimeConflict");
  EXPECT_EQ(Day(room_, "da.2024.3.11"), "");
  // Another facility is free at the same time.
  const int32_t car = Id("FacilityAdd", -1, "Name=Car");
  EXPECT_GT(Id("Entry", 1, "FID=" + std::to_string(car) + "&" + Span(5, 10, 30, 5, 10, 45)), 0);
  // The reserver's name, address and id are the user's, whatever the form says.
  site_.WritePage("Who",
                  "'set $e = $Reserve.Facilities.$FID.Calendar.Find da.2024.3.5 $EID\n"
                  "<body>\n[$e.Name|$e.Mail|$e.UID|$e.TimeStamp.Year]\n</body>\n");
  int32_t id = Id("Entry", 0,
                  "FID=" + std::to_string(car) + "&" + Span(5, 8, 0, 5, 9, 0) +
                      "&Name=eve&Mail=eve%40evil.example&UID=99");
  out = site_.Get("page=Who&FID=" + std::to_string(car) + "&EID=" + std::to_string(id)).output;
  EXPECT_NE(out.find("[ann|ann@example.org|" + Uid(0) + "|20"), std::string::npos) << out;
}

TEST_F(ReserveCommandsTest, ModifyMovesChecksWithoutItselfAndDeletes) {
  const int32_t a = Id("Entry", 0, Room() + "&" + Span(5, 10, 0, 5, 11, 0) + "&Event=A");
  const int32_t b = Id("Entry", 0, Room() + "&" + Span(5, 13, 0, 5, 14, 0) + "&Event=B");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  site_.Post("", "page=Settings&Months=0&Title=Purpose");
  const std::string ea = Room() + "&EID=" + std::to_string(a) + "&Date=da.2024.3.5&";
  // Longer over its own time.
  EXPECT_EQ(Id("Modify", 1, ea + Span(5, 9, 30, 5, 13, 0) + "&Event=A2&Memo=x%0D%0Ay"), a);
  EXPECT_EQ(Day(room_, "da.2024.3.5"),
            "9:30-13:00 A2 by " + Uid(0) + ";\n13:00-14:00 B by " + Uid(0) + ";\n");
  // Into B: refused, nothing changed (the title stays A2).
  std::string out = Run("Modify", 1, ea + Span(5, 12, 0, 5, 13, 30) + "&Event=A3");
  EXPECT_NE(out.find("conflict with [13:00-14:00|ann]"), std::string::npos) << out;
  EXPECT_EQ(Day(room_, "da.2024.3.5"),
            "9:30-13:00 A2 by " + Uid(0) + ";\n13:00-14:00 B by " + Uid(0) + ";\n");
  // To the next day; the old day no longer finds it.
  EXPECT_EQ(Id("Modify", 1, ea + Span(6, 9, 0, 6, 10, 0) + "&Event=A4"), a);
  EXPECT_EQ(Day(room_, "da.2024.3.6"), "9:00-10:00 A4 by " + Uid(0) + ";\n");
  EXPECT_EQ(Key("Modify", 1, ea + Span(6, 9, 0, 6, 10, 0)), "ErrorObjectNotFound");
  // Delete on the day it is on.
  Run("Modify", 1, Room() + "&EID=" + std::to_string(a) + "&Date=da.2024.3.6&Delete=1");
  EXPECT_EQ(Day(room_, "da.2024.3.6"), "");
  EXPECT_EQ(Day(room_, "da.2024.3.5"), "13:00-14:00 B by " + Uid(0) + ";\n");
}

TEST_F(ReserveCommandsTest, TheDayGridGrowsToShowEveryBookingOfTheDay) {
  // The day page's grid: office hours in half hours, covering the day asked for.
  site_.WritePage("Grid",
                  "'set $cal = $Reserve.Facilities.$FID.Calendar\n"
                  "'$cal.SetHour = 8\n'$cal.EndHour = 20\n'$cal.Unit = 30\n"
                  "'$cal.CoverDay = $Date\n"
                  "'set $day = $cal.$Date\n"
                  "<body>\n"
                  "'for each $r in $day.Grid\n"
                  "'  if ! $r.Empty\n"
                  "$r.Time $r.Event;\n"
                  "'  endif\n"
                  "'next\n"
                  "[$cal.SetHour|$cal.EndHour|$cal.Unit]\n"
                  "</body>\n");
  auto grid = [&](int day) {
    std::string out =
        site_.Get("page=Grid&" + Room() + "&Date=da.2024.3." + std::to_string(day)).output;
    size_t body = out.find("<body>\n");
    return out.substr(body + 7, out.find("<p><font") - body - 7);
  };
  auto book = [&](int sd, int sh, int sm, int ed, int eh, int em, const char* event) {
    EXPECT_GT(Id("Entry", 0, Room() + "&" + Span(sd, sh, sm, ed, eh, em) + "&Event=" + event), 0)
        << event;
  };
  book(5, 10, 0, 5, 11, 0, "Inside");
  book(6, 6, 30, 6, 7, 0, "Early");
  book(6, 20, 0, 6, 21, 30, "Late");
  book(7, 10, 0, 7, 10, 10, "Short");
  book(7, 10, 10, 7, 10, 20, "Next");
  book(8, 22, 0, 9, 0, 0, "ToMidnight");
  book(10, 22, 0, 11, 9, 0, "Overnight");
  EXPECT_EQ(grid(5), "10:00 Inside;\n[8|20|30]\n");
  EXPECT_EQ(grid(6), "6:30 Early;\n20:00 Late;\n[6|22|30]\n");
  EXPECT_EQ(grid(7), "10:00 Short;\n10:10 Next;\n[8|20|10]\n");
  EXPECT_EQ(grid(8), "22:00 ToMidnight;\n[8|24|30]\n");
  EXPECT_EQ(grid(9), "[8|20|30]\n") << "a booking that ends at midnight takes nothing of the day";
  EXPECT_EQ(grid(11), "0:00 Overnight;\n[0|20|30]\n");
}

TEST_F(ReserveCommandsTest, TitleFollowsTheSettingAndLineMemoIsOneLine) {
  site_.WritePage("Show",
                  "'set $e = $Reserve.Facilities.$FID.Calendar.Find da.2024.3.5 $EID\n"
                  "<body>\n[$e.Title|$e.LineMemo]\n</body>\n");
  auto show = [&](int32_t id) {
    std::string out = site_.Get("page=Show&" + Room() + "&EID=" + std::to_string(id)).output;
    size_t at = out.find("\n[");
    return at == std::string::npos ? out : out.substr(at + 2, out.find("]\n") - at - 2);
  };
  const int32_t detail =
      Id("Entry", 0, Room() + "&" + Span(5, 8, 0, 5, 9, 0) + "&Detail=D&Memo=a%0D%0Ab%0Dc%0Ad");
  const int32_t both = Id("Entry", 0, Room() + "&" + Span(5, 9, 0, 5, 10, 0) + "&Event=E&Detail=D");
  const int32_t none = Id("Entry", 0, Room() + "&" + Span(5, 10, 0, 5, 11, 0));
  const int32_t event = Id("Entry", 0, Room() + "&" + Span(5, 11, 0, 5, 12, 0) + "&Event=E");
  struct Case {
    const char* setting;
    std::string detail, both, none, event;
  } cases[] = {
      {"Both", "ann(D)|a b c d", "ann(E:D)|", "ann(--)|", "ann(E)|"},
      {"Purpose", "D|a b c d", "E:D|", "--|", "E|"},
      {"Name", "ann|a b c d", "ann|", "ann|", "ann|"},
  };
  for (const Case& c : cases) {
    site_.Post("", std::string("page=Settings&Months=0&Title=") + c.setting);
    EXPECT_EQ(show(detail), c.detail) << c.setting;
    EXPECT_EQ(show(both), c.both) << c.setting;
    EXPECT_EQ(show(none), c.none) << c.setting;
    EXPECT_EQ(show(event), c.event) << c.setting;
  }
  // A request that changes the setting shows the new titles from then on.
  site_.WritePage("Switch",
                  "'set $e = $Reserve.Facilities.$FID.Calendar.Find da.2024.3.5 $EID\n"
                  "<body>\n[$e.Title]\n'$Reserve.Title = $Then\n[$e.Title]\n</body>\n");
  site_.Post("", "page=Settings&Months=0&Title=Name");
  std::string out =
      site_.Post("", "page=Switch&" + Room() + "&EID=" + std::to_string(both) + "&Then=Purpose")
          .output;
  EXPECT_NE(out.find("[ann]\n[E:D]\n"), std::string::npos) << out;
}

TEST_F(ReserveCommandsTest, RetentionPurgesOldReservationsOfTheFacilityBooked) {
  // Booked long ago; "Months" 1 removes them when the next booking is made.
  ASSERT_GT(Id("Entry", 0, Room() + "&" + Span(5, 10, 0, 5, 11, 0)), 0);
  const int32_t car = Id("FacilityAdd", -1, "Name=Car");
  ASSERT_GT(Id("Entry", 0, "FID=" + std::to_string(car) + "&" + Span(5, 10, 0, 5, 11, 0)), 0);
  site_.Post("", "page=Settings&Months=1&Title=Both");
  ASSERT_GT(Id("Entry", 0, Room() + "&SetTime=dt.2037.1.5.10.0.0&EndTime=dt.2037.1.5.11.0.0"), 0);
  EXPECT_EQ(Day(room_, "da.2024.3.5"), "");
  EXPECT_NE(Day(car, "da.2024.3.5"), "") << "another facility keeps its bookings";
}

TEST_F(ReserveCommandsTest, FacilitiesGroupsAndItems) {
  const int32_t rooms = Id("GroupAdd", -1, "Name=Rooms");
  const int32_t cars = Id("GroupAdd", -1, "Name=Cars");
  const int32_t seats = Id("ItemAdd", -1, "Name=Seats");
  const int32_t floor = Id("ItemAdd", -1, "Name=Floor");
  ASSERT_GT(rooms, 0);
  ASSERT_GT(floor, 0);
  const int32_t hall = Id("FacilityAdd", -1,
                          "Name=Hall&GID=" + std::to_string(rooms) + "&" + std::to_string(seats) +
                              "=40&" + std::to_string(floor) + "=3F");
  ASSERT_GT(hall, 0);
  site_.WritePage("Groups",
                  "<body>\n"
                  "'for each $g in $Reserve.Groups\n"
                  "$g.Name:\n"
                  "'  for each $f in $g.Facilities\n"
                  "$f.Name($f.Group.Name)\n"
                  "'  next\n"
                  ";\n"
                  "'next\n"
                  "'set $h = $Reserve.Facilities.$FID\n"
                  "[$h.Name|$h.$S|$h.$F]\n"
                  "</body>\n");
  auto groups = [&]() {
    std::string out = site_
                          .Get("page=Groups&FID=" + std::to_string(hall) +
                               "&S=" + std::to_string(seats) + "&F=" + std::to_string(floor))
                          .output;
    size_t body = out.find("<body>\n");
    return out.substr(body + 7, out.find("<p><font") - body - 7);
  };
  EXPECT_EQ(groups(), "Rooms:\nHall(Rooms)\n;\nCars:\n;\n[Hall|40|3F]\n");
  const std::string modify =
      "FID=" + std::to_string(hall) + "&Name=Big+hall&" + std::to_string(seats) + "=60&GID=";
  EXPECT_EQ(Id("FacilityModify", -1, modify + std::to_string(cars)), hall);
  EXPECT_EQ(groups(), "Rooms:\n;\nCars:\nBig hall(Cars)\n;\n[Big hall|60|]\n");
  EXPECT_EQ(Id("FacilityModify", -1, modify + std::to_string(cars)), hall) << "same group";
  EXPECT_EQ(groups(), "Rooms:\n;\nCars:\nBig hall(Cars)\n;\n[Big hall|60|]\n");
  EXPECT_EQ(Id("FacilityModify", -1, modify + "0"), hall);
  EXPECT_EQ(groups(), "Rooms:\n;\nCars:\n;\n[Big hall|60|]\n");
  // Deleting a facility in a group leaves no link behind in the group.
  EXPECT_EQ(Id("FacilityModify", -1, modify + std::to_string(rooms)), hall);
  Run("FacilityDelete", -1, "FID=" + std::to_string(hall));
  EXPECT_EQ(groups(), "Rooms:\n;\nCars:\n;\n[||]\n");
  EXPECT_EQ(Key("Entry", 0, "FID=" + std::to_string(hall) + "&" + Span(5, 10, 0, 5, 11, 0)),
            "ErrorObjectNotFound");
}

TEST_F(ReserveCommandsTest, BadInputGivesItsKeyAndChangesNothing) {
  const int32_t kept = Id("Entry", 0, Room() + "&" + Span(5, 10, 0, 5, 11, 0));
  ASSERT_GT(kept, 0);
  const std::string ek = Room() + "&EID=" + std::to_string(kept) + "&";
  struct Case {
    const char* page;
    int who;
    std::string body;
    const char* key;
  } cases[] = {
      {"Entry", -1, Room() + "&" + Span(6, 10, 0, 6, 11, 0), "ErrorNotLogin"},
      {"Modify", -1, ek + "Date=da.2024.3.5&Delete=1", "ErrorNotLogin"},
      {"Entry", 0, Room() + "&SetTime=da.2024.3.6&EndTime=dt.2024.3.6.11.0.0", "ErrorTime"},
      {"Entry", 0, Room() + "&EndTime=dt.2024.3.6.11.0.0", "ErrorTime"},
      {"Entry", 0,
       Room() + "&SetTime.Year=2024&SetTime.Month=3&SetTime.Day=6&SetTime.Hour=25"
                "&EndTime=dt.2024.3.6.11.0.0",
       "ErrorTime"},
      {"Entry", 0, Room() + "&" + Span(6, 11, 0, 6, 11, 0), "ErrorInterval"},
      {"Entry", 0, Room() + "&" + Span(6, 12, 0, 6, 11, 0), "ErrorInterval"},
      {"Entry", 0, Room() + "&" + Span(5, 10, 30, 5, 10, 45), "ErrorTimeConflict"},
      {"Entry", 0, "FID=9999&" + Span(6, 10, 0, 6, 11, 0), "ErrorObjectNotFound"},
      {"Entry", 0, "FID=0&" + Span(6, 10, 0, 6, 11, 0), "ErrorObjectNotFound"},
      {"Modify", 0, Room() + "&EID=9999&Date=da.2024.3.5&" + Span(6, 10, 0, 6, 11, 0),
       "ErrorObjectNotFound"},
      {"Modify", 0, ek + "Date=da.2024.3.4&Delete=1", "ErrorObjectNotFound"},  // stale Date
      {"Modify", 0, ek + "Date=da.2024.2.30&Delete=1", "ErrorDate"},
      {"Modify", 0, ek + "Date=da.2024.3.5&" + Span(5, 11, 0, 5, 10, 0), "ErrorInterval"},
      {"FacilityAdd", -1, "Name=", "ErrorNecessary"},
      {"FacilityAdd", -1, "Name=++", "ErrorNecessary"},
      {"FacilityAdd", -1, "Name=X&GID=9999", "ErrorObjectNotFound"},
      {"FacilityModify", -1, Room() + "&Name=", "ErrorNecessary"},
      {"FacilityModify", -1, "FID=9999&Name=X", "ErrorObjectNotFound"},
      {"FacilityModify", -1, Room() + "&Name=X&GID=9999", "ErrorObjectNotFound"},
      {"FacilityDelete", -1, "FID=9999", "ErrorObjectNotFound"},
      {"GroupAdd", -1, "Name=", "ErrorNecessary"},
      {"ItemAdd", -1, "", "ErrorNecessary"},
  };
  const std::string before = site_.ReadFile("data/reserve.odb");
  for (const Case& c : cases) {
    EXPECT_EQ(Key(c.page, c.who, c.body), c.key) << c.page << " " << c.body;
    EXPECT_EQ(site_.ReadFile("data/reserve.odb"), before) << c.page << " " << c.body;
  }
}

TEST_F(ReserveCommandsTest, FacilityAdministrationIsTheAdministrators) {
  const int32_t group = Id("GroupAdd", -1, "Name=Rooms");
  ASSERT_GT(group, 0);
  std::string set = "printf 'root' | " + std::string(NIMBEX_BINARY_DIR) +
                    "/nimbexctl admin-password " + site_.dir() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(set.c_str()), 0);
  const std::string before = site_.ReadFile("data/reserve.odb");
  struct Case {
    const char* page;
    std::string body;
  } cases[] = {
      {"FacilityAdd", "Name=Hall"}, {"FacilityModify", Room() + "&Name=Hall"},
      {"FacilityDelete", Room()},   {"GroupAdd", "Name=Cars"},
      {"ItemAdd", "Name=Seats"},
  };
  for (const Case& c : cases) {
    for (int who : {-1, 0}) {
      std::string out = Run(c.page, who, c.body);
      EXPECT_EQ(out.find("\n["), std::string::npos) << c.page << out;
      EXPECT_NE(out.find("LoginAdmin"), std::string::npos) << c.page << out;
    }
    EXPECT_EQ(site_.ReadFile("data/reserve.odb"), before) << c.page;
  }
  // With the administrator's cookie they run.
  std::string login = site_.Post("", "page=Done&_System=Admin&Password=root").output;
  const std::string admin = "Admin=" + CookieValue(login, "Admin");
  ASSERT_NE(admin, "Admin=");
  std::string out = Run("FacilityAdd", 0, "Name=Hall&GID=" + std::to_string(group), admin);
  EXPECT_GT(Result(CgiResult{out, 0}), 0) << out;
  // Booking stays open to every member.
  EXPECT_GT(Id("Entry", 1, Room() + "&" + Span(5, 10, 0, 5, 11, 0)), 0);
}

TEST_F(ReserveCommandsTest, OfTwentyAtOnceForOneSlotExactlyOneBooks) {
  constexpr int kPeople = 20;
  std::vector<std::string> outputs(kPeople);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPeople; ++i) {
    threads.emplace_back([&, i] {
      outputs[i] = Run("Entry", i % 2,
                       Room() + "&" + Span(5, 10, 0, 5, 11, 0) + "&Event=try" + std::to_string(i));
    });
  }
  for (std::thread& t : threads) t.join();
  int booked = 0, refused = 0;
  for (const std::string& out : outputs) {
    if (Result(CgiResult{out, 0}) > 0) {
      ++booked;
    } else if (out.find("conflict with [10:00-11:00|") != std::string::npos) {
      ++refused;
    } else {
      ADD_FAILURE() << out;
    }
  }
  EXPECT_EQ(booked, 1);
  EXPECT_EQ(refused, kPeople - 1);
  const std::string day = Day(room_, "da.2024.3.5");
  EXPECT_EQ(day.find(";\n"), day.rfind(";\n")) << "one reservation only: " << day;
}

}  // namespace
}  // namespace nimbex::testing
