// The fixed table of modules and where each keeps its data.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace nimbex {

enum class ModuleStorage {
  kMainDatabase,     // lives in the main database "Nimbex"
  kOwnDatabase,      // data/<lowercased name>.odb
  kPerUserDatabase,  // data/<lowercased name>/<user id>.odb
};

struct ModuleInfo {
  int index;
  std::string_view name;
  ModuleStorage storage;
};

// Indexes are stored in settings and backups: never reorder.
inline constexpr std::array<ModuleInfo, 11> kModules = {{
    {0, "Schedule", ModuleStorage::kMainDatabase},
    {1, "Where", ModuleStorage::kMainDatabase},
    {2, "Bulletin", ModuleStorage::kOwnDatabase},
    {3, "Reserve", ModuleStorage::kOwnDatabase},
    {4, "WebMail", ModuleStorage::kPerUserDatabase},
    {5, "Address", ModuleStorage::kOwnDatabase},
    {6, "ToDo", ModuleStorage::kMainDatabase},
    {7, "Project", ModuleStorage::kOwnDatabase},
    {8, "Forum", ModuleStorage::kOwnDatabase},
    {9, "Cabinet", ModuleStorage::kOwnDatabase},
    {10, "WorkFlow", ModuleStorage::kOwnDatabase},
}};

// The module of that name (compared without regard to case), or nothing.
const ModuleInfo* FindModule(std::string_view name);

}  // namespace nimbex
