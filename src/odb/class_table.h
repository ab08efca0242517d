// The class table: registered class names and the factories that make empty instances.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "odb/item.h"

namespace nimbex {

// Makes an empty instance of the class named `class_name` (the descriptor's own name, with
// static lifetime) bound to `database`.
using ItemFactory = std::unique_ptr<PersistentItem> (*)(Database* database, const char* class_name);

struct ClassDescriptor {
  std::string_view name;  // over a NUL-terminated text of static lifetime
  ItemFactory factory;
};

// Exact, case-sensitive lookup; the first registration of a name wins. nullptr if unknown.
const ClassDescriptor* FindClass(std::string_view name);

// Adds a class; meant for static initialisers. REQUIRES: `name` has static lifetime.
// A module's class replaces the plain stand-in that the table keeps under its name until
// the module exists (a User, a ScheduleEvent, ... stored as an Object or Record). Returns
// false (and changes nothing) when the name is already registered otherwise.
bool RegisterClass(const char* name, ItemFactory factory);

// A new instance of the named class, or nullptr for an unknown name.
std::unique_ptr<PersistentItem> CreateRegisteredItem(std::string_view name, Database* database);

}  // namespace nimbex
