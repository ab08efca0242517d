// The to-do commands and classes as pages use them, through the real program: entering for
// oneself, a group, everybody and as one shared item; finishing with its history; the
// display orders; the index of open items the top page reads; and bad input answered with
// its error while nothing is written.
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/site_init.h"
#include "cgi_support.h"
#include "crypto/md5.h"
#include "modules/admin/user_admin.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/map_tree.h"
#include "odb/name_index.h"
#include "odb/object.h"
#include "site_data.h"

namespace nimbex::testing {
namespace {

constexpr const char* kCommandNames[] = {"Entry", "Modify", "Finish", "Categories",
                                         "GarbageCollect"};
// Page that lists the logged-in user's items in display order.
constexpr char kListPage[] =
    "<body>\n"
    "'for each $i in $Login.ToDo.Items\n"
    "($i.Name|$i.Category|$i.Priority|$i.Group|$_i.SSet|$_i.BSet|$i.Late)\n"
    "'next\n"
    "'$Login.ToDo.History.Rows = 100\n"
    "history=$Login.ToDo.History.RowSet.count\n"
    "[end]\n</body>\n";

class ToDoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitializeSite(site_.dir()).ok);
    Database db;
    ASSERT_TRUE(db.Open(Main(), kModeReadWrite));
    PersistentItem* users = db.GetObject("Users");
    PersistentItem* groups = db.GetObject("Groups");
    PersistentItem* group = db.NewItem("Group");
    ASSERT_TRUE(groups->As<ListInterface>()->Add(group));
    group->SetString("Name", "Sales");
    for (const char* name : {"Ann", "Bob", "Cy"}) {
      PersistentItem* user = db.NewItem("User");
      ASSERT_TRUE(users->As<ListInterface>()->Add(user));
      user->SetString("Name", name);
      user->SetString("_md5", Md5Hex("pw"));
      ids_[name] = user->Id();
      if (std::string(name) != "Cy") AddMembershipOrThrow(user, group);
    }
    gid_ = group->Id();
    ASSERT_TRUE(db.Commit());
    db.Close();
    // One page per command, running it and showing its answer.
    for (const char* command : kCommandNames) {
      site_.WritePage(std::string("Run") + command, CommandResultPage("ToDo", command));
    }
    site_.WritePage("List", kListPage);
    site_.WritePage("Open",
                    "<body>\n'set $items = $Login.ToDo.Items\n'if $items\n"
                    "'  set $open = $items.Open $n\n'  for each $i in $open\n$i.id,\n'  next\n"
                    "more=$open.More\n'endif\n[end]\n</body>\n");
    site_.WritePage("Done", "'exit\n");
    for (const char* name : {"Ann", "Bob", "Cy"}) cookies_[name] = LogIn(name);
  }

  std::string Main() const { return site_.dir() + "data/nimbex.odb"; }

  std::string LogIn(const std::string& name) {
    CgiResult r = site_.Post(
        "", "page=Done&_System=Login&_Login=1&_ID=" + std::to_string(ids_[name]) + "&Password=pw");
    std::string token = CookieValue(r.output, "Login");
    EXPECT_FALSE(token.empty()) << r.output;
    return "Login=" + token;
  }

  // Runs a ToDo command as `who` (nobody when empty) with the form fields; the page output.
  std::string Run(const std::string& who, const std::string& command, const std::string& form) {
    std::map<std::string, std::string> env;
    if (!who.empty()) env["HTTP_COOKIE"] = cookies_[who];
    return site_.Post("", "page=Run" + command + (form.empty() ? "" : "&" + form), env).output;
  }
  std::string Answer(const std::string& who, const std::string& command, const std::string& form) {
    std::string out = Run(who, command, form);
    size_t open = out.find('[');
    if (open == std::string::npos) return out;
    return out.substr(open + 1, out.find(']', open) - open - 1);
  }
  std::string List(const std::string& who) {
    std::string out = site_.Get("page=List", {{"HTTP_COOKIE", cookies_[who]}}).output;
    size_t body = out.find("<body>\n");
    size_t end = out.find("[end]");
    if (body == std::string::npos || end == std::string::npos) return out;
    return out.substr(body + 7, end - body - 7);
  }
  // Sets module switches of the top-level "ToDo" object.
  void SetSwitches(const std::map<std::string, int>& switches) {
    Database db;
    ASSERT_TRUE(db.Open(Main(), kModeReadWrite));
    PersistentItem* module = db.GetObject("ToDo");
    ASSERT_NE(module, nullptr);
    for (const auto& [name, on] : switches) module->SetInteger(name, on);
    ASSERT_TRUE(db.Commit());
  }
  // Moves the end date of every finished item (own and shared) of the site a day back.
  void FinishedYesterday() {
    Database db;
    ASSERT_TRUE(db.Open(Main(), kModeReadWrite));
    Date yesterday = Today();
    PreviousDay(yesterday);
    auto shift = [&](PersistentItem* items) {
      if (items == nullptr) return;
      ListInterface* list = items->As<ListInterface>();
      for (auto it = list->Iterate(); it->HasNext();) {
        PersistentItem* item = list->Get(it->Next());
        if (item->GetProperty("Finish").AsInteger() != 0) item->SetDate("EndDate", yesterday);
      }
    };
    shift(db.GetObject("ToDo")->GetObject("Items"));
    ListInterface* users = db.GetObject("Users")->As<ListInterface>();
    for (auto it = users->Iterate(); it->HasNext();) {
      PersistentItem* todo = users->Get(it->Next())->GetObject("ToDo");
      if (todo != nullptr) shift(todo->GetObject("Items"));
    }
    ASSERT_TRUE(db.Commit());
  }
  // The ids the "Open" method answers for `who`, then "more=" and its figure.
  std::string Open(const std::string& who, int n) {
    std::string out =
        site_.Get("page=Open&n=" + std::to_string(n), {{"HTTP_COOKIE", cookies_[who]}}).output;
    size_t body = out.find("<body>\n");
    size_t end = out.find("[end]");
    if (body == std::string::npos || end == std::string::npos) return out;
    std::string text = out.substr(body + 7, end - body - 7);
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    return text;
  }
  // What "Open" n must answer, worked out from the whole stored list: the open items (own,
  // or standing for an open shared item), dated ones first by date, then by priority
  // (higher first), then by id; and the own open items among them, all of them.
  struct Expected {
    std::string open;
    std::vector<int32_t> own;
  };
  Expected ExpectedOpen(const std::string& who, int n) {
    Database db;
    EXPECT_TRUE(db.Open(Main(), kModeReadOnly));
    PersistentItem* user = db.GetObject("Users")->As<ListInterface>()->Get(ids_[who]);
    PersistentItem* todo = user->GetObject("ToDo");
    std::vector<std::tuple<int, int, int, int, int, int32_t, bool>> rows;
    Expected e;
    if (todo == nullptr || todo->GetObject("Items") == nullptr) return e;  // no list to show
    {
      ListInterface* list = todo->GetObject("Items")->As<ListInterface>();
      for (auto it = list->Iterate(); it->HasNext();) {
        PersistentItem* item = list->Get(it->Next());
        PersistentItem* shared = item->As<Object>()->GetRelation("Share", kRelationMemberOf);
        PersistentItem* source = shared != nullptr ? shared : item;
        if (source->GetProperty("Name").IsEmpty()) continue;
        if (source->GetProperty("Finish").AsInteger() != 0) continue;
        const Value& limit = source->GetProperty("LimitDate");
        bool dated = limit.type() == ValueType::kDate && limit.date().IsValid();
        Date d = dated ? limit.date() : Date{0, 0, 0};
        rows.emplace_back(dated ? 0 : 1, d.year, d.month, d.day,
                          -source->GetProperty("Priority").AsInteger(), item->Id(),
                          shared == nullptr);
      }
    }
    std::sort(rows.begin(), rows.end());
    for (size_t i = 0; i < rows.size(); ++i) {
      if (static_cast<int>(i) < n) e.open += std::to_string(std::get<5>(rows[i])) + ",";
      if (std::get<6>(rows[i])) e.own.push_back(std::get<5>(rows[i]));
    }
    e.open += "more=" + std::to_string(static_cast<int>(rows.size()) > n ? 1 : 0);
    return e;
  }
  // The own entries of the stored index of `who`, in its order; {-1} when there is none.
  std::vector<int32_t> IndexedOwn(const std::string& who) {
    Database db;
    EXPECT_TRUE(db.Open(Main(), kModeReadOnly));
    PersistentItem* user = db.GetObject("Users")->As<ListInterface>()->Get(ids_[who]);
    PersistentItem* todo = user->GetObject("ToDo");
    auto* index = todo != nullptr ? dynamic_cast<NameIndex*>(todo->GetObject("Open")) : nullptr;
    if (index == nullptr) return {-1};
    std::vector<int32_t> ids;
    MapCursor cursor(index);
    for (bool ok = cursor.SeekFirst(); ok; ok = cursor.Next()) {
      if (cursor.key().string_view()[0] != '2') ids.push_back(cursor.id());
    }
    return ids;
  }
  // The page's answer and the stored index agree with the whole list, for every user.
  void ExpectOpenMatches(const std::string& step) {
    for (const char* who : {"Ann", "Bob", "Cy"}) {
      for (int n : {2, 50}) {
        Expected e = ExpectedOpen(who, n);
        EXPECT_EQ(Open(who, n), e.open) << step << ", " << who << ", Open " << n;
        std::vector<int32_t> indexed = IndexedOwn(who);
        if (indexed != std::vector<int32_t>{-1}) {
          EXPECT_EQ(indexed, e.own) << step << ", " << who << ": the stored index";
        }
      }
    }
  }
  static std::string DateFields(const Date& d) {
    return "LimitDate.Year=" + std::to_string(d.year) +
           "&LimitDate.Month=" + std::to_string(d.month) +
           "&LimitDate.Day=" + std::to_string(d.day);
  }

  TestSite site_;
  std::map<std::string, int32_t> ids_;
  std::map<std::string, std::string> cookies_;
  int32_t gid_ = 0;
};

