// Sites and requests for the crash, kill and stress tests.
#include "crash_support.h"

#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/test_files.h"
#include "odb/database.h"
#include "odb/object.h"

namespace nimbex::testing {

namespace {

constexpr const char* kAddPage =
    "'$Stress.Put $n $name\n"
    "'$Tally.Put $n $name\n"
    "'$Last.Name = $name\n"
    "'$Last2.Name = $name\n";

constexpr const char* kLastPage = "last=$Last.Name;$Last2.Name;end\n";

Entries FieldsOf(const std::string& path, const char* name) {
  Entries out;
  Database db;
  EXPECT_TRUE(db.Open(path, kModeReadOnly)) << path;
  if (!db.is_open()) return out;
  Record* record = db.GetObject(name)->As<Record>();
  for (const auto& [key, value] : record->fields()) {
    EXPECT_TRUE(out.emplace(key, value.ToText()).second)
        << name << " holds field " << key << " twice";
  }
  return out;
}

}  // namespace

StressSite::StressSite() {
  WritePage("add", kAddPage);
  WritePage("last", kLastPage);
  WritePage("ErrorBusy", "error page: ErrorBusy\n");
  Database db;
  EXPECT_TRUE(db.Create(DatabasePath(), kModeReadWrite));
  for (const char* name : {"Stress", "Tally"})
    EXPECT_TRUE(db.SetObject(name, db.NewItem("Record")));
  for (const char* name : {"Last", "Last2"}) EXPECT_TRUE(db.SetObject(name, db.NewItem("Object")));
  EXPECT_TRUE(db.Commit());
}

Entries StressSite::Stress() const { return FieldsOf(DatabasePath(), "Stress"); }
Entries StressSite::Tally() const { return FieldsOf(DatabasePath(), "Tally"); }

bool RequestOutcome::Acknowledged() const {
  return exited && exit_status == 0 &&
         (output.rfind("Location: ", 0) == 0 || output.find("\nLocation: ") != std::string::npos);
}

bool RequestOutcome::Busy() const {
  return exited && output.find("error page: ErrorBusy") != std::string::npos;
}

RunningRequest RunningRequest::Start(const StressSite& site, const std::string& tag,
                                     std::map<std::string, std::string> env,
                                     const std::string& body) {
  RunningRequest r;
  std::string in_path = site.dir() + "file/" + tag + ".in";
  r.out_path_ = site.dir() + "file/" + tag + ".out";
  { std::ofstream(in_path, std::ios::binary | std::ios::trunc) << body; }
  env.emplace("TZ", "UTC0");
  env.emplace("SERVER_NAME", "localhost");
  env.emplace("SERVER_PORT", "80");
  env.emplace("SCRIPT_NAME", "/nimbex.exe");
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = ProgramPath();
  std::string arg0 = site.dir() + "nimbex.exe";
  char* argv[] = {arg0.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, r.out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addchdir_np(&actions, site.dir().c_str());
  int rc = posix_spawn(&r.pid_, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) r.pid_ = -1;
  EXPECT_EQ(rc, 0) << "cannot start " << program;
  return r;
}

RunningRequest RunningRequest::Add(const StressSite& site, int32_t n, const std::string& name,
                                   const std::map<std::string, std::string>& extra_env) {
  std::string body = "n=" + std::to_string(n) + "&name=" + name;
  std::map<std::string, std::string> env = extra_env;
  env["REQUEST_METHOD"] = "POST";
  env["QUERY_STRING"] = "page=add";
  env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
  env["CONTENT_LENGTH"] = std::to_string(body.size());
  return Start(site, name, env, body);
}

RunningRequest RunningRequest::Last(const StressSite& site, const std::string& tag) {
  return Start(site, tag, {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "page=last"}}, "");
}

RequestOutcome RunningRequest::Wait() {
  int status = 0;
  if (pid_ > 0) ::waitpid(pid_, &status, 0);
  return Finished(status);
}

RequestOutcome RunningRequest::Finished(int wait_status) {
  RequestOutcome o;
  o.exited = WIFEXITED(wait_status);
  o.exit_status = o.exited ? WEXITSTATUS(wait_status) : -1;
  o.output = ReadWholeFile(out_path_);
  return o;
}

bool ParseLastPage(const std::string& output, std::string* last, std::string* last2) {
  size_t at = output.find("last=");
  if (at == std::string::npos) return false;
  size_t first_end = output.find(';', at);
  size_t second_end = first_end == std::string::npos ? first_end : output.find(';', first_end + 1);
  if (second_end == std::string::npos || output.compare(second_end, 5, ";end\n") != 0) return false;
  *last = output.substr(at + 5, first_end - at - 5);
  *last2 = output.substr(first_end + 1, second_end - first_end - 1);
  return true;
}

int RunCheckTool(const std::string& path, std::string* report) {
  std::string command = std::string(NIMBEX_BINARY_DIR) + "/nimbexctl check '" + path + "' 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  report->clear();
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) report->append(buf, n);
  int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace nimbex::testing
