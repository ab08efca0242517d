// Classifies a file name by its extension into a MIME major type and subtype.
#pragma once

#include <string_view>

namespace nimbex {

struct MimeType {
  std::string_view type;      // "" when unknown
  std::string_view sub_type;  // "" when unknown
};

// Looks up the text after the last '.', without regard to case; the first match wins.
MimeType ClassifyFileName(std::string_view file_name);

}  // namespace nimbex
