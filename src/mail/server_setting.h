// The form of a mail server setting: an optional scheme for TLS, the host, an optional
// port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbex::mail {

enum class Security {
  kNone,      // plain TCP
  kTls,       // TLS from the first byte (POP3 on 995, SMTP on 465)
  kStartTls,  // plain TCP upgraded by the protocol's command (SMTP submission on 587)
};

struct ServerSetting {
  std::string host;
  uint16_t port = 0;
  Security security = Security::kNone;
};

// Reads "host", "host:port", "[v6 address]:port" or a bare IPv6 address, each optionally
// after "pop3s://" / "smtps://" (TLS) or "starttls://" / "submission://" (STARTTLS).
// Without a port the protocol's default for the security is used: `plain_port` (110 or
// 25), 995 for pop3s, 465 for smtps, 587 for STARTTLS. Nothing for an empty host or a
// port that is not a number from 1 to 65535.
std::optional<ServerSetting> ParseServerSetting(std::string_view setting, uint16_t plain_port);

}  // namespace nimbex::mail
