// Simple statements: the keyword table, assignment, object binding, calls and subs.
#include "template/statement.h"

#include <optional>
#include <vector>

#include "base/error_key.h"
#include "base/text.h"
#include "template/page_output.h"
#include "template/script_context.h"
#include "template/template_engine.h"

namespace nimbex {

struct StatementRule {
  const char* keyword;
  // Throws ErrorKey("ErrorScript") for a malformed line; null when any form is accepted.
  void (*validate)(const TokenList& tokens);
  int (*execute)(ExecutionContext& context, const TokenList& tokens);
};

namespace {

[[noreturn]] void Malformed() { ThrowError("ErrorScript"); }

std::string_view WithoutDollar(std::string_view token) {
  return IsDollarName(token) ? token.substr(1) : token;
}

bool Contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// Splits "path.name" at its last "."; the path must resolve and the name be a plain one.
PersistentItem* ResolveTargetOwner(ScriptContext& script, std::string_view target, size_t dot,
                                   std::string_view* name) {
  *name = target.substr(dot + 1);
  if (name->empty() || (*name)[0] == '$') return nullptr;
  return script.ResolvePath(target.substr(0, dot));
}

// `$t = src ...`: scalar targets take a copy, "path.name" targets a stored property.
void Assign(ExecutionContext& context, const TokenList& tokens) {
  ScriptContext& script = context.script;
  std::optional<Value> result;
  std::string_view source = TokenAt(tokens, 2);
  if (tokens.size() == 3) {
    result = script.EvalValue(source);
    if (result->type() == ValueType::kEmpty && Contains(source, '.')) {
      result = CallNamed(context, source, tokens, 3);
    }
  } else if (tokens.size() > 3 && Contains(source, '.')) {
    result = CallNamed(context, source, tokens, 3);
  }
  bool storable = result && result->type() != ValueType::kObjectRef;

  std::string_view target = std::string_view(tokens[0]).substr(1);
  size_t dot = target.rfind('.');
  if (dot != std::string_view::npos) {
    std::string_view name;
    PersistentItem* owner = ResolveTargetOwner(script, target, dot, &name);
    if (owner == nullptr) return;
    if (storable) {
      script.objects().SetValue(owner, name, *result);
    } else {
      script.objects().RemoveProperty(owner, name);
    }
    return;
  }
  if (storable && result->type() != ValueType::kEmpty) {
    script.SetScalar(target, *result);
  } else {
    script.RemoveScalar(target);
  }
}

int ExecuteCallOrAssign(ExecutionContext& context, const TokenList& tokens) {
  if (TokenAt(tokens, 1) == "=") {
    Assign(context, tokens);
  } else {
    CallNamed(context, tokens[0], tokens, 1);
  }
  return 0;
}

void ValidateSet(const TokenList& tokens) {
  std::string_view source = TokenAt(tokens, 3);
  if (!IsDollarName(TokenAt(tokens, 1)) || TokenAt(tokens, 2) != "=" ||
      !(IsDollarName(source) || EqualsNoCase(source, "null"))) {
    Malformed();
  }
}

// `set $t = $path` binds an object variable or stores a child object; `= null` unbinds.
int ExecuteSet(ExecutionContext& context, const TokenList& tokens) {
  ScriptContext& script = context.script;
  ObjectView& view = script.objects();
  std::string_view source = tokens[3];
  PersistentItem* object = nullptr;
  if (!EqualsNoCase(source, "null")) {
    if (tokens.size() == 4) object = script.ResolvePath(source.substr(1));
    if (object == nullptr) object = CallNamed(context, source, tokens, 4).AsObject();
  }
  std::string_view target = std::string_view(tokens[1]).substr(1);
  size_t dot = target.rfind('.');
  if (dot == std::string_view::npos) {
    if (object != nullptr) {
      script.BindObjectVariable(target, object);
    } else {
      script.UnbindObjectVariable(target);
    }
    return 0;
  }
  std::string_view name;
  PersistentItem* owner = ResolveTargetOwner(script, target, dot, &name);
  if (owner == nullptr) return 0;
  if (object == nullptr) {
    view.RemoveObject(owner, name);
  } else if (view.Is(object, InterfaceKind::kPersistent) &&
             !view.Is(object, InterfaceKind::kRelation)) {
    view.SetObject(owner, name, object);
  }
  return 0;
}

void ValidateInit(const TokenList& tokens) {
  if (!IsDollarName(TokenAt(tokens, 1)) || TokenAt(tokens, 2) != "=" ||
      TokenAt(tokens, 3).empty()) {
    Malformed();
  }
}

int ExecuteInit(ExecutionContext& context, const TokenList& tokens) {
  std::string_view name = std::string_view(tokens[1]).substr(1);
  if (context.script.FindScalar(name) == nullptr) {
    context.script.SetScalar(name, context.script.EvalValue(tokens[3]));
  }
  return 0;
}

int ExecuteInc(ExecutionContext& context, const TokenList& tokens) {
  std::string_view var = TokenAt(tokens, 1);
  if (!IsDollarName(var)) return 0;
  const Value* current = context.script.FindScalar(var.substr(1));
  if (current == nullptr) return 0;
  int32_t step = tokens.size() > 2 ? context.script.EvalInteger(tokens[2]) : 1;
  // Wraps around like the 32-bit integer it is, without signed overflow.
  uint32_t sum = static_cast<uint32_t>(current->AsInteger()) + static_cast<uint32_t>(step);
  context.script.SetScalar(var.substr(1), Value::Integer(static_cast<int32_t>(sum)));
  return 0;
}

void ValidateOptions(const TokenList& tokens) {
  if (TokenAt(tokens, 1).empty()) Malformed();
}

int ExecuteOptions(ExecutionContext& context, const TokenList& tokens) {
  WriteOptions(context, tokens);
  return 0;
}

int ExecuteView(ExecutionContext& context, const TokenList& tokens) {
  std::string_view var = TokenAt(tokens, 1);
  if (!IsDollarName(var)) return 0;
  std::string text = context.script.EvalValue(var).ToText();
  context.output.Write(context.script.host().FormatView(text));
  return 0;
}

int ExecuteExit(ExecutionContext&, const TokenList&) { return 1; }
int ExecuteNothing(ExecutionContext&, const TokenList&) { return 0; }

constexpr StatementRule kStatementRules[] = {
    {"set", ValidateSet, ExecuteSet}, {"init", ValidateInit, ExecuteInit},
    {"inc", nullptr, ExecuteInc},     {"options", ValidateOptions, ExecuteOptions},
    {"view", nullptr, ExecuteView},   {"exit", nullptr, ExecuteExit},
};
constexpr StatementRule kCallOrAssignRule{"$", nullptr, ExecuteCallOrAssign};
constexpr StatementRule kNoOpRule{"", nullptr, ExecuteNothing};

const StatementRule& RuleFor(const TokenList& tokens) {
  std::string_view first = TokenAt(tokens, 0);
  if (IsDollarName(first)) return kCallOrAssignRule;
  for (const StatementRule& rule : kStatementRules) {
    if (EqualsNoCase(first, rule.keyword)) return rule;
  }
  return kNoOpRule;
}

// A sub call: the sub of that name, else the sub that the scalar of that name names.
void CallSub(ExecutionContext& context, std::string_view name, const TokenList& tokens,
             size_t first_arg) {
  ScriptContext& script = context.script;
  SubBlock* sub = context.engine.FindSub(name);
  if (sub == nullptr) {
    if (const Value* named = script.FindScalar(name)) sub = context.engine.FindSub(named->ToText());
  }
  if (sub == nullptr) return;
  std::vector<Value> args;
  for (size_t i = first_arg; i < tokens.size(); ++i) args.push_back(script.EvalArgument(tokens[i]));
  // Parameters are plain global scalars: the k-th parameter token takes the k-th argument.
  const TokenList& header = sub->header();
  for (size_t k = 0; k + 2 < header.size(); ++k) {
    std::string_view param = header[k + 2];
    if (!IsDollarName(param)) continue;
    if (k >= args.size() || args[k].IsEmpty()) {
      script.RemoveScalar(param.substr(1));
    } else {
      script.SetScalar(param.substr(1), args[k]);
    }
  }
  ExecutionDepthGuard guard(context);
  sub->ExecuteBody(context);  // an exit ends only the sub
}

}  // namespace

std::unique_ptr<ScriptStatement> ScriptStatement::Parse(NodeArena& arena, TokenList tokens) {
  const StatementRule& rule = RuleFor(tokens);
  if (rule.validate != nullptr) rule.validate(tokens);
  return std::unique_ptr<ScriptStatement>(new (arena) ScriptStatement(rule, std::move(tokens)));
}

int ScriptStatement::Execute(ExecutionContext& context) { return rule_->execute(context, tokens_); }

Value CallNamed(ExecutionContext& context, std::string_view name_token, const TokenList& tokens,
                size_t first_arg) {
  std::string_view name = WithoutDollar(name_token);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    CallSub(context, name, tokens, first_arg);
    return Value();
  }
  if (dot == 0 || dot + 1 == name.size()) return Value();
  PersistentItem* object = context.script.ResolvePath(name.substr(0, dot));
  if (object == nullptr) return Value();
  return CallMethod(context.script, object, name.substr(dot + 1), tokens, first_arg);
}

}  // namespace nimbex
