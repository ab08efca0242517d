// System functions that depend on their arguments alone: StrFind, TimeColor, TimeSpan, Encode.
#include "template/system_functions.h"

#include <string>

#include "base/text.h"

namespace nimbex {
namespace {

constexpr int kMorningFirstHour = 6;
constexpr int kAfternoonFirstHour = 12;
constexpr int kEveningFirstHour = 18;
constexpr int kMinutesPerHour = 60;
constexpr int kDefaultSlotsPerHour = 2;

struct PureFunction {
  std::string_view name;
  Value (*call)(const FunctionArguments&);
};

constexpr PureFunction kPureFunctions[] = {
    {"StrFind", StrFind},
    {"TimeColor", TimeColor},
    {"TimeSpan", TimeSpan},
    {"Encode", Encode},
};

}  // namespace

Value StrFind(const FunctionArguments& args) {
  if (args.size() < 2) return Value();
  const std::string text = args[0].ToText();
  const std::string part = args[1].ToText();
  return Value::Integer(text.find(part) != std::string::npos ? 1 : 0);
}

Value TimeColor(const FunctionArguments& args) {
  if (args.empty()) return Value();
  const int32_t hour = args[0].AsInteger();
  if (hour >= kMorningFirstHour && hour < kAfternoonFirstHour) return Value::String("#ffc080");
  if (hour >= kEveningFirstHour) return Value::String("#c0c0ff");
  return Value::String("#c0ffc0");
}

Value TimeSpan(const FunctionArguments& args) {
  const int32_t minutes = args.empty() ? 0 : args[0].AsInteger();
  return Value::Integer(minutes > 0 ? kMinutesPerHour / minutes : kDefaultSlotsPerHour);
}

Value Encode(const FunctionArguments& args) {
  if (args.empty()) return Value();
  const std::string text = args[0].ToText();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (!IsShiftJisLead(lead) || i + 1 >= text.size()) {
      out += text[i];  // a lead byte cut off at the end is no character: copied as it is
      continue;
    }
    AppendPercentEscape(out, lead);
    AppendPercentEscape(out, static_cast<unsigned char>(text[++i]));
  }
  return Value::String(out);
}

std::optional<Value> CallPureSystemFunction(std::string_view name, const FunctionArguments& args) {
  for (const PureFunction& f : kPureFunctions) {
    if (EqualsNoCase(name, f.name)) return f.call(args);
  }
  return std::nullopt;
}

}  // namespace nimbex
