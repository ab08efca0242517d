// Module lookup by name.
#include "app/module_table.h"

#include "base/text.h"

namespace nimbex {

const ModuleInfo* FindModule(std::string_view name) {
  for (const ModuleInfo& m : kModules) {
    if (EqualsNoCase(m.name, name)) return &m;
  }
  return nullptr;
}

}  // namespace nimbex
