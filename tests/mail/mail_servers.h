// Real mail servers for the tests, on free loopback ports, started and stopped by the
// tests by process id: Debian's Dovecot serving POP3 from maildirs the tests fill, and an
// SMTP server (Python's aiosmtpd) that stores what it receives.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "common/test_files.h"

namespace nimbex::testing {

// A loopback port that was free a moment ago.
uint16_t FreeLoopbackPort();

// A program run in the background, its output in a log file; stopped (SIGTERM, then
// SIGKILL) by its process id.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool Start(const std::vector<std::string>& argv, const std::string& log_path);
  void Stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Waits until something accepts connections on the loopback port.
bool WaitForPort(uint16_t port, int timeout_ms);

// A self-signed certificate for "localhost", 127.0.0.1 and ::1 (made with the openssl
// command): cert.pem and key.pem in the folder.
bool MakeTestCertificate(const std::string& folder);

// A made-up server for one connection on a free loopback port: `script` plays it on a
// thread of its own with the connected descriptor. The destructor waits for the script.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(int fd)> script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  uint16_t port() const { return port_; }

  // Helpers for scripts: one line read (without its end; false at the end of the
  // stream), and bytes sent (false once the client has gone).
  static bool ReadLine(int fd, std::string* line);
  static bool Write(int fd, std::string_view bytes);

 private:
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

class Dovecot {
 public:
  // Users and passwords; with `tls`, a POP3-over-TLS listener as well.
  explicit Dovecot(const std::map<std::string, std::string>& users, bool tls = false);
  ~Dovecot();
  bool running() const { return running_; }
  uint16_t port() const { return port_; }
  uint16_t tls_port() const { return tls_port_; }
  std::string folder() const { return dir_.path().string(); }
  std::string cert_file() const { return dir_.File("cert.pem"); }
  // Puts a message (lines ending in "\r\n" or "\n") into the user's new mail.
  void Deliver(const std::string& user, const std::string& text);
  std::string log() const;

 private:
  TempDir dir_;
  ChildProcess process_;
  uint16_t port_ = 0, tls_port_ = 0;
  bool running_ = false;
  int delivered_ = 0;
  uid_t mail_uid_;
};

class SmtpSink {
 public:
  // `extra` holds further arguments of smtp_sink.py (--reject, --tls, --login).
  explicit SmtpSink(const std::vector<std::string>& extra = {});
  bool running() const { return running_; }
  uint16_t port() const { return port_; }
  std::string folder() const { return dir_.path().string(); }
  // The stored messages in order of arrival: raw text and envelope lines.
  std::vector<std::string> Messages() const;
  std::vector<std::vector<std::string>> Envelopes() const;
  // What Python's email package reads from stored message `n` (from 1): field name to
  // values (UTF-8); an attachment's values are file name, type and content.
  std::multimap<std::string, std::vector<std::string>> Read(int n) const;
  std::string log() const;

 private:
  TempDir dir_;
  ChildProcess process_;
  uint16_t port_ = 0;
  bool running_ = false;
};

}  // namespace nimbex::testing
