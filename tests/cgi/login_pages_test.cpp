// Black-box: the shipped page set answers the login pages that access checks send visitors to.
#include <string>

#include <gtest/gtest.h>

#include "cgi_support.h"

namespace nimbex::testing {
namespace {

TEST(LoginPagesTest, EveryModuleSendsAnonymousWritersToItsOwnLoginForm) {
  TestSite site;
  site.CopyShippedPages();
  for (const char* module : {"Schedule", "Where", "Bulletin", "Reserve", "WebMail", "Address",
                             "ToDo", "Project", "Forum", "Cabinet", "WorkFlow"}) {
    SCOPED_TRACE(module);
    site.WritePage("Write",
                   std::string("'$System.Access Post ") + module + "\nnot-for-anonymous\n");
    std::string out = site.Get("page=Write").output;
    EXPECT_NE(out.find(std::string("<h1>Log in to use ") + module + "</h1>"), std::string::npos)
        << out;
    EXPECT_NE(out.find("name=\"_System\" value=\"Login\""), std::string::npos);
    EXPECT_EQ(out.find("not-for-anonymous"), std::string::npos);
  }
}

}  // namespace
}  // namespace nimbex::testing
