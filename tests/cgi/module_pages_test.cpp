// Black-box tests of the module table as pages see it: databases opened only when named,
// the top-level names, commands, MIME and Components.
#include <string>

#include <gtest/gtest.h>

#include "cgi_support.h"
#include "site_data.h"

namespace nimbex::testing {
namespace {

TEST(ModulePagesTest, AModuleDatabaseIsOpenedOnlyByAPageThatNamesIt) {
  TestSite site;
  CreateDatabaseWithObjects(site.dir() + "data/nimbex.odb", {{"Settings", {{"Tag", "main"}}}});
  // A damaged module file: opening it fails the request.
  site.WriteFile("data/bulletin.odb", "not a database");
  site.WritePage("Plain", "<body>\n[$Settings.Tag]\n</body>\n");
  site.WritePage("Board", "<body>\n[$Bulletin.Tag]\n</body>\n");
  std::string plain = site.Get("page=Plain").output;
  EXPECT_NE(plain.find("[main]"), std::string::npos) << plain;
  EXPECT_NE(site.Get("page=Board").output.find("ErrorDatabaseOpen"), std::string::npos);
}

TEST(ModulePagesTest, TopLevelNamesPreferModulesAndScriptObjects) {
  TestSite site;
  CreateDatabaseWithObjects(site.dir() + "data/nimbex.odb", {{"Bulletin", {{"Tag", "main"}}},
                                                             {"Cookie", {{"Tag", "main"}}},
                                                             {"Login", {{"Tag", "main"}}},
                                                             {"Links", {{"Tag", "main"}}}});
  CreateDatabaseWithObjects(site.dir() + "data/bulletin.odb", {{"Bulletin", {{"Tag", "module"}}}});
  site.WritePage("Names",
                 "<body>\n[$Bulletin.Tag][$Cookie.Tag][$Login.Tag][$Links.Tag][$WebMail.Tag]\n"
                 "</body>\n");
  std::string out = site.Get("page=Names", {{"HTTP_COOKIE", "Tag=jar"}}).output;
  EXPECT_NE(out.find("[module][jar][][main][]"), std::string::npos) << out;
}

TEST(ModulePagesTest, PagesCallCommandsAndClassifyFileNames) {
  TestSite site;
  site.WritePage("Calls",
                 "<body>\n"
                 "'$r = $Command.Address.Foo 1\n"
                 "[$r]\n"
                 "'$MIME.FileName = Report.PDF\n"
                 "[$MIME.Type/$MIME.SubType]\n"
                 "'$MIME.FileName = archive\n"
                 "[$MIME.Type/$MIME.SubType]\n"
                 "[$Components.Cabinet.Installed]\n"
                 "</body>\n");
  site.WriteFile("modules/Cabinet/.keep", "");
  std::string out = site.Get("page=Calls").output;
  EXPECT_NE(out.find("[]\n[application/pdf]\n[/]\n[1]\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace nimbex::testing
