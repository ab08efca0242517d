// The modules built into the program: each module's folder registers one descriptor.
#pragma once

#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/command_sets.h"
#include "odb/database_set.h"

namespace nimbex {

class SiteBuilder;

// Where a module keeps its data.
enum class ModuleData {
  kNone,             // nothing stored of its own
  kMainDatabase,     // its root object lives in the main database "Nimbex"
  kOwnDatabase,      // data/<lowercased name>.odb
  kPerUserDatabase,  // data/<lowercased name>/<user id>.odb, the logged-in user's
};

// The column of the top page a module's menu entry starts in.
enum class MenuColumn { kNone, kLeft, kRight };

// A module outside the module table (the administration, the top page's commands).
inline constexpr int kNoTablePlace = -1;

// What a module adds to the program. A module's stored classes register themselves in the
// class table (odb/class_table.h) and what templates see of them beyond stored data —
// computed properties, methods, list order — through app/class_behaviour.h.
struct ModuleDescriptor {
  std::string_view name;         // "Schedule"; compared without regard to case
  std::string_view command_set = {};  // its set under "Command"; empty for none
  std::span<const CommandEntry> commands = {};
  // What site initialisation adds for the module to a new main database, beside the root
  // object a module of kMainDatabase gets; null for nothing.
  void (*build_main)(SiteBuilder& main) = nullptr;
  // What it adds to its own new database, beside the root object named after the module
  // (already there when this runs); null for nothing.
  void (*build_own)(SiteBuilder& own) = nullptr;

  // Its place in the module table. The index is stored in settings, backups and database
  // records: once given it never changes. A module with a place gets a menu entry on the
  // top page and an entry under "Components".
  int table_index = kNoTablePlace;
  ModuleData data = ModuleData::kNone;
  // Whether the Backup command copies its own database (kOwnDatabase only; per-user
  // databases are never backed up).
  bool backed_up = true;
  // Where its menu entry starts on a new site: the column and the place within it.
  MenuColumn menu_column = MenuColumn::kNone;
  int menu_place = 0;
  // Run (with no arguments) when a user logs in, and when the login form asks for an
  // update ("_Update"); the module's database is then opened read-write. Null for none.
  CommandHandler on_login = nullptr;
  // Holds a place of the module table for a module that is not built (no folder of
  // code yet): it keeps its menu entry, its component and its database in the table.
  // The module's own descriptor replaces it when registered.
  bool reserved = false;
};

// A list of modules and the module table they fill. The program has one (below); tests
// may make their own.
class ModuleRegistry {
 public:
  // What registering `descriptor` would store (a reserved place merged in), or nothing
  // when it is refused; changes nothing. See RegisterModule.
  std::optional<ModuleDescriptor> Admit(const ModuleDescriptor& descriptor) const;
  // Stores what Admit gave. REQUIRES: nothing was stored since that Admit.
  void Store(const ModuleDescriptor& admitted);
  // Admit and Store, without a command set.
  bool Add(const ModuleDescriptor& descriptor);

  const std::deque<ModuleDescriptor>& modules() const { return modules_; }
  const ModuleDescriptor* Find(std::string_view name) const;
  // Slot i holds the module whose table index is i, or null.
  std::span<const ModuleDescriptor* const> table() const { return table_; }
  // The table's modules with an own or per-user database, in table order.
  std::span<const ModuleDatabaseSpec> database_specs() const { return database_specs_; }

 private:
  void Rebuild();

  std::deque<ModuleDescriptor> modules_;  // addresses stay put while more are added
  std::vector<const ModuleDescriptor*> table_;
  std::vector<ModuleDatabaseSpec> database_specs_;
};

// Adds a module; meant for a static initialiser in the module's folder, e.g.
//   [[maybe_unused]] const bool kRegistered = RegisterModule({...});
// Registers its command set as well. REQUIRES: `descriptor.commands` has static lifetime.
// A module of the name of a reserved place replaces it under the place's spelling; one that
// gives no table index of its own keeps the reserved place, data kind, backup and menu
// entry.
// False (and no change) when a module of that name, its command set or its table place
// is registered already.
bool RegisterModule(const ModuleDescriptor& descriptor);

// The program's registry.
const ModuleRegistry& TheModuleRegistry();
// The registered modules, in registration order (which is not fixed between builds).
// Addresses are stable for the life of the process.
const std::deque<ModuleDescriptor>& RegisteredModules();
// The registered module of that name (without regard to case), or null.
const ModuleDescriptor* FindRegisteredModule(std::string_view name);

}  // namespace nimbex
