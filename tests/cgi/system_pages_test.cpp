// Black-box page tests of the system object's properties, children, functions and value
// fields.
#include <string>

#include <gtest/gtest.h>

#include "cgi_support.h"
#include "odb/database.h"
#include "odb/map_tree.h"
#include "site_data.h"

namespace nimbex::testing {
namespace {

// The text between "[" and "]" of each bracketed piece of a page's output.
std::string Body(const std::string& output) {
  size_t start = output.find("<body>\n");
  size_t end = output.find("<p><font");
  if (start == std::string::npos) return output;
  return output.substr(start + 7, end == std::string::npos ? std::string::npos : end - start - 7);
}

TEST(SystemPagesTest, SystemPropertiesAndSwitches) {
  TestSite site;
  site.WritePage("Props",
                 "<body>\n"
                 "[$System.Version][$Build][$IsPost][$System.Nothing]\n"
                 "'$t = $System.TimeStamp\n"
                 "'if $t\nstamped\n'endif\n"
                 "'$f = $DiskFreeSpace\n"
                 "'if $f\nfree\n'endif\n"
                 "</body>\n");
  EXPECT_EQ(Body(site.Get("page=Props").output), "[3.0][2.7][0][]\nstamped\nfree\n");
  site.WritePage("Posted",
                 "'$System.ContentType\n<body>\n[$IsPost]\n"
                 "'$System.CSV = 1\n"
                 "[$q]\n"
                 "'$System.CSV = 0\n"
                 "[$q]\n"
                 "</body>\n");
  EXPECT_EQ(Body(site.Post("page=Posted", "q=%22a%22%3Cb%3E").output),
            "[1]\n[\"\"a\"\"<b>]\n[&quot;a&quot;&lt;b&gt;]\n");
}

TEST(SystemPagesTest, CookieAndEnvironmentObjects) {
  TestSite site;
  site.WritePage("Env",
                 "<body>\n[$Cookie.User][$Cookie.Missing][$Env.IsMSIE][$Env.IsMac]"
                 "[$Env.SERVER_NAME][$Env.server_name]\n</body>\n");
  EXPECT_EQ(Body(site.Get("page=Env", {{"HTTP_COOKIE", "Login=x; User=42"},
                                       {"HTTP_USER_AGENT", "Mozilla (Macintosh)"},
                                       {"SERVER_NAME", "host"}})
                     .output),
            "[42][][][1][host][host]\n");
}

TEST(SystemPagesTest, FunctionsOfTheRequest) {
  TestSite site;
  site.WritePage("Funcs",
                 "<body>\n"
                 "'$name = color\n"
                 "'$System.SetParameter $name red\n"
                 "'$v = $System.GetParameter $name\n"
                 "[$color][$v]\n"
                 "'$a = $System.StrFind abcdef cd\n"
                 "'$b = $System.StrFind abcdef CD\n"
                 "'$c = $System.StrFind abc\n"
                 "[$a][$b][$c]\n"
                 "'$m = $System.TimeColor 6\n"
                 "'$n = $System.TimeColor 12\n"
                 "'$e = $System.TimeColor 18\n"
                 "[$m][$n][$e]\n"
                 "'$s = $System.TimeSpan 15\n"
                 "'$z = $System.TimeSpan\n"
                 "[$s][$z]\n"
                 "'$x = $System.Encode a&b\n"
                 "'$o = $System.CreateObject Object Thing\n"
                 "[$x][$o][$Thing.id]\n"
                 "</body>\n");
  EXPECT_EQ(Body(site.Get("page=Funcs").output),
            "[red][red]\n[1][0][]\n[#ffc080][#c0ffc0][#c0c0ff]\n[4][2]\n[a&amp;b][][]\n");
}

TEST(SystemPagesTest, ContentTypeAndRedirect) {
  TestSite site;
  site.WritePage("Csv", "'$System.ContentType text/csv\na,b\n");
  EXPECT_EQ(site.Get("page=Csv&contenttype=1").output, "Content-Type: text/csv\n\na,b\n");
  site.WritePage("Go", "'$System.Redirect nimbex.exe?page=Next\n");
  std::string out = site.Post("page=Go", "").output;
  EXPECT_NE(out.find("Location: "), std::string::npos);
  EXPECT_NE(out.find("nimbex.exe?page=Next\n"), std::string::npos) << out;
}

TEST(SystemPagesTest, SetPasswordStoresTheDigestByTheEntryRule) {
  TestSite site;
  std::vector<int32_t> ids = CreateMainDatabase(site.dir(), {{"Ann", "old"}});
  site.WritePage("Pw",
                 "'set $u = $Users.$uid\n"
                 "'$System.SetPassword $u $pw $re\n");
  site.WritePage("Done", "'exit\n");
  site.WritePage("ErrorPasswordNotCorrespond", "<body>\nno match\n</body>\n");
  site.WritePage("ErrorValue", "<body>\nbad value\n</body>\n");
  std::string uid = "uid=" + std::to_string(ids[0]);
  auto login = [&](const std::string& password) {
    return CookieValue(site.Post("", "page=Done&_System=Login&_Login=1&_ID=" +
                                         std::to_string(ids[0]) + "&Password=" + password)
                           .output,
                       "Login");
  };
  EXPECT_NE(site.Post("", "page=Pw&" + uid + "&pw=a&re=b").output.find("no match"),
            std::string::npos);
  EXPECT_NE(site.Post("", "page=Pw&" + uid + "&pw=12&re=12").output.find("bad value"),
            std::string::npos)
      << "numbers are no password text";
  site.Post("", "page=Pw&" + uid + "&pw=new&re=new");
  EXPECT_EQ(login("old"), "");
  EXPECT_NE(login("new"), "");
}

TEST(SystemPagesTest, WeekPositionsAreWeekdayNamesWhileAWalkGivesDates) {
  TestSite site;
  site.WritePage("Week",
                 "<body>\n"
                 "'for $i = -1 to 7\n[$week.$i]\n'next\n"
                 "'for each $d in $week\n$d.Day\n'next\n"
                 "</body>\n");
  EXPECT_EQ(Body(site.Get("page=Week&Date=da.2024.3.5").output),
            "[]\n[Sunday]\n[Monday]\n[Tuesday]\n[Wednesday]\n[Thursday]\n[Friday]\n"
            "[Saturday]\n[]\n5\n6\n7\n8\n9\n10\n11\n");
}

// A walk starts from the iterator's own start date, else from the page's $Date, as they
// are at that moment: either may change between two walks of one page.
TEST(SystemPagesTest, EachWalkStartsFromTheStartDatesOfItsMoment) {
  TestSite site;
  site.WritePage("Walk",
                 "<body>\n"
                 "'for each $d in $week\n$d.Day,\n'next\n"
                 "'$Date = da.2024.4.1\n"
                 "'for each $d in $week\n$d.Day,\n'next\n"
                 "'$week.Date = da.2024.5.20\n"
                 "'for each $d in $week\n$d.Day,\n'next\n"
                 "'$week.Date = da.2024.6.10\n"
                 "[$week.count] [$week.Date.Day]\n"
                 "'for each $d in $week\n$d.Day,\n'next\n"
                 "'$year.Months = 2\n"
                 "'$year.SetDate = da.2023.11.1\n"
                 "'for each $y in $year\n$y.Year/$y.Month,\n'next\n"
                 "'$year.Date = da.2025.7.1\n"
                 "'for each $y in $year\n$y.Year/$y.Month,\n'next\n"
                 "</body>\n");
  EXPECT_EQ(Body(site.Get("page=Walk&Date=da.2024.3.5").output),
            "5,\n6,\n7,\n8,\n9,\n10,\n11,\n"
            "1,\n2,\n3,\n4,\n5,\n6,\n7,\n"
            "20,\n21,\n22,\n23,\n24,\n25,\n26,\n"
            "[7] [10]\n"
            "10,\n11,\n12,\n13,\n14,\n15,\n16,\n"
            "2023/11,\n2023/12,\n"
            "2025/7,\n2025/8,\n");
}

TEST(SystemPagesTest, IteratorsWalkAcrossMonthAndYearEnds) {
  TestSite site;
  site.WritePage("Cal",
                 "<body>\n"
                 "'for each $d in $week\n$d.Month/$d.Day $d.wday,\n'next\n"
                 "[$week.count]\n"
                 "'$month.Day = 1\n"
                 "'for each $r in $month\n$r.Month/$r.Day,\n'next\n"
                 "'$year.Months = 3\n"
                 "'for each $y in $year\n$y.Year/$y.Month,\n'next\n"
                 "'$year.step = day\n"
                 "'$year.EndDate = da.2001.1.2\n"
                 "'for each $y in $year\n$y.Day,\n'next\n"
                 "</body>\n");
  EXPECT_EQ(Body(site.Get("page=Cal&Date=da.2000.12.29").output),
            "12/29 Fri,\n12/30 Sat,\n12/31 Sun,\n1/1 Mon,\n1/2 Tue,\n1/3 Wed,\n1/4 Thu,\n"
            "[7]\n"
            "11/27,\n12/4,\n12/11,\n12/18,\n12/25,\n"
            "2000/12,\n2001/1,\n2001/2,\n"
            "29,\n30,\n31,\n1,\n2,\n");
}

TEST(SystemPagesTest, CalendarColoursHonourHolidaysAndTheSwitch) {
  TestSite site;
  {
    Database db;
    ASSERT_TRUE(db.Create(site.dir() + "data/nimbex.odb", kModeReadWrite));
    PersistentItem* holidays = db.NewItem("DateMap");
    ASSERT_TRUE(db.SetObject("Holidays", holidays));
    Date day{2000, 3, 20};  // a Monday
    ASSERT_TRUE(holidays->As<MapInterface>()->Insert(Value::OfDate(day), db.NewItem("Object")));
    ASSERT_TRUE(db.Commit());
  }
  site.WritePage("Colours",
                 "<body>\n"
                 "[$s.Color $s.FGColor][$h.Color $h.FGColor $h.HDColor][$w.Color]\n"
                 "'$System.Holiday = 0\n"
                 "[$h.Color]\n"
                 "</body>\n");
  EXPECT_EQ(Body(site.Get("page=Colours&s=da.2000.3.18&h=da.2000.3.20&w=da.2000.3.21").output),
            "[#ccffff #0000ff][#ffcccc #ff0000 #ffcccc][#ffffff]\n[#ffffff]\n");
}

TEST(SystemPagesTest, ValueFieldsWithExactCaseNames) {
  TestSite site;
  site.WritePage("Fields",
                 "<body>\n"
                 "[$d.Month00 $d.month $d.MONTH $d.wday $d.WDAY $d.mONTH]\n"
                 "[$n.number $k.Selected_5 $t.Selected_abc $e.RChecked $one.checked]\n"
                 "</body>\n");
  EXPECT_EQ(Body(site.Get("page=Fields&d=da.2000.3.5&n=1234567&k=5&t=abc&one=1").output),
            "[03 Mar March Sun Sunday 3]\n[1,234,567 selected selected checked checked]\n");
}

}  // namespace
}  // namespace nimbex::testing
