// In-process tests of the "Common" commands on a site made by InitializeSite: users,
// groups, memberships, menus, holidays, imports, the administrator password, profiles,
// backups, and the administrator check every command but the profile edit makes.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/passwords.h"
#include "app/response.h"
#include "app/site_init.h"
#include "app/system_object.h"
#include "base/error_key.h"
#include "calendar/banner_map.h"
#include "common/captured_output.h"
#include "common/request_run.h"
#include "common/test_files.h"
#include "common/thrown_key.h"
#include "crypto/md5.h"
#include "modules/admin/user_admin.h"
#include "odb/collection_interfaces.h"
#include "odb/map_tree.h"
#include "odb/name_index.h"
#include "odb/object.h"
#include "template/template_engine.h"

namespace nimbex {
namespace {

namespace fs = std::filesystem;

using testing::Params;
using testing::RequestRun;
using testing::Upload;

class CommonCommandsTest : public ::testing::Test {
 protected:
  CommonCommandsTest() { EXPECT_TRUE(InitializeSite(base_).ok); }

  // Runs the command in a request of its own and commits; returns the command's result.
  // Throws the command's error key, committing nothing.
  Value Command(const std::string& name, const Params& params,
                const std::vector<Upload>& uploads = {}, const std::string& cookie = "") {
    RequestRun run(base_, params, uploads, cookie);
    Value result = run.system().RunCommand("Common", name);
    run.system().Commit();
    return result;
  }
  std::string KeyOf(const std::string& name, const Params& params,
                    const std::vector<Upload>& uploads = {}, const std::string& cookie = "") {
    return testing::ThrownKey([&] { Command(name, params, uploads, cookie); });
  }
  // Looks at the stored data in a request of its own, committing nothing.
  void Inspect(const std::function<void(SystemObject&)>& look) {
    RequestRun run(base_, {}, {}, "");
    look(run.system());
  }

  int32_t AddGroup(const std::string& name) {
    return Command("GroupAdd", {{"Name", name}}).AsInteger();
  }
  int32_t AddUser(const std::string& name, Params extra = {}) {
    // The first of equal names counts: the extra fields come first.
    Params p = extra;
    p.insert(p.end(), {{"Name", name}, {"Password", ""}, {"Retype", ""}});
    return Command("UserAdd", p).AsInteger();
  }

  static PersistentItem* Member(SystemObject& s, const char* list, int32_t id) {
    return s.FindTopLevel(list)->As<ListInterface>()->Get(id);
  }
  static std::string Prop(SystemObject& s, const char* list, int32_t id, const char* name) {
    PersistentItem* item = Member(s, list, id);
    return item == nullptr ? "(none)" : item->GetProperty(name).ToText();
  }
  // Names of the members of a relation collection, in order.
  static std::vector<std::string> RelatedNames(PersistentItem* object, const char* relation) {
    std::vector<std::string> names;
    PersistentItem* other = object->As<Object>()->GetRelation(relation);
    if (other == nullptr) return {"(no relation)"};
    if (ListInterface* list = other->As<ListInterface>()) {
      for (auto it = list->Iterate(); it->HasNext();) {
        names.push_back(list->Get(it->Next())->GetProperty("Name").ToText());
      }
    } else {
      names.push_back(other->GetProperty("Name").ToText());
    }
    return names;
  }
  static std::vector<std::string> UserNames(SystemObject& s) {
    std::vector<std::string> names;
    ListInterface* users = s.FindTopLevel("Users")->As<ListInterface>();
    for (auto it = users->Iterate(); it->HasNext();) {
      names.push_back(users->Get(it->Next())->GetProperty("Name").ToText());
    }
    return names;
  }
  void SetAdminPasswordFile(const std::string& password) {
    ASSERT_TRUE(WriteAdminDigest(base_, Md5Hex(password)));
  }

