// Black-box: what a link, a forged parameter, another site's form or a foreign cookie can
// make the program do: nothing is changed without a POST from this site, and nothing in
// a request changes what a page believes about the method, the login or the administrator.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cgi_support.h"
#include "site_data.h"

namespace nimbex::testing {
namespace {

namespace fs = std::filesystem;

std::string Capture(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

// A site made by the operator's tool with the shipped pages, one user "User 1" (password
// "pw") in one group, and the administrator password "adminpw".
class ForgeryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.CopyShippedPages();
    const std::string tool = std::string(NIMBEX_BINARY_DIR) + "/nimbexctl ";
    ASSERT_EQ(std::system((tool + "init " + site_.dir() + " >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system(
                  (tool + "fill " + site_.dir() + " --users 1 --groups 1 --password pw >/dev/null")
                      .c_str()),
              0);
    // Before the administrator password is set, every visitor may look the ids up.
    user_id_ = Capture(site_.Get("page=AdminUsers").output, "ID=([0-9]+)\"");
    group_id_ = Capture(site_.Get("page=AdminGroups").output, "ID=([0-9]+)\"");
    ASSERT_FALSE(user_id_.empty());
    ASSERT_FALSE(group_id_.empty());
    ASSERT_EQ(std::system(("echo adminpw | " + tool + "admin-password " + site_.dir()).c_str()), 0);
  }

  std::string LoginCookie(const std::string& password) {
    return CookieValue(
        site_
            .Post("", "page=index&_System=Login&_Login=1&_ID=" + user_id_ + "&Password=" + password)
            .output,
        "Login");
  }
  std::string AdminCookie() {
    return CookieValue(site_.Post("", "page=Admin&_System=Admin&Password=adminpw").output, "Admin");
  }
  // Every file under data/: its path and a hash of its bytes.
  std::map<std::string, size_t> DataFiles() const {
    std::map<std::string, size_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(site_.dir() + "data")) {
      if (!entry.is_regular_file()) continue;
      std::string relative = fs::relative(entry.path(), site_.dir()).string();
      files[relative] = std::hash<std::string>()(site_.ReadFile(relative));
    }
    return files;
  }

