// A phone memo as it is mailed to the person it was taken for.
#pragma once

#include <string>
#include <string_view>

namespace nimbex {

// The memo's fields and the label texts the memo form sends with them (in the page's
// language), all as local (Shift_JIS) text.
struct PhoneMemo {
  std::string date, time, whom, request, tel, memo, writer;
  std::string title, title_whom, title_tel, title_memo, title_time, title_writer;
};

// "<Title> : <TitleWhom><Whom>".
std::string MemoSubject(const PhoneMemo& memo);
// The lines of the mail's text, each ended by CR LF: who called, the request (and the
// number to call back), the memo, when, and who took it; empty fields leave their line out.
std::string MemoBody(const PhoneMemo& memo);

// True when `address` is one plain mail address ("user@host", perhaps with a display
// name) that can stand as sender and recipient: no line breaks, no list.
bool UsableMemoAddress(std::string_view address);

// Mails the memo from and to `address` through the SMTP server of `server_setting` ("host",
// "host:port", ...), as Japanese mail is sent (ISO-2022-JP, encoded subject). The error key
// of a failure, or empty when the server took the message.
std::string_view MailMemo(const PhoneMemo& memo, std::string_view server_setting,
                          std::string_view address);

}  // namespace nimbex
