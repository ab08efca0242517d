// Comparison of secret byte strings in time that does not reveal where they differ.
#pragma once

#include <string_view>

namespace nimbex {

// True when both hold the same bytes. Every byte is looked at whatever the contents, so the
// running time depends only on the lengths; the lengths themselves are not kept secret.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace nimbex
