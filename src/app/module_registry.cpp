// The list of registered modules and the module table they fill.
#include "app/module_registry.h"

#include "app/module_table.h"
#include "base/text.h"

namespace nimbex {

const ModuleDescriptor* ModuleRegistry::Find(std::string_view name) const {
  for (const ModuleDescriptor& module : modules_) {
    if (EqualsNoCase(module.name, name)) return &module;
  }
  return nullptr;
}

std::optional<ModuleDescriptor> ModuleRegistry::Admit(const ModuleDescriptor& descriptor) const {
  const ModuleDescriptor* existing = Find(descriptor.name);
  if (existing != nullptr && (!existing->reserved || descriptor.reserved)) return std::nullopt;
  ModuleDescriptor module = descriptor;
  // The place's spelling names its menu entry and its modules/ folder.
  if (existing != nullptr) module.name = existing->name;
  if (existing != nullptr && module.table_index == kNoTablePlace) {
    module.table_index = existing->table_index;
    module.data = existing->data;
    module.backed_up = existing->backed_up;
    module.menu_column = existing->menu_column;
    module.menu_place = existing->menu_place;
  }
  if (module.table_index < kNoTablePlace) return std::nullopt;
  for (const ModuleDescriptor& other : modules_) {
    if (&other != existing && module.table_index >= 0 && other.table_index == module.table_index) {
      return std::nullopt;
    }
    if (!module.command_set.empty() && EqualsNoCase(other.command_set, module.command_set)) {
      return std::nullopt;
    }
  }
  return module;
}

void ModuleRegistry::Store(const ModuleDescriptor& admitted) {
  for (ModuleDescriptor& module : modules_) {
    if (EqualsNoCase(module.name, admitted.name)) {
      module = admitted;  // a reserved place taken by its module
      Rebuild();
      return;
    }
  }
  modules_.push_back(admitted);
  Rebuild();
}

bool ModuleRegistry::Add(const ModuleDescriptor& descriptor) {
  std::optional<ModuleDescriptor> admitted = Admit(descriptor);
  if (!admitted) return false;
  Store(*admitted);
  return true;
}

void ModuleRegistry::Rebuild() {
  table_.clear();
  for (const ModuleDescriptor& module : modules_) {
    if (module.table_index < 0) continue;
    size_t index = static_cast<size_t>(module.table_index);
    if (table_.size() <= index) table_.resize(index + 1, nullptr);
    table_[index] = &module;
  }
  database_specs_.clear();
  for (const ModuleDescriptor* module : table_) {
    if (module == nullptr) continue;
    if (module->data == ModuleData::kOwnDatabase || module->data == ModuleData::kPerUserDatabase) {
      database_specs_.push_back(
          {module->name, module->table_index, module->data == ModuleData::kPerUserDatabase});
    }
  }
}

namespace {

// Filled by static initialisers, so it must exist before the first of them runs.
ModuleRegistry& Registry() {
  static ModuleRegistry registry;
  return registry;
}

}  // namespace

bool RegisterModule(const ModuleDescriptor& descriptor) {
  std::optional<ModuleDescriptor> admitted = Registry().Admit(descriptor);
  if (!admitted) return false;
  if (!admitted->command_set.empty()) {
    // The module's own set: declared here unless reserved, and filled once.
    if (!IsCommandSetFree(admitted->command_set)) return false;
    DeclareCommandSet(admitted->command_set);
    RegisterCommandSet(admitted->command_set, admitted->commands);
  }
  Registry().Store(*admitted);
  return true;
}

const ModuleRegistry& TheModuleRegistry() { return Registry(); }

const std::deque<ModuleDescriptor>& RegisteredModules() { return Registry().modules(); }

const ModuleDescriptor* FindRegisteredModule(std::string_view name) {
  return Registry().Find(name);
}

std::span<const ModuleDescriptor* const> ModuleTable() { return Registry().table(); }

std::span<const ModuleDatabaseSpec> ModuleDatabaseSpecs() { return Registry().database_specs(); }

const ModuleDescriptor* FindModule(std::string_view name) {
  const ModuleDescriptor* module = FindRegisteredModule(name);
  return module != nullptr && module->table_index >= 0 ? module : nullptr;
}

const char* ModuleDataName(ModuleData data) {
  switch (data) {
    case ModuleData::kNone:
      return "none";
    case ModuleData::kMainDatabase:
      return "main";
    case ModuleData::kOwnDatabase:
      return "own";
    case ModuleData::kPerUserDatabase:
      return "per-user";
  }
  return "none";
}

std::vector<const ModuleDescriptor*> TableModulesWith(ModuleData data) {
  std::vector<const ModuleDescriptor*> found;
  for (const ModuleDescriptor* module : ModuleTable()) {
    if (module != nullptr && module->data == data) found.push_back(module);
  }
  return found;
}

std::vector<const ModuleDescriptor*> LoginModules() {
  std::vector<const ModuleDescriptor*> found;
  for (const ModuleDescriptor* module : ModuleTable()) {
    if (module != nullptr && module->on_login != nullptr) found.push_back(module);
  }
  // A login command needs no place in the table.
  for (const ModuleDescriptor& module : RegisteredModules()) {
    if (module.table_index < 0 && module.on_login != nullptr) found.push_back(&module);
  }
  return found;
}

}  // namespace nimbex
