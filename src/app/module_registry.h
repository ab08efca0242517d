// The modules built into the program: each module's folder registers one descriptor.
#pragma once

#include <span>
#include <string_view>

#include "app/command_sets.h"

namespace nimbex {

class SiteBuilder;

// What a module adds to the program. Where its data lives, its place in the module table
// and whether it is backed up follow from its name in the fixed module table
// (app/module_table.h); modules outside that table (the administration, the top page) only
// have a command set. A module's stored classes register themselves in the class table
// (odb/class_table.h) and what templates see of them beyond stored data — computed
// properties, methods, list order — through app/class_behaviour.h.
struct ModuleDescriptor {
  std::string_view name;         // "Schedule"; compared without regard to case
  std::string_view command_set;  // its set under "Command" ("Common" for the administration)
  std::span<const CommandEntry> commands;
  // What site initialisation adds for the module to a new main database, beside the root
  // object every module of the table kept there gets; null for nothing.
  void (*build_main)(SiteBuilder& main) = nullptr;
  // What it adds to its own new database, beside the root object named after the module
  // (already there when this runs); null for nothing.
  void (*build_own)(SiteBuilder& own) = nullptr;
};

// Adds a module; meant for a static initialiser in the module's folder, e.g.
//   [[maybe_unused]] const bool kRegistered = RegisterModule({...});
// Registers its command set as well. REQUIRES: `descriptor.commands` has static lifetime.
// False (and no change) when a module of that name or its command set is registered.
bool RegisterModule(const ModuleDescriptor& descriptor);

// The registered modules, in registration order (which is not fixed between builds).
std::span<const ModuleDescriptor> RegisteredModules();
// The registered module of that name (without regard to case), or null.
const ModuleDescriptor* FindRegisteredModule(std::string_view name);

}  // namespace nimbex
