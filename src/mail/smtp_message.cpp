// Composing a message and sending it over SMTP.
#include "mail/smtp_message.h"

#include <cstdio>

#include <netdb.h>
#include <unistd.h>

#include "base/text.h"
#include "mail/byte_buffer.h"
#include "mail/japanese_codes.h"
#include "mail/mail_socket.h"
#include "mail/transfer_encoding.h"

namespace nimbex::mail {
namespace {

constexpr std::string_view kCharsetNames[] = {"us-ascii", "iso-2022-jp", "euc-jp", "shift-jis",
                                              "iso-8859-1"};
constexpr size_t kMaxBodyLine = 511;
constexpr int kBase64LinesPerFlush = 10;

bool IsEightBit(char c) { return static_cast<unsigned char>(c) & 0x80; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Bytes of the character starting at `c` in the local code.
size_t CharLength(std::string_view s, size_t i, int local_code) {
  auto c = static_cast<unsigned char>(s[i]);
  size_t len = 1;
  if (local_code == kLocalEucJp) {
    len = c == 0x8F ? 3 : c >= 0x80 ? 2 : 1;
  } else if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
    len = 2;
  }
  return std::min(len, s.size() - i);
}

std::string Base64(std::string_view bytes) {
  ByteBuffer out;
  Base64Encode(bytes, out);
  return out.str();
}

}  // namespace

int SmtpReplyError(int reply_code) {
  switch (reply_code) {
    case 421:
      return kMailSmtpNoServer;
    case 450:
    case 550:
    case 553:
      return kMailSmtpNoMailbox;
    case 451:
    case 452:
      return kMailSmtpLocalError;
    case 500:
    case 501:
    case 502:
    case 504:
      return kMailSmtpRejected;
    case 551:
      return kMailSmtpUserNotLocal;
    case 552:
      return kMailSmtpStorage;
    case 554:
      return kMailSmtpFailed;
    default:
      return kMailOk;
  }
}

std::string_view SmtpErrorKey(int code) {
  switch (code) {
    case kMailMissingSetting:
    case kMailNetwork:
    case kMailUnknownHost:
    case kMailTls:
      return "ErrorSMTPFailToConnect";
    case kMailSmtpNoMailbox:
      return "WebMailErrorReceiver";
    default:
      return "ErrorSMTPFailToSend";
  }
}

SmtpMessage::SmtpMessage() = default;

bool SmtpMessage::Fail(int code) {
  error_ = code;
  return false;
}

bool SmtpMessage::SetServer(std::string_view host, uint16_t port, Security security) {
  host_ = host;
  port_ = port;
  security_ = security;
  return true;
}

void SmtpMessage::SetLogin(std::string_view user, std::string_view password) {
  login_user_ = user;
  login_password_ = password;
}

bool SmtpMessage::SetCharset(std::string_view name) {
  if (FindNoCase(name, "us-ascii") != std::string_view::npos) {
    charset_ = kUsAscii;
  } else if (FindNoCase(name, "iso-2022-jp") != std::string_view::npos) {
    charset_ = kIso2022Jp;
  } else {
    return Fail(kMailMissingSetting);
  }
  return true;
}

std::string_view SmtpMessage::CharsetName() const { return kCharsetNames[charset_]; }

std::string_view SmtpMessage::WordCharsetName() const {
  return charset_ == kUsAscii ? kCharsetNames[kIso8859_1] : kCharsetNames[charset_];
}

std::string SmtpMessage::BodyText(std::string_view local) const {
  if (charset_ != kIso2022Jp) return std::string(local);
  ByteBuffer out;
  LocalToIso2022Jp(local, local_code_, out);
  return out.str();
}

std::string SmtpMessage::EncodeHeader(std::string_view raw) const {
  // A line break in a header value would start a header of its own.
  std::string text(raw);
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  struct Piece {
    std::string_view bytes;
    bool eight_bit;
  };
  std::vector<Piece> pieces;
  std::string_view s(text);
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    bool eight_bit = false;
    while (i < s.size() && i - start <= 32) {
      eight_bit |= IsEightBit(s[i]);
      i += CharLength(s, i, local_code_);
    }
    if (!eight_bit) {
      // Plain text is cut only at a space with enough text after it to fill a line.
      while (i < s.size()) {
        if (IsEightBit(s[i])) {
          eight_bit = true;
          i += CharLength(s, i, local_code_);
          break;
        }
        if (s[i] == ' ' && s.size() - i - 1 >= 33) {
          ++i;
          break;
        }
        ++i;
      }
    }
    pieces.push_back({s.substr(start, i - start), eight_bit});
  }
  // Each fold stands for one space at its cut, where there is one in the text (between
  // two encoded words a reader drops the fold, so a space there stays inside the word).
  // A cut inside a word after an encoded word encodes the next piece too, so that no
  // space appears there.
  for (size_t k = 1; k < pieces.size(); ++k) {
    Piece& before = pieces[k - 1];
    Piece& piece = pieces[k];
    if (!before.eight_bit && !before.bytes.empty() && before.bytes.back() == ' ') {
      before.bytes.remove_suffix(1);
    } else if (before.eight_bit && !piece.eight_bit) {
      if (!piece.bytes.empty() && piece.bytes.front() == ' ')
        piece.bytes.remove_prefix(1);
      else
        piece.eight_bit = true;
    }
  }
  std::string out;
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) out += "\r\n ";
    if (pieces[k].eight_bit) {
      out += "=?";
      out += WordCharsetName();
      out += "?B?";
      out += Base64(BodyText(pieces[k].bytes));
      out += "?=";
    } else {
      out += pieces[k].bytes;
    }
  }
  return out;
}

