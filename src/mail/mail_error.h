// The numeric error codes shared by the byte buffer, the MIME parser, the mail socket,
// POP3 and SMTP. The mail code never throws; callers turn these into error keys.
#pragma once

namespace nimbex::mail {

// Stored nowhere, but the web mail module maps them to keys, so they never change.
enum MailError : int {
  kMailOk = 0,
  kMailNoMemory = 1,
  kMailNoSession = 2,       // also: a message part with nothing loaded
  kMailMissingSetting = 3,  // host, user or password missing; a bad removal; a bad address
  kMailNoSocket = 15,
  kMailNetwork = 16,  // socket, connect, send, receive or a wait that timed out
  kMailUnknownHost = 17,
  kMailTls = 18,               // TLS handshake or certificate check failed
  kMailSmtpRejected = 32,      // 500, 501, 502, 504, any other refusal, or no reply
  kMailSmtpNoServer = 33,      // no server, or 421
  kMailSmtpStorage = 34,       // 552
  kMailSmtpLocalError = 35,    // 451, 452
  kMailSmtpNoMailbox = 36,     // 450, 550, 553
  kMailSmtpUserNotLocal = 37,  // 551
  kMailSmtpFailed = 38,        // 554
  kMailSmtpAuth = 39,          // AUTH refused or not offered
  kMailNoRecipient = 48,
  kMailNoSender = 49,
  kMailNoReplyLine = 64,
  kMailNegativeReply = 65,
  kMailUserRejected = 66,
  kMailPasswordRejected = 67,
  kMailReplyTooLong = 68,  // a reply grew past the limit its command allows
};

// Local codes: the code of the text the program stores and shows.
enum LocalCode : int { kLocalEucJp = 2, kLocalShiftJis = 3 };

}  // namespace nimbex::mail
