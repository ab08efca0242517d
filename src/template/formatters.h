// Output formatters for script text: HTML and CSV escaping, the view formatter and the line linker.
#pragma once

#include <string>
#include <string_view>

#include "odb/value.h"

namespace nimbex {

class PageOutput;

// The escaping of `$name` references: "&", "<", ">" and '"' become entities, a CR directly
// followed by LF is dropped, every other byte is kept. "&" too is escaped: a value written
// into an attribute must reach the browser as it is stored, never as a character reference
// ("javascript&colon;" in an href would otherwise be read as "javascript:").
std::string HtmlEscape(std::string_view text);
void AppendHtmlEscaped(std::string& out, std::string_view text);
void WriteHtmlEscaped(PageOutput& out, std::string_view text);

// For text the program places inside markup it builds itself (attribute values and link
// texts): like HtmlEscape, and "'" becomes an entity too.
void AppendMarkupEscaped(std::string& out, std::string_view text);

// The CSV form of `$name` references: '"' doubled, CR dropped, LF written as "&#010;".
std::string CsvEscape(std::string_view text);
void AppendCsvEscaped(std::string& out, std::string_view text);
void WriteCsvEscaped(PageOutput& out, std::string_view text);

// Appends value.ToText() without building it first for every type but Float: page output
// writes these most.
void AppendValueText(std::string& out, const Value& value);
void WriteValueText(PageOutput& out, const Value& value);

// One line of text with web and mail addresses turned into links; the rest HTML-escaped.
std::string LinkLine(std::string_view line);

// The `view` statement: every line (cut at LF, the text after the last LF included) goes
// through the line linker and is followed by "<br>\n".
std::string ViewFormat(std::string_view text);

}  // namespace nimbex