bool SmtpMessage::ParseAddress(std::string_view text, size_t& pos, ParsedAddress* out) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  const size_t begin = pos;
  enum class Where { kNone, kBare, kQuoted, kComment } eight_in = Where::kNone;
  bool quoted = false, comment = false, angle = false;
  size_t quote_open = 0, comment_open = 0, angle_open = std::string_view::npos, angle_close = 0;
  size_t span_start = 0, span_end = 0;
  size_t i = begin;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n' || c == '\0') {
      // An address never holds a line break; one here would end the command line.
      while (i < text.size() && text[i] != ',') ++i;
      pos = i;
      return Fail(kMailMissingSetting);
    }
    if (quoted) {
      if (c == '"') {
        quoted = false;
        if (eight_in == Where::kQuoted && span_end == 0) span_end = i + 1;
      } else if (c == '\\' && i + 1 < text.size()) {
        ++i;
      } else if (IsEightBit(c) && eight_in == Where::kNone) {
        eight_in = Where::kQuoted;
        span_start = quote_open;
      }
      continue;
    }
    if (comment) {
      if (c == ')') {
        comment = false;
        if (eight_in == Where::kComment && span_end == 0) span_end = i;
      } else if (IsEightBit(c) && eight_in == Where::kNone) {
        eight_in = Where::kComment;
        span_start = comment_open + 1;
      }
      continue;
    }
    if (angle) {
      if (c == '>') {
        angle = false;
        angle_close = i;
      }
      continue;
    }
    if (c == ',') break;
    if (c == '"') {
      quoted = true;
      quote_open = i;
    } else if (c == '(') {
      comment = true;
      comment_open = i;
    } else if (c == '<') {
      angle = true;
      angle_open = i + 1;
    } else if (IsEightBit(c) && eight_in == Where::kNone) {
      eight_in = Where::kBare;
      span_start = i;
      while (span_start > begin && !IsBlank(text[span_start - 1]) && text[span_start - 1] != '"' &&
             text[span_start - 1] != ')')
        --span_start;
    }
  }
  pos = i;
  std::string_view all = text.substr(begin, i - begin);
  while (!all.empty() && IsBlank(all.back())) all.remove_suffix(1);
  if (all.empty() || quoted || comment || angle) return Fail(kMailMissingSetting);

  // The bare address, relative to `all`.
  size_t bare_start, bare_end;
  if (angle_open != std::string_view::npos) {
    bare_start = angle_open - begin;
    bare_end = angle_close - begin;
  } else {
    size_t at = all.find('@');
    if (at == std::string_view::npos) return Fail(kMailMissingSetting);
    bare_start = at;
    while (bare_start > 0 && !IsBlank(all[bare_start - 1]) && all[bare_start - 1] != '<' &&
           all[bare_start - 1] != ')')
      --bare_start;
    bare_end = at;
    while (bare_end < all.size() && !IsBlank(all[bare_end]) && all[bare_end] != '>' &&
           all[bare_end] != '(' && all[bare_end] != ',')
      ++bare_end;
  }
  std::string_view bare = all.substr(bare_start, bare_end - bare_start);
  if (bare.empty() || bare.find_first_of("<>\" ") != std::string_view::npos)
    return Fail(kMailMissingSetting);

  out->text = std::string(all);
  out->start = bare_start;
  out->end = bare_end;
  if (eight_in == Where::kNone) return true;
  // The span to encode, relative to `all`.
  size_t from = span_start - begin, to;
  if (eight_in == Where::kBare) {
    to = bare_start;
    if (angle_open != std::string_view::npos) --to;  // the "<"
    while (to > from && IsBlank(all[to - 1])) --to;
    if (to <= from || from > bare_start) return true;  // 8-bit bytes in the address itself
  } else {
    to = span_end - begin;
    if (to <= from || to > bare_start) return true;
  }
  std::string_view span = all.substr(from, to - from);
  if (eight_in == Where::kQuoted) span = span.substr(1, span.size() - 2);  // quotes dropped
  std::string word = "=?" + std::string(WordCharsetName()) + "?B?" + Base64(BodyText(span)) + "?=";
  out->text = std::string(all.substr(0, from)) + word + std::string(all.substr(to));
  out->start = bare_start - (to - from) + word.size();
  out->end = out->start + (bare_end - bare_start);
  return true;
}

