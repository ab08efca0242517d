// The places of the module table and the command sets whose modules are not built yet.
// Each place keeps its menu entry, its component and its database record; each set is
// reachable under "Command" and answers every command with Empty. A module's own
// descriptor takes its place or set when the module's folder registers it, and the line
// here can then go.
#include "app/module_registry.h"

namespace nimbex {
namespace {

constexpr ModuleDescriptor kReserved[] = {
    // Its data has a place and is backed up; no pages or commands belong to it.
    {.name = "WorkFlow", .table_index = 10, .data = ModuleData::kOwnDatabase, .reserved = true},
};

// The conversion of an earlier release's data.
constexpr std::string_view kReservedCommandSets[] = {"Convert"};

bool RegisterAll() {
  bool ok = true;
  // A set its module registered first is declared already, which is as good.
  for (std::string_view set : kReservedCommandSets) DeclareCommandSet(set);
  for (const ModuleDescriptor& place : kReserved) ok = RegisterModule(place) && ok;
  return ok;
}

[[maybe_unused]] const bool kRegistered = RegisterAll();

}  // namespace
}  // namespace nimbex
