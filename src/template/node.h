// The statement tree of a parsed template: text, references, statements and blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "odb/parameter_list.h"
#include "template/condition.h"
#include "template/script_text.h"

namespace nimbex {

class PageOutput;
class ScriptContext;
class TemplateEngine;

// Nested block and sub-call executions allowed at once; deeper runs fail with
// "ErrorScript" instead of exhausting the stack.
inline constexpr int kMaxExecutionDepth = 400;

// What executing nodes may touch.
struct ExecutionContext {
  PageOutput& output;
  ScriptContext& script;
  TemplateEngine& engine;
  int depth = 0;
};

// Counts one level of nesting for as long as it lives.
class ExecutionDepthGuard {
 public:
  explicit ExecutionDepthGuard(ExecutionContext& context);
  ~ExecutionDepthGuard() { --context_.depth; }
  ExecutionDepthGuard(const ExecutionDepthGuard&) = delete;
  ExecutionDepthGuard& operator=(const ExecutionDepthGuard&) = delete;

 private:
  ExecutionContext& context_;
};

class TextNode;

// Every node type is aligned to at most this.
inline constexpr size_t kNodeAlignment = 8;

// Storage for the nodes of one parsed file: handed out in order, freed all at once when
// the arena goes. No per-node allocation, and the nodes of a file lie together.
// The token and node lists of the file live here too, as a memory resource that never
// gives back (their bytes go with the arena).
class NodeArena : public std::pmr::memory_resource {
 public:
  NodeArena() = default;
  ~NodeArena() override;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // `size` bytes aligned to kNodeAlignment.
  void* Allocate(size_t size);
  // Sizes the chunks for the nodes of a file of `text_size` bytes, before the first
  // allocation: a parsed tree takes about four bytes per byte of text, and a chunk
  // partly used leaves the rest of its pages to nothing else.
  void ExpectTextOf(size_t text_size);

 private:
  void* do_allocate(size_t bytes, size_t alignment) override;
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  struct Chunk {
    Chunk* previous;
  };
  Chunk* chunks_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t chunk_size_ = 1024;
};

// What the nodes of one parsed file live in and view: its arena and its text.
struct ParsedFile {
  NodeArena arena;
  std::unique_ptr<std::string> text;
};

class Node {
 public:
  // Nodes are made only in an arena, `new (arena) Kind(...)`; deleting one runs its
  // destructor and leaves its bytes to the arena. REQUIRES: the arena outlives the node.
  static void* operator new(size_t size, NodeArena& arena) { return arena.Allocate(size); }
  static void operator delete(void*, NodeArena&) {}
  static void operator delete(void*) {}
  static void* operator new(size_t) = delete;

  // The two node types a block's body is mostly made of, which it runs without a
  // virtual call; every other node is kOther.
  enum class NodeType : uint8_t { kOther, kText, kReference };

  virtual ~Node() = default;
  // Returns 1 when an `exit` ran and execution must stop, else 0.
  virtual int Execute(ExecutionContext& context) = 0;
  NodeType node_type() const { return node_type_; }
  // Literal template text of this node, tested for body tags; empty for other nodes.
  virtual std::string_view LiteralText() const { return {}; }
  // This node as a text node, or null.
  virtual TextNode* AsText() { return nullptr; }

 protected:
  Node() = default;
  explicit Node(NodeType type) : node_type_(type) {}

 private:
  NodeType node_type_ = NodeType::kOther;
};

using NodeList = std::pmr::vector<std::unique_ptr<Node>>;

// A node of kind T made in `arena`.
template <typename T, typename... Args>
std::unique_ptr<T> MakeNode(NodeArena& arena, Args&&... args) {
  static_assert(alignof(T) <= kNodeAlignment);
  return std::unique_ptr<T>(new (arena) T(std::forward<Args>(args)...));
}
// The tags the page's top level is cut at: the footer goes before the first text holding a
// closing body tag, and an error page's head is skipped up to its opening body tag.
bool ContainsOpeningBody(std::string_view text);
bool ContainsClosingBody(std::string_view text);
// Either of the two.
bool ContainsBodyTag(std::string_view text);

// A piece of literal output text, written unchanged. It views the template's text, which
// the tree keeps (REQUIRES: `text` outlives the node), and copies only text joined to it
// from elsewhere.
class TextNode : public Node {
 public:
  // `takes_more`: whether Append may add to it (the parser's rule for joining lines).
  TextNode(std::string_view text, bool takes_more)
      : Node(NodeType::kText), text_(text), takes_more_(takes_more) {}
  int Execute(ExecutionContext& context) override;
  std::string_view LiteralText() const override { return text_; }
  std::string_view text() const { return text_; }
  TextNode* AsText() override { return this; }
  bool takes_more() const { return takes_more_; }
  // Text lines that follow one another are kept as one node.
  void Append(std::string_view more, bool takes_more);

