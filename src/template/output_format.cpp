// HTML and CSV escaping of script output, and the plain view of the empty host.
#include "template/output_format.h"

#include "template/script_host.h"

namespace nimbex {

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n') break;
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

std::string EscapeCsv(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "\"\""; break;
      case '\r': break;
      case '\n': out += "&#010;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string EmptyScriptHost::FormatView(std::string_view text) {
  std::string out;
  ForEachLine(text, [&out](std::string_view line) {
    out += EscapeHtml(line);
    out += "<br>\n";
  });
  return out;
}

}  // namespace nimbex