TEST_F(ToDoTest, AnEntryForOneselfAnswersItsIdAndShowsItsFields) {
  std::string id = Answer("Ann", "Entry", "Name=Report&Category=Work&Priority=3&Memo=m");
  EXPECT_GT(std::stoi(id), 0) << id;
  EXPECT_EQ(List("Ann"), "(Report|Work|3||||)\nhistory=\n");
  EXPECT_EQ(List("Bob"), "history=\n") << "nobody else sees it";
}

TEST_F(ToDoTest, BadInputIsRefusedAndNothingIsWritten) {
  SetSwitches({{"Group", 0}, {"All", 1}, {"Share", 0}});
  Answer("Ann", "Entry", "Name=Keep");
  Date bad{2026, 2, 30};
  struct Case {
    std::string who, command, form, key;
  } cases[] = {
      {"", "Entry", "Name=x", "ErrorLogin"},
      {"Ann", "Entry", "Name=", "ErrorNecessary"},
      {"Ann", "Entry", "Category=only", "ErrorNecessary"},
      {"Ann", "Entry", "Name=x&" + DateFields(bad), "ErrorDate"},
      {"Ann", "Entry", "Name=x&LimitDate.Year=2026&LimitDate.Month=13&LimitDate.Day=1",
       "ErrorDate"},
      {"Ann", "Entry", "Name=x&Priority=high", "ErrorValue"},
      {"Ann", "Entry", "Name=x&To=Group&GID=" + std::to_string(gid_), "ErrorAccessDenied"},
      {"Ann", "Entry", "Name=x&To=All&Share=1", "ErrorAccessDenied"},
      {"Ann", "Modify", "TID=99999&Name=x", "ErrorObjectNotFound"},
      {"", "Finish", "1=1", "ErrorLogin"},
  };
  std::string before = site_.ReadFile("data/nimbex.odb");
  for (const Case& c : cases) {
    std::string out = Run(c.who, c.command, c.form);
    EXPECT_NE(out.find(c.key), std::string::npos) << c.command << " " << c.form << ":\n" << out;
    EXPECT_EQ(site_.ReadFile("data/nimbex.odb"), before) << c.form;
  }
}

