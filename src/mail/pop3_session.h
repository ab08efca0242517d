// The POP3 session: login, the message count, unique ids and sizes, fetching whole
// messages or their headers, deleting, quitting. It never throws; each operation reports
// false or an empty result and leaves the numeric error code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_error.h"
#include "mail/mail_socket.h"
#include "mail/message_part.h"
#include "mail/server_setting.h"

namespace nimbex::mail {

class Pop3Session {
 public:
  static constexpr uint16_t kPort = 110;
  // A STAT count above this is taken for a broken server, not a mailbox.
  static constexpr size_t kMaxCount = 1000000;

  // Takes the account; `security` kTls speaks TLS from the first byte (port 995).
  bool SetAccount(std::string_view user, std::string_view password, std::string_view host,
                  uint16_t port = kPort, Security security = Security::kNone);
  void set_local_code(int code) { local_code_ = code; }
  // Every wait of the session; 20 seconds unless a test needs a shorter one.
  void set_timeout_ms(int ms) { timeout_ms_ = ms; }

  // Opens the session (connect, greeting, USER, PASS) and asks for the message count.
  // On failure: 0, the error code set and the session closed.
  size_t Count();
  size_t count() const { return count_; }

  // The unique id of each message (index 0 is message 1), read by position; nullptr on
  // failure. Kept until Reset.
  const std::vector<std::string>* UniqueIds();
  // The size in octets of each message; nullptr on failure.
  const std::vector<uint64_t>* Sizes();

  // Fetches message index+1 (headers only: "TOP n 0") into `part` in the local code.
  bool Fetch(size_t index, MessagePart& part, bool headers_only = false);

  // Sends "DELE" for each index; the answers are not judged. Error 2 without a session.
  bool Delete(const std::vector<size_t>& indexes);
  void Quit();
  void Reset();

  bool open() const { return socket_ != nullptr; }
  int error() const { return error_; }

 private:
  bool Open();
  bool Command(const std::string& line);
  bool Fail(int code);
  bool FailFromSocket();
  const std::string* ReadList(const char* command);

  std::string host_, user_, password_;
  uint16_t port_ = kPort;
  Security security_ = Security::kNone;
  int local_code_ = kLocalShiftJis;
  int timeout_ms_ = MailSocket::kTimeoutMs;
  int error_ = kMailOk;
  std::unique_ptr<MailSocket> socket_;
  size_t count_ = 0;
  bool have_ids_ = false, have_sizes_ = false;
  std::vector<std::string> ids_;
  std::vector<uint64_t> sizes_;
  std::string reply_;
};

// The error key the web mail shows for a POP3 error code, `while_deleting` choosing the
// key of that step for the codes no other key claims.
std::string_view Pop3ErrorKey(int code, bool while_deleting);

}  // namespace nimbex::mail