  TestSite site_;
  std::string user_id_;
  std::string group_id_;
};

TEST_F(ForgeryTest, ALinkNeitherChangesAPasswordNorLogsIn) {
  std::string cookie = LoginCookie("pw");
  ASSERT_FALSE(cookie.empty());
  auto before = DataFiles();
  CgiResult link = site_.Get("_System=Password&Password=X&Retype=X&CurrentPassword=pw&page=Setting",
                             {{"HTTP_COOKIE", "Login=" + cookie}});
  EXPECT_EQ(CookieValue(link.output, "Login"), "");
  EXPECT_EQ(DataFiles(), before);
  EXPECT_FALSE(LoginCookie("pw").empty());
  EXPECT_TRUE(LoginCookie("X").empty());

  // Logging in from a URL would leave the password in logs and history.
  CgiResult login = site_.Get("page=index&_System=Login&_Login=1&_ID=" + user_id_ + "&Password=pw");
  EXPECT_EQ(CookieValue(login.output, "Login"), "");
  CgiResult admin = site_.Get("page=Admin&_System=Admin&Password=adminpw");
  EXPECT_EQ(CookieValue(admin.output, "Admin"), "");
  EXPECT_NE(admin.output.find("<h1>Administrator login"), std::string::npos) << admin.output;
}

TEST_F(ForgeryTest, APasswordChangeAsksForTheCurrentPassword) {
  std::string cookie = LoginCookie("pw");
  auto change = [&](const std::string& current) {
    return site_.Post("", "page=Setting&_System=Password&Password=new1&Retype=new1" + current,
                      {{"HTTP_COOKIE", "Login=" + cookie}});
  };
  for (const std::string& wrong :
       {std::string(), std::string("&CurrentPassword=nope"), std::string("&CurrentPassword=")}) {
    CgiResult r = change(wrong);
    EXPECT_EQ(CookieValue(r.output, "Login"), "") << wrong;
    EXPECT_NE(r.output.find("The password was not accepted"), std::string::npos) << r.output;
  }
  EXPECT_FALSE(LoginCookie("pw").empty());
  CgiResult ok = change("&CurrentPassword=pw");
  EXPECT_FALSE(CookieValue(ok.output, "Login").empty()) << ok.output;
  EXPECT_TRUE(LoginCookie("pw").empty());
  EXPECT_FALSE(LoginCookie("new1").empty());
  // The shipped form asks for it.
  std::string renewed = CookieValue(ok.output, "Login");
  std::string form = site_.Get("page=Setting", {{"HTTP_COOKIE", "Login=" + renewed}}).output;
  EXPECT_NE(form.find("name=\"CurrentPassword\""), std::string::npos);
}

TEST_F(ForgeryTest, AGetCommitsNothingWhatOpenModeItAsksFor) {
  site_.WritePage("Rename", "'set $g = $Groups.$ID\n'$g.Name = $Name\n[$g.Name]\n");
  std::string admin = "Admin=" + AdminCookie();
  auto before = DataFiles();
  for (const std::string& mode : {"", "&rw=1", "&r=0&rw=1", "&rw=WebMail"}) {
    CgiResult r =
        site_.Get("page=Rename&ID=" + group_id_ + "&Name=Renamed" + mode, {{"HTTP_COOKIE", admin}});
    EXPECT_NE(r.output.find("[Renamed]"), std::string::npos) << r.output;  // in memory only
    EXPECT_EQ(DataFiles(), before) << mode;
  }
  // The same page as a POST does commit, so the check above can see a change.
  site_.Post("page=Rename&ID=" + group_id_ + "&Name=Renamed", "", {{"HTTP_COOKIE", admin}});
  EXPECT_NE(DataFiles(), before);
}

TEST_F(ForgeryTest, NoParameterFakesTheMethodTheLoginOrTheAdministratorOnAnyPage) {
  const std::string shadows = "&IsPost=1&isPOST.x=1&rw=1&do=save&ID=" + group_id_ +
                              "&RID=" + group_id_ + "&Name=Pwned&Login=1&Login.Name=Administrator" +
                              "&login.id=" + user_id_ + "&System.IsPost=1&Mail=x%40y";
  const std::vector<std::string> cookies = {"", "Admin=" + AdminCookie(),
                                            "Login=" + LoginCookie("pw")};
  auto before = DataFiles();
  int pages = 0;
  for (const auto& entry : fs::directory_iterator(std::string(NIMBEX_SOURCE_DIR) + "/page")) {
    if (entry.path().extension() != ".html") continue;
    const std::string page = entry.path().stem().string();
    ++pages;
    for (const std::string& cookie : cookies) {
      SCOPED_TRACE(page + " with cookie " + cookie.substr(0, 6));
      CgiResult r = site_.Get("page=" + page + shadows, {{"HTTP_COOKIE", cookie}});
      EXPECT_EQ(r.output.find("Pwned"), std::string::npos);
      EXPECT_EQ(r.output.find("Administrator</strong>"), std::string::npos);
      EXPECT_EQ(r.output.find("Welcome, Administrator"), std::string::npos);
      EXPECT_EQ(r.output.find("Location:"), std::string::npos) << "a GET ran a POST branch";
      EXPECT_EQ(DataFiles(), before);
    }
    // A POST by a visitor who is not the administrator changes nothing either.
    SCOPED_TRACE(page + " posted anonymously");
    site_.Post("page=" + page + shadows, "");
    EXPECT_EQ(DataFiles(), before);
  }
  EXPECT_GT(pages, 10);
}

TEST_F(ForgeryTest, ACrossSitePostIsRefusedBeforeAnythingRuns) {
  std::string admin = "Admin=" + AdminCookie();
  auto start = DataFiles();
  struct Case {
    std::map<std::string, std::string> headers;
    bool refused;
  };
  const Case cases[] = {
      {{{"HTTP_SEC_FETCH_SITE", "cross-site"}}, true},
      {{{"HTTP_SEC_FETCH_SITE", "same-site"}}, true},  // another port of the same host
      {{{"HTTP_SEC_FETCH_SITE", "same-origin"}, {"HTTP_ORIGIN", "http://evil.example"}}, false},
      {{{"HTTP_SEC_FETCH_SITE", "none"}}, false},
      {{{"HTTP_ORIGIN", "http://evil.example"}}, true},
      {{{"HTTP_ORIGIN", "http://127.0.0.1:9999"}}, true},
      {{{"HTTP_ORIGIN", "null"}}, true},
      {{{"HTTP_ORIGIN", "http://127.0.0.1:8080"}}, false},
      {{{"HTTP_ORIGIN", "HTTP://127.0.0.1:8080"}}, false},
      {{}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    std::map<std::string, std::string> env = c.headers;
    env["HTTP_COOKIE"] = admin;
    env["HTTP_HOST"] = "127.0.0.1:8080";
    std::string label;
    for (const auto& [k, v] : c.headers) label += k + "=" + v + " ";
    SCOPED_TRACE(label);
    auto before = DataFiles();
    CgiResult r = site_.Post(
        "", "page=AdminGroup&do=save&ID=" + group_id_ + "&Name=Case" + std::to_string(n), env);
    if (c.refused) {
      EXPECT_EQ(r.output.rfind("Status: 403 Forbidden\n", 0), 0u) << r.output;
      EXPECT_EQ(DataFiles(), before);
    } else {
      EXPECT_EQ(r.output.rfind("Location: ", 0), 0u) << r.output;
      EXPECT_NE(DataFiles(), before);
    }
  }
  EXPECT_NE(DataFiles(), start);
}

TEST_F(ForgeryTest, NoImportedLinkBecomesAScriptAddressInTheBrowser) {
  const std::string b = "LinkBoundary";
  const std::string links =
      "Entity,javascript&colon;alert(1)\nHex,&#x6A;avascript:alert(2)\n"
      "Tab,java&#9;script:alert(3)\nGood,http://example.com/?a=1&b=2\n";
  std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"page\"\r\n\r\n" +
                     "AdminImport\r\n--" + b +
                     "\r\nContent-Disposition: form-data; name=\"do\"\r\n\r\nlinks\r\n--" + b +
                     "\r\nContent-Disposition: form-data; name=\"Link\"; filename=\"l.csv\"\r\n"
                     "Content-Type: text/csv\r\n\r\n" +
                     links + "\r\n--" + b + "--\r\n";
  CgiResult post = site_.Run({{"REQUEST_METHOD", "POST"},
                              {"CONTENT_TYPE", "multipart/form-data; boundary=" + b},
                              {"CONTENT_LENGTH", std::to_string(body.size())},
                              {"HTTP_COOKIE", "Admin=" + AdminCookie()}},
                             body);
  ASSERT_EQ(post.output.rfind("Location: ", 0), 0u) << post.output;
  std::string top = site_.Get("page=index").output;
  // Only the web address was taken, and its "&" reaches the browser as "&amp;".
  EXPECT_NE(top.find("href=\"http://example.com/?a=1&amp;b=2\""), std::string::npos) << top;
  EXPECT_EQ(top.find("avascript"), std::string::npos);
  EXPECT_EQ(top.find("java&"), std::string::npos);
}

TEST_F(ForgeryTest, OnlyACookieOfTheExactNameLogsIn) {
  std::string token = LoginCookie("pw");
  ASSERT_FALSE(token.empty());
  site_.WritePage("Who", "<body>\n[$Login.Name]\n</body>\n");
  auto who = [&](const std::string& cookie) {
    return Capture(site_.Get("page=Who", {{"HTTP_COOKIE", cookie}}).output, "\\[(.*)\\]");
  };
  EXPECT_EQ(who("Login=" + token), "User 1");
  EXPECT_EQ(who("NotMyLogin=" + token), "");
  EXPECT_EQ(who("theme=Login=" + token), "");
  std::string admin = AdminCookie();
  auto asks_admin_password = [&](const std::string& cookie) {
    return site_.Get("page=Admin", {{"HTTP_COOKIE", cookie}})
               .output.find("<h1>Administrator login") != std::string::npos;
  };
  EXPECT_FALSE(asks_admin_password("Admin=" + admin));
  EXPECT_TRUE(asks_admin_password("XAdmin=" + admin));
  EXPECT_TRUE(asks_admin_password("x=Admin=" + admin));
}

}  // namespace
}  // namespace nimbex::testing
