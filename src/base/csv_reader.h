// The comma-separated reader of the import files: one record at a time from a byte string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nimbex {

// Fields are separated by commas and records by LF or CR LF; a final record needs no line
// end. A field that begins with '"' is quoted: it may hold commas and line breaks, and a
// doubled '"' inside it stands for one. Bytes are passed through unchanged, which is safe
// for Shift_JIS: its second bytes (0x40-0x7E, 0x80-0xFC) are never '"', ',', CR or LF.
//
// Malformed input is read, never refused:
//  - a quote that is never closed runs to the end of the input, which ends the record;
//  - text after a closing quote, up to the next comma or line end, is appended to the field;
//  - a '"' inside an unquoted field is an ordinary byte;
//  - a CR not followed by LF is an ordinary byte.
class CsvReader {
 public:
  // REQUIRES: `text` outlives the reader.
  explicit CsvReader(std::string_view text) : text_(text) {}

  // The next record into `*fields` (an empty line gives one empty field). False, with
  // `*fields` emptied, when the input is used up.
  bool Next(std::vector<std::string>* fields);

  // The line (counted from 1) on which the last record began.
  int line() const { return line_; }
  // True when the last record was read around a quote out of place: one never closed,
  // text after a closing quote, or a '"' inside an unquoted field. Its fields are then
  // only a guess at what the line meant.
  bool malformed() const { return malformed_; }

 private:
  // Reads one field from pos_; returns true when the record ends after it.
  bool ReadField(std::string* field);
  // At a line end (LF or CR LF) at pos_: consumes it and returns true.
  bool ConsumeLineEnd();

  std::string_view text_;
  size_t pos_ = 0;
  size_t counted_ = 0;  // line ends before this position are in line_
  int line_ = 0;
  bool malformed_ = false;
};

}  // namespace nimbex
