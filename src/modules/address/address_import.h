// Reading an address import file: which lines hold a card, which are left out and why.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbex {

// What an import did: cards made, and the numbers (from 1) of the lines it left out.
struct ImportReport {
  int imported = 0;
  std::vector<int> skipped;
  // The skipped line numbers joined with ","; "" when none.
  std::string SkippedText() const;
};

// False for a file that is not text: one holding a NUL byte.
bool IsTextFile(std::string_view bytes);

// True when `text` is well-formed Shift_JIS without control bytes other than tab.
bool IsCleanShiftJisText(std::string_view text);

// Reads comma-separated records from `bytes` and calls `card` with the fields of each record
// that can become a card: its first field (the last name) is non-empty, it has at most
// `max_fields` fields and every field is clean text. Every other record that is not wholly
// blank is counted as skipped, under the number of the line it starts on. `card` is called
// only for a record that passed every check, so a card is made whole or not at all.
void ReadImportLines(std::string_view bytes, size_t max_fields,
                     const std::function<void(const std::vector<std::string>&)>& card,
                     ImportReport* report);

}  // namespace nimbex
