// The places of the module table whose modules are not built yet. Each keeps its menu
// entry, its component and its database record; a module's own descriptor replaces its
// place when the module's folder registers it, and the line here can then go.
#include "app/module_registry.h"

namespace nimbex {
namespace {

constexpr ModuleDescriptor kReserved[] = {
    // Its data has a place and is backed up; no pages or commands belong to it.
    {.name = "WorkFlow", .table_index = 10, .data = ModuleData::kOwnDatabase, .reserved = true},
};

bool RegisterAll() {
  bool ok = true;
  for (const ModuleDescriptor& place : kReserved) ok = RegisterModule(place) && ok;
  return ok;
}

[[maybe_unused]] const bool kRegistered = RegisterAll();

}  // namespace
}  // namespace nimbex
