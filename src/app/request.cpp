// Decoding of the CGI request: query string, URL-encoded and multipart bodies, cookies.
#include "app/request.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "base/error_key.h"
#include "base/text.h"
#include "platform/atomic_file.h"

namespace nimbex {

namespace {

// The largest body we hold: texts in values carry 32-bit lengths, so longer bodies could
// not be taken apart into parameters.
constexpr uint64_t kMaxBodyLength = 0x7fffffff;
// Standard input is read in blocks of this size; the buffer grows only as bytes arrive.
constexpr size_t kReadBlock = 64 * 1024;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Request texts end at their first zero byte, as the browser's fields are texts.
std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::string DecodedText(std::string_view text) {
  std::string decoded = UrlDecode(text);
  decoded.resize(UpToNul(decoded).size());
  return decoded;
}

// CONTENT_LENGTH as a count of bytes. Absent, empty, negative or non-numeric texts give
// nothing; a number too large for 64 bits saturates so that the caller refuses it.
std::optional<uint64_t> ParseContentLength(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = Trim(*text);
  if (digits.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// Reads up to `length` bytes from `in` onto `body`, block by block, growing the buffer only
// as bytes arrive. After each block `more(body)` decides whether to go on reading.
template <typename More>
void ReadBody(std::FILE* in, size_t length, std::string& body, More more) {
  if (in == nullptr) return;
  try {
    while (body.size() < length) {
      size_t want = std::min(kReadBlock, length - body.size());
      size_t old_size = body.size();
      if (old_size + want > body.capacity()) {
        body.reserve(std::min(length, std::max(old_size + want, body.capacity() * 2)));
      }
      body.resize(old_size + want);
      size_t got = std::fread(body.data() + old_size, 1, want, in);
      body.resize(old_size + got);
      if (got > 0 && !more(body)) return;
      if (got < want) return;  // end of input or a read error: the body is what arrived
    }
  } catch (const std::bad_alloc&) {
    ThrowError("ErrorMemory");
  }
}

// False (and the request marked too large) once the parameter list is full.
bool RoomForParameter(Request& request) {
  if (request.parameters.size() < request.limits.max_parameters) return true;
  request.too_large = true;
  return false;
}

void DecodeUrlEncodedBody(std::string_view body, Request& request) {
  ParameterList& parameters = request.parameters;
  body = UpToNul(body);
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view segment = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    size_t eq = segment.find('=');
    if (eq == std::string_view::npos) continue;
    if (!RoomForParameter(request)) return;
    std::string name(segment.substr(0, eq));
    std::string value = DecodedText(segment.substr(eq + 1));
    // A password must never be read as a date or a number.
    if (value.empty() || EqualsNoCase(name, "Password") || EqualsNoCase(name, "Retype") ||
        EqualsNoCase(name, "CurrentPassword")) {
      parameters.Append(std::move(name), Value::String(value));
    } else {
      parameters.Append(std::move(name), Value::FromText(value));
    }
  }
}

// The multipart form-data state machine. It works on complete lines of the retained body,
// which grows while it is read; positions are offsets, so growth never invalidates them.
class MultipartParser {
 public:
  MultipartParser(std::string delimiter, Request& request)
      : delimiter_(std::move(delimiter)), request_(request) {}

  // Handles every complete line that has arrived. Returns false once the closing
  // delimiter was seen: nothing after it is read.
  bool Consume() {
    const std::string& body = request_.uploads.body;
    while (!done_) {
      size_t lf = body.find('\n', scanned_);
      if (lf == std::string::npos) {
        scanned_ = body.size();  // a long line is searched only once, whatever its length
        break;
      }
      HandleLine(line_start_, lf + 1);
      line_start_ = scanned_ = lf + 1;
    }
    return !done_;
  }

  // The input ended: a last line without a line feed still counts.
  void Finish() {
    const std::string& body = request_.uploads.body;
    if (!done_ && line_start_ < body.size()) {
      HandleLine(line_start_, body.size());
      line_start_ = body.size();
    }
  }

 private:
  enum class State { kPreamble, kPartHeader, kSecondHeader, kThirdHeader, kPartData };

  // `begin`..`end` is one line including its line feed, if it has one.
  void HandleLine(size_t begin, size_t end) {
    std::string_view line(request_.uploads.body.data() + begin, end - begin);
    switch (state_) {
      case State::kPreamble:
        if (IsDelimiterLine(line)) state_ = State::kPartHeader;
        break;
      case State::kPartHeader:
        StartPart(line);
        break;
      case State::kSecondHeader:
        if (StartsWithNoCase(line, "Content-Type:")) {
          content_type_ = Trim(line.substr(13));
          state_ = State::kThirdHeader;
        } else {
          data_start_ = static_cast<int64_t>(end);
          state_ = State::kPartData;
        }
        break;
      case State::kThirdHeader:
        // A part with a content type but no file name is skipped.
        if (!file_name_.empty()) data_start_ = static_cast<int64_t>(end);
        state_ = State::kPartData;
        break;
      case State::kPartData:
        if (!IsDelimiterLine(line)) break;
        FinishPart(DataEnd(begin));
        if (line.substr(delimiter_.size(), 2) == "--") {
          done_ = true;
        } else {
          state_ = State::kPartHeader;
        }
        break;
    }
  }

  bool IsDelimiterLine(std::string_view line) const {
    return line.substr(0, delimiter_.size()) == delimiter_;
  }

  void StartPart(std::string_view line) {
    field_name_.clear();
    file_name_.clear();
    content_type_.clear();
    data_start_ = -1;
    if (!StartsWithNoCase(line, "Content-Disposition: form-data;")) {
      state_ = State::kPartData;  // not a form field: its bytes are skipped
      return;
    }
    field_name_ = QuotedAfter(line, "name=");
    file_name_ = QuotedAfter(line, "filename=");
    state_ = State::kSecondHeader;
  }

  // The text after the first `key`, past its opening quote, up to the next double quote
  // (or the end of the line); empty when `key` does not occur.
  static std::string QuotedAfter(std::string_view line, std::string_view key) {
    size_t at = line.find(key);
    if (at == std::string_view::npos) return {};
    std::string_view rest = line.substr(at + key.size());
    if (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
    size_t quote = rest.find('"');
    if (quote == std::string_view::npos) {
      while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
      return std::string(rest);
    }
    return std::string(rest.substr(0, quote));
  }

  // The last data byte before the line break (LF or CRLF) that ends at `delimiter_line`.
  int64_t DataEnd(size_t delimiter_line) const {
    const std::string& body = request_.uploads.body;
    int64_t end = static_cast<int64_t>(delimiter_line) - 2;  // skips the line feed
    if (end >= data_start_ && end >= 0 && body[static_cast<size_t>(end)] == '\r') --end;
    return end;
  }

  void FinishPart(int64_t data_end) {
    UploadStore& uploads = request_.uploads;
    bool had_upload = has_last_upload_;
    has_last_upload_ = false;
    if (data_start_ < 0 || data_end < data_start_) {
      if (!file_name_.empty()) uploads.empty_file_seen = true;
      return;
    }
    std::string_view data(uploads.body.data() + data_start_,
                          static_cast<size_t>(data_end - data_start_ + 1));
    if (!file_name_.empty()) {
      AddUpload(data_end);
      return;
    }
    std::string value(UpToNul(data));
    if (had_upload && IsTypeField(field_name_)) {
      ApplyTypeOverride(value);
    } else if (RoomForParameter(request_)) {
      request_.parameters.Append(field_name_, Value::FromText(value));
    }
  }

  void AddUpload(int64_t data_end) {
    if (static_cast<uint64_t>(data_end - data_start_ + 1) > request_.limits.max_upload_bytes) {
      request_.too_large = true;
      return;
    }
    if (!RoomForParameter(request_)) return;
    std::string base = DecodedText(file_name_);
    size_t slash = base.find_last_of("\\/");
    if (slash != std::string::npos) base.erase(0, slash + 1);
    for (char& c : base) {
      if (c == ' ') c = '_';
    }
    UploadedFile file;
    file.field_name = field_name_;
    file.file_name = Value::String(base);
    file.content_type = content_type_;
    file.data_start = data_start_;
    file.data_end = data_end;
    request_.uploads.files.push_back(std::move(file));
    request_.parameters.Append(field_name_, Value::String(base));
    last_file_ = request_.uploads.files.size() - 1;
    last_parameter_ = request_.parameters.size() - 1;
    has_last_upload_ = true;
  }

  static bool IsTypeField(std::string_view name) {
    return name.find(".type") != std::string_view::npos ||
           name.find(".Type") != std::string_view::npos ||
           name.find(".TYPE") != std::string_view::npos;
  }

  // A field such as "File.type" = "doc/application/msword" names the extension and the
  // content type of the upload just before it, for browsers that send neither usefully.
  void ApplyTypeOverride(std::string_view value) {
    UploadedFile& file = request_.uploads.files[last_file_];
    std::string name(file.file_name.string_view());
    if (name.find('.') != std::string::npos) return;
    if (value.empty() || value.front() != '.') name += '.';
    size_t slash = value.find('/');
    if (slash != std::string_view::npos) {
      name += value.substr(0, slash);
      file.content_type = std::string(value.substr(slash + 1));
    } else {
      name += value;
    }
    file.file_name = Value::String(name);
    request_.parameters.value_at(last_parameter_) = Value::String(name);
  }

  const std::string delimiter_;
  Request& request_;
  State state_ = State::kPreamble;
  size_t line_start_ = 0;
  size_t scanned_ = 0;  // bytes before this hold no line feed of the current line
  bool done_ = false;

  // The part being read.
  std::string field_name_;
  std::string file_name_;
  std::string content_type_;
  int64_t data_start_ = -1;

  // The upload of the part just before, which a type field may amend.
  bool has_last_upload_ = false;
  size_t last_file_ = 0;
  size_t last_parameter_ = 0;
};

}  // namespace

std::optional<std::string> ProcessEnvironment::Get(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> MapEnvironment::Get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

void UploadedFile::SplitContentType() {
  size_t slash = content_type.find('/');
  if (slash == std::string::npos) {
    major_type = content_type;
    sub_type.clear();
  } else {
    major_type = content_type.substr(0, slash);
    sub_type = content_type.substr(slash + 1);
  }
}

std::string_view UploadStore::Bytes(const UploadedFile& file) const {
  if (file.data_start < 0 || file.data_end < file.data_start) return {};
  size_t start = static_cast<size_t>(file.data_start);
  if (start >= body.size()) return {};
  size_t count = static_cast<size_t>(file.data_end - file.data_start + 1);
  return std::string_view(body).substr(start, count);
}

bool UploadStore::WriteToPath(const UploadedFile& file, const std::string& path) const {
  return platform::ReplaceFile(path, Bytes(file), 0644);
}

void DecodeQueryString(const CgiEnvironment& env, Request& request) {
  std::optional<std::string> query = env.Get("QUERY_STRING");
  if (!query) return;
  std::string_view rest = *query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view segment = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    size_t eq = segment.find('=');
    if (eq == std::string_view::npos || eq + 1 == segment.size()) continue;
    if (!RoomForParameter(request)) return;
    std::string_view name = segment.substr(0, eq);
    std::string_view raw = segment.substr(eq + 1);
    // Only the free-text parameter arrives encoded; every other one is used as it stands.
    Value value =
        EqualsNoCase(name, "text") ? Value::FromText(DecodedText(raw)) : Value::FromText(raw);
    request.parameters.Append(std::string(name), std::move(value));
  }
}

void DecodeBody(const CgiEnvironment& env, std::FILE* in, Request& request) {
  std::optional<std::string> method = env.Get("REQUEST_METHOD");
  if (!method || !StartsWithNoCase(*method, "post")) return;
  request.is_post = true;

  std::string delimiter;
  std::string content_type = env.Get("CONTENT_TYPE").value_or("");
  if (StartsWithNoCase(content_type, "multipart/form-data")) {
    request.is_multipart = true;
    size_t at = content_type.find("boundary=");
    if (at == std::string::npos) return;
    std::string_view boundary = std::string_view(content_type).substr(at + 9);
    delimiter = "--" + std::string(boundary.substr(0, boundary.find(',')));
  }

  std::optional<uint64_t> length = ParseContentLength(env.Get("CONTENT_LENGTH"));
  if (!length || *length == 0) return;
  // A body over the site's limit is not read at all: its size alone sets the memory used.
  const uint64_t limit =
      request.is_multipart ? request.limits.max_request_bytes : request.limits.max_form_bytes;
  if (*length > limit) {
    request.too_large = true;
    return;
  }
  if (*length > kMaxBodyLength) ThrowError("ErrorMemory");

  std::string& body = request.uploads.body;
  if (request.is_multipart) {
    MultipartParser parser(std::move(delimiter), request);
    ReadBody(in, static_cast<size_t>(*length), body,
             [&parser](const std::string&) { return parser.Consume(); });
    parser.Finish();
  } else {
    ReadBody(in, static_cast<size_t>(*length), body, [](const std::string&) { return true; });
    DecodeUrlEncodedBody(body, request);
  }
}

RequestLimits RequestLimitsFromText(std::string_view text) {
  RequestLimits limits;
  struct Setting {
    std::string_view name;
    uint64_t RequestLimits::*field;
  };
  static constexpr Setting kSettings[] = {
      {"MaxFormBytes", &RequestLimits::max_form_bytes},
      {"MaxRequestBytes", &RequestLimits::max_request_bytes},
      {"MaxUploadBytes", &RequestLimits::max_upload_bytes},
      {"MaxPhotoBytes", &RequestLimits::max_photo_bytes},
      {"MaxParameters", &RequestLimits::max_parameters},
  };
  while (!text.empty()) {
    size_t lf = text.find('\n');
    std::string_view line = Trim(text.substr(0, lf));
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = Trim(line.substr(0, eq));
    std::optional<uint64_t> value = ParseContentLength(std::string(line.substr(eq + 1)));
    if (!value || *value == 0) continue;
    for (const Setting& setting : kSettings) {
      if (EqualsNoCase(setting.name, name)) limits.*setting.field = *value;
    }
  }
  return limits;
}

RequestLimits ReadRequestLimits(const std::string& settings_path) {
  std::FILE* in = std::fopen(settings_path.c_str(), "rb");
  if (in == nullptr) return RequestLimits();
  std::string text(4096, '\0');  // a settings file is a few short lines
  text.resize(std::fread(text.data(), 1, text.size(), in));
  std::fclose(in);
  return RequestLimitsFromText(text);
}

void DecodeRequest(const CgiEnvironment& env, std::FILE* in, Request& request) {
  DecodeQueryString(env, request);
  DecodeBody(env, in, request);
}

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
      ++i;
    } else if (c != '%') {
      out += c;
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      i += 2;
    } else if (i + 2 >= text.size()) {
      out += '%';  // too short to be an escape: copied as it stands
      ++i;
    } else {
      int high = HexDigitValue(text[i + 1]);
      int low = HexDigitValue(text[i + 2]);
      out += (high < 0 || low < 0) ? '%' : static_cast<char>(high * 16 + low);
      i += 3;
    }
  }
  return out;
}

