// Registering modules: lookup by name, the command set that comes with it, refusals.
#include "app/module_registry.h"

#include <algorithm>
#include <string>
#include <vector>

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

TEST(ModuleRegistryTest, AModuleDeclaresACommandSetOfItsOwn) {
  EXPECT_EQ(FindCommand("NewSet", "Run"), nullptr);
  ASSERT_TRUE(RegisterModule({"Newcomer", "NewSet", kConvertCommands}));
  ASSERT_NE(FindCommand("newset", "RUN"), nullptr);
  const std::vector<std::string_view> sets = CommandSetNames();
  EXPECT_EQ(std::count(sets.begin(), sets.end(), "NewSet"), 1);
  EXPECT_EQ(std::count(sets.begin(), sets.end(), "Convert"), 1) << "reserved, not yet built";
  EXPECT_FALSE(RegisterCommandSet("NewSet", kConvertCommands)) << "filled once";
  EXPECT_FALSE(RegisterModule({"Second", "newset", kConvertCommands}));
  EXPECT_EQ(FindRegisteredModule("Second"), nullptr);
}

TEST(ModuleRegistryTest, AModuleTakesOverItsReservedPlace) {
  ModuleRegistry registry;
  ASSERT_TRUE(registry.Add({.name = "Later",
                            .table_index = 2,
                            .data = ModuleData::kPerUserDatabase,
                            .menu_column = MenuColumn::kRight,
                            .menu_place = 3,
                            .reserved = true}));
  ASSERT_TRUE(registry.Add({.name = "First", .table_index = 0, .data = ModuleData::kOwnDatabase}));
  ASSERT_EQ(registry.table().size(), 3u);
  EXPECT_EQ(registry.table()[1], nullptr) << "a place nobody holds";
  EXPECT_EQ(registry.table()[2]->name, "Later");

  // A second reservation, or another module on a taken place, is refused.
  EXPECT_FALSE(registry.Add({.name = "later", .table_index = 2, .reserved = true}));
  EXPECT_FALSE(registry.Add({.name = "Other", .table_index = 0}));

  // The module itself, giving no place, keeps the reserved one's place, data and menu.
  const ModuleDescriptor* before = registry.Find("Later");
  ASSERT_TRUE(registry.Add({.name = "LATER", .command_set = "X", .on_login = Answer}));
  const ModuleDescriptor* later = registry.Find("later");
  EXPECT_EQ(later, before) << "replaced in place";
  EXPECT_FALSE(later->reserved);
  EXPECT_EQ(later->name, "Later") << "the place's spelling";
  EXPECT_EQ(later->command_set, "X");
  EXPECT_EQ(later->on_login, &Answer);
  EXPECT_EQ(later->table_index, 2);
  EXPECT_EQ(later->data, ModuleData::kPerUserDatabase);
  EXPECT_EQ(later->menu_column, MenuColumn::kRight);
  EXPECT_EQ(later->menu_place, 3);
  EXPECT_EQ(registry.table()[2], later);
  // Once built, it is not replaced again.
  EXPECT_FALSE(registry.Add({.name = "Later", .command_set = "Y"}));

  std::vector<std::string> specs;
  for (const ModuleDatabaseSpec& spec : registry.database_specs()) {
    specs.push_back(std::string(spec.name) + (spec.per_user ? "/user" : ""));
  }
  EXPECT_EQ(specs, (std::vector<std::string>{"First", "Later/user"}));
}

TEST(ModuleRegistryTest, AModuleGivingItsOwnPlaceMayNotMoveTheReservedOne) {
  ModuleRegistry registry;
  ASSERT_TRUE(registry.Add({.name = "Kept", .table_index = 4, .reserved = true}));
  ASSERT_TRUE(registry.Add({.name = "Near", .table_index = 5}));
  EXPECT_FALSE(registry.Add({.name = "Kept", .table_index = 5})) << "the place is Near's";
  ASSERT_TRUE(registry.Add({.name = "Kept", .table_index = 6, .data = ModuleData::kMainDatabase}));
  ASSERT_EQ(registry.table().size(), 7u);
  EXPECT_EQ(registry.table()[4], nullptr);
  EXPECT_EQ(registry.table()[6]->name, "Kept");
}

}  // namespace
}  // namespace nimbex