bool SmtpMessage::SetFrom(std::string_view text) {
  size_t pos = 0;
  ParsedAddress address;
  if (!ParseAddress(text, pos, &address)) return false;
  from_ = std::move(address);
  has_from_ = true;
  return true;
}

bool SmtpMessage::AddList(std::string_view list, std::vector<ParsedAddress>& into) {
  bool added = false;
  for (size_t pos = 0; pos < list.size();) {
    ParsedAddress address;
    if (ParseAddress(list, pos, &address)) {
      into.push_back(std::move(address));
      added = true;
    }
    if (pos < list.size()) ++pos;  // past the comma
  }
  if (added) error_ = kMailOk;
  return added;
}

void SmtpMessage::SetBody(std::string_view text, std::string_view type) {
  body_ = text;
  body_type_ = type;
  body_8bit_ = false;
  for (char c : body_) body_8bit_ |= IsEightBit(c);
  body_not_plain_ = FindNoCase(body_type_, "text/plain") == std::string::npos;
}

void SmtpMessage::AddAttachment(std::string_view data, std::string_view type, std::string_view name,
                                bool is_inline) {
  Attachment a;
  a.data = data;
  a.type = type.empty() ? "application/x-unknown" : std::string(type);
  // A quote or line break in the type or name would end its parameter early.
  for (char& c : a.type) {
    if (c == '\r' || c == '\n' || c == '"') c = ' ';
  }
  std::string clean_name(name);
  for (char& c : clean_name) {
    if (c == '"' || c == '\\') c = '_';
  }
  a.name = EncodeHeader(clean_name);
  a.is_inline = is_inline;
  attachments_.push_back(std::move(a));
}

