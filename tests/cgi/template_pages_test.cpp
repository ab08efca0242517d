// Black-box tests of pages with scripts: request parameters as variables, includes, and
// script errors answered by the error page.
#include <string>

#include <gtest/gtest.h>

#include "cgi_support.h"
#include "template/template_engine.h"

namespace nimbex::testing {
namespace {

const std::string kHtml = "Content-Type: text/html\n\n";
const std::string kFooter(kFooterNotice);

TEST(TemplatePagesTest, ParametersAreTheScriptsVariables) {
  TestSite site;
  site.WritePage("List",
                 "<html><body>\n"
                 "'for each $t in $tag\n"
                 "<li>$t</li>\n"
                 "'next\n"
                 "'if $n = 2\n"
                 "'for $i = 1 to $n\n"
                 "$i$.\n"
                 "'next\n"
                 "'endif\n"
                 "</body></html>\n");
  EXPECT_EQ(site.Get("page=List&tag=a&n=2&tag=<b>").output,
            kHtml + "<html><body>\n<li>a</li>\n<li>&lt;b&gt;</li>\n1.\n2.\n" + kFooter +
                "</body></html>\n");
}

TEST(TemplatePagesTest, IncludesComeFromThePageFolder) {
  TestSite site;
  site.WritePage("Frame", "<body>\n<!--#include file=\"menu.inc\"-->\nmain\n</body>\n");
  site.WriteFile("page/menu.inc", "[menu for $user]\n");
  EXPECT_EQ(site.Get("page=Frame&user=ann").output,
            kHtml + "<body>\n[menu for ann]\nmain\n" + kFooter + "</body>\n");
}

TEST(TemplatePagesTest, AMalformedPageWritesNothingOfItsOwn) {
  TestSite site;
  site.WritePage("Bad", "<html><body>\nbefore\n'for $i 1 to 3\n'next\n</body></html>\n");
  EXPECT_EQ(site.Get("page=Bad").output, kHtml + "<html><body>\nErrorScript</body></html>\n");
  site.WritePage("ErrorScript", "<html><body>\nThe page has a script error.\n</body></html>\n");
  EXPECT_EQ(site.Get("page=Bad").output,
            kHtml + "<html><body>\nThe page has a script error.\n" + kFooter + "</body></html>\n");
}

TEST(TemplatePagesTest, RunawayRecursionEndsInTheErrorPageAfterTheBody) {
  TestSite site;
  site.WritePage("Loop", "<html><body>\nstart\n'sub again\n'$again\n'endsub\n'$again\n");
  site.WritePage("ErrorScript", "<html><head></head><body>\nscript error\n</body></html>\n");
  EXPECT_EQ(site.Get("page=Loop").output,
            kHtml + "<html><body>\nstart\n><hr>\nscript error\n" + kFooter + "</body></html>\n");
}

}  // namespace
}  // namespace nimbex::testing
