// The table of class hooks.
#include "app/class_behaviour.h"

#include <cstring>

namespace nimbex {
namespace {

// Filled by static initialisers, so it must exist before the first of them runs.
std::vector<ClassBehaviour>& Behaviours() {
  static std::vector<ClassBehaviour> behaviours;
  return behaviours;
}

const ClassBehaviour* FindByName(std::string_view class_name) {
  for (const ClassBehaviour& b : Behaviours()) {
    if (b.class_name == class_name) return &b;
  }
  return nullptr;
}

// A page asks many properties of items of few classes; class names are static texts, so
// the last answer is kept by the name's address.
struct LastLookup {
  const char* name = nullptr;
  const ClassBehaviour* found = nullptr;
};
LastLookup last_lookup;

}  // namespace

bool RegisterClassBehaviour(const ClassBehaviour& behaviour) {
  if (FindByName(behaviour.class_name) != nullptr) return false;
  Behaviours().push_back(behaviour);
  last_lookup = {};  // the vector may have moved, and the name may have been missed before
  return true;
}

const ClassBehaviour* FindClassBehaviour(const PersistentItem* item) {
  return FindClassBehaviour(item->ClassName());
}

const ClassBehaviour* FindClassBehaviour(const char* class_name) {
  if (class_name != last_lookup.name) last_lookup = {class_name, FindByName(class_name)};
  return last_lookup.found;
}

}  // namespace nimbex