TEST_F(ToDoTest, AnotherUsersItemCannotBeReachedByItsId) {
  std::string id = Answer("Ann", "Entry", "Name=Mine");
  EXPECT_NE(Run("Bob", "Modify", "TID=" + id + "&Delete=1").find("ErrorObjectNotFound"),
            std::string::npos);
  EXPECT_NE(Run("Bob", "Modify", "TID=" + id + "&Name=Taken").find("ErrorObjectNotFound"),
            std::string::npos);
  Run("Bob", "Finish", id + "=1");
  EXPECT_EQ(List("Ann"), "(Mine||||||)\nhistory=\n") << "unchanged, not finished";
}

TEST_F(ToDoTest, EntriesForAGroupOrEverybodyNeedTheirSwitch) {
  std::string group = "Name=Plan&To=Group&GID=" + std::to_string(gid_);
  EXPECT_NE(Run("Ann", "Entry", group).find("ErrorAccessDenied"), std::string::npos);
  SetSwitches({{"Group", 1}, {"All", 1}});
  EXPECT_EQ(Answer("Ann", "Entry", group), "");
  EXPECT_EQ(List("Bob"), "(Plan|||Sales|||)\nhistory=\n");
  EXPECT_EQ(List("Cy"), "history=\n") << "not in the group";
  Answer("Cy", "Entry", "Name=Party&To=All&All=Everyone");
  for (const char* who : {"Ann", "Bob", "Cy"}) {
    EXPECT_NE(List(who).find("(Party|||Everyone|||)"), std::string::npos) << who;
  }
}