  testing::TempDir dir_;
  std::string base_ = dir_.base();
};

using Names = std::vector<std::string>;

TEST_F(CommonCommandsTest, UserAddSetsFieldsMainGroupAndTheChosenMemberships) {
  int32_t sales = AddGroup("Sales");
  int32_t staff = AddGroup("Staff");
  int32_t ann = AddUser("Ann", {{"Mail", "ann@example.com"},
                                {"Password", "pw1"},
                                {"Retype", "pw1"},
                                {"GID", "0"},
                                {std::to_string(staff), "1"}});
  int32_t bob = AddUser("Bob", {{"GID", std::to_string(sales)}});
  ASSERT_GT(ann, 0);
  Inspect([&](SystemObject& s) {
    PersistentItem* a = Member(s, "Users", ann);
    EXPECT_EQ(a->GetProperty("Mail").ToText(), "ann@example.com");
    EXPECT_TRUE(VerifyUserPassword(a, "pw1"));
    EXPECT_EQ(a->As<Object>()->GetRelation("Group"), nullptr) << "GID 0: no main group";
    EXPECT_EQ(RelatedNames(a, "Groups"), Names{"Staff"});
    EXPECT_EQ(RelatedNames(Member(s, "Groups", staff), "Users"), Names{"Ann"});
    EXPECT_EQ(RelatedNames(Member(s, "Groups", sales), "Users"), Names{});
    PersistentItem* b = Member(s, "Users", bob);
    EXPECT_EQ(RelatedNames(b, "Group"), Names{"Sales"});
    EXPECT_EQ(RelatedNames(Member(s, "Groups", sales), "Tops"), Names{"Bob"});
    EXPECT_EQ(UserDigest(b), "") << "an empty password is no password";
  });
}

TEST_F(CommonCommandsTest, UserFormErrorsLeaveNothingBehind) {
  const std::string long_password(65, 'x');
  struct Case {
    Params params;
    const char* key;
  };
  const Case cases[] = {
      {{{"Name", "Ann"}}, "ErrorValue"},
      {{{"Name", "Ann"}, {"Password", "a"}}, "ErrorValue"},
      {{{"Name", "Ann"}, {"Password", "a"}, {"Retype", "b"}}, "ErrorPasswordNotCorrespond"},
      {{{"Name", "Ann"}, {"Password", long_password}, {"Retype", long_password}}, "ErrorValue"},
      {{{"Password", ""}, {"Retype", ""}}, "ErrorNecessary"},
      {{{"Name", ""}, {"Password", ""}, {"Retype", ""}}, "ErrorNecessary"},
      {{{"Name", "Ann"}, {"Password", ""}, {"Retype", ""}, {"GID", "999"}}, "ErrorObjectNotFound"},
  };
  for (const Case& c : cases) EXPECT_EQ(KeyOf("UserAdd", c.params), c.key);
  Inspect([&](SystemObject& s) { EXPECT_EQ(UserNames(s), Names{}); });
  const std::string sixty_four(64, 'y');
  EXPECT_GT(AddUser("Max", {{"Password", sixty_four}, {"Retype", sixty_four}}), 0);
}

TEST_F(CommonCommandsTest, UserModifyKeepsThePasswordBehindThePlaceholdersAndSetsTheMainGroup) {
  int32_t sales = AddGroup("Sales");
  int32_t ann = AddUser("Ann", {{"Password", "old"}, {"Retype", "old"}});
  Command("UserModify", {{"ID", std::to_string(ann)},
                         {"Name", "Ann B."},
                         {"Password", std::string(kUnchangedPassword)},
                         {"Retype", std::string(kUnchangedRetype)},
                         {"GID", std::to_string(sales)}});
  Inspect([&](SystemObject& s) {
    PersistentItem* a = Member(s, "Users", ann);
    EXPECT_EQ(a->GetProperty("Name").ToText(), "Ann B.");
    EXPECT_EQ(a->GetProperty("Mail").ToText(), "") << "a missing field is cleared";
    EXPECT_TRUE(VerifyUserPassword(a, "old"));
    EXPECT_EQ(RelatedNames(a, "Group"), Names{"Sales"});
  });
  Command("UserModify",
          {{"ID", std::to_string(ann)}, {"Name", "Ann"}, {"Password", "new"}, {"Retype", "new"}});
  Inspect([&](SystemObject& s) {
    PersistentItem* a = Member(s, "Users", ann);
    EXPECT_TRUE(VerifyUserPassword(a, "new"));
    EXPECT_EQ(a->As<Object>()->GetRelation("Group"), nullptr) << "no GID removes it";
    EXPECT_EQ(RelatedNames(Member(s, "Groups", sales), "Tops"), Names{});
  });
  EXPECT_EQ(KeyOf("UserModify", {{"ID", "4242"}, {"Name", "X"}, {"Password", ""}, {"Retype", ""}}),
            "ErrorObjectNotFound");
}

TEST_F(CommonCommandsTest, MembershipsAreAddedAndRemovedOnBothSides) {
  int32_t staff = AddGroup("Staff");
  int32_t ann = AddUser("Ann");
  int32_t bob = AddUser("Bob");
  for (int32_t user : {ann, bob, ann}) {
    Command("UserGroupAdd", {{"ID", std::to_string(user)}, {"AID", std::to_string(staff)}});
  }
  Command("UserGroupRemove", {{"ID", std::to_string(ann)}, {"RID", std::to_string(staff)}});
  Inspect([&](SystemObject& s) {
    EXPECT_EQ(RelatedNames(Member(s, "Groups", staff), "Users"), Names{"Bob"});
    EXPECT_EQ(RelatedNames(Member(s, "Users", ann), "Groups"), Names{});
    EXPECT_EQ(RelatedNames(Member(s, "Users", bob), "Groups"), Names{"Staff"});
  });
  EXPECT_EQ(KeyOf("UserGroupRemove", {{"ID", std::to_string(ann)}, {"RID", std::to_string(staff)}}),
            "ErrorFail")
      << "not a member";
  EXPECT_EQ(KeyOf("UserGroupAdd", {{"ID", std::to_string(ann)}, {"AID", "999"}}),
            "ErrorObjectNotFound");
}

TEST_F(CommonCommandsTest, DeletingUsersReleasesTheirGroupsAndRemovesTheirMailDatabases) {
  int32_t staff = AddGroup("Staff");
  int32_t ann = AddUser("Ann", {{"GID", std::to_string(staff)}, {std::to_string(staff), "1"}});
  int32_t bob = AddUser("Bob", {{std::to_string(staff), "1"}});
  std::ofstream(base_ + "data/webmail/" + std::to_string(ann) + ".odb") << "mail";
  std::ofstream(base_ + "data/webmail/" + std::to_string(bob) + ".odb") << "mail";
  fs::create_directories(base_ + "data/webmail/stray/deeper");
  std::ofstream(base_ + "data/webmail/stray/deeper/file") << "x";

  Command("UserDelete", {{"ID", std::to_string(ann)}});
  EXPECT_FALSE(fs::exists(base_ + "data/webmail/" + std::to_string(ann) + ".odb"));
  EXPECT_TRUE(fs::exists(base_ + "data/webmail/" + std::to_string(bob) + ".odb"));
  Inspect([&](SystemObject& s) {
    EXPECT_EQ(UserNames(s), Names{"Bob"});
    EXPECT_EQ(RelatedNames(Member(s, "Groups", staff), "Users"), Names{"Bob"});
    EXPECT_EQ(RelatedNames(Member(s, "Groups", staff), "Tops"), Names{});
  });
  EXPECT_EQ(KeyOf("UserDelete", {{"ID", std::to_string(ann)}}), "ErrorObjectNotFound");

  Command("UserDeleteAll", {});
  Inspect([&](SystemObject& s) {
    EXPECT_EQ(UserNames(s), Names{});
    EXPECT_EQ(RelatedNames(Member(s, "Groups", staff), "Users"), Names{});
  });
  EXPECT_TRUE(fs::is_directory(base_ + "data/webmail"));
  EXPECT_TRUE(fs::is_empty(base_ + "data/webmail"));
}

// The names of an index in key order, and whether it agrees with its list.
static Names IndexedNames(SystemObject& s, const char* index_name) {
  Names names;
  auto* index = dynamic_cast<NameIndex*>(s.FindTopLevel(index_name));
  if (index == nullptr) return {"(no index)"};
  MapCursor c(index);
  for (bool ok = c.SeekFirst(); ok; ok = c.Next()) names.push_back(c.key().ToText());
  return names;
}

TEST_F(CommonCommandsTest, EveryCommandThatNamesOrRemovesAUserOrGroupKeepsTheNameIndexes) {
  int32_t staff = AddGroup("Staff");
  int32_t board = AddGroup("Board");
  int32_t carol = AddUser("Carol");
  int32_t ann = AddUser("Ann");
  int32_t bob = AddUser("Bob");
  Command("GroupModify", {{"ID", std::to_string(board)}, {"Name", "Advisory board"}});
  Command("UserModify",
          {{"ID", std::to_string(carol)}, {"Name", "Cleo"}, {"Password", ""}, {"Retype", ""}});
  Command("UserListModify", {{"ID", std::to_string(bob)}, {"Admin", "1"}, {"Name", "Ben"}});
  Command("UserDelete", {{"ID", std::to_string(ann)}});
  // A refused edit changes nothing, the index included.
  EXPECT_EQ(KeyOf("GroupModify", {{"ID", std::to_string(staff)}, {"Name", ""}}), "ErrorNecessary");
  Inspect([&](SystemObject& s) {
    EXPECT_EQ(IndexedNames(s, "UserNames"), (Names{"Ben", "Cleo"}));
    EXPECT_EQ(IndexedNames(s, "GroupNames"), (Names{"Advisory board", "Staff"}));
    EXPECT_EQ(CheckNameIndexes(*s.databases().Main()), Names{});
  });
  Command("UserDeleteAll", {});
  Inspect([&](SystemObject& s) {
    EXPECT_EQ(IndexedNames(s, "UserNames"), Names{});
    EXPECT_EQ(CheckNameIndexes(*s.databases().Main()), Names{});
  });
}

TEST_F(CommonCommandsTest, GroupsNeedANameAndKeepTheirFields) {
  int32_t g = Command("GroupAdd", {{"Name", "Sales"}, {"Fax", "03-1234"}}).AsInteger();
  Command("GroupModify", {{"ID", std::to_string(g)}, {"Name", "Sales East"}, {"Tel", "5"}});
  Inspect([&](SystemObject& s) {
    EXPECT_EQ(Prop(s, "Groups", g, "Name"), "Sales East");
    EXPECT_EQ(Prop(s, "Groups", g, "Tel"), "5");
    EXPECT_EQ(Prop(s, "Groups", g, "Fax"), "");
  });
  EXPECT_EQ(KeyOf("GroupAdd", {{"Mail", "x@y"}}), "ErrorNecessary");
  EXPECT_EQ(KeyOf("GroupModify", {{"ID", std::to_string(g)}, {"Name", ""}}), "ErrorNecessary");
  EXPECT_EQ(KeyOf("GroupModify", {{"ID", "999"}, {"Name", "X"}}), "ErrorObjectNotFound");
}

// The start-menu entry id of a label.
int32_t StartMenuId(SystemObject& s, const std::string& label) {
  ListInterface* starts = s.FindTopLevel("TopPage")->GetObject("StartMenus")->As<ListInterface>();
  for (auto it = starts->Iterate(); it->HasNext();) {
    int32_t id = it->Next();
    if (starts->Get(id)->GetProperty("Label").ToText() == label) return id;
  }
  return 0;
}

TEST_F(CommonCommandsTest, MenuHideFlipsOnlyAvailableModulesAndNeverTheSettings) {
  fs::create_directories(base_ + "modules/Bulletin");
  std::map<std::string, int32_t> ids;
  Inspect([&](SystemObject& s) {
    for (const char* label : {"Bulletin", "WorkFlow", "Setting"})
      ids[label] = StartMenuId(s, label);
  });
  auto hide = [&](const std::string& label) {
    Command("MenuHide", {{"ID", std::to_string(ids[label])}});
    std::string value;
    Inspect([&](SystemObject& s) {
      value = s.FindTopLevel("TopPage")
                  ->GetObject("StartMenus")
                  ->As<ListInterface>()
                  ->Get(ids[label])
                  ->GetProperty("Hide")
                  .ToText();
    });
    return value;
  };
  EXPECT_EQ(hide("Bulletin"), "1");
  EXPECT_EQ(hide("Bulletin"), "0");
  EXPECT_EQ(hide("WorkFlow"), "") << "not installed: keeps its state";
  EXPECT_EQ(hide("Setting"), "");
  EXPECT_EQ(KeyOf("MenuHide", {{"ID", "9999"}}), "ErrorObjectNotFound");
}

TEST_F(CommonCommandsTest, MenuForbidSetsEveryListedModule) {
  fs::create_directories(base_ + "modules/Bulletin");
  Command("MenuForbid",
          {{"Label", "Bulletin"}, {"Label", "Forum"}, {"Forum", "1"}, {"Label", "NoSuchModule"}});
  Inspect([&](SystemObject& s) {
    PersistentItem* menus = s.FindTopLevel("TopPage")->GetObject("Menus");
    EXPECT_EQ(menus->GetObject("Bulletin")->GetProperty("Forbid").ToText(), "1");
    EXPECT_EQ(menus->GetObject("Forum")->GetProperty("Forbid").ToText(), "0");
    EXPECT_EQ(s.ModuleEntryProperty(menus->GetObject("Bulletin"), "Available")->AsInteger(), 0);
    EXPECT_EQ(menus->GetObject("Schedule")->GetProperty("Forbid").ToText(), "") << "not listed";
  });
}

TEST_F(CommonCommandsTest, HolidaysAreAddedOncePerDayAndDeletedByItem) {
  Command("Holiday", {{"HDate", "da.2024.5.3"}, {"Name", "Constitution Day"}});
  // The date's fields as a form sends them make the same Date.
  Command(
      "Holiday",
      {{"HDate.Year", "2024"}, {"HDate.Month", "5"}, {"HDate.Day", "4"}, {"Name", "Greenery Day"}});
  EXPECT_EQ(KeyOf("Holiday", {{"HDate", "da.2024.5.3"}, {"Name", "Again"}}), "ErrorObjectCreate");
  EXPECT_EQ(KeyOf("Holiday", {{"HDate", "tomorrow"}, {"Name", "Vague"}}), "ErrorObjectCreate");
  EXPECT_EQ(KeyOf("Holiday", {{"HDate", "da.2024.2.30"}, {"Name", "Never"}}), "ErrorObjectCreate");
  int32_t first = 0;
  Inspect([&](SystemObject& s) {
    auto* map = dynamic_cast<BannerMap*>(s.FindTopLevel("Holidays"));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->count(), 2);
    PersistentItem* day = map->Covering(Date{2024, 5, 3});
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(day->GetProperty("Name").ToText(), "Constitution Day");
    first = day->Id();
    EXPECT_TRUE(s.IsHoliday(Date{2024, 5, 4}));
    EXPECT_FALSE(s.IsHoliday(Date{2024, 5, 5}));
  });
  Command("Holiday", {{"Delete", "1"}, {"Item", std::to_string(first)}, {"Item", "77777"}});
  Inspect([&](SystemObject& s) {
    EXPECT_FALSE(s.IsHoliday(Date{2024, 5, 3}));
    EXPECT_TRUE(s.IsHoliday(Date{2024, 5, 4}));
  });
}

TEST_F(CommonCommandsTest, HolidayMakesTheMapWhenASiteHasNone) {
  Inspect([&](SystemObject& s) { ASSERT_NE(s.FindTopLevel("Holidays"), nullptr); });
  {
    RequestRun run(base_, {}, {}, "");
    ASSERT_TRUE(run.system().databases().Main() != nullptr);
  }
  // A site from before the holidays existed: remove the map, then add a holiday.
  {
    Params p;
    RequestRun run(base_, p, {}, "");
    run.system().databases().set_main_mode(RequestedMode::kReadWrite);
    ASSERT_TRUE(run.system().databases().Main()->RemoveObject("Holidays"));
    run.system().Commit();
  }
  Command("Holiday", {{"HDate", "da.2024.1.1"}, {"Name", "New Year"}});
  Inspect([&](SystemObject& s) {
    EXPECT_STREQ(s.FindTopLevel("Holidays")->ClassName(), "BannerMap");
    EXPECT_TRUE(s.IsHoliday(Date{2024, 1, 1}));
  });
}

TEST_F(CommonCommandsTest, AdminPasswordWritesTheFileAndNeedsBothFields) {
  EXPECT_EQ(KeyOf("AdminPassword", {{"Password", "x"}}), "ErrorValue");
  EXPECT_EQ(KeyOf("AdminPassword", {{"Password", "x"}, {"Retype", "y"}}),
            "ErrorPasswordNotCorrespond");
  RequestRun run(base_, {{"Password", "root pw"}, {"Retype", "root pw"}}, {}, "");
  run.system().RunCommand("Common", "AdminPassword");
  EXPECT_TRUE(VerifyStoredPassword(ReadAdminDigest(base_), "root pw"));
  EXPECT_EQ(run.system().login().AdminStateNow(), Login::kAdmin);
  EXPECT_NE(run.Output().find("Set-Cookie: Admin="), std::string::npos);
}

TEST_F(CommonCommandsTest, EveryCommandButTheProfileEditIsTheAdministrators) {
  int32_t ann = AddUser("Ann");
  SetAdminPasswordFile("root");
  const char* kAdminCommands[] = {
      "UserAdd",       "UserModify", "UserGroupAdd", "UserGroupRemove", "UserDelete",
      "UserDeleteAll", "GroupAdd",   "GroupModify",  "MenuHide",        "MenuForbid",
      "Holiday",       "Import",     "ImportLink",   "AdminPassword",   "Backup",
  };
  const Params params = {{"ID", std::to_string(ann)},
                         {"Name", "Eve"},
                         {"Password", "p"},
                         {"Retype", "p"},
                         {"all", "1"},
                         {"HDate", "da.2024.1.1"}};
  for (const char* command : kAdminCommands) {
    EXPECT_EQ(KeyOf(command, params), "LoginAdmin") << command;
    // Names compare without regard to case.
    std::string lower = command;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(KeyOf(lower, params), "LoginAdmin") << lower;
  }
  // An edit in the administrator's name, too.
  EXPECT_EQ(KeyOf("UserListModify", {{"ID", std::to_string(ann)}, {"Admin", "1"}, {"Name", "E"}}),
            "LoginAdmin");
  EXPECT_TRUE(VerifyStoredPassword(ReadAdminDigest(base_), "root"));
  EXPECT_FALSE(fs::exists(base_ + "file/Nimbex/backup"));
  Inspect([&](SystemObject& s) { EXPECT_EQ(UserNames(s), Names{"Ann"}); });

  // With the administrator's cookie the same commands run.
  RequestRun login(base_, {{"_System", "Admin"}, {"Password", "root"}}, {}, "");
  std::string out = login.Output();
  size_t at = out.find("Admin=");
  ASSERT_NE(at, std::string::npos);
  std::string cookie = out.substr(at, out.find(';', at) - at);
  EXPECT_EQ(KeyOf("GroupAdd", {{"Name", "Staff"}}, {}, cookie), "");
  EXPECT_EQ(KeyOf("Nothing", {}, {}, ""), "") << "an unknown name does nothing";
}

TEST_F(CommonCommandsTest, ProfileEditsNeedTheUserOrTheAdministrator) {
  int32_t ann = AddUser("Ann", {{"Password", "pa"}, {"Retype", "pa"}});
  int32_t bob = AddUser("Bob", {{"Password", "pb"}, {"Retype", "pb"}});
  int32_t staff = AddGroup("Staff");
  // Two profile items: a text and an image.
  int32_t hobby = 0, photo = 0;
  {
    RequestRun run(base_, {}, {}, "");
    run.system().databases().set_main_mode(RequestedMode::kReadWrite);
    PersistentItem* items = run.system().FindTopLevel("UserList")->GetObject("Items");
    for (auto [type, id] : {std::pair{"Text", &hobby}, std::pair{"Image", &photo}}) {
      PersistentItem* item = items->database()->NewItem("Object");
      ASSERT_TRUE(items->As<ListInterface>()->Add(item));
      item->SetString("Type", type);
      *id = item->Id();
    }
    run.system().Commit();
  }
  auto login_as = [&](int32_t id, const std::string& pw) {
    return testing::LoginCookie(base_, id, pw);
  };
  std::string ann_cookie = login_as(ann, "pa");
  const Params edit = {{"ID", std::to_string(ann)},
                       {"Mail", "ann@example.com"},
                       {"Name", "Renamed"},
                       {std::to_string(hobby), "Go"},
                       {"Group", std::to_string(staff)}};
  EXPECT_EQ(KeyOf("UserListModify", edit), "ErrorNotLogin");
  EXPECT_EQ(KeyOf("UserListModify", edit, {}, login_as(bob, "pb")), "ErrorAccessDenied");
  const std::string png = "\x89PNG\r\n\x1a\nfirst";
  Params with_photo = edit;
  with_photo.push_back({std::to_string(photo), "new"});
  Command("UserListModify", with_photo, {{std::to_string(photo), "me.png", "image/png", png}},
          ann_cookie);
  int32_t first_entry = 0;
  Inspect([&](SystemObject& s) {
    PersistentItem* a = Member(s, "Users", ann);
    EXPECT_EQ(a->GetProperty("Name").ToText(), "Ann") << "only the administrator renames";
    EXPECT_EQ(a->GetProperty("Mail").ToText(), "ann@example.com");
    EXPECT_EQ(RelatedNames(a, "Group"), Names{"Staff"});
    Record* record = a->GetObject("UserList")->As<Record>();
    EXPECT_EQ(record->GetField(hobby).ToText(), "Go");
    first_entry = record->GetField(photo).AsInteger();
    PersistentItem* entry = record->GetObject("Files")->As<ListInterface>()->Get(first_entry);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetProperty("FileName").ToText(), "me.png");
  });
  std::string first_file;
  for (const auto& e : fs::recursive_directory_iterator(base_ + "file/UserList")) {
    if (e.is_regular_file()) first_file = e.path().string();
  }
  ASSERT_FALSE(first_file.empty());
  EXPECT_EQ(first_file.substr(first_file.rfind('/') + 1), std::to_string(first_entry));

