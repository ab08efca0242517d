// Response output: headers, cookies, redirects.
#include "app/response.h"

#include <algorithm>
#include <ctime>

#include "app/request.h"

namespace nimbex {

void Response::WriteContentType(std::optional<std::string_view> type) {
  TakeGathered();
  WriteContentTypeNow(type);
}

void Response::WriteContentTypeNow(std::optional<std::string_view> type) {
  if (header_written_) return;
  if (!type) {
    WriteRaw("Content-Type: text/html\n\n");
    html_header_written_ = true;
  } else {
    WriteRaw("Content-Type: ");
    WriteRaw(*type);
    WriteRaw("\n\n");
  }
  header_written_ = true;
}

void Response::WriteHeaderLine(std::string_view name, std::string_view value) {
  TakeGathered();
  if (header_written_) return;
  WriteRaw(name);
  WriteRaw(": ");
  WriteRaw(value);
  WriteRaw("\n");
}

void Response::WriteCookie(std::string_view name, std::string_view value, int64_t expiry) {
  TakeGathered();
  WriteRaw("Set-Cookie: ");
  WriteRaw(name);
  WriteRaw("=");
  WriteRaw(value);
  if (expiry != 0) {
    WriteRaw("; expires=");
    WriteRaw(FormatCookieExpiry(expiry));
  }
  // Scripts never need the login cookies; cross-site requests must not carry them.
  WriteRaw("; HttpOnly; SameSite=Lax");
  if (IsHttps()) WriteRaw("; Secure");
  WriteRaw("\n");
}

bool Response::IsMicrosoftServer() const {
  std::string software = env_.Get("SERVER_SOFTWARE").value_or("");
  for (std::string_view tag :
       {"Microsoft-IIS/", "Microsoft-PWS/", "Microsoft-Internet-Information-Server/"}) {
    if (software.find(tag) != std::string::npos) return true;
  }
  return false;
}

bool Response::IsHttps() const { return IsHttpsRequest(env_); }

void Response::WriteRedirect(std::string_view target) {
  TakeGathered();
  WriteRaw("Location: ");
  WriteRedirectPrefix();
  WriteRaw(target.empty() ? kDefaultRedirectTarget : target);
  WriteRaw("\n\n");
}

// Sends the browser back to the directory, host and scheme it came from.
void Response::WriteRedirectPrefix() {
  if (IsMicrosoftServer()) return;  // those servers resolve a bare target themselves
  if (auto referer = env_.Get("HTTP_REFERER")) {
    size_t at = referer->find(kProgramFile);
    // A referrer with control bytes could end the header line; one of another origin
    // would send the browser to another site. Neither is used.
    bool clean = std::none_of(referer->begin(), referer->end(),
                              [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (at != std::string::npos && clean && OriginOf(*referer) == OwnOrigin(env_)) {
      WriteRaw(std::string_view(*referer).substr(0, at));
      return;
    }
  }
  std::string script = env_.Get("SCRIPT_NAME").value_or("");
  size_t slash = script.rfind('/');
  if (slash == std::string::npos) return;
  std::string server = env_.Get("SERVER_NAME").value_or("");
  if (!server.empty()) {
    std::optional<std::string> port = env_.Get("SERVER_PORT");
    if (port && *port == "443") {
      WriteRaw("https://" + server);
    } else if (!port || *port == "80") {
      WriteRaw("http://" + server);
    } else {
      WriteRaw("http://" + server + ":" + *port);
    }
  }
  WriteRaw(std::string_view(script).substr(0, slash + 1));
}

void Response::Write(std::string_view text) {
  TakeGathered();
  WriteGathered(text);
}

void Response::WriteGathered(std::string_view text) {
  if (text.empty()) return;
  if (guard_header_ && !header_written_) WriteContentTypeNow(std::nullopt);
  WriteRaw(text);
}

void Response::WriteRaw(std::string_view text) {
  // One process writes one response: the stream needs no locking. Failures are ignored.
  if (!text.empty()) fwrite_unlocked(text.data(), 1, text.size(), out_);
}

void Response::Flush() {
  TakeGathered();
  std::fflush(out_);
}

std::string FormatCookieExpiry(int64_t seconds) {
  static constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "";
  // Names are spelled here rather than by strftime so the locale can never change them.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d-%s-%02d %02d:%02d:%02d GMT", kWeekdays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace nimbex
