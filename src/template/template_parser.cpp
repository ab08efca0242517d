// Template reading: line pieces, line kinds, text lines, block keywords and end checks.
#include "template/template_parser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/error_key.h"
#include "base/text.h"
#include "template/statement.h"

namespace nimbex {
namespace {

constexpr int kLinePieceLimit = 1022;
constexpr std::string_view kIncludePrefix = "<!--#include file=\"";

[[noreturn]] void Malformed() { ThrowError("ErrorScript"); }

bool IsKeyword(const TokenList& tokens, size_t index, std::string_view keyword) {
  return EqualsNoCase(TokenAt(tokens, index), keyword);
}

constexpr struct {
  std::string_view text;
  BlockWord word;
} kBlockWords[] = {
    {"for", BlockWord::kFor},     {"if", BlockWord::kIf},       {"elif", BlockWord::kElif},
    {"else", BlockWord::kElse},   {"endif", BlockWord::kEndif}, {"next", BlockWord::kNext},
    {"sub", BlockWord::kSub},     {"endsub", BlockWord::kEndsub},
};

// Read once per script line: its first token, any case.
BlockWord BlockWordOf(const TokenList& tokens) {
  std::string_view first = TokenAt(tokens, 0);
  // Each is two to six letters: most lines, "$name ..." among them, are passed at once.
  if (first.size() < 2 || first.size() > 6 || first[0] == '$') return BlockWord::kNone;
  for (const auto& entry : kBlockWords) {
    if (EqualsNoCase(first, entry.text)) return entry.word;
  }
  return BlockWord::kNone;
}

// A line ending in two backslashes joins the next line: the backslashes and the line
// end are not written.
std::string_view WithoutLineJoin(std::string_view text) {
  for (std::string_view join : {"\\\\\n", "\\\\\r\n"}) {
    if (text.ends_with(join)) return text.substr(0, text.size() - join.size());
  }
  return text;
}

}  // namespace

// Text mode: each CR LF reads as LF. Done once over the whole text, so that a line is
// one piece of it; a piece boundary cannot fall inside a CR LF, as it reads as one byte.
void DropCrBeforeLf(std::string& text) {
  size_t from = text.find("\r\n");
  if (from == std::string::npos) return;
  size_t out = from;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[out++] = text[i];
  }
  text.resize(out);
}

TemplateLines::TemplateLines(std::FILE* file) : text_(std::make_unique<std::string>()) {
  // Straight into the string: a regular file's size is known, and one read takes it all.
  std::string& text = *text_;
  struct stat status;
  int fd = fileno(file);
  size_t chunk = 16 * 1024;
  if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    chunk = static_cast<size_t>(status.st_size) + 1;  // the extra byte meets the end
  }
  size_t have = 0;
  while (true) {
    text.resize(have + chunk);
    size_t got = std::fread(text.data() + have, 1, chunk, file);
    have += got;
    if (got < chunk) break;
  }
  text.resize(have);
  DropCrBeforeLf(text);
}

TemplateLines::TemplateLines(std::string text)
    : text_(std::make_unique<std::string>(std::move(text))) {
  DropCrBeforeLf(*text_);
}

bool TemplateLines::Next(std::string_view* line) {
  if (text_ == nullptr || pos_ >= text_->size()) return false;
  const char* start = text_->data() + pos_;
  size_t size = std::min(text_->size() - pos_, static_cast<size_t>(kLinePieceLimit));
  if (const void* lf = std::memchr(start, '\n', size)) {
    size = static_cast<size_t>(static_cast<const char*>(lf) - start) + 1;
  }
  *line = std::string_view(start, size);
  pos_ += size;
  return true;
}

bool TemplateLines::Next(std::string* line) {
  std::string_view piece;
  if (!Next(&piece)) {
    line->clear();
    return false;
  }
  line->assign(piece);
  return true;
}

// Text at the start of a whole line joins the text node before it when that one ends a
// whole line too and neither holds a body tag: the top level is cut at nodes holding one,
// and a long line's pieces are left apart so that no tag is found across them. `tagged`
// says whether the text holds a body tag.
void AddText(std::string_view text, bool line_start, bool tagged, NodeList& list,
             NodeArena& arena) {
  const bool takes_more = !tagged && text.ends_with('\n');
  if (line_start && !tagged && !list.empty()) {
    TextNode* before = list.back()->AsText();
    if (before != nullptr && before->takes_more()) {
      before->Append(text, takes_more);
      return;
    }
  }
  list.push_back(MakeNode<TextNode>(arena, text, takes_more));
}

void AppendTextLine(std::string_view line, NodeList& list, bool line_start, NodeArena& arena) {
  // A body tag holds no "$", so it lies inside one text part of the line: a line without
  // one has no part with one.
  const bool line_tagged = ContainsBodyTag(line);
  auto add = [&](std::string_view text, bool starts_line) {
    AddText(text, starts_line, line_tagged && ContainsBodyTag(text), list, arena);
  };
  size_t start = 0;
  size_t dollar;
  while ((dollar = FindReferenceStart(line, start)) != std::string_view::npos) {
    if (dollar > start) add(line.substr(start, dollar - start), line_start && start == 0);
    ReferenceScan ref = ScanReference(line, dollar);
    list.push_back(MakeNode<VariableNode>(arena, ref.name));
    start = ref.end;
  }
  std::string_view tail = WithoutLineJoin(line.substr(start));
  if (!tail.empty()) add(tail, line_start && start == 0);
}

