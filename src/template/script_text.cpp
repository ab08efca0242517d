// Tokens of script lines and `$name` references of text lines.
#include "template/script_text.h"

namespace nimbex {
namespace {

bool IsSeparator(char c) { return c == ' ' || (c >= 9 && c <= 13); }
bool IsParenthesis(char c) { return c == '(' || c == ')'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsWordChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

TokenList Tokenize(std::string_view text) {
  TokenList tokens;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (IsSeparator(c)) {
      ++i;
    } else if (IsParenthesis(c)) {
      tokens.emplace_back(1, c);
      ++i;
    } else if (c == '"') {
      size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) {
        tokens.emplace_back(text.substr(i + 1));
        break;
      }
      tokens.emplace_back(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      size_t start = i;
      while (i < text.size() && !IsSeparator(text[i]) && !IsParenthesis(text[i])) ++i;
      tokens.emplace_back(text.substr(start, i - start));
    }
  }
  return tokens;
}

bool IsDollarName(std::string_view token) { return !token.empty() && token[0] == '$'; }

std::string_view TokenAt(const TokenList& tokens, size_t index) {
  return index < tokens.size() ? std::string_view(tokens[index]) : std::string_view();
}

bool IsReferenceStart(std::string_view text, size_t pos) {
  return pos + 1 < text.size() && text[pos] == '$' &&
         (IsLetter(text[pos + 1]) || text[pos + 1] == '_');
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
