// A group's members and main-group users a page at a time, through the Group methods a
// template calls: the pages hold each person once, and only the people shown are loaded.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/site_init.h"
#include "app/system_object.h"
#include "common/request_run.h"
#include "common/test_files.h"
#include "odb/database.h"
#include "odb/database_set.h"

namespace nimbex {
namespace {

using testing::Params;
using testing::RequestRun;

class GroupPagesTest : public ::testing::Test {
 protected:
  GroupPagesTest() {
    EXPECT_TRUE(InitializeSite(base_).ok);
    std::filesystem::create_directories(base_ + "page");
    // "names|Page/Pages/Total/PrevPage/NextPage" of one method's page.
    std::ofstream(base_ + "page/People.html")
        << "'set $g = $Groups.$GID\n"
           "'if $What = \"PeoplePage\"\n'  set $rows = $g.PeoplePage $n $size\n'elif $What = "
           "\"TopsPage\"\n'  set $rows = $g.TopsPage $n $size\n'else\n'  set $rows = "
           "$g.MembersPage $n $size\n'endif\n"
           "'for each $u in $rows\n"
           "$u.Name,\n"
           "'next\n"
           "|$rows.Page/$rows.Pages/$rows.Total/$rows.PrevPage/$rows.NextPage\n";
  }

  Value Command(const std::string& name, const Params& params) {
    RequestRun run(base_, params);
    Value result = run.system().RunCommand("Common", name);
    run.system().Commit();
    return result;
  }
  int32_t AddUser(const std::string& name, int32_t main_group, std::vector<int32_t> groups) {
    Params p = {{"GID", std::to_string(main_group)}};
    for (int32_t g : groups) p.push_back({std::to_string(g), "1"});
    p.insert(p.end(), {{"Name", name}, {"Password", ""}, {"Retype", ""}});
    return Command("UserAdd", p).AsInteger();
  }
  // The page as one line: the names, then the figures.
  std::string Page(int32_t group, const std::string& method, int n, int size,
                   int64_t* loaded = nullptr) {
    RequestRun run(base_, {{"GID", std::to_string(group)},
                           {"What", method},
                           {"n", std::to_string(n)},
                           {"size", std::to_string(size)}});
    Database* main = run.system().databases().Main();
    const int64_t before = main != nullptr ? main->items_loaded() : 0;
    std::string out = run.Render("People");
    if (loaded != nullptr) *loaded = run.system().databases().Main()->items_loaded() - before;
    std::string line;
    for (char c : out) {
      if (c != '\n') line += c;
    }
    return line;
  }

  testing::TempDir dir_;
  std::string base_ = dir_.base();
};

TEST_F(GroupPagesTest, PeopleAreTheMembersThenTheOtherMainGroupUsersEachOnce) {
  const int32_t staff = Command("GroupAdd", {{"Name", "Staff"}}).AsInteger();
  const int32_t other = Command("GroupAdd", {{"Name", "Other"}}).AsInteger();
  AddUser("Ann", staff, {staff});  // main group and member: listed once
  AddUser("Bob", 0, {staff});      // member only
  AddUser("Cy", staff, {other});   // main group only
  AddUser("Di", other, {other});   // neither
  AddUser("Ed", staff, {});        // main group only

  struct Case {
    const char* method;
    int n, size;
    const char* want;
  };
  const Case cases[] = {
      {"PeoplePage", 1, 20, "Ann,Bob,Cy,Ed,|1/1/4//"},
      {"PeoplePage", 1, 3, "Ann,Bob,Cy,|1/2/4//2"},
      {"PeoplePage", 2, 3, "Ed,|2/2/4/1/"},
      {"PeoplePage", 9, 3, "Ed,|2/2/4/1/"},  // past the end: the last page
      {"PeoplePage", 2, 2, "Cy,Ed,|2/2/4/1/"},
      {"MembersPage", 1, 20, "Ann,Bob,|1/1/2//"},
      {"TopsPage", 1, 20, "Ann,Cy,Ed,|1/1/3//"},
      {"TopsPage", 2, 2, "Ed,|2/2/3/1/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Page(staff, c.method, c.n, c.size), c.want)
        << c.method << " " << c.n << "/" << c.size;
  }
  // A group nobody is in has one empty page.
  const int32_t empty = Command("GroupAdd", {{"Name", "Empty"}}).AsInteger();
  EXPECT_EQ(Page(empty, "PeoplePage", 1, 20), "|1/1/0//");
  EXPECT_EQ(Page(empty, "TopsPage", 1, 20), "|1/1/0//");
}

TEST_F(GroupPagesTest, APageLoadsItsPeopleNotTheWholeGroup) {
  const int32_t staff = Command("GroupAdd", {{"Name", "Staff"}}).AsInteger();
  // 400 members, then 200 who only have it as main group.
  for (int i = 0; i < 600; ++i)
    AddUser("U" + std::to_string(i), staff, i < 400 ? std::vector{staff} : std::vector<int32_t>{});
  int64_t loaded = 0;
  EXPECT_EQ(Page(staff, "PeoplePage", 21, 20, &loaded),
            "U400,U401,U402,U403,U404,U405,U406,U407,U408,U409,U410,U411,U412,U413,U414,U415,"
            "U416,U417,U418,U419,|21/30/600/20/22");
  // The group, its lists and the 20 shown; reading all 600 users would load far more.
  EXPECT_LT(loaded, 60) << loaded;
}

}  // namespace
}  // namespace nimbex