  // Not an image: ignored. A new image replaces the old one and its file.
  Command("UserListModify", with_photo, {{std::to_string(photo), "a.txt", "text/plain", "t"}},
          ann_cookie);
  EXPECT_TRUE(fs::exists(first_file));
  Command("UserListModify", with_photo, {{std::to_string(photo), "b.gif", "IMAGE/gif", "GIF8"}},
          ann_cookie);
  EXPECT_FALSE(fs::exists(first_file));
  // "Delete" removes it; an empty text item removes its field.
  Params remove = {
      {"ID", std::to_string(ann)}, {std::to_string(photo), "delete"}, {std::to_string(hobby), ""}};
  Command("UserListModify", remove, {}, ann_cookie);
  Inspect([&](SystemObject& s) {
    Record* record = Member(s, "Users", ann)->GetObject("UserList")->As<Record>();
    EXPECT_TRUE(record->GetField(photo).IsEmpty());
    EXPECT_TRUE(record->GetField(hobby).IsEmpty());
    EXPECT_EQ(record->GetObject("Files")->As<ListInterface>()->GetCount(), 0);
  });
  int files = 0;
  for (const auto& e : fs::recursive_directory_iterator(base_ + "file/UserList")) {
    files += e.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, 0);

  // The administrator (no password set here) edits anyone's name; an empty one is refused.
  Command("UserListModify", {{"ID", std::to_string(bob)}, {"Admin", "1"}, {"Name", "Robert"}});
  Inspect([&](SystemObject& s) { EXPECT_EQ(Prop(s, "Users", bob, "Name"), "Robert"); });
  EXPECT_EQ(KeyOf("UserListModify", {{"ID", std::to_string(bob)}, {"Admin", "1"}}),
            "ErrorNecessary");
}

