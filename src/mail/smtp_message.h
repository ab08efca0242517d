// The SMTP message: the caller fills in server, addresses, subject, body and attachments;
// Send composes the message and delivers it in one SMTP conversation. Nothing throws;
// failures return false and leave the numeric error code.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_error.h"
#include "mail/server_setting.h"

namespace nimbex::mail {

class MailSocket;

// One address as it goes into a header, and where in it the bare address stands.
struct ParsedAddress {
  std::string text;
  size_t start = 0;
  size_t end = 0;
  std::string_view bare() const { return std::string_view(text).substr(start, end - start); }
};

class SmtpMessage {
 public:
  static constexpr uint16_t kPort = 25;
  static constexpr std::string_view kBoundary = "------------C22YB6063O2ZUI92SC65P537";
  // Charset table indexes.
  enum Charset { kUsAscii = 0, kIso2022Jp = 1, kEucJp = 2, kShiftJis = 3, kIso8859_1 = 4 };

  SmtpMessage();

  bool SetServer(std::string_view host, uint16_t port = kPort, Security security = Security::kNone);
  // Logs in with AUTH PLAIN after EHLO; only ever over TLS.
  void SetLogin(std::string_view user, std::string_view password);
  // "us-ascii" or "iso-2022-jp" (searched without regard to case); anything else is
  // error 3.
  bool SetCharset(std::string_view name);
  void set_local_code(int code) { local_code_ = code; }
  // Every wait of the conversation; 20 seconds unless a test needs a shorter one.
  void set_timeout_ms(int ms) { timeout_ms_ = ms; }
  // Offset of local time east of UTC in seconds; by default the runtime's at send time.
  void set_zone(int seconds) {
    zone_ = seconds;
    zone_set_ = true;
  }

  bool SetFrom(std::string_view text);
  bool AddTo(std::string_view list) { return AddList(list, to_); }
  bool AddCc(std::string_view list) { return AddList(list, cc_); }
  bool AddBcc(std::string_view list) { return AddList(list, bcc_); }
  void SetSubject(std::string_view text) { subject_ = EncodeHeader(text); }
  void SetReferences(std::string_view text) { references_ = EncodeHeader(text); }
  void SetXMailer(std::string_view text) { x_mailer_ = EncodeHeader(text); }
  void SetBody(std::string_view text, std::string_view type);
  // An empty type becomes "application/x-unknown".
  void AddAttachment(std::string_view data, std::string_view type, std::string_view name,
                     bool is_inline);

  bool Send();

  // The message text from the header lines to the end of the last attachment, as it goes
  // between "DATA" and the final ".": `write` takes each piece, `flush` marks the points
  // where Send hands the collected text to the socket.
  bool Compose(time_t now, std::string_view host,
               const std::function<void(std::string_view)>& write,
               const std::function<bool()>& flush) const;

  // The text as stored for a header: encoded words for 8-bit pieces, folded lines.
  std::string EncodeHeader(std::string_view text) const;
  // One address from `text` at `pos` up to the next unquoted ","; `pos` moves past it.
  bool ParseAddress(std::string_view text, size_t& pos, ParsedAddress* out);

  const ParsedAddress& from() const { return from_; }
  const std::vector<ParsedAddress>& to() const { return to_; }
  int error() const { return error_; }

 private:
  struct Attachment {
    std::string data, type, name;
    bool is_inline;
  };

  bool AddList(std::string_view list, std::vector<ParsedAddress>& into);
  // Local text as the body charset writes it: ISO-2022-JP for charset 1, else unchanged.
  std::string BodyText(std::string_view local) const;
  std::string_view CharsetName() const;
  // The charset label of an encoded word: "iso-8859-1" when the charset is "us-ascii".
  std::string_view WordCharsetName() const;
  bool Converse(MailSocket& socket);
  bool Command(MailSocket& socket, std::string_view line, int* reply_code);
  bool Fail(int code);

  std::string host_;
  uint16_t port_ = kPort;
  Security security_ = Security::kNone;
  std::string login_user_, login_password_;
  bool has_from_ = false;
  ParsedAddress from_;
  std::vector<ParsedAddress> to_, cc_, bcc_;
  std::string subject_, references_, x_mailer_;
  std::string body_, body_type_;
  bool body_8bit_ = false, body_not_plain_ = false;
  std::vector<Attachment> attachments_;
  int local_code_ = kLocalShiftJis;
  int charset_ = kIso2022Jp;
  int zone_ = 0;
  bool zone_set_ = false;
  int base64_line_ = 72;
  int timeout_ms_ = 20000;
  int error_ = kMailOk;
};

// The error code of an SMTP reply code (0 for one that counts as success).
int SmtpReplyError(int reply_code);
// The error key the web mail shows for an SMTP error code.
std::string_view SmtpErrorKey(int code);

}  // namespace nimbex::mail
