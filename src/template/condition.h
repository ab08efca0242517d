// Conditions of `if` and `elif`: parsed once when the line is read, evaluated on each pass.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "template/script_text.h"

namespace nimbex {

class ScriptContext;
class ConditionGroup;

// One operand or parenthesised group, with the polarity of the "!"s before it.
struct ConditionTerm {
  bool negated = false;
  std::string operand;                    // when group is null
  std::unique_ptr<ConditionGroup> group;  // "(" group ")"
};

class ConditionGroup {
 public:
  enum class Op { kSingle, kEqual, kNotEqual, kAnd, kOr };

  Op op = Op::kSingle;
  std::vector<ConditionTerm> terms;

  bool Evaluate(ScriptContext& context) const;
};

class Condition {
 public:
  // Throws ErrorKey("ErrorScript") for a malformed or empty condition.
  static Condition Parse(const TokenList& tokens, size_t first);
  bool Evaluate(ScriptContext& context) const { return root_->Evaluate(context); }

 private:
  std::unique_ptr<ConditionGroup> root_;
};

// Parentheses nest at most this deep.
inline constexpr int kMaxConditionDepth = 32;

}  // namespace nimbex