std::optional<std::string> FindCookie(const CgiEnvironment& env, std::string_view name) {
  std::optional<std::string> header = env.Get("HTTP_COOKIE");
  if (!header) return std::nullopt;
  // "name=value" pairs apart by ";": a name matches only whole, so "NotMyLogin" or a value
  // holding "Login=" is never taken for the Login cookie.
  std::string_view rest = *header;
  while (!rest.empty()) {
    size_t semicolon = rest.find(';');
    std::string_view pair = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (Trim(pair.substr(0, eq)) == name) return std::string(pair.substr(eq + 1));
  }
  return std::nullopt;
}

namespace {

// "host[:port]" in lower case, the port dropped when it is the scheme's default.
std::string NormalisedAuthority(std::string_view authority, bool https) {
  std::string out = ToLowerAscii(authority);
  std::string_view default_port = https ? ":443" : ":80";
  if (out.size() > default_port.size() &&
      std::string_view(out).substr(out.size() - default_port.size()) == default_port) {
    out.resize(out.size() - default_port.size());
  }
  return out;
}

}  // namespace

bool IsHttpsRequest(const CgiEnvironment& env) {
  std::string https = env.Get("HTTPS").value_or("");
  if (!https.empty() && https != "off" && https != "OFF") return true;
  return env.Get("SERVER_PORT").value_or("") == "443";
}

