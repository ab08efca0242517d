// The module table, as the registered modules fill it: one slot per table index.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "app/module_registry.h"

namespace nimbex {

// Slot i holds the module whose table index is i, or null when none is registered for
// it. REQUIRES: static initialisation is over (call it from a request, not an initialiser).
std::span<const ModuleDescriptor* const> ModuleTable();

// The module of the table with that name (compared without regard to case), or null.
const ModuleDescriptor* FindModule(std::string_view name);

// "none", "main", "own" or "per-user".
const char* ModuleDataName(ModuleData data);

// The modules of the table with that kind of data, in table order.
std::vector<const ModuleDescriptor*> TableModulesWith(ModuleData data);

// The databases of the table's modules with an own or per-user database, in table order,
// as the request's database set keeps them.
std::span<const ModuleDatabaseSpec> ModuleDatabaseSpecs();

// The modules brought up to date at login (an on_login handler): the table's in table order,
// then those without a place.
std::vector<const ModuleDescriptor*> LoginModules();

}  // namespace nimbex
