// The statement tree of a parsed template: the node interface and literal text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nimbex {

class Response;

// What executing nodes may touch.
struct ExecutionContext {
  Response& response;
};

class Node {
 public:
  virtual ~Node() = default;
  // Returns 1 when an `exit` ran and execution must stop, else 0.
  virtual int Execute(ExecutionContext& context) = 0;
  // Literal template text of this node, tested for body tags; empty for other nodes.
  virtual std::string_view LiteralText() const { return {}; }
};

using NodeList = std::vector<std::unique_ptr<Node>>;

// A piece of literal output text, written unchanged.
class TextNode : public Node {
 public:
  explicit TextNode(std::string text) : text_(std::move(text)) {}
  int Execute(ExecutionContext& context) override;
  std::string_view LiteralText() const override { return text_; }

 private:
  std::string text_;
};

}  // namespace nimbex