bool SmtpMessage::Compose(time_t now, std::string_view host,
                          const std::function<void(std::string_view)>& write,
                          const std::function<bool()>& flush) const {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  tm local{};
  localtime_r(&now, &local);
  long zone = zone_set_ ? zone_ : local.tm_gmtoff;
  time_t shifted = now + zone;
  tm fields{};
  gmtime_r(&shifted, &fields);
  long magnitude = zone < 0 ? -zone : zone;
  char line[256];
  std::snprintf(line, sizeof line, "Date: %s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld\r\n",
                kDays[fields.tm_wday], fields.tm_mday, kMonths[fields.tm_mon],
                fields.tm_year + 1900, fields.tm_hour, fields.tm_min, fields.tm_sec,
                zone < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  write(line);
  write("From: ");
  write(from_.text);
  write("\r\n");
  auto address_header = [&](const char* name, const std::vector<ParsedAddress>& list) {
    if (list.empty()) return;
    write(name);
    for (size_t k = 0; k < list.size(); ++k) {
      if (k) write(",\r\n ");
      write(list[k].text);
    }
    write("\r\n");
  };
  address_header("To: ", to_);
  address_header("Cc: ", cc_);
  std::string message_id = "Message-ID: <" + std::to_string(static_cast<unsigned long>(now));
  std::snprintf(line, sizeof line, "%08x", static_cast<unsigned>(getpid()));
  message_id += line;
  message_id += "@" + std::string(host) + ">\r\n";
  write(message_id);
  auto text_header = [&](const char* name, const std::string& value) {
    if (value.empty()) return;
    write(name);
    write(value);
    write("\r\n");
  };
  text_header("References: ", references_);
  text_header("Subject: ", subject_);
  text_header("X-Mailer: ", x_mailer_);
  bool has_type = !body_type_.empty();
  if (!attachments_.empty() || body_8bit_ || has_type) write("Mime-Version: 1.0\r\n");
  std::string boundary(kBoundary);
  if (!attachments_.empty()) {
    write("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n");
    write("\r\n");
    write("--" + boundary + "\r\n");
  }
  std::string type = has_type ? body_type_ : "text/plain";
  if (body_8bit_ && charset_ != kUsAscii && charset_ != kIso8859_1) {
    write("Content-Type: " + type + "; charset=" + std::string(CharsetName()) + "\r\n");
    write("Content-Transfer-Encoding: 7bit\r\n");
  } else if (body_8bit_) {
    write("Content-Type: " + type + "; charset=iso-8859-1\r\n");
    write("Content-Transfer-Encoding: 8bit\r\n");
  } else if (has_type && body_not_plain_) {
    write("Content-Type: " + type + "\r\n");
  } else if (has_type) {
    write("Content-Type: " + type + "; charset=" + std::string(CharsetName()) + "\r\n");
    write("Content-Transfer-Encoding: 7bit\r\n");
  }
  write("\r\n");

  // The body, line by line: carriage returns dropped, long lines broken, transparency.
  std::string_view body(body_);
  std::string piece;
  auto send_line = [&](std::string_view local) {
    piece = body_8bit_ ? BodyText(local) : std::string(local);
    if (!piece.empty() && piece.front() == '.') write(".");
    write(piece);
    write("\r\n");
  };
  std::string current;
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c == '\r') {
      ++i;
      continue;
    }
    if (c == '\n') {
      send_line(current);
      current.clear();
      ++i;
      continue;
    }
    size_t len = CharLength(body, i, local_code_);
    if (current.size() + len > kMaxBodyLine) {
      // Broken here unless the line ends next anyway.
      size_t next = i;
      while (next < body.size() && body[next] == '\r') ++next;
      if (next < body.size() && body[next] != '\n') {
        send_line(current);
        current.clear();
      }
    }
    current.append(body.substr(i, len));
    i += len;
  }
  if (!current.empty() || body.empty() || body.back() != '\n') send_line(current);

  for (const Attachment& a : attachments_) {
    write("--" + boundary + "\r\n");
    write("Content-Type: " + a.type);
    if (!a.name.empty()) write("; name=\"" + a.name + "\"");
    write("\r\n");
    write("Content-Transfer-Encoding: base64\r\n");
    write(a.is_inline ? "Content-Disposition: inline" : "Content-Disposition: attachment");
    if (!a.name.empty()) write("; filename=\"" + a.name + "\"");
    write("\r\n\r\n");
    const size_t octets = static_cast<size_t>(base64_line_) / 4 * 3;
    std::string_view data(a.data);
    ByteBuffer encoded;
    for (size_t k = 0, line_no = 0; k < data.size(); k += octets, ++line_no) {
      encoded.Clear();
      Base64Encode(data.substr(k, octets), encoded);
      write(encoded.view());
      write("\r\n");
      if (line_no % kBase64LinesPerFlush == 0 && !flush()) return false;
    }
    if (!flush()) return false;
  }
  if (!attachments_.empty()) write("--" + boundary + "--\r\n");
  return true;
}

