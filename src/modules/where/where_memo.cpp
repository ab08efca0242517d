// Composing and sending a phone memo by mail.
#include "modules/where/where_memo.h"

#include <optional>

#include "mail/mail_error.h"
#include "mail/server_setting.h"
#include "mail/smtp_message.h"

namespace nimbex {
namespace {

void AddLine(std::string& body, std::string_view text) {
  body += text;
  body += "\r\n";
}

}  // namespace

std::string MemoSubject(const PhoneMemo& memo) {
  return memo.title + " : " + memo.title_whom + memo.whom;
}

std::string MemoBody(const PhoneMemo& m) {
  std::string body;
  if (!m.whom.empty()) AddLine(body, m.title_whom + m.whom);
  AddLine(body, m.tel.empty() ? m.request : m.request + m.title_tel + " : " + m.tel);
  if (!m.memo.empty()) AddLine(body, m.title_memo + " : " + m.memo);
  AddLine(body, m.title_time + " : " + m.time + ", " + m.date);
  if (!m.writer.empty()) AddLine(body, m.title_writer + " : " + m.writer);
  return body;
}

bool UsableMemoAddress(std::string_view address) {
  if (address.find_first_of("\r\n") != std::string_view::npos ||
      address.find('\0') != std::string_view::npos) {
    return false;
  }
  mail::SmtpMessage parser;
  size_t pos = 0;
  mail::ParsedAddress parsed;
  if (!parser.ParseAddress(address, pos, &parsed) || pos < address.size()) return false;
  std::string_view bare = parsed.bare();
  size_t at = bare.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < bare.size() &&
         bare.find('@', at + 1) == std::string_view::npos &&
         bare.find_first_of(" \t\"<>()") == std::string_view::npos;
}

std::string_view MailMemo(const PhoneMemo& memo, std::string_view server_setting,
                          std::string_view address) {
  std::optional<mail::ServerSetting> server =
      mail::ParseServerSetting(server_setting, mail::SmtpMessage::kPort);
  if (!server) return "ErrorSMTPServerNotDefined";
  if (!UsableMemoAddress(address)) return "ErrorMailAddress";
  mail::SmtpMessage message;
  message.SetServer(server->host, server->port, server->security);
  message.SetCharset("iso-2022-jp");
  message.set_local_code(mail::kLocalShiftJis);
  if (!message.SetFrom(address) || !message.AddTo(address)) return "ErrorMailAddress";
  message.SetSubject(MemoSubject(memo));
  message.SetBody(MemoBody(memo), "text/plain");
  if (message.Send()) return {};
  switch (message.error()) {
    case mail::kMailNetwork:
    case mail::kMailUnknownHost:
    case mail::kMailTls:
    case mail::kMailSmtpNoServer:
    case mail::kMailNoSocket:
      return "ErrorSMTPFailToConnect";
    case mail::kMailNoSender:
    case mail::kMailNoRecipient:
      return "ErrorMailAddress";
    default:
      return "ErrorSMTPFailToSend";
  }
}

}  // namespace nimbex
