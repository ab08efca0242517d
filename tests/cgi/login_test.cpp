// Black-box login tests: the login form, cookies carried between requests, password
// changes, logout, damaged and foreign cookies, and the administrator state.
#include <chrono>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cgi_support.h"
#include "site_data.h"

namespace nimbex::testing {
namespace {

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ids_ = CreateMainDatabase(site_.dir(), {{"Ann", "secret"}, {"Bob", ""}});
    site_.WritePage("Who", "<body>\n[$Login.Name]\n</body>\n");
    site_.WritePage("Done", "'exit\n");
    site_.WritePage("ErrorLogin", "<body>\nlogin failed\n</body>\n");
  }

  // Logs in through the form and returns the response.
  CgiResult LogIn(int32_t id, const std::string& password) {
    return site_.Post(
        "", "page=Done&_System=Login&_Login=1&_ID=" + std::to_string(id) + "&Password=" + password);
  }
  std::string LoginCookieOf(int32_t id, const std::string& password) {
    return CookieValue(LogIn(id, password).output, "Login");
  }
  // Who the page says is logged in with this cookie header.
  std::string WhoWith(const std::string& cookie) {
    std::string out = site_.Get("page=Who", {{"HTTP_COOKIE", cookie}}).output;
    size_t open = out.find('[');
    return out.substr(open + 1, out.find(']') - open - 1);
  }

  TestSite site_;
  std::vector<int32_t> ids_;
};

