// The list of registered modules.
#include "app/module_registry.h"

#include <vector>

#include "base/text.h"

namespace nimbex {
namespace {

// Filled by static initialisers, so it must exist before the first of them runs.
std::vector<ModuleDescriptor>& Modules() {
  static std::vector<ModuleDescriptor> modules;
  return modules;
}

}  // namespace

bool RegisterModule(const ModuleDescriptor& descriptor) {
  if (FindRegisteredModule(descriptor.name) != nullptr) return false;
  if (!RegisterCommandSet(descriptor.command_set, descriptor.commands)) return false;
  Modules().push_back(descriptor);
  return true;
}

std::span<const ModuleDescriptor> RegisteredModules() { return Modules(); }

const ModuleDescriptor* FindRegisteredModule(std::string_view name) {
  for (const ModuleDescriptor& module : Modules()) {
    if (EqualsNoCase(module.name, name)) return &module;
  }
  return nullptr;
}

}  // namespace nimbex
