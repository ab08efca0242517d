// The comma-separated reader of the import files.
#include "base/csv_reader.h"

namespace nimbex {

bool CsvReader::Next(std::vector<std::string>* fields) {
  fields->clear();
  if (pos_ >= text_.size()) return false;
  line_ = line_ == 0 ? 1 : line_;
  for (; counted_ < pos_; ++counted_) {
    if (text_[counted_] == '\n') ++line_;
  }
  malformed_ = false;
  // Every field either consumes a byte or ends the record, so this always advances.
  while (true) {
    std::string field;
    const bool record_ends = ReadField(&field);
    fields->push_back(std::move(field));
    if (record_ends) return true;
  }
}

bool CsvReader::ConsumeLineEnd() {
  if (text_[pos_] == '\n') {
    pos_ += 1;
    return true;
  }
  if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
    pos_ += 2;
    return true;
  }
  return false;
}

bool CsvReader::ReadField(std::string* field) {
  bool after_quote = false;
  if (pos_ < text_.size() && text_[pos_] == '"') {
    bool closed = false;
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c != '"') {
        *field += c;
      } else if (pos_ < text_.size() && text_[pos_] == '"') {
        *field += '"';
        ++pos_;
      } else {
        closed = true;  // anything up to the separator is kept below
        break;
      }
    }
    if (!closed) malformed_ = true;
    after_quote = true;
  }
  while (pos_ < text_.size()) {
    if (text_[pos_] == ',') {
      ++pos_;
      return false;
    }
    if (ConsumeLineEnd()) return true;
    if (after_quote || text_[pos_] == '"') malformed_ = true;
    *field += text_[pos_++];
  }
  return true;
}

}  // namespace nimbex