std::string OwnOrigin(const CgiEnvironment& env) {
  const bool https = IsHttpsRequest(env);
  std::string authority = env.Get("HTTP_HOST").value_or("");
  if (authority.empty()) {
    authority = env.Get("SERVER_NAME").value_or("");
    if (std::optional<std::string> port = env.Get("SERVER_PORT"); port && !port->empty()) {
      authority += ":" + *port;
    }
  }
  return (https ? "https://" : "http://") + NormalisedAuthority(authority, https);
}

std::optional<std::string> OriginOf(std::string_view url) {
  bool https = false;
  if (StartsWithNoCase(url, "https://")) {
    https = true;
    url.remove_prefix(8);
  } else if (StartsWithNoCase(url, "http://")) {
    url.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  std::string_view authority = url.substr(0, url.find_first_of("/?#\\"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  return (https ? "https://" : "http://") + NormalisedAuthority(authority, https);
}

bool IsCrossSitePost(const CgiEnvironment& env) {
  std::optional<std::string> method = env.Get("REQUEST_METHOD");
  if (!method || !StartsWithNoCase(*method, "post")) return false;
  if (std::optional<std::string> site = env.Get("HTTP_SEC_FETCH_SITE")) {
    std::string_view value = Trim(*site);
    return !(EqualsNoCase(value, "same-origin") || EqualsNoCase(value, "none"));
  }
  if (std::optional<std::string> origin = env.Get("HTTP_ORIGIN")) {
    return OriginOf(Trim(*origin)) != OwnOrigin(env);
  }
  return false;
}

std::optional<std::string> DocumentRoot(const CgiEnvironment& env) {
  std::string path_info = env.Get("PATH_INFO").value_or("");
  std::string root = env.Get("PATH_TRANSLATED").value_or("");
  if (!path_info.empty()) {
    root.resize(root.size() > path_info.size() ? root.size() - path_info.size() : 0);
  }
  if (root.empty()) root = env.Get("DOCUMENT_ROOT").value_or("");
  if (root.empty()) return std::nullopt;
  if (root.back() == '/' || root.back() == '\\') {
    root.pop_back();
    while (!root.empty() && IsAsciiSpace(root.back())) root.pop_back();
  }
  return root;
}

Value QueryEnvironment(const CgiEnvironment& env, std::string_view name,
                       const std::string& base_directory) {
  if (EqualsNoCase(name, "DocumentRoot")) {
    std::optional<std::string> root = DocumentRoot(env);
    return root ? Value::String(*root) : Value();
  }
  if (EqualsNoCase(name, "IsMSIE") || EqualsNoCase(name, "IsMac")) {
    std::string agent = env.Get("HTTP_USER_AGENT").value_or("");
    const char* mark = EqualsNoCase(name, "IsMSIE") ? "MSIE" : "Mac";
    return agent.find(mark) != std::string::npos ? Value::True() : Value();
  }
  if (EqualsNoCase(name, "Dir")) return Value::String(base_directory);
  // Names are matched without regard to case, and the CGI variables are upper case.
  std::optional<std::string> variable = env.Get(name);
  if (!variable) {
    std::string upper(name);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    variable = env.Get(upper);
  }
  return variable ? Value::String(*variable) : Value();
}

}  // namespace nimbex
