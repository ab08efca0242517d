// The administration registers itself from a static initialiser of its own folder; the
// program's build links it in although nothing names the file.
#include <gtest/gtest.h>

#include "app/command_sets.h"
#include "app/module_registry.h"

namespace nimbex {
namespace {

TEST(AdminModuleTest, ItsCommandSetIsFoundThroughTheRegistry) {
  const ModuleDescriptor* admin = FindRegisteredModule("admin");
  ASSERT_NE(admin, nullptr);
  EXPECT_EQ(admin->command_set, "Common");
  for (const char* command : {"UserAdd", "GroupAdd", "AdminPassword", "Backup"}) {
    const CommandEntry* entry = FindCommand("common", command);
    ASSERT_NE(entry, nullptr) << command;
    EXPECT_NE(entry->run, nullptr) << command;
  }
  EXPECT_EQ(CommandsOf("Common").size(), admin->commands.size());
}

}  // namespace
}  // namespace nimbex
