// Executing the statement tree: text, references and the blocks of the language.
#include "template/node.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "base/error_key.h"
#include "base/text.h"
#include "template/formatters.h"
#include "template/page_output.h"
#include "template/script_context.h"
#include "template/template_engine.h"

namespace nimbex {

ExecutionDepthGuard::ExecutionDepthGuard(ExecutionContext& context) : context_(context) {
  if (context_.depth >= kMaxExecutionDepth) ThrowError("ErrorScript");
  ++context_.depth;
}

namespace {

enum TagKinds { kOpening = 1, kClosing = 2 };

// One pass over the text's "<"s: "<" or "</" followed by "body" in one of its three
// spellings (all lower, all upper, capitalised).
bool ContainsBody(std::string_view text, int kinds) {
  for (size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    std::string_view rest = text.substr(lt + 1);
    int kind = kOpening;
    if (rest.starts_with('/')) {
      kind = kClosing;
      rest.remove_prefix(1);
    }
    if ((kinds & kind) == 0 || rest.size() < 4) continue;
    if (rest.starts_with("body") || rest.starts_with("BODY") || rest.starts_with("Body")) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool ContainsOpeningBody(std::string_view text) { return ContainsBody(text, kOpening); }
bool ContainsClosingBody(std::string_view text) { return ContainsBody(text, kClosing); }
bool ContainsBodyTag(std::string_view text) { return ContainsBody(text, kOpening | kClosing); }

NodeArena::~NodeArena() {
  while (chunks_ != nullptr) {
    Chunk* previous = chunks_->previous;
    std::free(chunks_);
    chunks_ = previous;
  }
}

namespace {
constexpr size_t kLaterChunkSize = 4096;
}  // namespace

void* NodeArena::Allocate(size_t size) {
  constexpr size_t kAlign = kNodeAlignment;
  size = (size + kAlign - 1) & ~(kAlign - 1);
  if (static_cast<size_t>(end_ - next_) < size) {
    constexpr size_t kHeader = (sizeof(Chunk) + kAlign - 1) & ~(kAlign - 1);
    size_t chunk_size = std::max(chunk_size_, kHeader + size);
    chunk_size_ = kLaterChunkSize;  // past the first, chunks of a few pages
    auto* chunk = static_cast<Chunk*>(std::malloc(chunk_size));
    if (chunk == nullptr) throw std::bad_alloc();
    chunk->previous = chunks_;
    chunks_ = chunk;
    next_ = reinterpret_cast<char*>(chunk) + kHeader;
    end_ = reinterpret_cast<char*>(chunk) + chunk_size;
  }
  void* at = next_;
  next_ += size;
  return at;
}

void NodeArena::ExpectTextOf(size_t text_size) {
  if (chunks_ == nullptr) chunk_size_ = std::clamp<size_t>(text_size * 4 + 512, 1024, 256 * 1024);
}

void* NodeArena::do_allocate(size_t bytes, size_t alignment) {
  if (alignment > kNodeAlignment) throw std::bad_alloc();
  return Allocate(bytes);
}

int TextNode::Execute(ExecutionContext& context) {
  context.output.Write(text_);
  return 0;
}

void TextNode::Append(std::string_view more, bool takes_more) {
  takes_more_ = takes_more;
  if (!copy_ && text_.data() + text_.size() == more.data()) {
    text_ = std::string_view(text_.data(), text_.size() + more.size());
    return;
  }
  if (!copy_) copy_ = std::make_unique<std::string>(text_);
  copy_->append(more);
  text_ = *copy_;
}

VariableNode::VariableNode(std::string_view name) : Node(NodeType::kReference), name_(name) {
  raw_ = !name_.empty() && name_[0] == '_';
  plain_ = name_.find('.') == std::string_view::npos;
}

// Inlined into Write, its only caller, at both of its calls.
[[gnu::always_inline]] inline void VariableNode::WriteValue(ExecutionContext& context,
                                                            const Value& value) const {
  PageOutput& out = context.output;
  // Only a String's text can hold a byte that either escaping changes: every other type
  // writes digits, signs, points, colons and its letters ("da.", "inf").
  if (raw_ || !value.is_string()) {
    WriteValueText(out, value);
  } else if (context.script.csv_output()) {
    WriteCsvEscaped(out, value.string_view());
  } else {
    WriteHtmlEscaped(out, value.string_view());
  }
}

// `$_name` is written raw; other names HTML-escaped, or in CSV form while that is on.
void VariableNode::Write(ExecutionContext& context) {
  ScriptContext& script = context.script;
  std::string_view lookup = name_.substr(raw_ ? 1 : 0);
  // A scalar is what LookupValue would answer first for a plain name; it is written from
  // where it stands.
  if (plain_) {
    if (const Value* scalar = script.FindScalar(lookup, hint_)) return WriteValue(context, *scalar);
  }
  WriteValue(context, script.LookupValue(lookup));
}

int ScriptBlock::ExecuteBody(ExecutionContext& context) {
  ExecutionDepthGuard guard(context);
  // Text and references, most of a body, run here without a virtual call.
  for (auto& node : body_) {
    switch (node->node_type()) {
      case NodeType::kText:
        context.output.Write(static_cast<const TextNode&>(*node).text());
        break;
      case NodeType::kReference:
        static_cast<VariableNode&>(*node).Write(context);
        break;
      case NodeType::kOther:
        if (node->Execute(context) == 1) return 1;
        break;
    }
  }
  return 0;
}

int ForRangeBlock::Execute(ExecutionContext& context) {
  ScriptContext& script = context.script;
  const TokenList& h = header();  // for $v = from to upto
  std::string_view var = std::string_view(h[1]).substr(1);
  int64_t from = script.EvalInteger(h[3]);
  int64_t upto = script.EvalInteger(h[5]);
  ParameterList::Hint hint;
  for (int64_t i = from; i <= upto; ++i) {
    script.SetScalar(var, Value::Integer(static_cast<int32_t>(i)), hint);
    if (ExecuteBody(context) == 1) return 1;
  }
  return 0;
}

int ForEachBlock::Execute(ExecutionContext& context) {
  ScriptContext& script = context.script;
  const TokenList& h = header();  // for each $v in $list
  std::string_view var = std::string_view(h[2]).substr(1);
  std::string_view list = std::string_view(h[4]).substr(1);
  PersistentItem* object = script.ResolvePath(list);
  if (object == nullptr) return OverScalars(context, list, var);
  // objects() on each use: the passes write page text, which goes out before host calls.
  if (script.objects().Is(object, InterfaceKind::kItems)) {
    // The count is read on every pass: the body may change the collection.
    ParameterList::Hint hint;
    for (int32_t i = 0; i < script.objects().ItemsCount(object); ++i) {
      script.SetScalar(var, script.objects().ItemsAt(object, i), hint);
      if (ExecuteBody(context) == 1) return 1;
    }
  } else if (script.objects().Is(object, InterfaceKind::kList)) {
    for (int32_t id : script.objects().ListMemberIds(object)) {
      PersistentItem* member = script.objects().ListGet(object, id);
      if (member == nullptr) continue;  // removed by an earlier pass
      script.BindObjectVariable(var, member);
      if (ExecuteBody(context) == 1) return 1;
    }
  }
  return 0;
}

// Repeated request parameters: every scalar named `list`, in list order, except the
// loop variable itself. Indexes, not iterators: the body may add or remove variables.
int ForEachBlock::OverScalars(ExecutionContext& context, std::string_view list,
                              std::string_view var) {
  ParameterList& scalars = context.script.scalars();
  ParameterList::Hint hint;
  for (size_t i = 0; i < scalars.size(); ++i) {
    const Parameter& entry = scalars.entries()[i];
    if (!EqualsNoCase(entry.name, list)) continue;
    if (scalars.Find(var, hint) == &entry) continue;
    Value value = entry.value;
    context.script.SetScalar(var, value, hint);
    if (ExecuteBody(context) == 1) return 1;
  }
  return 0;
}

IfBlock::~IfBlock() {
  // Unlinks the chain one branch at a time, so a long elif chain does not recurse.
  std::unique_ptr<IfBlock> next = std::move(next_);
  while (next) next = std::move(next->next_);
}

int IfBlock::Execute(ExecutionContext& context) {
  for (IfBlock* branch = this; branch != nullptr; branch = branch->next()) {
    if (!branch->condition_ || branch->condition_->Evaluate(context.script)) {
      return branch->ExecuteBody(context);
    }
  }
  return 0;
}

int IncludeBlock::Execute(ExecutionContext& context) {
  TemplateEngine& engine = context.engine;
  // A block that was loaded in an earlier rendering (a sub's include) loads afresh: the
  // tree it may have shared is gone.
  if (loaded_in_rendering_ != engine.rendering()) {
    loaded_in_rendering_ = engine.rendering();
    body().clear();
    file_.reset();
    shared_ = engine.FindCachedInclude(file_name_);
    if (shared_ == nullptr && engine.LoadInclude(*this)) engine.CacheInclude(this);
  }
  return shared_ != nullptr ? shared_->ExecuteBody(context) : ExecuteBody(context);
}

}  // namespace nimbex
