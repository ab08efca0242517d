// Cuts a template file into lines and builds the statement tree of its blocks.
#pragma once

#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template/node.h"

namespace nimbex {

using SubTable = std::vector<std::unique_ptr<SubBlock>>;

// The words that open and close blocks, as the first token of a script line.
enum class BlockWord { kNone, kFor, kIf, kElif, kElse, kEndif, kNext, kSub, kEndsub };

// Blocks (for, if, sub) nest at most this deep in one file; deeper fails with "ErrorScript".
inline constexpr int kMaxBlockDepth = 100;

// The lines of a template file, read whole when opened: a line is at most 1022 characters
// (a longer line arrives in pieces), CR LF arrives as LF, a lone CR stays. The lines view
// the text, which is read once and has its CR LFs turned into LFs in place.
class TemplateLines {
 public:
  // Reads the rest of `file`.
  explicit TemplateLines(std::FILE* file);
  // The lines of a text.
  explicit TemplateLines(std::string text);

  // The next line, its LF (if it has one) included; false at end of file. The view lives
  // as long as the text (see TakeText).
  bool Next(std::string_view* line);
  // The same, copied.
  bool Next(std::string* line);

  // The text the lines view, for the tree built from them to keep. Ends reading.
  std::unique_ptr<std::string> TakeText() { return std::move(text_); }
  size_t text_size() const { return text_ ? text_->size() : 0; }

 private:
  std::unique_ptr<std::string> text_;  // on the heap, so views outlive a move
  size_t pos_ = 0;
};

// Appends the text and reference nodes of one text line (one piece of a long line;
// `line_start` when it begins a line), its text joining the text node before it where
// nothing can tell the difference. The nodes are made in `arena` and view `line`.
void AppendTextLine(std::string_view line, NodeList& list, bool line_start, NodeArena& arena);

class TemplateParser {
 public:
  // Subs found in the file go to `subs`; nodes are made in `arena`. REQUIRES: both
  // outlive the parser.
  TemplateParser(std::FILE* file, bool includes_enabled, SubTable& subs, NodeArena& arena)
      : lines_(file), includes_enabled_(includes_enabled), subs_(subs), arena_(arena) {}
  // The same over a text already read whole.
  TemplateParser(std::string text, bool includes_enabled, SubTable& subs, NodeArena& arena)
      : lines_(std::move(text)), includes_enabled_(includes_enabled), subs_(subs), arena_(arena) {}

  // Parses the rest of the file into `block`. A file that ends inside open blocks ends
  // them silently. Throws ErrorKey("ErrorScript") for a malformed header or statement.
  // The nodes (and subs) view the file's text: REQUIRES that whoever keeps them takes the
  // text with TakeText, also when this throws.
  void ParseFile(ScriptBlock& block) { ParseBody(block, 0, nullptr); }
  std::unique_ptr<std::string> TakeText() { return lines_.TakeText(); }
  size_t text_size() const { return lines_.text_size(); }

 private:
  enum class BlockEnd { kEndOfFile, kEndKeyword, kNextBranch };

  // Parses lines into `block` up to the keyword that ends a block of its kind. An if
  // branch ended by "elif" or "else" leaves the next branch's condition (none for "else")
  // in `next_condition`.
  BlockEnd ParseBody(ScriptBlock& block, int depth, std::optional<Condition>* next_condition);
  BlockEnd ParseLines(NodeList& list, ScriptBlock::Kind kind, int depth,
                      std::optional<Condition>* next_condition);
  // Parses the branches of an if chain up to its "endif"; false when the file ended first.
  bool ParseIfChain(IfBlock& first, int depth);
  std::unique_ptr<ScriptBlock> MakeFor(TokenList tokens);
  // The script line in line_tokens_, whose first token is `word`.
  void ParseScriptLine(NodeList& list, int depth, BlockWord word, bool* file_ended);
  // The tokens of the line just read, copied where the nodes that keep them live.
  TokenList KeptTokens() const { return TokenList(line_tokens_.begin(), line_tokens_.end(), &arena_); }

  TemplateLines lines_;
  std::deque<NodeList> pending_;  // the nodes of the block open at each depth
  // The tokens of the script line just read: a block keyword or a condition is read from
  // them once; only a statement, loop or sub header keeps a copy (KeptTokens).
  TokenList line_tokens_;
  bool after_line_end_ = true;  // the last piece read ended its line
  bool includes_enabled_;
  SubTable& subs_;
  NodeArena& arena_;
};

}  // namespace nimbex
