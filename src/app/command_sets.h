// The command sets under "Command": the names modules declare and the tables they fill.
#pragma once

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

// Makes `set_name` a set under "Command", with no commands until one registers them. Each
// module's registration declares its own set (RegisterModule); a set whose module is not
// built is declared by src/modules/reserved. REQUIRES: `set_name` has static lifetime.
// False (and no change) when a set of that name (without regard to case) is declared.
bool DeclareCommandSet(std::string_view set_name);

// Gives the declared set `set_name` its commands, in the order they are compared. Meant for
// static initialisers in the modules. REQUIRES: `commands` has static lifetime. False (and
// no change) for a name no set is declared under, or a set that already has its commands.
bool RegisterCommandSet(std::string_view set_name, std::span<const CommandEntry> commands);

// True when RegisterCommandSet would take commands for `set_name`, declaring it first when
// it is not declared: no set of that name has its commands yet.
bool IsCommandSetFree(std::string_view set_name);

// The declared sets, in the order they were declared (which is not fixed between builds).
std::vector<std::string_view> CommandSetNames();

// The commands of a set; empty for a set no module has filled, or an unknown name.
std::span<const CommandEntry> CommandsOf(std::string_view set_name);

// The first command of the set whose name matches (without regard to case), or null.
const CommandEntry* FindCommand(std::string_view set_name, std::string_view command);

}  // namespace nimbex
