// Output formatters for script text: HTML and CSV escaping, the view formatter and the line linker.
#include "template/formatters.h"

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"
#include "template/page_output.h"

namespace nimbex {
namespace {

constexpr size_t kNone = std::string_view::npos;

// + , - . / 0-9 :   ? @ A-Z   a-z   and # % & = \ _ | ~
bool IsLinkChar(unsigned char c) {
  if ((c >= '+' && c <= ':') || (c >= '?' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return std::string_view("#%&=\\_|~").find(static_cast<char>(c)) != kNone;
}

// Turns the web and mail addresses of one line into links. Two-byte Shift_JIS characters
// are marked first, so that neither of their bytes can start, continue or end an address.
// The earliest web and mail candidates are cached: a scan resumes where the last link
// ended, and a candidate found for an earlier start stays the earliest for a later one,
// which keeps a line with many links linear.
class LineLinker {
 public:
  explicit LineLinker(std::string_view line) : line_(line), wide_(line.size(), false) {
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      if (IsShiftJisLead(static_cast<unsigned char>(line[i]))) {
        wide_[i] = wide_[i + 1] = true;
        ++i;
      }
    }
  }

  std::string Run() {
    std::string out;
    out.reserve(line_.size() + line_.size() / 4);
    size_t pos = 0;
    while (pos < line_.size()) {
      const size_t web = FindWeb(pos);
      const size_t at = FindMailAt(pos);
      size_t mail = kNone;
      if (at != kNone) {
        mail = at;
        while (mail > pos && IsLinkByte(mail - 1)) --mail;
      }
      if (web == kNone && mail == kNone) break;
      const bool is_mail = mail != kNone && (web == kNone || mail < web);
      const size_t start = is_mail ? mail : web;
      AppendHtmlEscaped(out, line_.substr(pos, start - pos));
      size_t end = is_mail ? at + 1 : web + SchemeLength(web);
      while (end < line_.size() && IsLinkByte(end)) ++end;
      AppendLink(out, is_mail, line_.substr(start, end - start));
      pos = end;
    }
    AppendHtmlEscaped(out, line_.substr(pos));
    return out;
  }

 private:
  bool IsLinkByte(size_t i) const {
    return !wide_[i] && IsLinkChar(static_cast<unsigned char>(line_[i]));
  }

  // 8 for "https://", 7 for "http://", 0 for neither.
  size_t SchemeLength(size_t i) const {
    if (wide_[i]) return 0;
    std::string_view rest = line_.substr(i);
    if (rest.starts_with("https://")) return 8;
    if (rest.starts_with("http://")) return 7;
    return 0;
  }

  // The earliest "http://" or "https://" at or after `from`.
  size_t FindWeb(size_t from) {
    if (web_known_ && (web_ == kNone || web_ >= from)) return web_;
    web_known_ = true;
    for (size_t i = line_.find("http", from); i != kNone; i = line_.find("http", i + 1)) {
      if (SchemeLength(i) != 0) return web_ = i;
    }
    return web_ = kNone;
  }

  // The first "@" whose preceding byte, at or after `from`, is a link character.
  size_t FindMailAt(size_t from) {
    if (at_known_ && (at_ == kNone || at_ >= from + 1)) return at_;
    at_known_ = true;
    for (size_t i = line_.find('@', from + 1); i != kNone; i = line_.find('@', i + 1)) {
      if (!wide_[i] && IsLinkByte(i - 1)) return at_ = i;
    }
    return at_ = kNone;
  }

  static void AppendLink(std::string& out, bool is_mail, std::string_view address) {
    out += is_mail ? "<a href=\"mailto:" : "<a href=\"";
    AppendMarkupEscaped(out, address);
    out += "\">";
    AppendMarkupEscaped(out, address);
    out += "</a>";
  }

  std::string_view line_;
  std::vector<bool> wide_;  // true for both bytes of a two-byte character
  bool web_known_ = false;
  size_t web_ = kNone;
  bool at_known_ = false;
  size_t at_ = kNone;
};

// The bytes that HTML escaping may change; a CR only when an LF follows it.
[[maybe_unused]] bool IsHtmlSpecial(char c) {
  return c == '&' || c == '<' || c == '>' || c == '"' || c == '\r';
}

#if defined(__SSE2__)
// Bit k set when byte k of the block is one that IsHtmlSpecial names.
unsigned HtmlSpecialBits(__m128i block) {
  const __m128i hits =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('&')),
                                             _mm_cmpeq_epi8(block, _mm_set1_epi8('<'))),
                                _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('>')),
                                             _mm_cmpeq_epi8(block, _mm_set1_epi8('"')))),
                   _mm_cmpeq_epi8(block, _mm_set1_epi8('\r')));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

template <typename Word>
Word LoadWord(const char* bytes) {
  Word w;
  std::memcpy(&w, bytes, sizeof w);
  return w;
}