namespace {

// Reads one reply (every line of a multi-line one); its code, or 0 when none arrived or
// it does not start with a number.
int ReadReply(MailSocket& socket) {
  for (;;) {
    if (!socket.ReadLine()) return 0;
    std::string_view line = socket.reply();
    if (line.size() < 5 || line[3] != '-') {
      if (line.size() < 3) return 0;
      int code = 0;
      for (int k = 0; k < 3; ++k) {
        if (line[k] < '0' || line[k] > '9') return 0;
        code = code * 10 + (line[k] - '0');
      }
      return code;
    }
  }
}

// The name this host gives itself, canonical when it resolves; empty when there is none.
std::string LocalHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return {};
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  std::string result = name;
  if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
    if (found && found->ai_canonname && found->ai_canonname[0]) result = found->ai_canonname;
    freeaddrinfo(found);
  }
  return result;
}

}  // namespace

bool SmtpMessage::Command(MailSocket& socket, std::string_view line, int* reply_code) {
  if (!socket.Send(line)) return Fail(socket.error());
  *reply_code = ReadReply(socket);
  return true;
}

bool SmtpMessage::Send() {
  error_ = kMailOk;
  if (to_.empty() && cc_.empty() && bcc_.empty()) return Fail(kMailNoRecipient);
  if (!has_from_) return Fail(kMailNoSender);
  if (host_.empty()) return Fail(kMailSmtpNoServer);
  MailSocket socket;
  socket.SetTimeout(timeout_ms_);
  if (!socket.Connect(host_, port_)) return Fail(socket.error());
  bool ok = Converse(socket);
  socket.Close();
  return ok;
}

bool SmtpMessage::Converse(MailSocket& socket) {
  if (security_ == Security::kTls && !socket.StartTls(host_)) return Fail(socket.error());
  // A refusal (or nothing) where a positive reply is needed: that reply's error.
  auto judge = [&](int code, int expected_class) {
    if (code == 0) return Fail(kMailSmtpRejected);
    if (int e = SmtpReplyError(code)) return Fail(e);
    if (code / 100 != expected_class) return Fail(kMailSmtpRejected);
    return true;
  };
  int code = ReadReply(socket);
  if (code == 421) return Fail(kMailSmtpNoServer);
  if (!judge(code, 2)) return false;
  std::string host = LocalHostName();
  if (host.empty()) return Fail(kMailNetwork);
  time_t now = time(nullptr);

  bool extended = security_ == Security::kStartTls || !login_user_.empty();
  if (extended) {
    if (!Command(socket, "EHLO " + host + "\r\n", &code) || !judge(code, 2)) return false;
    if (security_ == Security::kStartTls) {
      if (!Command(socket, "STARTTLS\r\n", &code)) return false;
      if (code != 220) return Fail(kMailTls);
      if (!socket.StartTls(host_)) return Fail(socket.error());
      if (!Command(socket, "EHLO " + host + "\r\n", &code) || !judge(code, 2)) return false;
    }
    if (!login_user_.empty()) {
      // A password never crosses the network in the clear.
      if (!socket.tls()) return Fail(kMailSmtpAuth);
      std::string plain = std::string(1, '\0') + login_user_ + '\0' + login_password_;
      if (!Command(socket, "AUTH PLAIN " + Base64(plain) + "\r\n", &code)) return false;
      if (code != 235) return Fail(kMailSmtpAuth);
    }
  } else if (!Command(socket, "HELO " + host + "\r\n", &code)) {
    return false;
  }
  if (!Command(socket, "MAIL FROM:<" + std::string(from_.bare()) + ">\r\n", &code)) return false;
  for (const auto* list : {&to_, &cc_, &bcc_}) {
    for (const ParsedAddress& a : *list) {
      if (!Command(socket, "RCPT TO:<" + std::string(a.bare()) + ">\r\n", &code)) return false;
      if (!judge(code, 2)) {
        int e = error_;
        socket.Send("QUIT\r\n");
        return Fail(e);
      }
    }
  }
  // The text is sent only when the server asked for it; otherwise its lines would be
  // read as commands.
  if (!Command(socket, "DATA\r\n", &code)) return false;
  if (!judge(code, 3)) return false;
  bool sent = Compose(
      now, host, [&](std::string_view bytes) { socket.Queue(bytes); },
      [&] { return socket.Flush(); });
  if (!sent) return Fail(socket.error());
  socket.Queue(".\r\n");
  if (!socket.Flush()) return Fail(socket.error());
  // A message refused at its end was not sent.
  if (!judge(ReadReply(socket), 2)) return false;
  socket.Send("QUIT\r\n");
  ReadReply(socket);
  return true;
}

}  // namespace nimbex::mail
