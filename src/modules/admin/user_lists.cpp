// The top-level lists "Users" and "Groups": plain owning lists under their own class names.
#include <memory>

#include "odb/class_table.h"
#include "odb/list.h"

namespace nimbex {
namespace {

std::unique_ptr<PersistentItem> MakeNamedList(Database* db, const char* name) {
  return std::make_unique<List>(db, name);
}

[[maybe_unused]] const bool kRegistered =
    RegisterClass("Users", MakeNamedList) && RegisterClass("Groups", MakeNamedList);

}  // namespace
}  // namespace nimbex