// Bit k set when byte k of a text of 4 to 16 bytes is special: its first and last
// halves of a block, overlapping in the middle, are tested as one block and the bits of
// the last half moved to their places.
unsigned ShortHtmlSpecialBits(const char* bytes, size_t n) {
  if (n >= 8) {
    const __m128i block =
        _mm_set_epi64x(LoadWord<int64_t>(bytes + n - 8), LoadWord<int64_t>(bytes));
    const unsigned bits = HtmlSpecialBits(block);
    return (bits & 0xff) | ((bits >> 8) << (n - 8));
  }
  const uint64_t low = LoadWord<uint32_t>(bytes);
  const uint64_t high = LoadWord<uint32_t>(bytes + n - 4);
  const uint64_t halves = low | high << 32;
  const unsigned bits = HtmlSpecialBits(_mm_cvtsi64_si128(static_cast<int64_t>(halves)));
  return (bits & 0xf) | (((bits >> 4) & 0xf) << (n - 4));
}
#endif

// The position of the first byte at or after `from` that IsHtmlSpecial names, or the size.
// Page output escapes every value it writes, mostly short text with nothing to escape:
// sixteen bytes are tested at once where the processor can, and never a byte past the
// text's end.
[[gnu::always_inline]] inline size_t NextHtmlSpecial(std::string_view text, size_t from) {
  const char* bytes = text.data();
  const size_t n = text.size();
#if defined(__SSE2__)
  if (n >= 16 && from < n) {
    size_t i = from;
    for (; i + 16 <= n; i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      if (unsigned mask = HtmlSpecialBits(block)) return i + __builtin_ctz(mask);
    }
    if (i == n) return n;
    // The last sixteen bytes, of which those before `i` were tested already.
    const size_t base = n - 16;
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + base));
    const unsigned mask = HtmlSpecialBits(block) >> (i - base);
    return mask != 0 ? i + __builtin_ctz(mask) : n;
  }
  if (from >= n) return n;
  if (n >= 4) {
    const unsigned mask = ShortHtmlSpecialBits(bytes, n) >> from;
    return mask != 0 ? from + __builtin_ctz(mask) : n;
  }
#endif
  size_t i = from;
  while (i < n && !IsHtmlSpecial(bytes[i])) ++i;
  return i;
}

// Hands `text` HTML-escaped to `emit` in pieces: runs of bytes that stay as they are go
// in one piece, each entity in another.
template <typename Emit>
void EscapeHtml(std::string_view text, Emit&& emit) {
  size_t i = NextHtmlSpecial(text, 0);
  // Most texts have nothing to escape.
  if (i == text.size()) return emit(text);
  size_t plain = 0;
  for (; i < text.size(); i = NextHtmlSpecial(text, i + 1)) {
    std::string_view entity;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      default:
        // A CR before an LF is dropped (entity stays empty); any other stays.
        if (i + 1 >= text.size() || text[i + 1] != '\n') continue;
        break;
    }
    emit(text.substr(plain, i - plain));
    if (!entity.empty()) emit(entity);
    plain = i + 1;
  }
  emit(text.substr(plain));
}

// Hands `text` in its CSV form to `emit`, in pieces as EscapeHtml does.
template <typename Emit>
void EscapeCsv(std::string_view text, Emit&& emit) {
  size_t plain = 0;
  for (size_t i = text.find_first_of("\"\r\n"); i != kNone;
       i = text.find_first_of("\"\r\n", i + 1)) {
    emit(text.substr(plain, i - plain));
    if (text[i] == '"') emit("\"\"");
    if (text[i] == '\n') emit("&#010;");
    plain = i + 1;
  }
  emit(text.substr(plain));
}

}  // namespace

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  EscapeHtml(text, [&out](std::string_view piece) { out.append(piece); });
}

void WriteHtmlEscaped(PageOutput& out, std::string_view text) {
  EscapeHtml(text, [&out](std::string_view piece) { out.Write(piece); });
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendHtmlEscaped(out, text);
  return out;
}

void AppendMarkupEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
}

void AppendCsvEscaped(std::string& out, std::string_view text) {
  EscapeCsv(text, [&out](std::string_view piece) { out.append(piece); });
}

void WriteCsvEscaped(PageOutput& out, std::string_view text) {
  EscapeCsv(text, [&out](std::string_view piece) { out.Write(piece); });
}

std::string CsvEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendCsvEscaped(out, text);
  return out;
}

void AppendValueText(std::string& out, const Value& value) {
  if (value.is_string()) {
    out.append(value.string_view());
    return;
  }
  char text[Value::kMaxNumberText];
  if (const char* end = value.WriteNumberText(text)) {
    out.append(text, static_cast<size_t>(end - text));
  } else {
    out += value.ToText();
  }
}

void WriteValueText(PageOutput& out, const Value& value) {
  if (value.is_string()) return out.Write(value.string_view());
  static_assert(Value::kMaxNumberText <= PageOutput::kSlack);
  if (char* end = value.WriteNumberText(out.Reserve(Value::kMaxNumberText))) {
    return out.Commit(end);
  }
  out.Write(value.ToText());
}

std::string LinkLine(std::string_view line) { return LineLinker(line).Run(); }

std::string ViewFormat(std::string_view text) {
  std::string out;
  while (true) {
    const size_t lf = text.find('\n');
    out += LinkLine(text.substr(0, lf));
    out += "<br>\n";
    if (lf == kNone) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

}  // namespace nimbex
