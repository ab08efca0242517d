// The registry of command sets: the names declared and the table each set was given.
#include "app/command_sets.h"

#include <deque>

#include "base/text.h"

namespace nimbex {
namespace {

struct CommandSet {
  std::string_view name;
  std::span<const CommandEntry> commands;
  bool filled = false;
};

// Filled by static initialisers, so it must exist before the first of them runs.
std::deque<CommandSet>& Sets() {
  static std::deque<CommandSet> sets;
  return sets;
}

CommandSet* Find(std::string_view set_name) {
  for (CommandSet& set : Sets()) {
    if (EqualsNoCase(set.name, set_name)) return &set;
  }
  return nullptr;
}

}  // namespace

bool DeclareCommandSet(std::string_view set_name) {
  if (set_name.empty() || Find(set_name) != nullptr) return false;
  Sets().push_back({set_name, {}, false});
  return true;
}

bool RegisterCommandSet(std::string_view set_name, std::span<const CommandEntry> commands) {
  CommandSet* set = Find(set_name);
  if (set == nullptr || set->filled) return false;
  set->commands = commands;
  set->filled = true;
  return true;
}

bool IsCommandSetFree(std::string_view set_name) {
  const CommandSet* set = Find(set_name);
  return set == nullptr || !set->filled;
}

std::vector<std::string_view> CommandSetNames() {
  std::vector<std::string_view> names;
  for (const CommandSet& set : Sets()) names.push_back(set.name);
  return names;
}

std::span<const CommandEntry> CommandsOf(std::string_view set_name) {
  const CommandSet* set = Find(set_name);
  return set == nullptr ? std::span<const CommandEntry>() : set->commands;
}

const CommandEntry* FindCommand(std::string_view set_name, std::string_view command) {
  for (const CommandEntry& entry : CommandsOf(set_name)) {
    if (EqualsNoCase(entry.name, command)) return &entry;
  }
  return nullptr;
}

}  // namespace nimbex