TEST_F(ToDoTest, ASharedItemFinishedByOneShowsFinishedToAll) {
  SetSwitches({{"Group", 1}, {"Share", 1}});
  Answer("Cy", "Entry", "Name=Stock&To=Group&Share=1&GID=" + std::to_string(gid_));
  std::string ann = List("Ann");
  ASSERT_EQ(ann, "(Stock|||Sales|||)\nhistory=\n");
  EXPECT_EQ(List("Cy"), "history=\n") << "the sender is not a recipient";

  // Ann's item id, from her list.
  Database db;
  ASSERT_TRUE(db.Open(Main(), kModeReadOnly));
  PersistentItem* ann_user = db.GetObject("Users")->As<ListInterface>()->Get(ids_["Ann"]);
  int32_t tid =
      ann_user->GetObject("ToDo")->GetObject("Items")->As<ListInterface>()->GetHead()->Id();
  db.Close();

  Run("Ann", "Finish", std::to_string(tid) + "=1");
  EXPECT_EQ(List("Bob"), "(Stock|||Sales|<s>||)\nhistory=\n");
  EXPECT_EQ(List("Ann"), "(Stock|||Sales|<s>||)\nhistory=\n") << "a shared item keeps no history";
  // Deleting the shared item unlinks every copy: the copies vanish from the display.
  Run("Ann", "Modify", "Delete=1&TID=" + std::to_string(tid));
  EXPECT_EQ(List("Ann"), "history=\n");
  EXPECT_EQ(List("Bob"), "history=\n");
}

TEST_F(ToDoTest, FinishingAndUnfinishingLeavesTheHistoryAsItWas) {
  std::string id = Answer("Ann", "Entry", "Name=Tax");
  Run("Ann", "Finish", id + "=0");
  EXPECT_EQ(List("Ann"), "(Tax||||||)\nhistory=\n") << "0 for an unfinished item changes nothing";
  Run("Ann", "Finish", id + "=1");
  EXPECT_EQ(List("Ann"), "(Tax||||<s>||)\nhistory=1\n");
  Run("Ann", "Modify", "TID=" + id + "&Name=Tax&Finish=0");
  EXPECT_EQ(List("Ann"), "(Tax||||||)\nhistory=0\n");
}

TEST_F(ToDoTest, FinishRemovesNamedItemsFinishedBeforeToday) {
  std::string a = Answer("Ann", "Entry", "Name=A");
  std::string b = Answer("Ann", "Entry", "Name=B");
  Run("Ann", "Finish", a + "=1&" + b + "=1");
  FinishedYesterday();
  Run("Ann", "Finish", a + "=1");
  EXPECT_EQ(List("Ann"), "(B||||<s>||)\nhistory=2\n")
      << "A, named again, leaves; B, not named, stays; the history keeps both";
}