TEST_F(LoginTest, LoggingInSetsSessionCookiesThatTheNextRequestCarries) {
  CgiResult r = LogIn(ids_[0], "secret");
  auto cookies = SetCookieLines(r.output);
  ASSERT_EQ(cookies.size(), 2u) << r.output;
  EXPECT_EQ(cookies["User"].rfind("Set-Cookie: User=" + std::to_string(ids_[0]) + "; expires=", 0),
            0u);
  const std::string& login = cookies["Login"];
  EXPECT_EQ(login.find("expires"), std::string::npos) << "ends with the browser";
  EXPECT_NE(login.find("; HttpOnly; SameSite=Lax"), std::string::npos);
  EXPECT_EQ(login.find("Secure"), std::string::npos);
  EXPECT_EQ(login.find("secret"), std::string::npos);
  EXPECT_NE(r.output.find("Location: "), std::string::npos);

  std::string token = CookieValue(r.output, "Login");
  EXPECT_EQ(WhoWith("User=1; Login=" + token), "Ann");
  EXPECT_EQ(WhoWith(""), "");
  // The key the tokens are made with is private to the installation.
  struct stat st;
  ASSERT_EQ(::stat((site_.dir() + "data/secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoginTest, EveryLoginGivesADifferentCookieAndHttpsAddsSecure) {
  // Logins within one second still differ: each token carries a random nonce.
  std::set<std::string> cookies;
  for (int i = 0; i < 6; ++i) cookies.insert(LoginCookieOf(ids_[0], "secret"));
  EXPECT_EQ(cookies.size(), 6u);
  for (const std::string& cookie : cookies) EXPECT_EQ(WhoWith("Login=" + cookie), "Ann");
  CgiResult https = site_.Post(
      "", "page=Done&_System=Login&_Login=1&_ID=" + std::to_string(ids_[0]) + "&Password=secret",
      {{"HTTPS", "on"}});
  EXPECT_NE(SetCookieLines(https.output)["Login"].find("; Secure"), std::string::npos);
}

TEST_F(LoginTest, BadLoginsGiveErrorLogin) {
  struct Case {
    std::string body;
  };
  const Case cases[] = {
      {"_ID=" + std::to_string(ids_[0]) + "&Password=wrong"},
      {"_ID=" + std::to_string(ids_[0]) + "&Password="},   // a password is needed
      {"_ID=" + std::to_string(ids_[1]) + "&Password=x"},  // only the empty one
      {"_ID=99&Password=secret"},
      {"_ID=1&Password=secret"},  // the id of the root, not of a user
      {"Password=secret"},
      {"_ID=" + std::to_string(ids_[0])},
  };
  for (const Case& c : cases) {
    CgiResult r = site_.Post("", "page=Done&_System=Login&_Login=1&" + c.body);
    EXPECT_NE(r.output.find("login failed"), std::string::npos) << c.body;
    EXPECT_TRUE(SetCookieLines(r.output).empty()) << c.body;
  }
  EXPECT_EQ(WhoWith("Login=" + LoginCookieOf(ids_[1], "")), "Bob");
}

TEST_F(LoginTest, TheChangeButtonSkipsTheLogin) {
  CgiResult r =
      site_.Post("", "page=Done&_System=Login&_Login=1&Change=1&_ID=" + std::to_string(ids_[0]) +
                         "&Password=wrong");
  EXPECT_EQ(r.output.find("login failed"), std::string::npos);
  EXPECT_TRUE(SetCookieLines(r.output).empty());
}

TEST_F(LoginTest, DamagedForeignAndStaleCookiesLeaveTheVisitorAnonymous) {
  std::string token = LoginCookieOf(ids_[0], "secret");
  ASSERT_EQ(WhoWith("Login=" + token), "Ann");
  for (size_t i = 0; i < token.size(); i += 7) {
    std::string damaged = token;
    damaged[i] = damaged[i] == 'A' ? 'B' : 'A';
    EXPECT_EQ(WhoWith("Login=" + damaged), "") << i;
  }
  for (const std::string& garbage :
       std::vector<std::string>{"", "x", "AAAA", "%%%", std::string(5000, 'Q'), "1:"}) {
    EXPECT_EQ(WhoWith("Login=" + garbage), "") << garbage;
  }
  // A token of another installation names the same id but fails its keyed hash.
  TestSite other;
  ASSERT_EQ(CreateMainDatabase(other.dir(), {{"Eve", "secret"}}), std::vector<int32_t>{ids_[0]});
  other.WritePage("Done", "'exit\n");
  std::string login = "page=Done&_System=Login&_Login=1&_ID=" + std::to_string(ids_[0]);
  std::string foreign = CookieValue(other.Post("", login + "&Password=secret").output, "Login");
  ASSERT_FALSE(foreign.empty());
  EXPECT_EQ(WhoWith("Login=" + foreign), "");
  // A deleted user's cookie names nobody.
  DeleteUser(site_.dir(), ids_[0]);
  EXPECT_EQ(WhoWith("Login=" + token), "");
}

TEST_F(LoginTest, APasswordChangeEndsTheOtherLogins) {
  std::string phone = LoginCookieOf(ids_[0], "secret");
  std::string desk = LoginCookieOf(ids_[0], "secret");
  CgiResult change = site_.Post(
      "", "page=Done&_System=Password&CurrentPassword=secret&Password=fresh&Retype=fresh",
      {{"HTTP_COOKIE", "Login=" + desk}});
  std::string renewed = CookieValue(change.output, "Login");
  ASSERT_FALSE(renewed.empty()) << change.output;
  EXPECT_EQ(WhoWith("Login=" + renewed), "Ann");
  EXPECT_EQ(WhoWith("Login=" + phone), "");
  EXPECT_EQ(WhoWith("Login=" + desk), "");
  EXPECT_EQ(WhoWith("Login=" + LoginCookieOf(ids_[0], "fresh")), "Ann");
  EXPECT_EQ(LoginCookieOf(ids_[0], "secret"), "");
}

TEST_F(LoginTest, PasswordChangesFollowTheEntryRules) {
  site_.WritePage("ErrorNotLogin", "<body>\nnot logged in\n</body>\n");
  site_.WritePage("ErrorValue", "<body>\nbad value\n</body>\n");
  site_.WritePage("ErrorPasswordNotCorrespond", "<body>\nno match\n</body>\n");
  std::string cookie = "Login=" + LoginCookieOf(ids_[0], "secret");
  auto change = [&](const std::string& fields, const std::string& cookies) {
    return site_
        .Post("", "page=Done&_System=Password&CurrentPassword=secret&" + fields,
              {{"HTTP_COOKIE", cookies}})
        .output;
  };
  EXPECT_NE(change("Password=a&Retype=a", "").find("not logged in"), std::string::npos);
  EXPECT_NE(change("Password=a&Retype=b", cookie).find("no match"), std::string::npos);
  std::string p65(65, 'p');
  EXPECT_NE(change("Password=" + p65 + "&Retype=" + p65, cookie).find("bad value"),
            std::string::npos);
  // The placeholders keep the password and still renew the cookie.
  std::string kept = change("Password=***************&Retype=---------------", cookie);
  EXPECT_FALSE(CookieValue(kept, "Login").empty());
  EXPECT_EQ(WhoWith(cookie), "Ann");
  EXPECT_FALSE(LoginCookieOf(ids_[0], "secret").empty());
  std::string p64(64, 'p');
  EXPECT_FALSE(CookieValue(change("Password=" + p64 + "&Retype=" + p64, cookie), "Login").empty());
  EXPECT_FALSE(LoginCookieOf(ids_[0], p64).empty());
}

TEST_F(LoginTest, APostedLogoutEndsEveryLoginOfTheUser) {
  std::string phone = LoginCookieOf(ids_[0], "secret");
  std::string desk = LoginCookieOf(ids_[0], "secret");
  std::string bob = LoginCookieOf(ids_[1], "");
  // A link only empties the cookies of the browser that follows it.
  site_.Get("page=Who&_System=Login&_Logout=1", {{"HTTP_COOKIE", "Login=" + desk}});
  EXPECT_EQ(WhoWith("Login=" + desk), "Ann");
  CgiResult out =
      site_.Post("", "page=Done&_System=Login&_Logout=1", {{"HTTP_COOKIE", "Login=" + desk}});
  EXPECT_EQ(CookieValue(out.output, "Login"), "");
  EXPECT_EQ(WhoWith("Login=" + desk), "");
  EXPECT_EQ(WhoWith("Login=" + phone), "");
  EXPECT_EQ(WhoWith("Login=" + bob), "Bob") << "only Ann's logins end";
  EXPECT_EQ(WhoWith("Login=" + LoginCookieOf(ids_[0], "secret")), "Ann");
}

TEST_F(LoginTest, SettingAPasswordBackDoesNotReviveOldLogins) {
  std::string old = LoginCookieOf(ids_[0], "secret");
  auto change = [&](const std::string& cookie, const std::string& from, const std::string& to) {
    return CookieValue(site_
                           .Post("",
                                 "page=Done&_System=Password&CurrentPassword=" + from +
                                     "&Password=" + to + "&Retype=" + to,
                                 {{"HTTP_COOKIE", "Login=" + cookie}})
                           .output,
                       "Login");
  };
  std::string renewed = change(old, "secret", "fresh");
  ASSERT_FALSE(renewed.empty());
  ASSERT_FALSE(change(renewed, "fresh", "secret").empty());
  EXPECT_EQ(WhoWith("Login=" + old), "");
  EXPECT_EQ(WhoWith("Login=" + renewed), "");
}

TEST_F(LoginTest, AnEarlierSitesDigestLetsInOnceAndIsReplacedByASaltedHash) {
  // The test site stores the MD5 digests earlier installations wrote.
  EXPECT_EQ(StoredPassword(site_.dir(), ids_[0]), "5ebe2294ecd0e0f08eab7690d2a6ee69");
  std::string token = LoginCookieOf(ids_[0], "secret");
  ASSERT_FALSE(token.empty());
  std::string stored = StoredPassword(site_.dir(), ids_[0]);
  EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
  EXPECT_EQ(WhoWith("Login=" + token), "Ann");
  EXPECT_FALSE(LoginCookieOf(ids_[0], "secret").empty());
  EXPECT_EQ(StoredPassword(site_.dir(), ids_[0]), stored) << "replaced once";
  EXPECT_TRUE(LoginCookieOf(ids_[0], "wrong").empty());
}

TEST_F(LoginTest, FailedLoginsCostAGrowingDelayUntilOneSucceeds) {
  using Clock = std::chrono::steady_clock;
  auto timed_login = [&](const std::string& password) {
    Clock::time_point start = Clock::now();
    bool ok = !LoginCookieOf(ids_[0], password).empty();
    return std::make_pair(
        ok, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  };
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(timed_login("wrong").first);
  // Three failures in a row: the next check waits 1 s after the last one.
  auto [ok, ms] = timed_login("secret");
  EXPECT_TRUE(ok);
  EXPECT_GE(ms, 900);
  EXPECT_EQ(site_.ReadFile("data/logins/user-" + std::to_string(ids_[0])).rfind("0 ", 0), 0u);
  // The success cleared the count, and another account never waited.
  EXPECT_TRUE(timed_login("secret").first);
  EXPECT_FALSE(site_.Exists("data/logins/user-" + std::to_string(ids_[1])));
}

TEST_F(LoginTest, LogoutEmptiesBothCookies) {
  std::string cookie = "Login=" + LoginCookieOf(ids_[0], "secret");
  CgiResult r = site_.Get("page=Who&_System=Login&_Logout=1", {{"HTTP_COOKIE", cookie}});
  auto cookies = SetCookieLines(r.output);
  EXPECT_EQ(cookies["Admin"], "Set-Cookie: Admin=; HttpOnly; SameSite=Lax");
  EXPECT_EQ(cookies["Login"], "Set-Cookie: Login=; HttpOnly; SameSite=Lax");
  EXPECT_LT(r.output.find("Admin="), r.output.find("Login="));
  EXPECT_NE(r.output.find("[]"), std::string::npos);
}

class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.WritePage("Admin", "<body>\n'$System.Access Admin\nadmin page\n</body>\n");
    site_.WritePage("LoginAdmin", "<body>\nadministrator login\n</body>\n");
    site_.WritePage("ErrorPassword", "<body>\nwrong password\n</body>\n");
  }
  // The page as a GET; with a form ("&_System=Admin&..."), the form's fields POSTed to it.
  std::string AdminPage(const std::string& query, const std::string& cookie = "") {
    if (query.empty()) return site_.Get("page=Admin", {{"HTTP_COOKIE", cookie}}).output;
    return site_.Post("", "page=Admin" + query, {{"HTTP_COOKIE", cookie}}).output;
  }
  TestSite site_;
};

TEST_F(AdminTest, WithoutAnAdminFileEveryoneIsAdministrator) {
  EXPECT_NE(AdminPage("").find("admin page"), std::string::npos);
  // Nothing matches a missing password, so the form always fails.
  EXPECT_NE(AdminPage("&_System=Admin&Password=").find("wrong password"), std::string::npos);
}

TEST_F(AdminTest, TheAdminFormSetsACookieThatLaterRequestsCarry) {
  site_.WriteFile("data/admin",
                  "object admin : Admin\n _md5=21232f297a57a5a743894a0e4a801fc3\nend\n");
  EXPECT_NE(AdminPage("").find("administrator login"), std::string::npos);
  EXPECT_NE(AdminPage("&_System=Admin&Password=wrong").find("wrong password"), std::string::npos);
  EXPECT_NE(AdminPage("&_System=Admin").find("wrong password"), std::string::npos);
  std::string ok = AdminPage("&_System=Admin&Password=admin");
  EXPECT_NE(ok.find("admin page"), std::string::npos);
  std::string admin = CookieValue(ok, "Admin");
  ASSERT_FALSE(admin.empty());
  EXPECT_EQ(SetCookieLines(ok)["Admin"].find("expires"), std::string::npos);
  EXPECT_NE(AdminPage("", "Admin=" + admin).find("admin page"), std::string::npos);
  std::string damaged = admin;
  damaged[3] = damaged[3] == 'C' ? 'D' : 'C';
  EXPECT_NE(AdminPage("", "Admin=" + damaged).find("administrator login"), std::string::npos);
  // A new administrator password ends the old cookie.
  site_.WriteFile("data/admin",
                  "object admin : Admin\n _md5=0cc175b9c0f1b6a831c399e269772661\nend\n");
  EXPECT_NE(AdminPage("", "Admin=" + admin).find("administrator login"), std::string::npos);
}

TEST_F(AdminTest, AnOldDigestIsReplacedAtLoginAndALogoutEndsEveryAdministratorCookie) {
  site_.WriteFile("data/admin",
                  "object admin : Admin\n _md5=21232f297a57a5a743894a0e4a801fc3\nend\n");
  std::string first = CookieValue(AdminPage("&_System=Admin&Password=admin"), "Admin");
  ASSERT_FALSE(first.empty());
  std::string file = site_.ReadFile("data/admin");
  EXPECT_EQ(file.find("21232f297a57a5a743894a0e4a801fc3"), std::string::npos) << file;
  EXPECT_NE(file.find(" _md5=$argon2id$"), std::string::npos) << file;
  std::string second = CookieValue(AdminPage("&_System=Admin&Password=admin"), "Admin");
  EXPECT_NE(AdminPage("", "Admin=" + first).find("admin page"), std::string::npos);
  site_.Post("", "page=Admin&_System=Login&_Logout=1", {{"HTTP_COOKIE", "Admin=" + second}});
  EXPECT_NE(AdminPage("", "Admin=" + first).find("administrator login"), std::string::npos);
  EXPECT_NE(AdminPage("", "Admin=" + second).find("administrator login"), std::string::npos);
  // A visitor without the administrator's cookie cannot end the administrator's logins.
  std::string third = CookieValue(AdminPage("&_System=Admin&Password=admin"), "Admin");
  site_.Post("", "page=Admin&_System=Login&_Logout=1");
  EXPECT_NE(AdminPage("", "Admin=" + third).find("admin page"), std::string::npos);
}

}  // namespace
}  // namespace nimbex::testing
