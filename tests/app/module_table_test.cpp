// Tests for the module table and the MIME type table.
#include "app/module_table.h"

#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/mime_types.h"

namespace nimbex {
namespace {

TEST(ModuleTableTest, TheBuiltModulesFillTheFixedTable) {
  struct Row {
    const char* name;
    ModuleData data;
  };
  const Row kRows[] = {
      {"Schedule", ModuleData::kMainDatabase},   {"Where", ModuleData::kMainDatabase},
      {"Bulletin", ModuleData::kOwnDatabase},    {"Reserve", ModuleData::kOwnDatabase},
      {"WebMail", ModuleData::kPerUserDatabase}, {"Address", ModuleData::kOwnDatabase},
      {"ToDo", ModuleData::kMainDatabase},       {"Project", ModuleData::kOwnDatabase},
      {"Forum", ModuleData::kOwnDatabase},       {"Cabinet", ModuleData::kOwnDatabase},
      {"WorkFlow", ModuleData::kOwnDatabase},
  };
  std::span<const ModuleDescriptor* const> table = ModuleTable();
  ASSERT_EQ(table.size(), std::size(kRows));
  for (size_t i = 0; i < table.size(); ++i) {
    ASSERT_NE(table[i], nullptr) << i;
    EXPECT_EQ(table[i]->name, kRows[i].name);
    EXPECT_EQ(table[i]->table_index, static_cast<int>(i));
    EXPECT_EQ(table[i]->data, kRows[i].data) << kRows[i].name;
  }
  ASSERT_NE(FindModule("webmail"), nullptr);
  EXPECT_EQ(FindModule("webmail")->table_index, 4);
  EXPECT_EQ(FindModule("WORKFLOW")->table_index, 10);
  EXPECT_EQ(FindModule("Nimbex"), nullptr);
  EXPECT_EQ(FindModule("Admin"), nullptr) << "registered, but without a place in the table";
  ASSERT_NE(FindRegisteredModule("Admin"), nullptr);
}

TEST(ModuleTableTest, TheDatabaseRecordsFollowTheTable) {
  std::vector<std::string> names;
  for (const ModuleDatabaseSpec& spec : ModuleDatabaseSpecs()) {
    names.push_back(std::string(spec.name) + ":" + std::to_string(spec.module_index) +
                    (spec.per_user ? "/user" : ""));
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"Bulletin:2", "Reserve:3", "WebMail:4/user", "Address:5",
                                      "Project:7", "Forum:8", "Cabinet:9", "WorkFlow:10"}));
}

TEST(MimeTypesTest, ClassifiesByLastExtension) {
  struct Case {
    const char* name;
    const char* type;
    const char* sub_type;
  } cases[] = {
      {"Report.PDF", "application", "pdf"},
      {"archive", "", ""},
      {"a.tar.gz", "application", "x-gzip"},
      {"page.HTM", "text", "html"},
      {"photo.jpe", "image", "jpeg"},
      {"clip.movie", "video", "x-sgi-movie"},
      {"x.Z", "application", "x-compress"},
      {"song.aifc", "audio", "x-aiff"},
      {"trailing.", "", ""},
      {"data.xyz", "", ""},
      {"card.vcf", "text", "v-vcard"},
  };
  for (const Case& c : cases) {
    MimeType m = ClassifyFileName(c.name);
    EXPECT_EQ(m.type, c.type) << c.name;
    EXPECT_EQ(m.sub_type, c.sub_type) << c.name;
  }
}

}  // namespace
}  // namespace nimbex
