// Tests of the header writers.
#include "app/response.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/request.h"
#include "captured_response.h"

namespace nimbex {
namespace {

using Captured = CapturedResponse;

TEST(ResponseTest, OnlyTheFirstContentTypeIsWritten) {
  Captured c;
  c.response().WriteContentType();
  c.response().WriteContentType("text/plain");
  EXPECT_EQ(c.text(), "Content-Type: text/html\n\n");
  EXPECT_TRUE(c.response().html_header_written());

  Captured d;
  d.response().WriteContentType("text/csv");
  d.response().WriteContentType();
  EXPECT_EQ(d.text(), "Content-Type: text/csv\n\n");
  EXPECT_FALSE(d.response().html_header_written());
  EXPECT_TRUE(d.response().header_written());
}

TEST(ResponseTest, CookieExpiryFormat) {
  EXPECT_EQ(FormatCookieExpiry(951000000), "Saturday, 19-Feb-00 22:40:00 GMT");
  EXPECT_EQ(FormatCookieExpiry(0), "Thursday, 01-Jan-70 00:00:00 GMT");
  EXPECT_EQ(FormatCookieExpiry(2147483647), "Tuesday, 19-Jan-38 03:14:07 GMT");
}

TEST(ResponseTest, CookiesCarrySafeAttributes) {
  Captured c;
  c.response().WriteCookie("User", "5", 951000000);
  c.response().WriteCookie("Login", "abc", 0);
  EXPECT_EQ(c.text(),
            "Set-Cookie: User=5; expires=Saturday, 19-Feb-00 22:40:00 GMT; HttpOnly; "
            "SameSite=Lax\n"
            "Set-Cookie: Login=abc; HttpOnly; SameSite=Lax\n");

  Captured https(MapEnvironment{{"HTTPS", "on"}});
  https.response().WriteCookie("Login", "", 0);
  EXPECT_EQ(https.text(), "Set-Cookie: Login=; HttpOnly; SameSite=Lax; Secure\n");
}

TEST(ResponseTest, MicrosoftServersAreRecognisedBySubstring) {
  const char* yes[] = {"Microsoft-IIS/4.0", "x Microsoft-PWS/1",
                       "Microsoft-Internet-Information-Server/1.0"};
  for (const char* s : yes) {
    Captured c(MapEnvironment{{"SERVER_SOFTWARE", s}});
    EXPECT_TRUE(c.response().IsMicrosoftServer()) << s;
  }
  Captured c(MapEnvironment{{"SERVER_SOFTWARE", "microsoft-iis/4.0"}});
  EXPECT_FALSE(c.response().IsMicrosoftServer());
}

TEST(ResponseTest, ReferrerWithControlBytesIsNotCopiedIntoTheHeader) {
  Captured c(MapEnvironment{{"HTTP_REFERER", "http://h/a\r\nSet-Cookie: x=1\r\n/nimbex.exe"},
                            {"SCRIPT_NAME", "/cgi/nimbex.exe"},
                            {"SERVER_NAME", "h"}});
  c.response().WriteRedirect("");
  EXPECT_EQ(c.text(), "Location: http://h/cgi/nimbex.exe?\n\n");
}

TEST(ResponseTest, RedirectTargetReplacesTheDefault) {
  Captured c(MapEnvironment{{"SCRIPT_NAME", "/cgi/nimbex.exe"}, {"SERVER_NAME", "h"}});
  c.response().WriteRedirect("nimbex.exe?page=Done");
  EXPECT_EQ(c.text(), "Location: http://h/cgi/nimbex.exe?page=Done\n\n");
}

}  // namespace
}  // namespace nimbex
