// The initial content of a site's databases.
//
// Main database (data/nimbex.odb), top-level objects:
//   Users, Groups        the lists of User and Group objects (classes "Users", "Groups")
//   UserNames, GroupNames  NameIndex maps of the same users and groups by "Name"
//   Links                List of shared links (Objects with Name and URL)
//   TopPage              Object: StartMenus (List of Objects with Label, Hide), Menus (Object
//                        with one NimbexModule child per module, named by its label),
//                        LeftMenus and RightMenus (Lists of Objects with Label)
//   Holidays             BannerMap of Objects with Name, keyed by day
//   UserList             Object with the List Items of profile item definitions (Objects
//                        with Name and Type)
//   Nimbex               Object with the child Server (the mail server settings)
//   Schedule, Where, ToDo   the root objects of the modules kept in the main database
// Each module with a database of its own gets data/<name>.odb with its root object.
#include "app/site_init.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "app/module_registry.h"
#include "app/module_table.h"
#include "app/secret.h"
#include "app/site_builder.h"
#include "base/site_layout.h"
#include "base/text.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"

namespace nimbex {
namespace {

namespace fs = std::filesystem;

// Stored "Type" of module menu entries: such an entry is installed only when
// modules/<Label> exists.
constexpr std::string_view kModuleEntryType = "Module";
// The start menu's own entry for the settings pages.
constexpr std::string_view kSettingLabel = "Setting";

// The table's modules whose menu entries start in `column`, by their place in it.
std::vector<const ModuleDescriptor*> ColumnModules(MenuColumn column) {
  std::vector<const ModuleDescriptor*> found;
  for (const ModuleDescriptor* module : ModuleTable()) {
    if (module != nullptr && module->menu_column == column) found.push_back(module);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto* a, const auto* b) { return a->menu_place < b->menu_place; });
  return found;
}

// The profile items a new site offers; the administrator may change them.
struct ProfileItem {
  std::string_view name;
  std::string_view type;
};
constexpr ProfileItem kProfileItems[] = {
    {"Department", "Text"},
    {"Photo", "Image"},
};

void BuildMainContent(SiteBuilder& b) {
  b.TopLevel("Users", "Users");
  b.TopLevel("Groups", "Groups");
  // The lists by name, for paging them and finding a group by its name.
  b.TopLevel("UserNames", "NameIndex");
  b.TopLevel("GroupNames", "NameIndex");
  b.TopLevel("Links", "List");
  b.TopLevel("Holidays", "BannerMap");
  PersistentItem* items = b.Child(b.TopLevel("UserList", "Object"), "Items", "List");
  for (const ProfileItem& item : kProfileItems) {
    PersistentItem* definition = b.Member(items, "Object");
    b.Text(definition, "Name", item.name);
    b.Text(definition, "Type", item.type);
  }
  b.Child(b.TopLevel("Nimbex", "Object"), "Server", "Object");

  PersistentItem* top = b.TopLevel("TopPage", "Object");
  PersistentItem* starts = b.Child(top, "StartMenus", "List");
  PersistentItem* menus = b.Child(top, "Menus", "Object");
  for (const ModuleDescriptor* module : ModuleTable()) {
    if (module == nullptr) continue;
    b.Text(b.Member(starts, "Object"), "Label", module->name);
    PersistentItem* entry = b.Child(menus, module->name, "NimbexModule");
    b.Text(entry, "Label", module->name);
    b.Text(entry, "Type", kModuleEntryType);
    if (module->data == ModuleData::kMainDatabase) b.TopLevel(module->name, "Object");
  }
  for (const ModuleDescriptor& module : RegisteredModules()) {
    if (module.build_main != nullptr) module.build_main(b);
  }
  b.Text(b.Member(starts, "Object"), "Label", kSettingLabel);
  struct Column {
    std::string_view list;
    MenuColumn column;
  };
  for (Column column :
       {Column{"LeftMenus", MenuColumn::kLeft}, Column{"RightMenus", MenuColumn::kRight}}) {
    PersistentItem* list = b.Child(top, column.list, "List");
    for (const ModuleDescriptor* module : ColumnModules(column.column)) {
      b.Text(b.Member(list, "Object"), "Label", module->name);
    }
  }
}

// Creates the database file with what `build` puts in it, unless the file exists.
template <class BuildFn>
void CreateDatabase(const std::string& base, std::string_view name, BuildFn build,
                    SiteInitReport& report) {
  const std::string path = SiteDatabaseFile(base, name);
  const std::string shown = SiteDatabaseFile("", name);  // relative to the site
  std::error_code ec;
  if (fs::exists(path, ec)) {
    report.lines.push_back("kept " + shown);
    return;
  }
  Database db;
  // Built whole before it takes its name: a failed build leaves no file for the next run
  // to keep.
  const bool ok = db.Create(path, kModeReadWrite, nullptr, [&](Database& made) {
    SiteBuilder builder(made);
    build(builder);
    return builder.ok();
  });
  db.Close();
  if (!ok) {
    report.ok = false;
    report.lines.push_back("FAILED to create " + shown);
    return;
  }
  report.lines.push_back("created " + shown);
}

bool MakePrivateDirectory(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return fs::is_directory(path, ec) && ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace

SiteInitReport InitializeSite(const std::string& base_directory) {
  SiteInitReport report;
  std::string base = base_directory;
  if (base.empty() || base.back() != '/') base += '/';
  if (!MakePrivateDirectory(SiteDataDirectory(base))) {
    report.ok = false;
    report.lines.push_back("FAILED to make data/");
    return report;
  }
  // A per-user module keeps its users' databases in a folder of its own.
  for (const ModuleDescriptor* module : TableModulesWith(ModuleData::kPerUserDatabase)) {
    if (!MakePrivateDirectory(SiteUserDatabaseDirectory(base, module->name))) {
      report.ok = false;
      report.lines.push_back("FAILED to make " + SiteUserDatabaseDirectory("", module->name));
      return report;
    }
  }
  std::error_code ec;
  fs::create_directories(SiteFileDirectory(base), ec);

  CreateDatabase(base, kMainDatabaseName, BuildMainContent, report);
  for (const ModuleDescriptor* module : TableModulesWith(ModuleData::kOwnDatabase)) {
    CreateDatabase(
        base, module->name,
        [&](SiteBuilder& b) {
          b.TopLevel(module->name, "Object");
          if (module->build_own != nullptr) module->build_own(b);
        },
        report);
  }

  if (LoadOrCreateSecret(SiteDataDirectory(base))) {
    report.lines.push_back("secret key in data/" + std::string(kSecretFileName));
  } else {
    report.ok = false;
    report.lines.push_back("FAILED to read or create data/" + std::string(kSecretFileName));
  }

  // A module of the table is installed once it is built into the program.
  for (const ModuleDescriptor* module : ModuleTable()) {
    if (module == nullptr || module->reserved) continue;
    std::string dir = SiteModuleMarker(base, module->name);
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
      report.ok = false;
      report.lines.push_back("FAILED to make modules/" + std::string(module->name));
    }
  }
  return report;
}

}  // namespace nimbex
