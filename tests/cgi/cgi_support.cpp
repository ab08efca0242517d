// Runs the CGI program in a child process with a controlled environment and input.
#include "cgi_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nimbex::testing {

namespace fs = std::filesystem;

std::string ProgramPath() { return std::string(NIMBEX_BINARY_DIR) + "/nimbex.exe"; }

TestSite::TestSite() {
  for (const char* sub : {"page", "data", "file"}) fs::create_directories(dir_ + sub);
}

void TestSite::WritePage(const std::string& name, const std::string& text) const {
  WriteFile("page/" + name + ".html", text);
}

void TestSite::CopyShippedPages() const {
  fs::copy(std::string(NIMBEX_SOURCE_DIR) + "/page", dir_ + "page",
           fs::copy_options::overwrite_existing | fs::copy_options::recursive);
}

void TestSite::WriteFile(const std::string& relative_path, const std::string& bytes) const {
  fs::path path = dir_ + relative_path;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TestSite::ReadFile(const std::string& relative_path) const {
  return ReadWholeFile(dir_ + relative_path);
}

bool TestSite::Exists(const std::string& relative_path) const {
  return fs::exists(dir_ + relative_path);
}

std::map<std::string, size_t> TestSite::FileHashes(const std::string& folder) const {
  std::map<std::string, size_t> files;
  if (!fs::exists(dir_ + folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ + folder)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = fs::relative(entry.path(), dir_).string();
    files[relative] = std::hash<std::string>()(ReadFile(relative));
  }
  return files;
}

CgiResult TestSite::Run(const std::map<std::string, std::string>& env, const std::string& input,
                        const std::string& argv0) const {
  std::string program = ProgramPath();
  std::string arg0 = argv0.empty() ? dir_ + "nimbex.exe" : argv0;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  if (!env.count("TZ")) env_strings.push_back("TZ=UTC0");

  int in_pipe[2], out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    if (::chdir(dir_.c_str()) != 0) ::_exit(126);
    std::vector<char*> argv{const_cast<char*>(arg0.c_str()), nullptr};
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::signal(SIGPIPE, SIG_IGN);

  // Feed the input and drain the output together so neither side blocks.
  CgiResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  char buf[65536];
  bool timed_out = false;
  for (;;) {
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    int n = ::poll(fds, in_fd >= 0 ? 2 : 1, 30000);
    if (n <= 0) {
      timed_out = true;  // a hung child is killed below
      break;
    }
    if (in_fd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w <= 0 || written == input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = ::read(out_pipe[0], buf, sizeof buf);
      if (r <= 0) break;
      result.output.append(buf, static_cast<size_t>(r));
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  ::close(out_pipe[0]);
  int status = 0;
  if (timed_out) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

CgiResult TestSite::Get(const std::string& query, std::map<std::string, std::string> env) const {
  env.emplace("REQUEST_METHOD", "GET");
  env.emplace("QUERY_STRING", query);
  return Run(env);
}

CgiResult TestSite::Post(const std::string& query, const std::string& body,
                         std::map<std::string, std::string> env) const {
  env.emplace("REQUEST_METHOD", "POST");
  env.emplace("QUERY_STRING", query);
  env.emplace("CONTENT_TYPE", "application/x-www-form-urlencoded");
  env.emplace("CONTENT_LENGTH", std::to_string(body.size()));
  return Run(env, body);
}

std::vector<int32_t> MakeShippedSite(const TestSite& site, int users) {
  site.CopyShippedPages();
  const std::string tool = std::string(NIMBEX_BINARY_DIR) + "/nimbexctl ";
  if (std::system((tool + "init " + site.dir() + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("nimbexctl init failed");
  }
  const std::string fill = tool + "fill " + site.dir() + " --users " + std::to_string(users) +
                           " --groups 1 --password pw";
  if (std::system((fill + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("nimbexctl fill failed");
  }
  // Before an administrator password is set, the user list is open to every visitor.
  const std::string list = site.Get("page=AdminUsers").output;
  const std::string marker = "page=AdminUser&amp;ID=";
  std::vector<int32_t> ids;
  for (size_t at = list.find(marker); at != std::string::npos; at = list.find(marker, at + 1)) {
    int32_t id = std::atoi(list.c_str() + at + marker.size());
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  if (ids.size() != static_cast<size_t>(users)) throw std::runtime_error("users not listed");
  return ids;
}

std::string LoginCookieHeader(const TestSite& site, int32_t id, const std::string& password) {
  CgiResult r = site.Post(
      "", "page=index&_System=Login&_Login=1&_ID=" + std::to_string(id) + "&Password=" + password);
  const std::string marker = "Set-Cookie: Login=";
  size_t at = r.output.find(marker);
  if (at == std::string::npos) return "";
  size_t begin = at + marker.size();
  return "Login=" + r.output.substr(begin, r.output.find_first_of(";\r\n", begin) - begin);
}

std::string ErrorPageKey(const std::string& output) {
  const std::string marker = "Error code: <code>";
  size_t at = output.find(marker);
  if (at == std::string::npos) return "";
  size_t begin = at + marker.size();
  size_t end = output.find("</code>", begin);
  return end == std::string::npos ? "" : output.substr(begin, end - begin);
}

std::string CommandResultPage(const std::string& set, const std::string& command) {
  return "'$r = $Command." + set + "." + command + "\n<body>\n[$r]\n</body>\n";
}

}  // namespace nimbex::testing
