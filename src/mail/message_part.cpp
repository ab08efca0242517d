// Message parts: headers, bodies and multipart splitting.
#include "mail/message_part.h"

#include "base/text.h"
#include "mail/japanese_codes.h"
#include "mail/transfer_encoding.h"

namespace nimbex::mail {
namespace {

constexpr char kEsc = 0x1B;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool HasEightBit(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) & 0x80) return true;
  }
  return false;
}

// Collects decoded bytes of one charset and converts them together, so that a character
// split across two adjacent encoded words still comes out whole.
class HeaderWriter {
 public:
  HeaderWriter(int local_code, ByteBuffer& out) : local_code_(local_code), out_(out) {}

  void Encoded(std::string_view charset, std::string_view bytes) {
    if (!pending_.empty() && !EqualsNoCase(charset, pending_charset_)) Flush();
    pending_charset_ = std::string(charset);
    ok_ &= pending_.Append(bytes);
  }
  void Raw(char c) {
    if (raw_charset_.empty()) {
      if (!pending_.empty()) Flush();
      ok_ &= out_.Append(c);
      return;
    }
    if (!pending_.empty() && pending_charset_ != raw_charset_) Flush();
    pending_charset_ = raw_charset_;
    ok_ &= pending_.Append(c);
  }
  void RawIso2022Jp(std::string_view rest) {
    Flush();
    ok_ &= Iso2022JpToLocal(rest, local_code_, out_);
  }
  void set_raw_charset(std::string_view charset) { raw_charset_ = charset; }
  bool Finish() {
    Flush();
    return ok_;
  }

 private:
  void Flush() {
    if (pending_.empty()) return;
    ok_ &= CharsetToLocal(pending_charset_, pending_.view(), local_code_, out_);
    pending_.Clear();
  }
  int local_code_;
  ByteBuffer& out_;
  ByteBuffer pending_;
  std::string pending_charset_;
  std::string raw_charset_;
  bool ok_ = true;
};

// An encoded word "=?charset?X?text?=" at `at`; its parts, or nothing when it is cut off.
struct EncodedWord {
  std::string_view charset, encoding, text;
  size_t length;
};

std::optional<EncodedWord> ReadEncodedWord(std::string_view s, size_t at) {
  if (s.substr(at, 2) != "=?") return std::nullopt;
  size_t q1 = s.find('?', at + 2);
  if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
  size_t q3 = s.find('?', q1 + 3);
  if (q3 == std::string_view::npos || q3 + 1 >= s.size() || s[q3 + 1] != '=') return std::nullopt;
  // A line break inside means the word was never closed on its own line.
  std::string_view whole = s.substr(at, q3 + 2 - at);
  if (whole.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  std::string_view charset = s.substr(at + 2, q1 - at - 2);
  // RFC 2231 allows a language after "*"; it does not change the bytes.
  charset = charset.substr(0, charset.find('*'));
  return EncodedWord{charset, s.substr(q1 + 1, 1), s.substr(q1 + 3, q3 - q1 - 3), whole.size()};
}

}  // namespace

bool DecodeHeaderValue(std::string_view value, int local_code, ByteBuffer& out) {
  HeaderWriter w(local_code, out);
  if (value.find(kEsc) == std::string_view::npos && HasEightBit(value) && IsWellFormedUtf8(value))
    w.set_raw_charset("utf-8");
  enum { kNormal, kAfterBreak, kFolding } state = kNormal;
  bool after_word = false;
  ByteBuffer decoded;
  size_t i = 0;
  while (i < value.size()) {
    char c = value[i];
    if (c == '\r' || c == '\n') {
      state = kAfterBreak;
      ++i;
      continue;
    }
    if (IsBlank(c) && state != kNormal) {
      state = kFolding;
      ++i;
      continue;
    }
    if (c == '=' && i + 1 < value.size() && value[i + 1] == '?') {
      if (auto word = ReadEncodedWord(value, i)) {
        // A fold between two encoded words goes; after plain text it is one space.
        if (state == kFolding && !after_word) w.Raw(' ');
        state = kNormal;
        after_word = true;
        decoded.Clear();
        bool ok = (word->encoding == "B" || word->encoding == "b")
                      ? Base64Decode(word->text, decoded)
                      : QuotedPrintableDecode(word->text, decoded, true);
        if (!ok) return false;
        w.Encoded(word->charset, decoded.view());
        i += word->length;
        continue;
      }
    }
    if (state == kFolding) w.Raw(' ');
    state = kNormal;
    after_word = false;
    if (c == kEsc) {
      w.RawIso2022Jp(value.substr(i));
      break;
    }
    w.Raw(c);
    ++i;
  }
  return w.Finish();
}

