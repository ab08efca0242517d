// Lexical rules shared by the parser and the evaluator: tokens and `$name` references.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace nimbex {

// Tokens view the text they were cut from. REQUIRES: the text outlives the list (the
// parsed tree keeps its template's text for as long as it lives). A parsed file's lists
// live in its node arena.
using TokenList = std::pmr::vector<std::string_view>;

// Cuts the text after a script line's apostrophe into tokens: blanks and control
// characters 9-13 separate, "(" and ")" stand alone, a token opening with '"' runs to the
// next '"' (no escape; unclosed, to the end of the line). One allocation of the exact
// size, from `storage`.
TokenList Tokenize(std::string_view text,
                   std::pmr::memory_resource* storage = std::pmr::get_default_resource());
// The same into `out`, replacing what it held and reusing its storage: for tokens read
// once and dropped.
void TokenizeInto(std::string_view text, TokenList& out);

// A token that names a variable: non-empty and starting with "$".
bool IsDollarName(std::string_view token);

// The token at `index`, or an empty text past the end: statements read missing
// positions as empty tokens.
inline std::string_view TokenAt(const TokenList& tokens, size_t index) {
  return index < tokens.size() ? tokens[index] : std::string_view();
}

// True when text[pos] is "$" followed by a letter or "_": the start of a reference.
bool IsReferenceStart(std::string_view text, size_t pos);
// The first position from `from` on where IsReferenceStart holds, or npos.
size_t FindReferenceStart(std::string_view text, size_t from);

struct ReferenceScan {
  std::string_view name;  // without the leading "$"
  size_t end;             // index after the reference, a consumed trailing "$" included
};

// REQUIRES: IsReferenceStart(text, dollar). After a ".", the name is letters, digits and
// "_" only. Elsewhere it also takes "." and "$": a "$" right after "." belongs to the name,
// any other "$" ends it and is consumed with it.
ReferenceScan ScanReference(std::string_view text, size_t dollar);

}  // namespace nimbex
