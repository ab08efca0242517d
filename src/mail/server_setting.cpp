// Mail server settings.
#include "mail/server_setting.h"

#include "base/text.h"

namespace nimbex::mail {

std::optional<ServerSetting> ParseServerSetting(std::string_view setting, uint16_t plain_port) {
  while (!setting.empty() && IsAsciiSpace(setting.front())) setting.remove_prefix(1);
  while (!setting.empty() && IsAsciiSpace(setting.back())) setting.remove_suffix(1);
  ServerSetting out;
  static constexpr struct {
    std::string_view scheme;
    Security security;
    uint16_t port;
  } kSchemes[] = {
      {"pop3s://", Security::kTls, 995},
      {"smtps://", Security::kTls, 465},
      {"starttls://", Security::kStartTls, 587},
      {"submission://", Security::kStartTls, 587},
  };
  uint16_t default_port = plain_port;
  for (const auto& s : kSchemes) {
    if (StartsWithNoCase(setting, s.scheme)) {
      setting.remove_prefix(s.scheme.size());
      out.security = s.security;
      default_port = s.port;
      break;
    }
  }
  std::string_view host = setting, port;
  if (!setting.empty() && setting.front() == '[') {
    size_t close = setting.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = setting.substr(1, close - 1);
    std::string_view rest = setting.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (size_t colon = setting.find(':');
             colon != std::string_view::npos &&
             setting.find(':', colon + 1) == std::string_view::npos) {
    // One colon separates the port; more than one is a bare IPv6 address.
    host = setting.substr(0, colon);
    port = setting.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  out.host = std::string(host);
  out.port = default_port;
  if (!port.empty()) {
    auto value = DigitsValue(port);
    if (!value || *value < 1 || *value > 65535) return std::nullopt;
    out.port = static_cast<uint16_t>(*value);
  }
  return out;
}

}  // namespace nimbex::mail
