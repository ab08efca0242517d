// A new site's databases: the objects the commands and pages expect, modes, and that a
// second run leaves existing data alone.
#include "app/site_init.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/module_table.h"
#include "common/test_files.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"

namespace nimbex {
namespace {

namespace fs = std::filesystem;

class SiteInitTest : public ::testing::Test {
 protected:
  int Mode(const std::string& relative) {
    struct stat st;
    return ::stat((base_ + relative).c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  }
  testing::TempDir dir_;
  std::string base_ = dir_.base();
};

std::vector<std::string> Labels(PersistentItem* list_item) {
  std::vector<std::string> labels;
  ListInterface* list = list_item->As<ListInterface>();
  for (auto it = list->Iterate(); it->HasNext();) {
    labels.push_back(list->Get(it->Next())->GetProperty("Label").ToText());
  }
  return labels;
}

TEST_F(SiteInitTest, TheMainDatabaseHoldsWhatTheCommandsLookFor) {
  SiteInitReport report = InitializeSite(base_);
  ASSERT_TRUE(report.ok);
  Database db;
  ASSERT_TRUE(db.Open(base_ + "data/nimbex.odb", kModeReadOnly));
  const std::pair<const char*, const char*> kTopLevel[] = {
      {"Users", "Users"},    {"Groups", "Groups"},      {"Links", "List"},
      {"TopPage", "Object"}, {"Holidays", "BannerMap"}, {"UserList", "Object"},
      {"Nimbex", "Object"},  {"Schedule", "Object"},    {"Where", "Object"},
      {"ToDo", "Object"},
  };
  for (auto [name, class_name] : kTopLevel) {
    PersistentItem* item = db.GetObject(name);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_STREQ(item->ClassName(), class_name) << name;
  }
  EXPECT_NE(db.GetObject("Nimbex")->GetObject("Server"), nullptr);
  EXPECT_NE(db.GetObject("UserList")->GetObject("Items")->As<ListInterface>(), nullptr);
  PersistentItem* top = db.GetObject("TopPage");
  std::vector<std::string> starts = Labels(top->GetObject("StartMenus"));
  const std::vector<std::string> kTable = {"Schedule", "Where",   "Bulletin", "Reserve",
                                           "WebMail",  "Address", "ToDo",     "Project",
                                           "Forum",    "Cabinet", "WorkFlow"};
  std::vector<std::string> expected_starts = kTable;
  expected_starts.push_back("Setting");
  EXPECT_EQ(starts, expected_starts);
  PersistentItem* menus = top->GetObject("Menus");
  for (const std::string& module : kTable) {
    PersistentItem* entry = menus->GetObject(module);
    ASSERT_NE(entry, nullptr) << module;
    EXPECT_STREQ(entry->ClassName(), "NimbexModule");
    EXPECT_EQ(entry->GetProperty("Label").ToText(), module);
    EXPECT_FALSE(entry->GetProperty("Type").IsEmpty()) << "installed only with modules/<name>";
  }
  // Every module with pages of its own, in one of the columns, in its place there.
  EXPECT_EQ(Labels(top->GetObject("LeftMenus")),
            (std::vector<std::string>{"Schedule", "Where", "ToDo", "Project", "WebMail"}));
  EXPECT_EQ(Labels(top->GetObject("RightMenus")),
            (std::vector<std::string>{"Bulletin", "Forum", "Cabinet", "Reserve", "Address"}));
}

TEST_F(SiteInitTest, ModuleDatabasesKeyAndModesAreMadeOnce) {
  ASSERT_TRUE(InitializeSite(base_).ok);
  for (std::string module :
       {"Bulletin", "Reserve", "Address", "Project", "Forum", "Cabinet", "WorkFlow"}) {
    std::string lower(module);
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    Database db;
    ASSERT_TRUE(db.Open(base_ + "data/" + lower + ".odb", kModeReadOnly)) << module;
    EXPECT_NE(db.GetObject(module), nullptr) << module;
    EXPECT_EQ(Mode("data/" + lower + ".odb") & 0007, 0) << "not world-readable";
  }
  EXPECT_FALSE(fs::exists(base_ + "data/webmail.odb"));
  EXPECT_TRUE(fs::is_directory(base_ + "data/webmail"));
  EXPECT_EQ(Mode("data"), 0700);
  EXPECT_EQ(Mode("data/secret.key"), 0600);

  // A second run changes nothing that exists.
  {
    Database db;
    ASSERT_TRUE(db.Open(base_ + "data/nimbex.odb", kModeReadWrite));
    db.GetObject("Nimbex")->SetString("Mark", std::string("kept"));
    ASSERT_TRUE(db.Commit());
  }
  const std::string key_before = testing::ReadWholeFile(base_ + "data/secret.key");
  fs::remove(base_ + "data/forum.odb");
  SiteInitReport again = InitializeSite(base_);
  ASSERT_TRUE(again.ok);
  EXPECT_NE(std::find(again.lines.begin(), again.lines.end(), "kept data/nimbex.odb"),
            again.lines.end());
  EXPECT_NE(std::find(again.lines.begin(), again.lines.end(), "created data/forum.odb"),
            again.lines.end());
  Database db;
  ASSERT_TRUE(db.Open(base_ + "data/nimbex.odb", kModeReadOnly));
  EXPECT_EQ(db.GetObject("Nimbex")->GetProperty("Mark").ToText(), "kept");
  EXPECT_EQ(testing::ReadWholeFile(base_ + "data/secret.key"), key_before);
}

TEST_F(SiteInitTest, AFolderThatCannotHoldDataIsReported) {
  std::ofstream(base_ + "data") << "a file where the folder should be";
  SiteInitReport report = InitializeSite(base_);
  EXPECT_FALSE(report.ok);
  ASSERT_FALSE(report.lines.empty());
  EXPECT_EQ(report.lines.back().rfind("FAILED", 0), 0u);
}

}  // namespace
}  // namespace nimbex
