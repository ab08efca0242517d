// A site made by site initialisation with an administrator password, for the tests of the
// bulletin board and the forum: users, groups, commands run as pages run them.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/passwords.h"
#include "app/site_init.h"
#include "app/system_object.h"
#include "common/request_run.h"
#include "common/test_files.h"
#include "common/thrown_key.h"
#include "crypto/md5.h"

namespace nimbex::testing {

class PostingSite : public ::testing::Test {
 protected:
  PostingSite() {
    EXPECT_TRUE(InitializeSite(base_).ok);
    EXPECT_TRUE(WriteAdminDigest(base_, Md5Hex("root")));
    RequestRun login(base_, {{"_System", "Admin"}, {"Password", "root"}}, {}, "");
    std::string out = login.Output();
    size_t at = out.find("Admin=");
    admin_ = out.substr(at, out.find(';', at) - at);
  }

  // Runs the command of `set` in a request of its own and commits; throws its error key,
  // committing nothing.
  Value Run(const std::string& set, const std::string& command, const Params& params,
            const std::string& cookie = "", const std::vector<Upload>& uploads = {}) {
    RequestRun run(base_, params, uploads, cookie);
    Value result = run.system().RunCommand(set, command);
    run.system().Commit();
    return result;
  }
  std::string KeyOf(const std::string& set, const std::string& command, const Params& params,
                    const std::string& cookie = "", const std::vector<Upload>& uploads = {}) {
    return ThrownKey([&] { Run(set, command, params, cookie, uploads); });
  }
  // Looks at the stored data in a request of its own; commits only when asked.
  void Inspect(const std::function<void(SystemObject&)>& look, bool commit = false) {
    RequestRun run(base_, {}, {}, "");
    look(run.system());
    if (commit) run.system().Commit();
  }
  // Renders a page written for the test with the login of `cookie`.
  std::string Render(const std::string& page_text, const std::string& cookie = "",
                     const Params& params = {}) {
    std::filesystem::create_directories(base_ + "page");
    WriteWholeFile(base_ + "page/Test.html", page_text);
    RequestRun run(base_, params, {}, cookie);
    return run.Render("Test");
  }

  int32_t AddGroup(const std::string& name) {
    return Run("Common", "GroupAdd", {{"Name", name}}, admin_).AsInteger();
  }
  // A user with the password "pw", a member of the groups given; returns the user's id.
  int32_t AddUser(const std::string& name, const std::vector<int32_t>& groups = {}) {
    Params p = {
        {"Name", name}, {"Mail", name + "@example.com"}, {"Password", "pw"}, {"Retype", "pw"}};
    for (int32_t g : groups) p.push_back({std::to_string(g), "1"});
    return Run("Common", "UserAdd", p, admin_).AsInteger();
  }
  std::string CookieOf(int32_t user) { return LoginCookie(base_, user, "pw"); }

  TempDir dir_;
  std::string base_ = dir_.base();
  std::string admin_;  // the administrator's cookie
};

}  // namespace nimbex::testing