TEST_F(CommonCommandsTest, BackupCopiesTheNamedOrAllExistingDatabases) {
  fs::remove(base_ + "data/workflow.odb");
  const std::string backup = base_ + "file/Nimbex/backup/";
  Command("Backup", {{"Forum", ""}, {"nimbex", "1"}});
  EXPECT_TRUE(fs::exists(backup + "forum.odb"));
  EXPECT_TRUE(fs::exists(backup + "nimbex.odb"));
  EXPECT_FALSE(fs::exists(backup + "bulletin.odb"));
  Command("Backup", {{"all", ""}});
  for (const char* name :
       {"nimbex", "bulletin", "reserve", "address", "project", "forum", "cabinet"}) {
    std::string copy = backup + name + ".odb";
    ASSERT_TRUE(fs::exists(copy)) << name;
    EXPECT_EQ(fs::file_size(copy), fs::file_size(base_ + "data/" + name + ".odb")) << name;
  }
  EXPECT_FALSE(fs::exists(backup + "workflow.odb")) << "a missing database is skipped";
  EXPECT_FALSE(fs::exists(backup + "forum.odb.partial"));
  Inspect([&](SystemObject& s) {
    EXPECT_EQ(s.Property("BackupTimeStamp").type(), ValueType::kTimeStamp);
  });
}

}  // namespace
}  // namespace nimbex