bool MessagePart::Load(std::string text, int local_code) {
  auto storage = std::make_shared<const std::string>(std::move(text));
  std::string_view view(*storage);
  Attach(std::move(storage), view, local_code);
  return true;
}

void MessagePart::Attach(std::shared_ptr<const std::string> storage, std::string_view text,
                         int local_code) {
  storage_ = std::move(storage);
  text_ = text;
  local_code_ = local_code;
  loaded_ = true;
  error_ = kMailOk;
  parts_.reset();
  FindBodyOffset();
}

void MessagePart::FindBodyOffset() {
  // A part that starts with a blank line has no headers at all.
  if (text_.substr(0, 2) == "\r\n") {
    body_offset_ = 2;
    return;
  }
  size_t end = text_.find("\r\n\r\n");
  body_offset_ = end == std::string_view::npos ? 0 : end + 4;
}

std::optional<std::string_view> MessagePart::RawHeader(std::string_view name) const {
  if (!loaded_) {
    error_ = kMailNoSession;
    return std::nullopt;
  }
  std::string_view headers = text_.substr(0, body_offset_);
  bool has_colon = !name.empty() && name.back() == ':';
  size_t name_len = name.size() + (has_colon ? 0 : 1);
  for (size_t line = 0; line < headers.size();) {
    std::string_view rest = headers.substr(line);
    if (rest.size() > name_len && StartsWithNoCase(rest, name) && rest[name_len - 1] == ':') {
      size_t start = name_len;
      while (start < rest.size() && IsBlank(rest[start])) ++start;
      // The value runs to the first line end that no blank continues.
      size_t end = start;
      for (;;) {
        size_t lf = rest.find('\n', end);
        if (lf == std::string_view::npos) {
          end = rest.size();
          break;
        }
        if (lf + 1 < rest.size() && IsBlank(rest[lf + 1])) {
          end = lf + 1;
          continue;
        }
        end = lf;
        break;
      }
      std::string_view value = rest.substr(start, end - start);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
      return value;
    }
    size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) break;
    line += lf + 1;
  }
  return std::nullopt;
}

bool MessagePart::Header(std::string_view name, ByteBuffer& out) const {
  auto value = RawHeader(name);
  if (!value) return false;
  if (!DecodeHeaderValue(*value, local_code_, out)) {
    error_ = kMailNoMemory;
    return false;
  }
  return true;
}

std::string_view MessagePart::Parameter(std::string_view header_value, std::string_view name) {
  for (size_t from = 0;;) {
    size_t at = FindNoCase(header_value.substr(from), name);
    if (at == std::string_view::npos) return {};
    at += from;
    size_t i = at + name.size();
    from = i;
    while (i < header_value.size() && IsAsciiSpace(header_value[i])) ++i;
    if (i >= header_value.size() || header_value[i] != '=') continue;
    ++i;
    while (i < header_value.size() && IsAsciiSpace(header_value[i])) ++i;
    if (i < header_value.size() && header_value[i] == '"') {
      size_t close = header_value.find('"', i + 1);
      if (close == std::string_view::npos) close = header_value.size();
      return header_value.substr(i + 1, close - i - 1);
    }
    size_t end = header_value.find_first_of(" \t\r\n;", i);
    if (end == std::string_view::npos) end = header_value.size();
    return header_value.substr(i, end - i);
  }
}