TEST_F(ToDoTest, GarbageCollectRemovesOldFinishedSharedItems) {
  SetSwitches({{"All", 1}, {"Share", 1}});
  Answer("Ann", "Entry", "Name=Old&To=All&Share=1");
  Answer("Ann", "Entry", "Name=Open&To=All&Share=1");
  std::string list = List("Bob");
  ASSERT_NE(list.find("(Old|"), std::string::npos) << list;
  Database db;
  ASSERT_TRUE(db.Open(Main(), kModeReadWrite));
  ListInterface* shared = db.GetObject("ToDo")->GetObject("Items")->As<ListInterface>();
  shared->GetHead()->SetInteger("Finish", 1);
  ASSERT_TRUE(db.Commit());
  db.Close();
  FinishedYesterday();
  Run("", "GarbageCollect", "");
  EXPECT_EQ(List("Bob"), "(Open||||||)\nhistory=\n");
}

TEST_F(ToDoTest, LateAndTheDisplayOrders) {
  Date today = Today();
  Date yesterday = today;
  PreviousDay(yesterday);
  Date later = today;
  for (int i = 0; i < 5; ++i) NextDay(later);
  Answer("Ann", "Entry", "Name=b-today&Category=Home&Priority=1&" + DateFields(today));
  Answer("Ann", "Entry", "Name=a-late&Category=Work&Priority=2&" + DateFields(yesterday));
  Answer("Ann", "Entry", "Name=c-later&Priority=5&" + DateFields(later));
  Answer("Ann", "Entry", "Name=d-none&Category=Zoo&Priority=9");
  Answer("Ann", "Categories", "Categories=Work%0D%0A%0D%0AHome%0A");
  site_.WritePage("Cats",
                  "<body>\n'for each $c in $Login.ToDo.Categories\n<$c>\n'next\n"
                  "[end]\n</body>\n");
  std::string cats = site_.Get("page=Cats", {{"HTTP_COOKIE", cookies_["Ann"]}}).output;
  EXPECT_NE(cats.find("<Work>\n<Home>\n[end]"), std::string::npos) << "CR LF and blank lines\n"
                                                                   << cats;

  auto names = [&] {
    std::string list = List("Ann"), out;
    for (size_t at = list.find('('); at != std::string::npos; at = list.find('(', at + 1)) {
      out += list.substr(at + 1, list.find('|', at) - at - 1) + " ";
    }
    return out;
  };
  // By category: none first, then the user's order (Work, Home), then the unlisted ones.
  EXPECT_EQ(names(), "c-later a-late b-today d-none ");
  std::string list = List("Ann");
  EXPECT_NE(list.find("(b-today|Home|1||||)"), std::string::npos) << "due today is not late";
  EXPECT_NE(list.find("(a-late|Work|2|||<b>|1)"), std::string::npos) << list;

  site_.WritePage("Sort", "'$Login.ToDo.Items.Sort = $Order\n<body>\n</body>\n");
  site_.Post("", "page=Sort&rw=1&Order=LIMIT", {{"HTTP_COOKIE", cookies_["Ann"]}});
  EXPECT_EQ(names(), "a-late b-today c-later d-none ") << "by date, the undated last";
  site_.Post("", "page=Sort&rw=1&Order=priority", {{"HTTP_COOKIE", cookies_["Ann"]}});
  EXPECT_EQ(names(), "d-none c-later a-late b-today ");
}

