// System functions that depend on their arguments alone: StrFind, TimeColor, TimeSpan, Encode.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "odb/value.h"

namespace nimbex {

using FunctionArguments = std::vector<Value>;

// Integer 1 when the text of argument 1 occurs in the text of argument 0 (bytewise; an
// empty part always occurs), else 0. Fewer than 2 arguments: Empty.
Value StrFind(const FunctionArguments& args);
// The background colour of an hour of the day grid. No argument: Empty.
Value TimeColor(const FunctionArguments& args);
// Time slots per hour: 60 / minutes when minutes > 0, else 2.
Value TimeSpan(const FunctionArguments& args);
// Every two-byte Shift_JIS character as "%XX%XX"; other bytes unchanged. No argument: Empty.
Value Encode(const FunctionArguments& args);

// Calls the function of that name (compared without regard to case), or returns nothing
// when the name is none of the above.
std::optional<Value> CallPureSystemFunction(std::string_view name, const FunctionArguments& args);

}  // namespace nimbex
