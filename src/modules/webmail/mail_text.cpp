// Header conversions, reply and forward texts, content classes and the readable-text search.
#include "modules/webmail/mail_text.h"

#include <ctime>

#include "base/text.h"
#include "mail/byte_buffer.h"

namespace nimbex::webmail {
namespace {

constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Reads the fields of a date header one after another.
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : s_(text) {}

  void SkipSpaces() {
    while (at_ < s_.size() && (IsAsciiSpace(s_[at_]) || s_[at_] == '-')) ++at_;
  }
  std::optional<int> Number(size_t max_digits) {
    SkipSpaces();
    size_t start = at_;
    int value = 0;
    while (at_ < s_.size() && at_ - start < max_digits && s_[at_] >= '0' && s_[at_] <= '9') {
      value = value * 10 + (s_[at_++] - '0');
    }
    if (at_ == start) return std::nullopt;
    return value;
  }
  std::optional<int> Month() {
    SkipSpaces();
    if (at_ + 3 > s_.size()) return std::nullopt;
    std::string_view name = s_.substr(at_, 3);
    for (int m = 0; m < 12; ++m) {
      if (EqualsNoCase(name, kMonths[m])) {
        at_ += 3;
        while (at_ < s_.size() && ((s_[at_] | 0x20) >= 'a' && (s_[at_] | 0x20) <= 'z')) ++at_;
        return m + 1;
      }
    }
    return std::nullopt;
  }
  bool Take(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // A zone "+HHMM" / "-HHMM" in seconds east of UTC; nothing when none follows.
  std::optional<int> Zone() {
    while (at_ < s_.size() && IsAsciiSpace(s_[at_])) ++at_;
    if (at_ >= s_.size() || (s_[at_] != '+' && s_[at_] != '-')) return std::nullopt;
    int sign = s_[at_] == '-' ? -1 : 1;
    if (at_ + 5 > s_.size()) return std::nullopt;
    int digits[4];
    for (int i = 0; i < 4; ++i) {
      char c = s_[at_ + 1 + i];
      if (c < '0' || c > '9') return std::nullopt;
      digits[i] = c - '0';
    }
    at_ += 5;
    int hours = digits[0] * 10 + digits[1];
    int minutes = digits[2] * 10 + digits[3];
    if (minutes > 59) return std::nullopt;
    return sign * (hours * 3600 + minutes * 60);
  }

 private:
  std::string_view s_;
  size_t at_ = 0;
};

bool IsPathOrControl(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == ' ' || c == '/' || c == '\\' || c == '"';
}

}  // namespace

std::optional<int32_t> ConvertMailDate(std::string_view header) {
  if (size_t comma = header.find(','); comma != std::string_view::npos) {
    header.remove_prefix(comma + 1);
  }
  DateScanner scan(header);
  std::optional<int> day = scan.Number(2);
  std::optional<int> month = scan.Month();
  std::optional<int> year = scan.Number(4);
  if (!day || !month || !year || *day < 1 || *day > 31) return std::nullopt;
  int y = *year;
  if (y >= 70 && y <= 99) {
    y += 1900;
  } else if (y <= 38) {
    y += 2000;
  }
  if (y < 1970 || y > 2038) return std::nullopt;
  std::optional<int> hour = scan.Number(2);
  if (!hour || !scan.Take(':')) return std::nullopt;
  std::optional<int> minute = scan.Number(2);
  if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
  int second = 0;
  if (scan.Take(':')) {
    std::optional<int> s = scan.Number(2);
    if (!s || *s > 59) return std::nullopt;
    second = *s;
  }
  std::tm fields{};
  fields.tm_year = y - 1900;
  fields.tm_mon = *month - 1;
  fields.tm_mday = *day;
  fields.tm_hour = *hour;
  fields.tm_min = *minute;
  fields.tm_sec = second;
  time_t t;
  if (std::optional<int> zone = scan.Zone()) {
    t = timegm(&fields) - *zone;
  } else {
    tzset();
    fields.tm_isdst = -1;
    t = mktime(&fields);
  }
  // A day past the month's end would have moved into the next month.
  if (fields.tm_mday != *day) return std::nullopt;
  if (t < 0 || t > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(t);
}

NameAndAddress SplitFrom(std::string_view from) {
  NameAndAddress out;
  size_t lt = from.find('<');
  size_t gt = lt == std::string_view::npos ? lt : from.find('>', lt);
  if (gt != std::string_view::npos) {
    out.address = std::string(Trim(from.substr(lt + 1, gt - lt - 1)));
    std::string_view name = Trim(from.substr(0, lt));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = Trim(name.substr(1, name.size() - 2));
    }
    out.name = std::string(name);
    return out;
  }
  size_t open = from.find('(');
  size_t close = open == std::string_view::npos ? open : from.find(')', open);
  if (close != std::string_view::npos) {
    out.name = std::string(Trim(from.substr(open + 1, close - open - 1)));
    out.address = std::string(Trim(from.substr(0, open)));
    return out;
  }
  out.address = std::string(Trim(from));
  return out;
}

namespace {

// A byte that may stand right before or after an address in a list.
bool IsAddressBound(char c) {
  return IsAsciiSpace(c) || std::string_view("<>,\"()").find(c) != std::string_view::npos;
}

// The first place where `address` stands as a whole address in `list`, not inside a longer
// one ("ann@x.jp" is not in "joann@x.jp").
size_t FindWholeAddress(std::string_view list, std::string_view address) {
  for (size_t from = 0; from < list.size();) {
    size_t at = FindNoCase(list.substr(from), address);
    if (at == std::string_view::npos) return at;
    at += from;
    size_t end = at + address.size();
    if ((at == 0 || IsAddressBound(list[at - 1])) &&
        (end == list.size() || IsAddressBound(list[end]))) {
      return at;
    }
    from = at + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string RemoveAddress(std::string_view list, std::string_view address) {
  if (address.empty()) return std::string(list);
  size_t at = FindWholeAddress(list, address);
  if (at == std::string_view::npos) return std::string(list);
  size_t before = list.rfind(',', at);
  size_t after = list.find(',', at + address.size());
  std::string out;
  if (before == std::string_view::npos && after == std::string_view::npos) return out;
  if (before == std::string_view::npos) {
    // The first element: it goes with the comma after it (and the space behind that).
    std::string_view rest = list.substr(after + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return std::string(rest);
  }
  if (after == std::string_view::npos) return std::string(list.substr(0, before));
  out.append(list.substr(0, before));
  out.append(list.substr(after));
  return out;
}

std::string PrefixedSubject(std::string_view subject, std::string_view prefix) {
  if (StartsWithNoCase(subject, prefix)) return std::string(subject);
  std::string out(prefix);
  out.append(subject);
  return out;
}

std::string QuotedLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  bool line_start = true;
  for (char c : text) {
    if (line_start) out.append("> ");
    out.push_back(c);
    line_start = c == '\n';
  }
  return out;
}

ContentKind ClassifyContent(std::optional<std::string_view> content_type) {
  ContentKind kind;
  if (!content_type) {
    kind.mime_type = "text/plain";
    kind.main_type = "text";
    kind.sub_type = "plain";
    return kind;
  }
  std::string_view full = Trim(*content_type);
  kind.full = std::string(full);
  std::string_view mime = Trim(full.substr(0, full.find(';')));
  kind.mime_type = std::string(mime);
  size_t slash = mime.find('/');
  kind.main_type = std::string(Trim(mime.substr(0, slash)));
  if (slash != std::string_view::npos) kind.sub_type = std::string(Trim(mime.substr(slash + 1)));
  for (int c = kTextPlain; c < kOther; ++c) {
    std::string_view name = kContentClassNames[c];
    if (FindNoCase(full, name) != std::string_view::npos || StartsWithNoCase(mime, name)) {
      kind.content_class = static_cast<ContentClass>(c);
      return kind;
    }
  }
  kind.content_class = EqualsNoCase(kind.main_type, "text") ? kTextPlain : kOther;
  return kind;
}

ContentKind ClassifyPart(const mail::MessagePart& part) {
  return ClassifyContent(part.RawHeader("Content-Type"));
}

std::optional<ContentClass> ClassNamedIn(std::string_view text) {
  for (int c = kTextPlain; c <= kOther; ++c) {
    if (FindNoCase(text, kContentClassNames[c]) != std::string_view::npos) {
      return static_cast<ContentClass>(c);
    }
  }
  return std::nullopt;
}

std::string PartName(const mail::MessagePart& part) {
  std::string_view raw;
  if (auto type = part.RawHeader("Content-Type")) raw = mail::MessagePart::Parameter(*type, "name");
  if (raw.empty()) {
    if (auto disposition = part.RawHeader("Content-Disposition")) {
      raw = mail::MessagePart::Parameter(*disposition, "filename");
    }
  }
  if (raw.empty()) return {};
  mail::ByteBuffer decoded;
  std::string name =
      mail::DecodeHeaderValue(raw, part.local_code(), decoded) ? decoded.str() : std::string(raw);
  // Walk by characters, so the trail byte of a double-byte character is never replaced.
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (IsShiftJisLead(c) && i + 1 < name.size()) {
      ++i;
    } else if (IsPathOrControl(c)) {
      name[i] = '_';
    }
  }
  if (name == "." || name == "..") name = "_";
  return name;
}

std::string FindText(mail::MessagePart& part, ContentClass wanted) {
  ContentClass own = ClassifyPart(part).content_class;
  if (own == kMultipartAlternative || own == kMultipart) {
    size_t count = part.Split();
    if (own == kMultipart && count > 1) count = 1;
    for (size_t i = 0; i < count; ++i) {
      mail::MessagePart* sub = part.Part(i);
      if (sub == nullptr) continue;
      std::string found = FindText(*sub, wanted);
      if (!found.empty()) return found;
    }
    if (part.Split() > 0) return {};
  }
  if (own != wanted) return {};
  mail::ByteBuffer body;
  if (!part.Body(body)) return {};
  return body.str();
}

std::string_view HeadOfText(std::string_view text, size_t min_bytes) {
  size_t at = 0;
  while (at < text.size() && at < min_bytes) {
    at += IsShiftJisLead(static_cast<unsigned char>(text[at])) ? 2 : 1;
  }
  return text.substr(0, std::min(at, text.size()));
}

}  // namespace nimbex::webmail
