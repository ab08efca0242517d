// The command sets under "Command": their fixed names and the tables modules register.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "odb/value.h"

namespace nimbex {

class SystemObject;

using CommandArguments = std::vector<Value>;
// A module command: reads the request through the system object, returns a Value
// (usually the id of what it made) or throws an error key.
using CommandHandler = Value (*)(SystemObject& system, const CommandArguments& args);

struct CommandEntry {
  std::string_view name;
  CommandHandler run;
};

// The sets reachable under "Command", in their fixed order.
inline constexpr std::array<std::string_view, 13> kCommandSetNames = {
    "Common", "Personal", "Schedule", "Where",   "Bulletin", "Reserve", "Address",
    "ToDo",   "Project",  "Forum",    "Cabinet", "WebMail",  "Convert",
};

// Gives the set `set_name` its commands, in the order they are compared. Meant for static
// initialisers in the modules. REQUIRES: `commands` has static lifetime. False (and no
// change) for a name that is not a command set or a set that already has a table.
bool RegisterCommandSet(std::string_view set_name, std::span<const CommandEntry> commands);

// The commands of a set; empty for a set no module has filled, or an unknown name.
std::span<const CommandEntry> CommandsOf(std::string_view set_name);

// The first command of the set whose name matches (without regard to case), or null.
const CommandEntry* FindCommand(std::string_view set_name, std::string_view command);

}  // namespace nimbex
