// The decoded CGI request: parameters, uploads, cookies and environment queries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "odb/parameter_list.h"
#include "odb/value.h"

namespace nimbex {

// Where the decoder reads CGI variables from; tests substitute a map.
class CgiEnvironment {
 public:
  virtual ~CgiEnvironment() = default;
  // The variable's text, or nothing when it is unset.
  virtual std::optional<std::string> Get(std::string_view name) const = 0;
};

// The process environment (getenv).
class ProcessEnvironment : public CgiEnvironment {
 public:
  std::optional<std::string> Get(std::string_view name) const override;
};

class MapEnvironment : public CgiEnvironment {
 public:
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars)
      : vars_(vars) {}
  void Set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  std::optional<std::string> Get(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

// One file field that carried a file. Offsets index the retained body; end is inclusive.
struct UploadedFile {
  std::string field_name;
  Value file_name;  // a String: the base name
  std::string content_type;
  int64_t data_start = -1;
  int64_t data_end = -1;
  // Filled on demand by SplitContentType().
  std::string major_type;
  std::string sub_type;
  // Working fields of the attachment store.
  std::string stored_path;
  int32_t stored_number = 0;
  Date stored_date;
  int32_t stored_folder = 0;
  int32_t stored_item = 0;

  // Splits content_type at its first '/' into major_type and sub_type.
  void SplitContentType();
  int64_t size() const { return data_start < 0 ? 0 : data_end - data_start + 1; }
};

struct UploadStore {
  std::vector<UploadedFile> files;
  std::string body;  // the whole POST body as it arrived, kept until the process ends
  bool empty_file_seen = false;

  // Replaces `path` atomically by exactly the upload's bytes; false on failure.
  bool WriteToPath(const UploadedFile& file, const std::string& path) const;
  std::string_view Bytes(const UploadedFile& file) const;
};

// What one request may bring, from the site's settings file data/settings: lines
// "Name=Value" with the names below (values in bytes, or a count); a missing file, line or
// value that is no positive number keeps the default.
struct RequestLimits {
  uint64_t max_form_bytes = uint64_t{4} << 20;      // "MaxFormBytes": a URL-encoded body
  uint64_t max_request_bytes = uint64_t{64} << 20;  // "MaxRequestBytes": a multipart body
  uint64_t max_upload_bytes = uint64_t{32} << 20;   // "MaxUploadBytes": one uploaded file
  uint64_t max_photo_bytes = uint64_t{5} << 20;     // "MaxPhotoBytes": one profile picture
  uint64_t max_parameters = 10000;                  // "MaxParameters": query and body
};
RequestLimits RequestLimitsFromText(std::string_view text);
RequestLimits ReadRequestLimits(const std::string& settings_path);

struct Request {
  RequestLimits limits;  // set before decoding
  // The request broke a limit: a body too long (then not read), too many parameters (the
  // rest are dropped) or an upload too large. The run cycle answers "ErrorRequestSize".
  bool too_large = false;
  ParameterList parameters;
  UploadStore uploads;
  bool is_post = false;
  bool is_multipart = false;
};

// Decodes the query string into `request.parameters`.
void DecodeQueryString(const CgiEnvironment& env, Request& request);
// Decodes the POST body read from `in`, if any. Throws ErrorKey("ErrorMemory") when the
// body buffer cannot be had. Never reads more than CONTENT_LENGTH bytes nor past end of input.
void DecodeBody(const CgiEnvironment& env, std::FILE* in, Request& request);
// Both, in that order.
void DecodeRequest(const CgiEnvironment& env, std::FILE* in, Request& request);

// In-place URL decoding as the body decoder applies it.
std::string UrlDecode(std::string_view text);

// The cookie's raw value text, or nothing.
std::optional<std::string> FindCookie(const CgiEnvironment& env, std::string_view name);

// True when the request came over HTTPS (the HTTPS variable, or port 443).
bool IsHttpsRequest(const CgiEnvironment& env);
// The program's own origin, "scheme://host[:port]" in lower case without a default port:
// the Host header when there is one, else the server's name and port.
std::string OwnOrigin(const CgiEnvironment& env);
// The origin of an absolute http or https address in the same form; nothing for any other
// text (a relative address, "null", another scheme, an address with user information).
std::optional<std::string> OriginOf(std::string_view url);
// A POST that a browser says came from another site: Sec-Fetch-Site other than
// "same-origin" or "none" (typed or bookmarked), or, without it, an Origin header naming
// another origin. Requests without either header (not sent by a browser) pass.
bool IsCrossSitePost(const CgiEnvironment& env);

// The document root as the environment gives it, or nothing.
std::optional<std::string> DocumentRoot(const CgiEnvironment& env);

// "DocumentRoot", "IsMSIE", "IsMac", "Dir", or any environment variable, as a Value.
Value QueryEnvironment(const CgiEnvironment& env, std::string_view name,
                       const std::string& base_directory);

}  // namespace nimbex
