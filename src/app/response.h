// Response output: the content-type header, cookies, the redirect and raw page text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "template/page_sink.h"

namespace nimbex {

class CgiEnvironment;

// Writes the CGI response to one stream in the order produced. Cookie headers must come
// before the first content-type header, which ends the header block. Page text gathered
// by the template engine is taken first by every call that writes or tells the state of
// the response (PageSink::TakeGathered), so it keeps its place before what follows it.
class Response final : public PageSink {
 public:
  // REQUIRES: `out` and `env` outlive the response.
  Response(std::FILE* out, const CgiEnvironment& env) : out_(out), env_(env) {}

  // The first call writes the header block; later calls do nothing. With no type the
  // default "text/html" header is written and html_header_written() becomes true.
  void WriteContentType(std::optional<std::string_view> type = std::nullopt);
  // One further header line "name: value", written only while the header block is open.
  // REQUIRES: neither part holds CR or LF.
  void WriteHeaderLine(std::string_view name, std::string_view value);
  // "Set-Cookie: name=value[; expires=...]" plus the attributes every cookie carries
  // (HttpOnly, SameSite=Lax, and Secure on HTTPS). An expiry of 0 ends with the browser.
  void WriteCookie(std::string_view name, std::string_view value, int64_t expiry);
  // "Location: " + URL prefix + target (or "nimbex.exe?") + blank line.
  void WriteRedirect(std::string_view target);
  bool IsMicrosoftServer() const;
  bool IsHttps() const;

  // Page text and file bytes. Once guard_header() was called, the default header goes
  // first when no header has been written yet, so no byte of a page lands in the header.
  void Write(std::string_view text) override;
  // Called by the run cycle of a whole response; a bare page rendering (tests) writes its
  // text as it stands.
  void guard_header() { guard_header_ = true; }
  void Flush();

  bool header_written() const {
    TakeGathered();
    return header_written_;
  }
  // Asked at the end of a page for its footer; the text still gathered does not count.
  bool html_header_written() const override { return html_header_written_; }
  std::FILE* stream() const {
    TakeGathered();
    return out_;
  }

 private:
  void WriteGathered(std::string_view text) override;
  void WriteContentTypeNow(std::optional<std::string_view> type);
  void WriteRedirectPrefix();
  void WriteRaw(std::string_view text);

  std::FILE* out_;
  const CgiEnvironment& env_;
  bool header_written_ = false;
  bool html_header_written_ = false;
  bool guard_header_ = false;
};

// The cookie expiry format: "%A, %d-%b-%y %H:%M:%S GMT" in Greenwich time, English names.
std::string FormatCookieExpiry(int64_t seconds);

// The program's own file name, searched for in the referring URL.
inline constexpr std::string_view kProgramFile = "nimbex.exe";
// The default redirect target: the program key, ".exe" and "?".
inline constexpr std::string_view kDefaultRedirectTarget = "nimbex.exe?";

}  // namespace nimbex
