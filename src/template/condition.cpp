// Condition grammar and evaluation.
#include "template/condition.h"

#include "base/error_key.h"
#include "base/text.h"
#include "template/script_context.h"

namespace nimbex {
namespace {

enum class TokenClass { kEnd, kNot, kEqual, kNotEqual, kAnd, kOr, kOpen, kClose, kOperand };

struct OperatorWord {
  std::string_view text;  // a view, so no length is counted per comparison
  TokenClass token_class;
  bool any_case;
};

constexpr OperatorWord kOperatorWords[] = {
    {"!", TokenClass::kNot, false},    {"=", TokenClass::kEqual, false},
    {"==", TokenClass::kEqual, false}, {"!=", TokenClass::kNotEqual, false},
    {"and", TokenClass::kAnd, true},   {"or", TokenClass::kOr, true},
    {"(", TokenClass::kOpen, false},   {")", TokenClass::kClose, false},
};

TokenClass Classify(std::string_view token) {
  for (const OperatorWord& word : kOperatorWords) {
    if (word.any_case ? EqualsNoCase(token, word.text) : token == word.text) {
      return word.token_class;
    }
  }
  return TokenClass::kOperand;
}

ConditionGroup::Op OpOf(TokenClass c) {
  switch (c) {
    case TokenClass::kEqual:
      return ConditionGroup::Op::kEqual;
    case TokenClass::kNotEqual:
      return ConditionGroup::Op::kNotEqual;
    case TokenClass::kAnd:
      return ConditionGroup::Op::kAnd;
    default:
      return ConditionGroup::Op::kOr;
  }
}

[[noreturn]] void Malformed() { ThrowError("ErrorScript"); }

class ConditionParser {
 public:
  ConditionParser(const TokenList& tokens, size_t first) : tokens_(tokens), pos_(first) {}

  std::unique_ptr<ConditionGroup> ParseWhole() {
    auto group = ParseGroup(0);
    return group;
  }

 private:
  TokenClass Peek() const {
    return pos_ < tokens_.size() ? Classify(tokens_[pos_]) : TokenClass::kEnd;
  }

  // group := term [ ( "=" | "==" | "!=" ) term ] | term ( "and" term )* | term ( "or" term )*
  // A nested group (depth > 0) ends at ")", which it consumes; the outermost at the end.
  std::unique_ptr<ConditionGroup> ParseGroup(int depth) {
    if (depth > kMaxConditionDepth) Malformed();
    auto group = std::make_unique<ConditionGroup>();
    group->terms.push_back(ParseTerm(depth));
    TokenClass next = Peek();
    if (next == TokenClass::kEqual || next == TokenClass::kNotEqual) {
      group->op = OpOf(next);
      ++pos_;
      group->terms.push_back(ParseTerm(depth));
      next = Peek();
    } else if (next == TokenClass::kAnd || next == TokenClass::kOr) {
      group->op = OpOf(next);
      while (Peek() == next) {
        ++pos_;
        group->terms.push_back(ParseTerm(depth));
      }
      next = Peek();
    }
    ExpectGroupEnd(next, depth);
    return group;
  }

  // The outermost group ends with the tokens, a nested one with ")".
  void ExpectGroupEnd(TokenClass next, int depth) {
    if (depth == 0) {
      if (next != TokenClass::kEnd) Malformed();
      return;
    }
    if (next != TokenClass::kClose) Malformed();
    ++pos_;
  }

  // term := { "!" } ( operand | "(" group ")" )
  ConditionTerm ParseTerm(int depth) {
    ConditionTerm term;
    while (Peek() == TokenClass::kNot) {
      term.negated = !term.negated;
      ++pos_;
    }
    TokenClass next = Peek();
    if (next == TokenClass::kOpen) {
      ++pos_;
      term.group = ParseGroup(depth + 1);
    } else if (next == TokenClass::kOperand) {
      term.operand = tokens_[pos_++];
      term.is_name = IsDollarName(term.operand);
      term.plain_name = term.is_name && term.operand.find('.') == std::string::npos;
      if (!term.is_name) term.literal = Value::FromText(term.operand);
    } else {
      Malformed();
    }
    return term;
  }

  const TokenList& tokens_;
  size_t pos_;
};

// An operand's value: V of the token, or the object its path names. It is made in `held`,
// or is the term's literal, or is the scalar of that name where it stands: then only
// until the next lookup, which may add scalars and so move them.
const Value& OperandValue(ScriptContext& context, ConditionTerm& term, Value& held) {
  const std::string& token = term.operand;
  const Value* v = &term.literal;
  if (term.is_name) {
    // What the name's lookup answers first.
    v = term.plain_name ? context.FindScalar(std::string_view(token).substr(1), term.hint)
                        : nullptr;
    if (v == nullptr) {
      held = context.LookupValue(std::string_view(token).substr(1));  // V of a "$" name
      v = &held;
    }
  }
  if (v->type() == ValueType::kEmpty && !token.empty()) {
    if (PersistentItem* object = context.ResolvePath(std::string_view(token).substr(1))) {
      held = Value::Object(object);
      return held;
    }
  }
  return *v;
}

bool TermTruth(ScriptContext& context, ConditionTerm& term) {
  bool truth;
  if (term.group) {
    truth = term.group->Evaluate(context);
  } else {
    Value held;
    truth = ScriptContext::IsTrue(OperandValue(context, term, held));
  }
  return truth != term.negated;
}

// What a term contributes to a comparison: a plain operand its value; a group, or an
// operand with "!", the integer 1 or 0 of its truth. Kept as OperandValue keeps it.
const Value& TermValue(ScriptContext& context, ConditionTerm& term, Value& held) {
  if (!term.group && !term.negated) return OperandValue(context, term, held);
  return TermTruth(context, term) ? Value::True() : Value::False();
}

// The two sides of "=" or "!=", the left one first.
bool TermsEqual(ScriptContext& context, ConditionTerm& left, ConditionTerm& right) {
  Value held_left;
  Value held_right;
  const Value* a = &TermValue(context, left, held_left);
  // A scalar seen where it stands is copied before the right side looks anything up.
  const bool right_looks_up = right.group || right.is_name;
  if (a != &held_left && left.plain_name && right_looks_up) {
    held_left = *a;
    a = &held_left;
  }
  return Value::Compare(*a, TermValue(context, right, held_right)) == 0;
}

}  // namespace

bool ConditionGroup::Evaluate(ScriptContext& context) {
  switch (op) {
    case Op::kSingle:
      return TermTruth(context, terms[0]);
    case Op::kEqual:
      return TermsEqual(context, terms[0], terms[1]);
    case Op::kNotEqual:
      return !TermsEqual(context, terms[0], terms[1]);
    case Op::kAnd:
    case Op::kOr: {
      bool all = true;
      bool any = false;
      for (ConditionTerm& term : terms) {
        bool truth = TermTruth(context, term);
        all = all && truth;
        any = any || truth;
      }
      return op == Op::kAnd ? all : any;
    }
  }
  return false;
}

Condition Condition::Parse(const TokenList& tokens, size_t first) {
  Condition condition;
  condition.root_ = ConditionParser(tokens, first).ParseWhole();
  return condition;
}

}  // namespace nimbex
