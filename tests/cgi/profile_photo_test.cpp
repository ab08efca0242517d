// Black-box: a profile picture stored through the administration comes back through the
// program, to logged-in visitors only.
#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "cgi_support.h"
#include "site_data.h"

namespace nimbex::testing {
namespace {

// The first group of `pattern` in `text`, or "".
std::string Capture(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

std::string FormField(const std::string& boundary, const std::string& name,
                      const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
         value + "\r\n";
}

TEST(ProfilePhotoTest, AStoredPictureIsSentToLoggedInVisitorsOnly) {
  TestSite site;
  site.CopyShippedPages();
  const std::string tool = std::string(NIMBEX_BINARY_DIR) + "/nimbexctl ";
  ASSERT_EQ(std::system((tool + "init " + site.dir() + " >/dev/null").c_str()), 0);
  ASSERT_EQ(
      std::system(
          (tool + "fill " + site.dir() + " --users 1 --groups 1 --password pw >/dev/null").c_str()),
      0);

  // Without an administrator password every visitor may administer.
  const std::string id = Capture(site.Get("page=AdminUsers").output, "ID=([0-9]+)\"");
  ASSERT_FALSE(id.empty());
  CgiResult edit = site.Get("page=AdminUser&ID=" + id);
  const std::string item = Capture(edit.output, "name=\"([0-9]+)\" type=\"file\"");
  ASSERT_FALSE(item.empty()) << edit.output;
  EXPECT_EQ(edit.output.find("page=UserPhoto"), std::string::npos);  // nothing stored yet

  const std::string picture("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\x00", 18);
  const std::string b = "PhotoBoundary";
  std::string body = FormField(b, "page", "AdminUser") + FormField(b, "do", "profile") +
                     FormField(b, "ID", id) + FormField(b, "Admin", "1") +
                     FormField(b, "Name", "User 1") + "--" + b +
                     "\r\nContent-Disposition: form-data; name=\"" + item +
                     "\"; filename=\"me.png\"\r\nContent-Type: image/png\r\n\r\n" + picture +
                     "\r\n--" + b + "--\r\n";
  CgiResult post = site.Run({{"REQUEST_METHOD", "POST"},
                             {"CONTENT_TYPE", "multipart/form-data; boundary=" + b},
                             {"CONTENT_LENGTH", std::to_string(body.size())}},
                            body);
  ASSERT_EQ(post.output.rfind("Location: ", 0), 0u) << post.output;

  edit = site.Get("page=AdminUser&ID=" + id);
  std::string query = Capture(edit.output, "src=\"nimbex\\.exe\\?(page=UserPhoto[^\"]*)\"");
  ASSERT_FALSE(query.empty()) << edit.output;
  query = std::regex_replace(query, std::regex("&amp;"), "&");

  CgiResult anonymous = site.Get(query);
  EXPECT_EQ(anonymous.output.find("PNG"), std::string::npos);
  EXPECT_NE(anonymous.output.find("Content-Type: text/html"), std::string::npos);

  CgiResult login = site.Post("", "page=index&_System=Login&_Login=1&_ID=" + id + "&Password=pw");
  const std::string cookie = CookieValue(login.output, "Login");
  ASSERT_FALSE(cookie.empty()) << login.output;
  CgiResult photo = site.Get(query, {{"HTTP_COOKIE", "Login=" + cookie}});
  EXPECT_EQ(photo.output,
            "Content-Disposition: attachment; filename=\"me.png\"; filename*=UTF-8''me.png\n"
            "Content-Type: image/png\n\n" +
                picture);

  // A picture over the site's limit is refused and the stored one stays.
  site.WriteFile("data/settings", "MaxPhotoBytes=17\n");
  std::string too_big_body = std::regex_replace(body, std::regex("me\\.png"), "big.png");
  CgiResult too_big = site.Run({{"REQUEST_METHOD", "POST"},
                                {"CONTENT_TYPE", "multipart/form-data; boundary=" + b},
                                {"CONTENT_LENGTH", std::to_string(too_big_body.size())}},
                               too_big_body);
  EXPECT_NE(too_big.output.find("What you sent is too large"), std::string::npos) << too_big.output;
  EXPECT_EQ(site.Get(query, {{"HTTP_COOKIE", "Login=" + cookie}}).output.find("big.png"),
            std::string::npos);
  EXPECT_NE(site.Get(query, {{"HTTP_COOKIE", "Login=" + cookie}}).output.find(picture),
            std::string::npos);
  site.WriteFile("data/settings", "");

  // Another item, or no picture stored under it, gives the page that says so.
  CgiResult missing = site.Get("page=UserPhoto&contenttype=1&ID=" + id + "&item=999999",
                               {{"HTTP_COOKIE", "Login=" + cookie}});
  EXPECT_NE(missing.output.find("No picture"), std::string::npos);
}

}  // namespace
}  // namespace nimbex::testing
