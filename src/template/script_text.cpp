// Tokens of script lines and `$name` references of text lines.
#include "template/script_text.h"

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace nimbex {
namespace {

constexpr bool IsSeparator(char c) { return c == ' ' || (c >= 9 && c <= 13); }
constexpr bool IsParenthesis(char c) { return c == '(' || c == ')'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsWordChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

// What a byte does in a script line.
enum class TokenByte : unsigned char { kWord, kSeparator, kParenthesis, kQuote };

constexpr auto kTokenBytes = [] {
  std::array<TokenByte, 256> table{};
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    if (IsSeparator(ch)) table[c] = TokenByte::kSeparator;
    if (IsParenthesis(ch)) table[c] = TokenByte::kParenthesis;
  }
  table['"'] = TokenByte::kQuote;
  return table;
}();

TokenByte ClassOf(char c) { return kTokenBytes[static_cast<unsigned char>(c)]; }

// The bytes that end a word: separators and parentheses (a quote inside a word is
// ordinary).
constexpr auto kEndsWord = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = kTokenBytes[c] == TokenByte::kSeparator || kTokenBytes[c] == TokenByte::kParenthesis;
  }
  return table;
}();
bool EndsWord(char c) { return kEndsWord[static_cast<unsigned char>(c)]; }

}  // namespace

void TokenizeInto(std::string_view text, TokenList& out) {
  out.clear();
  const char* const end = text.data() + text.size();
  // A line that ends in a separator (its LF) stops every word without a bound check.
  const bool stopped = !text.empty() && EndsWord(text.back());
  const char* p = text.data();
  while (true) {
    while (p < end && ClassOf(*p) == TokenByte::kSeparator) ++p;
    if (p == end) break;
    switch (ClassOf(*p)) {
      case TokenByte::kSeparator:
        break;
      case TokenByte::kParenthesis:
        out.emplace_back(p, 1);
        ++p;
        break;
      case TokenByte::kQuote: {
        const char* open = p + 1;
        auto* close = static_cast<const char*>(std::memchr(open, '"', end - open));
        if (close == nullptr) close = end;  // unclosed: to the end of the line
        out.emplace_back(open, close - open);
        p = close == end ? end : close + 1;
        break;
      }
      case TokenByte::kWord: {
        const char* start = p++;
        if (stopped) {
          while (!EndsWord(*p)) ++p;
        } else {
          while (p < end && !EndsWord(*p)) ++p;
        }
        out.emplace_back(start, p - start);
        break;
      }
    }
  }
}

TokenList Tokenize(std::string_view text, std::pmr::memory_resource* storage) {
  // Gathered in a list kept between calls, then copied once into one of the exact size.
  thread_local TokenList gathered;
  TokenizeInto(text, gathered);
  return TokenList(gathered.begin(), gathered.end(), storage);
}

bool IsDollarName(std::string_view token) { return !token.empty() && token[0] == '$'; }

bool IsReferenceStart(std::string_view text, size_t pos) {
  return pos + 1 < text.size() && text[pos] == '$' &&
         (IsLetter(text[pos + 1]) || text[pos + 1] == '_');
}

size_t FindReferenceStart(std::string_view text, size_t from) {
  while (from < text.size()) {
    size_t dollar = text.find('$', from);
    if (dollar == std::string_view::npos) break;
    if (IsReferenceStart(text, dollar)) return dollar;
    from = dollar + 1;
  }
  return std::string_view::npos;
}

ReferenceScan ScanReference(std::string_view text, size_t dollar) {
  size_t start = dollar + 1;
  size_t i = start;
  if (dollar > 0 && text[dollar - 1] == '.') {
    while (i < text.size() && IsWordChar(text[i])) ++i;
    return {text.substr(start, i - start), i};
  }
  while (i < text.size()) {
    char c = text[i];
    if (IsWordChar(c) || c == '.') {
      ++i;
    } else if (c == '$' && text[i - 1] == '.') {
      ++i;
    } else if (c == '$') {
      return {text.substr(start, i - start), i + 1};
    } else {
      break;
    }
  }
  return {text.substr(start, i - start), i};
}

}  // namespace nimbex