 private:
  std::string_view text_;
  std::unique_ptr<std::string> copy_;  // set once text not adjacent in the template joins
  bool takes_more_;
};

// A `$name` reference of a text line: writes the value's text, escaped for its output.
class VariableNode : public Node {
 public:
  // REQUIRES: `name` outlives the node (it views the template's text).
  explicit VariableNode(std::string_view name);
  int Execute(ExecutionContext& context) override {
    Write(context);
    return 0;
  }
  // Writes the value's text.
  void Write(ExecutionContext& context);
  std::string_view name() const { return name_; }

 private:
  void WriteValue(ExecutionContext& context, const Value& value) const;

  std::string_view name_;
  // Read from the name once: "_" writes raw and is not part of the looked-up name, and a
  // name without "." may be a scalar variable, whose value needs no copy.
  bool raw_;
  bool plain_;
  ParameterList::Hint hint_;
};

// A statement list with a kind and the tokens of its header line.
class ScriptBlock : public Node {
 public:
  enum class Kind { kPage, kInclude, kForRange, kForEach, kIf, kElse, kSub };

  // The body lives where the header does: a parsed block's in its file's arena.
  ScriptBlock(Kind kind, TokenList header)
      : kind_(kind), header_(std::move(header)), body_(header_.get_allocator()) {}
  Kind kind() const { return kind_; }
  const TokenList& header() const { return header_; }
  NodeList& body() { return body_; }

  // Page and else blocks run their body.
  int Execute(ExecutionContext& context) override { return ExecuteBody(context); }
  int ExecuteBody(ExecutionContext& context);

 private:
  Kind kind_;
  TokenList header_;
  NodeList body_;
};

// `'for $v = from to upto`: the count is fixed before the first pass; no descending loop.
class ForRangeBlock : public ScriptBlock {
 public:
  explicit ForRangeBlock(TokenList header) : ScriptBlock(Kind::kForRange, std::move(header)) {}
  int Execute(ExecutionContext& context) override;
};

// `'for each $v in $list`: over an Items collection, a List of objects, or the scalar
// variables of that name.
class ForEachBlock : public ScriptBlock {
 public:
  explicit ForEachBlock(TokenList header) : ScriptBlock(Kind::kForEach, std::move(header)) {}
  int Execute(ExecutionContext& context) override;

 private:
  int OverScalars(ExecutionContext& context, std::string_view list, std::string_view var);
};

// One branch of an if/elif/else chain; the chain's first branch runs the whole chain.
class IfBlock : public ScriptBlock {
 public:
  // An if or elif branch (`condition` set) or an else branch.
  IfBlock(TokenList header, std::optional<Condition> condition)
      : ScriptBlock(condition ? Kind::kIf : Kind::kElse, std::move(header)),
        condition_(std::move(condition)) {}
  ~IfBlock() override;
  int Execute(ExecutionContext& context) override;

  IfBlock* next() const { return next_.get(); }
  void set_next(std::unique_ptr<IfBlock> next) { next_ = std::move(next); }

 private:
  std::optional<Condition> condition_;
  std::unique_ptr<IfBlock> next_;
};

// `'sub name $p1 $p2 ...`: kept in the sub table, run only when called.
class SubBlock : public ScriptBlock {
 public:
  explicit SubBlock(TokenList header) : ScriptBlock(Kind::kSub, std::move(header)) {}
  std::string_view name() const { return TokenAt(header(), 1); }
  // Executing the definition itself does nothing.
  int Execute(ExecutionContext& context) override { return 0; }
};

// An include directive: the file is parsed on first execution in a rendering, once per
// file name; later includes of the same file run the first one's tree.
class IncludeBlock : public ScriptBlock {
 public:
  // REQUIRES: `file_name` outlives the block (it views the including template's text).
  explicit IncludeBlock(std::string_view file_name)
      : ScriptBlock(Kind::kInclude, {}), file_name_(file_name) {}
  // The body lives in file_ and goes first.
  ~IncludeBlock() override { body().clear(); }
  std::string_view file_name() const { return file_name_; }
  int Execute(ExecutionContext& context) override;
  // The loaded file, whose nodes make the body; kept for as long as the body.
  std::unique_ptr<ParsedFile>& file() { return file_; }

 private:
  std::string_view file_name_;
  std::unique_ptr<ParsedFile> file_;
  int loaded_in_rendering_ = 0;  // 0: not loaded in any rendering
  IncludeBlock* shared_ = nullptr;
};

}  // namespace nimbex