TEST_F(ToDoTest, TheOpenItemsOfTheTopPageFollowEveryCommand) {
  SetSwitches({{"Group", 1}, {"All", 1}, {"Share", 1}});
  Date today = Today();
  Date soon = today, later = today, earlier = today;
  for (int i = 0; i < 3; ++i) NextDay(soon);
  for (int i = 0; i < 9; ++i) NextDay(later);
  PreviousDay(earlier);
  std::string gid = std::to_string(gid_);
  std::string a = Answer("Ann", "Entry", "Name=a&Priority=1&" + DateFields(later));
  std::string b = Answer("Ann", "Entry", "Name=b&Priority=5&" + DateFields(later));
  std::string c = Answer("Ann", "Entry", "Name=c&Priority=9");
  std::string d = Answer("Ann", "Entry", "Name=d&" + DateFields(soon));
  ExpectOpenMatches("entries for oneself");
  EXPECT_EQ(Open("Ann", 3), d + "," + b + "," + a + ",more=1") << "soonest, then by priority";

  Run("Ann", "Modify", "TID=" + c + "&Name=c&Priority=9&" + DateFields(earlier));
  Run("Ann", "Modify", "TID=" + a + "&Name=a&Priority=7&" + DateFields(later));
  ExpectOpenMatches("changed dates and priorities");
  EXPECT_EQ(Open("Ann", 2), c + "," + d + ",more=1");

  Run("Ann", "Finish", c + "=1&" + d + "=1");
  ExpectOpenMatches("finished");
  Run("Ann", "Finish", d + "=0");
  Run("Ann", "Modify", "TID=" + b + "&Name=b&Finish=1");
  ExpectOpenMatches("one taken back, one finished by Modify");

  Answer("Bob", "Entry", "Name=g&To=Group&GID=" + gid + "&" + DateFields(soon));
  Answer("Cy", "Entry", "Name=all&To=All&All=Everyone");
  Answer("Cy", "Entry", "Name=s&To=Group&Share=1&GID=" + gid + "&" + DateFields(later));
  ExpectOpenMatches("entries for a group, for all and shared");

  // Bob moves the shared item to the front: Ann's list learns it without a command of hers.
  Database db;
  ASSERT_TRUE(db.Open(Main(), kModeReadOnly));
  PersistentItem* bob = db.GetObject("Users")->As<ListInterface>()->Get(ids_["Bob"]);
  std::string bob_shared = std::to_string(
      bob->GetObject("ToDo")->GetObject("Items")->As<ListInterface>()->GetTail()->Id());
  db.Close();
  Run("Bob", "Modify", "TID=" + bob_shared + "&Name=s&" + DateFields(earlier));
  ExpectOpenMatches("a shared item moved by another recipient");
  Run("Bob", "Finish", bob_shared + "=1");
  ExpectOpenMatches("a shared item finished by another recipient");

  Run("Ann", "Modify", "TID=" + a + "&Delete=1");
  ExpectOpenMatches("an item deleted");
  FinishedYesterday();
  Run("Ann", "Finish", c + "=1&" + b + "=1");
  Run("", "GarbageCollect", "");
  ExpectOpenMatches("old finished items cleared out");
}

TEST_F(ToDoTest, AListWithoutAnIndexOrChangedBehindItIsReadWhole) {
  std::string a = Answer("Ann", "Entry", "Name=a");
  std::string b = Answer("Ann", "Entry", "Name=b&Priority=2");
  // As kept from before the index: no index at all.
  Database db;
  ASSERT_TRUE(db.Open(Main(), kModeReadWrite));
  PersistentItem* todo =
      db.GetObject("Users")->As<ListInterface>()->Get(ids_["Ann"])->GetObject("ToDo");
  ASSERT_TRUE(todo->RemoveObject("Open"));
  ASSERT_TRUE(db.Commit());
  db.Close();
  EXPECT_EQ(Open("Ann", 5), b + "," + a + ",more=0");
  EXPECT_EQ(IndexedOwn("Ann"), std::vector<int32_t>{-1}) << "a page does not write";
  Answer("Ann", "Entry", "Name=c&Priority=1");
  ExpectOpenMatches("the first command builds the index");

  // An item changed without the commands: its entry no longer matches, the list is read.
  ASSERT_TRUE(db.Open(Main(), kModeReadWrite));
  PersistentItem* items = db.GetObject("Users")
                              ->As<ListInterface>()
                              ->Get(ids_["Ann"])
                              ->GetObject("ToDo")
                              ->GetObject("Items");
  items->As<ListInterface>()->Get(std::stoi(a))->SetInteger("Priority", 8);
  ASSERT_TRUE(db.Commit());
  db.Close();
  EXPECT_EQ(Open("Ann", 5), ExpectedOpen("Ann", 5).open);
  EXPECT_EQ(Open("Ann", 5).substr(0, a.size() + 1), a + ",");
}

}  // namespace
}  // namespace nimbex::testing