// Block kinds and the keywords that end them: "elif"/"else" end an if branch and open
// the next one, "endif" the chain, "next" a loop, "endsub" a sub.
TemplateParser::BlockEnd TemplateParser::ParseBody(ScriptBlock& block, int depth,
                                                   std::optional<Condition>* next_condition) {
  if (depth > kMaxBlockDepth) Malformed();
  // The nodes gather in a list kept for this depth, then move into a body of their exact
  // size: one allocation per block instead of one per doubling.
  while (pending_.size() <= static_cast<size_t>(depth)) pending_.emplace_back();
  NodeList& list = pending_[depth];
  struct MoveIntoBody {
    NodeList& list;
    ScriptBlock& block;
    ~MoveIntoBody() {
      NodeList& body = block.body();
      body.insert(body.end(), std::make_move_iterator(list.begin()),
                  std::make_move_iterator(list.end()));
      list.clear();
    }
  } move_into_body{list, block};
  return ParseLines(list, block.kind(), depth, next_condition);
}

TemplateParser::BlockEnd TemplateParser::ParseLines(NodeList& list, ScriptBlock::Kind kind,
                                                    int depth,
                                                    std::optional<Condition>* next_condition) {
  std::string_view line;
  while (lines_.Next(&line)) {
    const bool line_start = after_line_end_;
    after_line_end_ = line.ends_with('\n');
    if (line[0] == '\'') {
      TokenizeInto(line.substr(1), line_tokens_);
      const BlockWord word = BlockWordOf(line_tokens_);
      switch (kind) {
        case ScriptBlock::Kind::kIf:
          if (word == BlockWord::kElif || word == BlockWord::kElse) {
            next_condition->reset();
            if (word == BlockWord::kElif) *next_condition = Condition::Parse(line_tokens_, 1);
            return BlockEnd::kNextBranch;
          }
          [[fallthrough]];
        case ScriptBlock::Kind::kElse:
          if (word == BlockWord::kEndif) return BlockEnd::kEndKeyword;
          break;
        case ScriptBlock::Kind::kForRange:
        case ScriptBlock::Kind::kForEach:
          if (word == BlockWord::kNext) return BlockEnd::kEndKeyword;
          break;
        case ScriptBlock::Kind::kSub:
          if (word == BlockWord::kEndsub) return BlockEnd::kEndKeyword;
          break;
        case ScriptBlock::Kind::kPage:
        case ScriptBlock::Kind::kInclude:
          break;
      }
      bool file_ended = false;
      ParseScriptLine(list, depth, word, &file_ended);
      if (file_ended) return BlockEnd::kEndOfFile;
    } else if (includes_enabled_ && line.starts_with(kIncludePrefix)) {
      size_t close = line.find('"', kIncludePrefix.size());
      if (close == std::string_view::npos) continue;  // no closing quote: the line is dropped
      std::string_view name = line.substr(kIncludePrefix.size(), close - kIncludePrefix.size());
      list.push_back(MakeNode<IncludeBlock>(arena_, name));
    } else {
      AppendTextLine(line, list, line_start, arena_);
    }
  }
  return BlockEnd::kEndOfFile;
}

void TemplateParser::ParseScriptLine(NodeList& list, int depth, BlockWord word,
                                     bool* file_ended) {
  if (word == BlockWord::kFor) {
    std::unique_ptr<ScriptBlock> loop = MakeFor(KeptTokens());
    ScriptBlock& body = *loop;
    list.push_back(std::move(loop));
    *file_ended = ParseBody(body, depth + 1, nullptr) == BlockEnd::kEndOfFile;
  } else if (word == BlockWord::kIf) {
    // The branch keeps its condition; its tokens are not read again.
    Condition condition = Condition::Parse(line_tokens_, 1);
    auto chain = MakeNode<IfBlock>(arena_, TokenList(&arena_), std::move(condition));
    IfBlock& first = *chain;
    list.push_back(std::move(chain));
    *file_ended = !ParseIfChain(first, depth + 1);
  } else if (word == BlockWord::kSub) {
    // Subs go to the sub table, not into the enclosing list.
    subs_.push_back(MakeNode<SubBlock>(arena_, KeptTokens()));
    *file_ended = ParseBody(*subs_.back(), depth + 1, nullptr) == BlockEnd::kEndOfFile;
  } else {
    list.push_back(ScriptStatement::Parse(arena_, KeptTokens()));
  }
}

bool TemplateParser::ParseIfChain(IfBlock& first, int depth) {
  IfBlock* branch = &first;
  while (true) {
    std::optional<Condition> condition;
    BlockEnd end = ParseBody(*branch, depth, &condition);
    if (end != BlockEnd::kNextBranch) return end == BlockEnd::kEndKeyword;
    auto next = MakeNode<IfBlock>(arena_, TokenList(&arena_), std::move(condition));
    IfBlock* raw = next.get();
    branch->set_next(std::move(next));
    branch = raw;
  }
}

// `for $v = from to upto` or `for each $v in $list`.
std::unique_ptr<ScriptBlock> TemplateParser::MakeFor(TokenList tokens) {
  if (IsKeyword(tokens, 1, "each")) {
    if (!IsDollarName(TokenAt(tokens, 2)) || !IsKeyword(tokens, 3, "in") ||
        !IsDollarName(TokenAt(tokens, 4))) {
      Malformed();
    }
    return MakeNode<ForEachBlock>(arena_, std::move(tokens));
  }
  if (!IsDollarName(TokenAt(tokens, 1)) || TokenAt(tokens, 2) != "=" ||
      TokenAt(tokens, 3).empty() || !IsKeyword(tokens, 4, "to") || TokenAt(tokens, 5).empty()) {
    Malformed();
  }
  return MakeNode<ForRangeBlock>(arena_, std::move(tokens));
}

}  // namespace nimbex
