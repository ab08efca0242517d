// The mail tests' servers as a program of their own, for tests that are not C++ (the
// browser tests): starts the test Dovecot and the SMTP sink of mail_servers.h on loopback,
// says where they are, delivers mail on request, and stops both when its input ends.
//
//   mail_test_servers USER:PASSWORD...
//
// First output line: "pop3 PORT smtp PORT sink FOLDER" (or "failed ..." and exit 1).
// Input lines: "deliver USER FILE" puts the file's bytes into USER's new mail and answers
// "ok" (or "error ..."). End of input, or any other line, stops the servers.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "mail_servers.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void RequestStop(int) { stop_requested = 1; }

}  // namespace

int main(int argc, char** argv) {
  using nimbex::testing::Dovecot;
  using nimbex::testing::SmtpSink;
  std::map<std::string, std::string> users;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    size_t colon = arg.find(':');
    if (colon == std::string::npos || colon == 0) {
      std::cout << "failed: user argument without a password: " << arg << std::endl;
      return 1;
    }
    users[arg.substr(0, colon)] = arg.substr(colon + 1);
  }
  // A signal ends the loop below like the end of input does, so the servers are still
  // stopped by the destructors.
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Dovecot dovecot(users);
  SmtpSink sink;
  if (!dovecot.running() || !sink.running()) {
    std::cout << "failed: dovecot " << dovecot.running() << " sink " << sink.running() << "\n"
              << dovecot.log() << sink.log() << std::endl;
    return 1;
  }
  std::cout << "pop3 " << dovecot.port() << " smtp " << sink.port() << " sink "
            << sink.folder() << std::endl;
  for (std::string line; !stop_requested && std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string verb, user, file;
    words >> verb >> user >> file;
    if (verb != "deliver") break;
    std::ifstream in(file, std::ios::binary);
    if (!in || !users.count(user)) {
      std::cout << "error: no such file or user" << std::endl;
      continue;
    }
    std::stringstream text;
    text << in.rdbuf();
    dovecot.Deliver(user, text.str());
    std::cout << "ok" << std::endl;
  }
  return 0;
}
