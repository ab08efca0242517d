// The table of class hooks.
#include "app/class_behaviour.h"

#include <array>
#include <cstdint>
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

// A page asks many properties of items of few classes, often of two or three in turn
// (the entries of a list and the list); class names are static texts, so the answers are
// kept by the name's address, a few of them.
struct LastLookup {
  const char* name = nullptr;
  const ClassBehaviour* found = nullptr;
};
std::array<LastLookup, 8> last_lookups;

LastLookup& LastLookupOf(const char* class_name) {
  auto address = reinterpret_cast<uintptr_t>(class_name);
  return last_lookups[(address ^ (address >> 4) ^ (address >> 8)) % last_lookups.size()];
}

}  // namespace

bool RegisterClassBehaviour(const ClassBehaviour& behaviour) {
  if (FindByName(behaviour.class_name) != nullptr) return false;
  Behaviours().push_back(behaviour);
  last_lookups.fill({});  // the vector may have moved, and the name may have been missed
  return true;
}

const ClassBehaviour* FindClassBehaviour(const PersistentItem* item) {
  return FindClassBehaviour(item->ClassName());
}

const ClassBehaviour* FindClassBehaviour(const char* class_name) {
  LastLookup& last = LastLookupOf(class_name);
  if (class_name != last.name) last = {class_name, FindByName(class_name)};
  return last.found;
}

}  // namespace nimbex
