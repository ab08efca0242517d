// Simple script statements: assignment and calls, set, init, inc, options, view, exit.
#pragma once

#include <memory>
#include <string_view>

#include "odb/value.h"
#include "template/node.h"
#include "template/script_text.h"

namespace nimbex {

struct StatementRule;

// One script line that is not a block keyword, validated when it is parsed.
class ScriptStatement : public Node {
 public:
  // Throws ErrorKey("ErrorScript") for the malformed forms; a line whose first token is
  // no statement keyword becomes a statement that does nothing. Made in `arena`.
  static std::unique_ptr<ScriptStatement> Parse(NodeArena& arena, TokenList tokens);

  int Execute(ExecutionContext& context) override;
  const TokenList& tokens() const { return tokens_; }

 private:
  ScriptStatement(const StatementRule& rule, TokenList tokens)
      : rule_(&rule), tokens_(std::move(tokens)) {}

  const StatementRule* rule_;
  TokenList tokens_;
};

// `$name arg ...` as a call: a method of an object path, or a sub. `name_token` is the
// token with its "$"; arguments are tokens[first_arg] on.
Value CallNamed(ExecutionContext& context, std::string_view name_token, const TokenList& tokens,
                size_t first_arg);

// A method call on an object: the collection methods first, else the object's own Call.
Value CallMethod(ScriptContext& script, PersistentItem* object, std::string_view method,
                 const TokenList& tokens, size_t first_arg);

// The options statement: option elements of an HTML selection list.
void WriteOptions(ExecutionContext& context, const TokenList& tokens);

}  // namespace nimbex
