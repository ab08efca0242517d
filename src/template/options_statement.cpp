// The options statement: option elements of a selection list, numeric or from a list.
#include <cstdint>
#include <string>

#include "base/text.h"
#include "template/formatters.h"
#include "template/page_output.h"
#include "template/script_context.h"
#include "template/statement.h"

namespace nimbex {
namespace {

// Token positions of `options sel in from to upto unit u step n`.
enum : size_t {
  kSel = 1,
  kIn = 2,
  kFrom = 3,
  kTo = 4,
  kUpto = 5,
  kUnitWord = 6,
  kUnit = 7,
  kStepWord = 8,
  kStep = 9,
};

enum class LabelMode { kPlain, kHour12, kMonth, kTwoDigit };

struct UnitMode {
  const char* unit;
  LabelMode mode;
};

constexpr UnitMode kUnitModes[] = {
    {"_Hour12", LabelMode::kHour12},
    {"_Month", LabelMode::kMonth},
    {"_00", LabelMode::kTwoDigit},
};

constexpr const char* kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 12-hour lists keep a fixed height: this many rows, one fewer with the blank choice.
constexpr int64_t kHour12Rows = 28;

LabelMode ModeOf(const TokenList& tokens) {
  if (!EqualsNoCase(TokenAt(tokens, kUnitWord), "unit")) return LabelMode::kPlain;
  for (const UnitMode& m : kUnitModes) {
    if (EqualsNoCase(TokenAt(tokens, kUnit), m.unit)) return m.mode;
  }
  return LabelMode::kPlain;
}

std::string Label(LabelMode mode, int64_t v, std::string_view unit) {
  switch (mode) {
    case LabelMode::kHour12:
      return std::to_string(v <= 12 ? v : v - 12) + (v < 12 || v == 24 ? " AM" : " PM");
    case LabelMode::kMonth:
      return v >= 1 && v <= 12 ? kShortMonths[v - 1] : "";
    case LabelMode::kTwoDigit:
      return (v < 10 ? "0" : "") + std::to_string(v);
    case LabelMode::kPlain:
      break;
  }
  return std::to_string(v) + HtmlEscape(unit);
}

void WriteNumericOptions(ExecutionContext& context, const TokenList& tokens) {
  ScriptContext& script = context.script;
  PageOutput& out = context.output;
  if (!EqualsNoCase(TokenAt(tokens, kIn), "in") || !EqualsNoCase(TokenAt(tokens, kTo), "to")) {
    return;
  }
  Value selected = script.EvalValue(TokenAt(tokens, kSel));
  bool selecting = selected.type() == ValueType::kInteger;
  int64_t selection = selecting ? selected.integer() : 0;
  int64_t from = script.EvalInteger(TokenAt(tokens, kFrom));
  int64_t upto = script.EvalInteger(TokenAt(tokens, kUpto));
  int64_t step = 1;
  if (EqualsNoCase(TokenAt(tokens, kStepWord), "step") && !TokenAt(tokens, kStep).empty()) {
    int64_t n = script.EvalInteger(TokenAt(tokens, kStep));
    if (n >= 1) step = n;
  }
  LabelMode mode = ModeOf(tokens);
  // In plain mode the unit text is token 7 whatever token 6 says.
  std::string_view unit = mode == LabelMode::kPlain ? TokenAt(tokens, kUnit) : std::string_view();
  int64_t fill = kHour12Rows;
  bool blank_choice = mode == LabelMode::kHour12 && from == -1;
  if (blank_choice) {
    from = 0;
    fill = kHour12Rows - 1;
  }
  for (int64_t v = from; v <= upto; v += step) {
    if (blank_choice && v == 8) {
      out.Write(selecting ? "<option value=\"\">--\n" : "<option value=\"\" selected>--\n");
    }
    std::string element = "<option value=" + std::to_string(v);
    element += selecting && v == selection ? " selected>" : ">";
    element += Label(mode, v, unit);
    element += '\n';
    out.Write(element);
  }
  if (mode == LabelMode::kHour12) {
    for (int64_t rows = upto + 1; rows < fill; ++rows) out.Write("<option>\n");
  }
}

void WriteListOptions(ExecutionContext& context, const TokenList& tokens) {
  ScriptContext& script = context.script;
  PageOutput& out = context.output;
  bool selecting = !TokenAt(tokens, kFrom).empty();
  std::string_view list_token;
  std::string selected;
  if (selecting) {
    if (!EqualsNoCase(TokenAt(tokens, kIn), "in")) return;
    list_token = TokenAt(tokens, kFrom);
    selected = script.EvalValue(TokenAt(tokens, kSel)).ToText();
  } else {
    list_token = TokenAt(tokens, kSel);
    if (!IsDollarName(list_token)) return;
  }
  PersistentItem* list = script.EvalObject(list_token);
  if (list == nullptr) return;
  if (script.objects().Is(list, InterfaceKind::kItems)) {
    for (int32_t i = 0; i < script.objects().ItemsCount(list); ++i) {
      std::string text = script.objects().ItemsAt(list, i).ToText();
      std::string element = selecting && text == selected ? "<option selected>" : "<option>";
      element += HtmlEscape(text);
      element += '\n';
      out.Write(element);
    }
  } else if (script.objects().Is(list, InterfaceKind::kList)) {
    int32_t selected_id = Value::String(selected).AsInteger();
    for (int32_t id : script.objects().ListMemberIds(list)) {
      PersistentItem* member = script.objects().ListGet(list, id);
      if (member == nullptr) continue;
      std::string element = "<option value=" + std::to_string(id);
      element += selecting && selected_id == id ? " selected>" : ">";
      element += HtmlEscape(script.objects().GetProperty(member, "Name").ToText());
      element += '\n';
      out.Write(element);
    }
  }
}

}  // namespace

void WriteOptions(ExecutionContext& context, const TokenList& tokens) {
  if (!TokenAt(tokens, kUpto).empty()) {
    WriteNumericOptions(context, tokens);
  } else {
    WriteListOptions(context, tokens);
  }
}

}  // namespace nimbex
