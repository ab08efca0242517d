// What a module's stored classes show templates beyond their stored data: computed
// properties, methods, and the order in which a template's walk of a list presents it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "odb/item.h"
#include "odb/value.h"

namespace nimbex {

class SystemObject;

// The hooks of one stored class. Each may be null; each answers nothing to leave the
// request to the stored data (a stored property, no method, the stored order). They get
// the system object for what depends on the request: today, the logged-in user, the other
// databases.
struct ClassBehaviour {
  std::string_view class_name;  // exactly as registered in the class table
  std::optional<Value> (*property)(SystemObject& system, PersistentItem* item,
                                   std::string_view name) = nullptr;
  std::optional<Value> (*call)(SystemObject& system, PersistentItem* item, std::string_view method,
                               const std::vector<Value>& args) = nullptr;
  // The member ids of a list in the order a template's walk presents them.
  std::optional<std::vector<int32_t>> (*member_ids)(SystemObject& system,
                                                    PersistentItem* list) = nullptr;
};

// Adds the hooks of a class; meant for a static initialiser in the module's folder.
// False (and no change) when the class already has hooks.
bool RegisterClassBehaviour(const ClassBehaviour& behaviour);

// The hooks of the item's class, or null.
const ClassBehaviour* FindClassBehaviour(const PersistentItem* item);
// The same by the class name an item's ClassName() gave (a static text).
const ClassBehaviour* FindClassBehaviour(const char* class_name);

}  // namespace nimbex