bool MessagePart::Body(ByteBuffer& out) const {
  if (!loaded_) {
    error_ = kMailNoSession;
    return false;
  }
  std::string_view charset;
  if (auto type = RawHeader("Content-Type")) charset = Parameter(*type, "charset");
  bool convert = IsJapaneseCharset(charset);
  enum { kNone, kBase64, kQuoted } encoding = kNone;
  if (auto cte = RawHeader("Content-Transfer-Encoding")) {
    if (FindNoCase(*cte, "7bit") != std::string_view::npos) {
      encoding = kNone;
    } else if (FindNoCase(*cte, "base64") != std::string_view::npos) {
      encoding = kBase64;
    } else if (FindNoCase(*cte, "quoted-printable") != std::string_view::npos) {
      encoding = kQuoted;
    }
  }
  std::string_view raw = body();
  bool ok;
  if (encoding == kNone) {
    ok = convert ? CharsetToLocal(charset, raw, local_code_, out) : out.Append(raw);
  } else {
    ByteBuffer decoded;
    ByteBuffer& target = convert ? decoded : out;
    ok = encoding == kBase64 ? Base64Decode(raw, target) : QuotedPrintableDecode(raw, target);
    if (ok && convert) ok = CharsetToLocal(charset, decoded.view(), local_code_, out);
  }
  if (!ok) error_ = kMailNoMemory;
  return ok;
}

size_t MessagePart::Split() {
  if (parts_) return parts_->size();
  parts_.emplace();
  if (!loaded_) {
    error_ = kMailNoSession;
    return 0;
  }
  auto type = RawHeader("Content-Type");
  if (!type || FindNoCase(*type, "multipart/") == std::string_view::npos) return 0;
  std::string_view boundary = Parameter(*type, "boundary");
  if (boundary.empty()) return 0;
  std::string delimiter = "--" + std::string(boundary);

  std::string_view body = this->body();
  size_t base = body_offset_;
  // Positions of delimiter lines: at the start of the body or of a line.
  size_t part_start = std::string_view::npos;
  bool closed = false;
  for (size_t from = 0; from < body.size();) {
    size_t at = body.find(delimiter, from);
    if (at == std::string_view::npos) break;
    from = at + delimiter.size();
    // A delimiter fills its line: "--b1" is no delimiter of a line "--b10".
    if (at != 0 && body[at - 1] != '\n') continue;
    size_t after = from + (body.substr(from, 2) == "--" ? 2 : 0);
    while (after < body.size() && IsBlank(body[after])) ++after;
    if (after < body.size() && body[after] != '\r' && body[after] != '\n') continue;
    if (part_start != std::string_view::npos) {
      // The line end before a delimiter belongs to the delimiter, not to the part.
      size_t end = at;
      if (end > part_start && body[end - 1] == '\n') --end;
      if (end > part_start && body[end - 1] == '\r') --end;
      MessagePart part;
      part.Attach(storage_, text_.substr(base + part_start, end - part_start), local_code_);
      parts_->push_back(std::move(part));
    }
    if (body.substr(from, 2) == "--") {
      closed = true;
      break;
    }
    size_t lf = body.find('\n', from);
    part_start = lf == std::string_view::npos ? body.size() : lf + 1;
    from = part_start;
  }
  // A message cut off before its closing delimiter keeps its last part.
  if (!closed && part_start != std::string_view::npos && part_start < body.size()) {
    MessagePart part;
    part.Attach(storage_, text_.substr(base + part_start), local_code_);
    parts_->push_back(std::move(part));
  }
  return parts_->size();
}

MessagePart* MessagePart::Part(size_t index) {
  if (!parts_ || index >= parts_->size()) return nullptr;
  return &(*parts_)[index];
}

}  // namespace nimbex::mail
