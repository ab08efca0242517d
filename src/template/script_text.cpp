// Tokens of script lines and `$name` references of text lines.
#include "template/script_text.h"

namespace nimbex {
namespace {

bool IsSeparator(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsParenthesis(char c) { return c == '(' || c == ')'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsWordChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

// Calls `take` with each token of `text` in order.
template <typename Take>
void CutTokens(std::string_view text, Take&& take) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (IsSeparator(c)) {
      ++i;
    } else if (IsParenthesis(c)) {
      take(text.substr(i, 1));
      ++i;
    } else if (c == '"') {
      size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) {
        take(text.substr(i + 1));
        return;
      }
      take(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      size_t start = i;
      while (i < n && !IsSeparator(text[i]) && !IsParenthesis(text[i])) ++i;
      take(text.substr(start, i - start));
    }
  }
}

}  // namespace

TokenList Tokenize(std::string_view text) {
  // Counted first, so the list is allocated once at its final size.
  size_t count = 0;
  CutTokens(text, [&count](std::string_view) { ++count; });
  TokenList tokens;
  if (count == 0) return tokens;
  tokens.reserve(count);
  CutTokens(text, [&tokens](std::string_view token) { tokens.push_back(token); });
  return tokens;
}

bool IsDollarName(std::string_view token) { return !token.empty() && token[0] == '$'; }

std::string_view TokenAt(const TokenList& tokens, size_t index) {
  return index < tokens.size() ? tokens[index] : std::string_view();
}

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
