// The registry of command tables, one slot per command set name.
#include "app/command_sets.h"

#include "base/text.h"

namespace nimbex {
namespace {

std::array<std::span<const CommandEntry>, kCommandSetNames.size()>& Tables() {
  static std::array<std::span<const CommandEntry>, kCommandSetNames.size()> tables;
  return tables;
}

int SetIndex(std::string_view set_name) {
  for (size_t i = 0; i < kCommandSetNames.size(); ++i) {
    if (EqualsNoCase(kCommandSetNames[i], set_name)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

bool RegisterCommandSet(std::string_view set_name, std::span<const CommandEntry> commands) {
  int i = SetIndex(set_name);
  if (i < 0 || !Tables()[i].empty()) return false;
  Tables()[i] = commands;
  return true;
}

std::span<const CommandEntry> CommandsOf(std::string_view set_name) {
  int i = SetIndex(set_name);
  return i < 0 ? std::span<const CommandEntry>() : Tables()[i];
}

const CommandEntry* FindCommand(std::string_view set_name, std::string_view command) {
  for (const CommandEntry& entry : CommandsOf(set_name)) {
    if (EqualsNoCase(entry.name, command)) return &entry;
  }
  return nullptr;
}

}  // namespace nimbex