namespace nimbex {
namespace {

// The users under each address of the mail index, in key order: "address=Name".
static Names MailEntries(SystemObject& s) {
  Names entries;
  auto* index = dynamic_cast<NameIndex*>(s.FindTopLevel("UserMails"));
  if (index == nullptr) return {"(no index)"};
  MapCursor c(index);
  for (bool ok = c.SeekFirst(); ok; ok = c.Next()) {
    entries.push_back(c.key().ToText() + "=" + c.Member()->GetProperty("Name").ToText());
  }
  return entries;
}

// Every command that gives, changes or removes a user's address keeps the index exact, and
// an address another user has is refused with the bad-value key, changing nothing.
TEST_F(CommonCommandsTest, TheMailIndexFollowsEveryUserCommandAndRefusesATakenAddress) {
  const int32_t ann =
      AddUser("Ann", {{"Mail", "Ann@Example.org"}, {"Password", "pa"}, {"Retype", "pa"}});
  const int32_t bob = AddUser("Bob", {{"Mail", " bob@example.org"}});
  AddUser("Cy");
  Command("UserModify", {{"ID", std::to_string(bob)},
                         {"Name", "Bob"},
                         {"Mail", "robert@example.org"},
                         {"Password", "***************"},
                         {"Retype", "---------------"}});
  // Ann edits her own profile: her own address in another case stays hers.
  const std::string ann_cookie = testing::LoginCookie(base_, ann, "pa");
  EXPECT_EQ(KeyOf("UserListModify", {{"ID", std::to_string(ann)}, {"Mail", "ANN@example.org"}}, {},
                  ann_cookie),
            "");
  Inspect([&](SystemObject& s) {
    EXPECT_EQ(MailEntries(s), (Names{"ann@example.org=Ann", "robert@example.org=Bob"}));
    EXPECT_EQ(CheckNameIndexes(*s.databases().Main()), Names{});
  });

  struct Refused {
    const char* command;
    Params params;
  };
  const Refused refused[] = {
      {"UserAdd", {{"Name", "Di"}, {"Mail", "ann@EXAMPLE.org "}, {"Password", ""}, {"Retype", ""}}},
      {"UserModify",
       {{"ID", std::to_string(bob)},
        {"Name", "Bob"},
        {"Mail", "Ann@example.org"},
        {"Password", ""},
        {"Retype", ""}}},
      {"UserListModify",
       {{"ID", std::to_string(bob)}, {"Admin", "1"}, {"Name", "Bob"}, {"Mail", "ann@example.org"}}},
  };
  for (const Refused& r : refused) EXPECT_EQ(KeyOf(r.command, r.params), "ErrorValue") << r.command;
  Inspect([&](SystemObject& s) {
    EXPECT_EQ(MailEntries(s), (Names{"ann@example.org=Ann", "robert@example.org=Bob"}));
    EXPECT_EQ(UserNames(s), (Names{"Ann", "Bob", "Cy"}));
  });

  // Emptying an address takes the user out; deleting users takes them out too.
  Command("UserListModify", {{"ID", std::to_string(bob)}, {"Admin", "1"}, {"Name", "Bob"}});
  Command("UserDelete", {{"ID", std::to_string(ann)}});
  AddUser("Di", {{"Mail", "ann@example.org"}});  // free again
  Inspect([&](SystemObject& s) {
    EXPECT_EQ(MailEntries(s), (Names{"ann@example.org=Di"}));
    EXPECT_EQ(CheckNameIndexes(*s.databases().Main()), Names{});
  });
  Command("UserDeleteAll", {});
  Inspect([&](SystemObject& s) { EXPECT_EQ(MailEntries(s), Names{}); });
}

// The login field takes a number or an address; an address logs in the one user who has
// it, in any case; an unknown or shared address logs nobody in.
TEST_F(CommonCommandsTest, AUserLogsInByNumberOrByMailAddress) {
  const int32_t ann =
      AddUser("Ann", {{"Mail", "ann@example.org"}, {"Password", "pa"}, {"Retype", "pa"}});
  const int32_t bob =
      AddUser("Bob", {{"Mail", "bob@example.org"}, {"Password", "pb"}, {"Retype", "pb"}});
  auto who = [&](const std::string& id, const std::string& password) -> std::string {
    std::string name;
    std::string key = testing::ThrownKey([&] {
      RequestRun run(base_,
                     {{"_System", "Login"}, {"_Login", "1"}, {"_ID", id}, {"Password", password}});
      PersistentItem* user = run.system().current_user();
      name = user != nullptr ? user->GetProperty("Name").ToText() : "(nobody)";
    });
    return key.empty() ? name : key;
  };
  struct Case {
    std::string id, password, want;
  };
  const Case cases[] = {
      {std::to_string(ann), "pa", "Ann"},
      {"ann@example.org", "pa", "Ann"},
      {"  ANN@Example.ORG ", "pa", "Ann"},
      {"bob@example.org", "pb", "Bob"},
      {"bob@example.org", "pa", "ErrorLogin"},
      {"nobody@example.org", "pa", "ErrorLogin"},
      {"@", "pa", "ErrorLogin"},
  };
  for (const Case& c : cases) EXPECT_EQ(who(c.id, c.password), c.want) << c.id;

  // A site from before the index may hold an address twice: nobody logs in by it, each
  // still logs in by number.
  {
    RequestRun run(base_, {});
    SystemObject& s = run.system();
    s.databases().set_main_mode(RequestedMode::kReadWrite);
    Database* main = s.databases().Main();
    ASSERT_TRUE(Member(s, "Users", bob)->SetValue("Mail", Value::String("Ann@example.org")));
    ASSERT_TRUE(main->RemoveObject("UserMails"));
    ASSERT_EQ(BuildMissingNameIndexes(*main), Names{"UserMails"});
    s.Commit();
  }
  EXPECT_EQ(who("ann@example.org", "pa"), "ErrorLogin");
  EXPECT_EQ(who("ann@example.org", "pb"), "ErrorLogin");
  EXPECT_EQ(who(std::to_string(bob), "pb"), "Bob");
}

}  // namespace
}  // namespace nimbex
