// Checks on the lines of an address import file.
#include "modules/address/address_import.h"

#include <algorithm>

#include "base/csv_reader.h"
#include "base/text.h"

namespace nimbex {

std::string ImportReport::SkippedText() const {
  std::string text;
  for (int line : skipped) {
    if (!text.empty()) text += ",";
    text += std::to_string(line);
  }
  return text;
}

bool IsTextFile(std::string_view bytes) { return bytes.find('\0') == std::string_view::npos; }

bool IsCleanShiftJisText(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t') return false;
    if (c == 0x7F || c == 0x80 || c == 0xA0 || c >= 0xF0) return false;
    if (!IsShiftJisLead(c)) continue;
    if (i + 1 == text.size()) return false;
    unsigned char t = static_cast<unsigned char>(text[++i]);
    if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
  }
  return true;
}

void ReadImportLines(std::string_view bytes, size_t max_fields,
                     const std::function<void(const std::vector<std::string>&)>& card,
                     ImportReport* report) {
  CsvReader reader(bytes);
  std::vector<std::string> fields;
  int line = 1;
  while (reader.Next(&fields)) {
    const int this_line = line;
    // The next record starts after this one's line end and the line breaks inside quotes.
    line += 1;
    for (const std::string& f : fields)
      line += static_cast<int>(std::count(f.begin(), f.end(), '\n'));
    bool blank =
        std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return f.empty(); });
    if (blank) continue;
    bool good = !fields[0].empty() && fields.size() <= max_fields &&
                std::all_of(fields.begin(), fields.end(), IsCleanShiftJisText);
    if (!good) {
      report->skipped.push_back(this_line);
      continue;
    }
    card(fields);
    ++report->imported;
  }
}

}  // namespace nimbex
