// Conditions of `if` and `elif`: parsed once when the line is read, evaluated on each pass.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "odb/parameter_list.h"
#include "odb/value.h"
#include "template/script_text.h"

namespace nimbex {

class ScriptContext;
class ConditionGroup;

// One operand or parenthesised group, with the polarity of the "!"s before it.
struct ConditionTerm {
  bool negated = false;
  std::string operand;                    // when group is null
  std::unique_ptr<ConditionGroup> group;  // "(" group ")"
  // Read from the operand once: a literal's value, which never changes, or for a "$name"
  // without "." the place its scalar was last found.
  bool is_name = false;
  bool plain_name = false;
  Value literal;
  ParameterList::Hint hint;
};

class ConditionGroup {
 public:
  enum class Op { kSingle, kEqual, kNotEqual, kAnd, kOr };

  Op op = Op::kSingle;
  std::vector<ConditionTerm> terms;

  // Not const: terms remember where their names were found.
  bool Evaluate(ScriptContext& context);
};

class Condition {
 public:
  // Throws ErrorKey("ErrorScript") for a malformed or empty condition.
  static Condition Parse(const TokenList& tokens, size_t first);
  bool Evaluate(ScriptContext& context) { return root_->Evaluate(context); }

 private:
  std::unique_ptr<ConditionGroup> root_;
};

// Parentheses nest at most this deep.
inline constexpr int kMaxConditionDepth = 32;

}  // namespace nimbex
