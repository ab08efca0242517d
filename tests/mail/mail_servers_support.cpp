// The mail servers of the tests.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mail_servers.h"

namespace nimbex::testing {
namespace {

namespace fs = std::filesystem;

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

// Runs a command to its end; true when it exits with 0.
bool RunQuietly(const std::vector<std::string>& argv) {
  ChildProcess child;
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

const char* kPython = "/usr/bin/python3";

std::string MailTestFile(const char* name) {
  return std::string(NIMBEX_SOURCE_DIR) + "/tests/mail/" + name;
}

}  // namespace

uint16_t FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& log_path) {
  pid_ = fork();
  if (pid_ == 0) {
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(log, 1);
    dup2(log, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid_ > 0;
}

void ChildProcess::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool WaitForPort(uint16_t port, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

ScriptedServer::ScriptedServer(std::function<void(int fd)> script) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 1) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this, script = std::move(script)] {
    // No client within a minute: the test has failed already; do not hang it.
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return;
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    script(fd);
    close(fd);
  });
}

ScriptedServer::~ScriptedServer() {
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

bool ScriptedServer::ReadLine(int fd, std::string* line) {
  line->clear();
  char c;
  while (recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    *line += c;
  }
  return false;
}

bool ScriptedServer::Write(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool MakeTestCertificate(const std::string& folder) {
  return RunQuietly({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                     folder + "/key.pem", "-out", folder + "/cert.pem", "-days", "2", "-subj",
                     "/CN=localhost", "-addext",
                     "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"});
}

Dovecot::Dovecot(const std::map<std::string, std::string>& users, bool tls) {
  const std::string dir = dir_.path().string();
  // Run as root (as CI does), Dovecot drops to its own users and reads mail as nobody;
  // run as anyone else, everything stays with that user.
  bool root = getuid() == 0;
  mail_uid_ = root ? 65534 : getuid();
  gid_t mail_gid = root ? 65534 : getgid();
  std::string self = root ? "" : getpwuid(getuid())->pw_name;
  chmod(dir.c_str(), 0755);
  {
    std::ofstream passwd(dir + "/passwd");
    for (const auto& [user, password] : users)
      passwd << user << ":{PLAIN}" << password << "::::::\n";
  }
  for (const auto& [user, password] : users) {
    for (const char* sub : {"new", "cur", "tmp"})
      fs::create_directories(dir + "/home/" + user + "/Maildir/" + sub);
    for (const auto& entry : fs::recursive_directory_iterator(dir + "/home"))
      chown(entry.path().c_str(), mail_uid_, mail_gid);
    chown((dir + "/home").c_str(), mail_uid_, mail_gid);
  }
  if (tls && !MakeTestCertificate(dir)) return;
  port_ = FreeLoopbackPort();
  tls_port_ = tls ? FreeLoopbackPort() : 0;
  std::ofstream conf(dir + "/dovecot.conf");
  conf << "base_dir = " << dir << "/run\n"
       << "state_dir = " << dir << "/state\n"
       << "log_path = " << dir << "/dovecot.log\n"
       << "instance_name = nimbex-test-" << getpid() << "\n"
       << "protocols = pop3\n"
       // 127.0.0.2 too: an address the test certificate does not name.
       << "listen = 127.0.0.1, 127.0.0.2, ::1\n"
       << "disable_plaintext_auth = no\n"
       << "auth_mechanisms = plain\n"
       << "auth_failure_delay = 0\n"

       << "first_valid_uid = 0\n"
       << "default_internal_user = " << (root ? "dovecot" : self) << "\n"
       << "default_login_user = " << (root ? "dovenull" : self) << "\n"
       << "passdb {\n  driver = passwd-file\n  args = " << dir << "/passwd\n}\n"
       << "userdb {\n  driver = static\n  args = uid=" << mail_uid_ << " gid=" << mail_gid
       << " home=" << dir << "/home/%u\n}\n"
       << "mail_location = maildir:~/Maildir\n"
       << "service anvil {\n  chroot =\n}\n"
       << "service pop3-login {\n  chroot =\n"
       << "  inet_listener pop3 {\n    port = " << port_ << "\n  }\n"
       << "  inet_listener pop3s {\n    port = " << tls_port_ << "\n    ssl = yes\n  }\n}\n";
  if (tls) {
    conf << "ssl = yes\nssl_cert = <" << dir << "/cert.pem\nssl_key = <" << dir << "/key.pem\n";
  } else {
    conf << "ssl = no\n";
  }
  conf.close();
  process_.Start({"/usr/sbin/dovecot", "-F", "-c", dir + "/dovecot.conf"}, dir + "/stdout.log");
  running_ = WaitForPort(port_, 15000) && (!tls || WaitForPort(tls_port_, 15000));
}

Dovecot::~Dovecot() { process_.Stop(); }

void Dovecot::Deliver(const std::string& user, const std::string& text) {
  std::string maildir = dir_.path().string() + "/home/" + user + "/Maildir/";
  // Numbered names keep the arrival order, which is the order POP3 lists them in.
  std::string name = std::to_string(1000000 + ++delivered_) + ".test";
  {
    std::ofstream out(maildir + "tmp/" + name, std::ios::binary);
    out << text;
  }
  chown((maildir + "tmp/" + name).c_str(), mail_uid_, static_cast<gid_t>(-1));
  fs::rename(maildir + "tmp/" + name, maildir + "new/" + name);
}

std::string Dovecot::log() const {
  return ReadWholeFile(dir_.File("dovecot.log")) + ReadWholeFile(dir_.File("stdout.log"));
}

SmtpSink::SmtpSink(const std::vector<std::string>& extra) {
  port_ = FreeLoopbackPort();
  std::vector<std::string> argv = {kPython, MailTestFile("smtp_sink.py"), folder(),
                                   std::to_string(port_)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  process_.Start(argv, dir_.File("sink.log"));
  running_ = WaitForPort(port_, 15000);
}

std::vector<std::string> SmtpSink::Messages() const {
  std::vector<std::string> out;
  for (int n = 1; fs::exists(dir_.File(std::to_string(n) + ".eml")); ++n)
    out.push_back(ReadWholeFile(dir_.File(std::to_string(n) + ".eml")));
  return out;
}

std::vector<std::vector<std::string>> SmtpSink::Envelopes() const {
  std::vector<std::vector<std::string>> out;
  for (int n = 1; fs::exists(dir_.File(std::to_string(n) + ".eml")); ++n) {
    std::stringstream in(ReadWholeFile(dir_.File(std::to_string(n) + ".env")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    out.push_back(lines);
  }
  return out;
}

std::multimap<std::string, std::vector<std::string>> SmtpSink::Read(int n) const {
  std::multimap<std::string, std::vector<std::string>> fields;
  std::string command = std::string(kPython) + " " + MailTestFile("read_message.py") + " " +
                        dir_.File(std::to_string(n) + ".eml");
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return fields;
  std::string output;
  char chunk[4096];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
  pclose(pipe);
  std::stringstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> parts = SplitTabs(line);
    if (parts.empty()) continue;
    std::vector<std::string> values;
    for (size_t k = 1; k < parts.size(); ++k) values.push_back(FromHex(parts[k]));
    fields.emplace(parts[0], values);
  }
  return fields;
}

std::string SmtpSink::log() const { return ReadWholeFile(dir_.File("sink.log")); }

}  // namespace nimbex::testing
