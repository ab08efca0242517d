// Tests for the module table and the MIME type table.
#include "app/module_table.h"

#include <gtest/gtest.h>

#include "base/mime_types.h"

namespace nimbex {
namespace {

TEST(ModuleTableTest, LookupIgnoresCaseAndKeepsIndexes) {
  ASSERT_NE(FindModule("webmail"), nullptr);
  EXPECT_EQ(FindModule("webmail")->index, 4);
  EXPECT_EQ(FindModule("WORKFLOW")->index, 10);
  EXPECT_EQ(FindModule("Nimbex"), nullptr);
  for (size_t i = 0; i < kModules.size(); ++i) EXPECT_EQ(kModules[i].index, static_cast<int>(i));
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
