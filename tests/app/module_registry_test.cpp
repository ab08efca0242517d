// Registering modules: lookup by name, the command set that comes with it, refusals.
#include "app/module_registry.h"

#include <gtest/gtest.h>

namespace nimbex {
namespace {

Value Answer(SystemObject&, const CommandArguments&) { return Value::Integer(42); }
constexpr CommandEntry kConvertCommands[] = {{"Run", Answer}};

TEST(ModuleRegistryTest, ARegisteredModuleIsFoundByNameAndBringsItsCommandSet) {
  ASSERT_TRUE(RegisterModule({"TestConvert", "Convert", kConvertCommands}));
  const ModuleDescriptor* found = FindRegisteredModule("testconvert");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->command_set, "Convert");
  const CommandEntry* run = FindCommand("convert", "RUN");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->run, &Answer);

  // The same name again, or another module claiming the same command set, changes nothing.
  std::span<const CommandEntry> personal = CommandsOf("Personal");
  EXPECT_FALSE(RegisterModule({"TESTCONVERT", "Personal", kConvertCommands}));
  EXPECT_FALSE(RegisterModule({"Other", "Convert", kConvertCommands}));
  EXPECT_EQ(FindRegisteredModule("Other"), nullptr);
  EXPECT_EQ(CommandsOf("Personal").data(), personal.data()) << "the refused one changed nothing";
}

TEST(ModuleRegistryTest, AnUnknownCommandSetIsRefused) {
  EXPECT_FALSE(RegisterModule({"Stray", "NoSuchSet", kConvertCommands}));
  EXPECT_EQ(FindRegisteredModule("Stray"), nullptr);
}

}  // namespace
}  // namespace nimbex
