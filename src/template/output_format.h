// Output forms of script values: HTML-escaped, CSV and view text.
#pragma once

#include <string>
#include <string_view>

namespace nimbex {

// "<" ">" and '"' as entities; a CR directly before LF is dropped; every other byte,
// "&" included, is kept.
std::string EscapeHtml(std::string_view text);
// '"' doubled, CR dropped, LF as "&#010;": a value that stays inside one quoted CSV field.
std::string EscapeCsv(std::string_view text);
// Calls `line` for each LF-separated line, the text after the last LF included.
template <typename Fn>
void ForEachLine(std::string_view text, Fn line) {
  while (true) {
    size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      line(text);
      return;
    }
    line(text.substr(0, lf));
    text.remove_prefix(lf + 1);
  }
}

}  // namespace nimbex
