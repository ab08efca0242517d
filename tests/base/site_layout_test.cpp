// Paths under a site folder: every one from one place, lowercased where the file names are.
#include "base/site_layout.h"

#include <gtest/gtest.h>

namespace nimbex {
namespace {

TEST(SiteLayoutTest, EveryPathStandsUnderTheSite) {
  const std::string base = "/srv/site/";
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {SiteDataDirectory(base), "/srv/site/data/"},
      {SiteDataFile(base, "admin"), "/srv/site/data/admin"},
      {SiteDatabaseFile(base, "Nimbex"), "/srv/site/data/nimbex.odb"},
      {SiteDatabaseFile(base, "WebMail/12"), "/srv/site/data/webmail/12.odb"},
      {SiteUserDatabaseDirectory(base, "WebMail"), "/srv/site/data/webmail/"},
      {SiteFileDirectory(base), "/srv/site/file/"},
      {SiteStoredFile(base, "Cabinet/3/7"), "/srv/site/file/Cabinet/3/7"},
      {SiteBackupDirectory(base), "/srv/site/file/Nimbex/backup/"},
      {SiteBackupFile(base, "WorkFlow"), "/srv/site/file/Nimbex/backup/workflow.odb"},
      {SiteModuleMarker(base, "WebMail"), "/srv/site/modules/WebMail"},
      // With no base, the same paths relative to the site, as reports show them.
      {SiteDatabaseFile("", "Bulletin"), "data/bulletin.odb"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace nimbex
