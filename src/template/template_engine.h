// Renders page templates from page/ and applies the body and footer rules.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "template/node.h"

namespace nimbex {

class Response;

// The small-print notice placed before a page's closing body tag.
inline constexpr std::string_view kFooterNotice =
    "<p><font size=-1>Nimbex groupware server</font>\n";

// True for a name made only of letters, digits, '_', '-' and '.', without "..": such a
// name cannot leave the page folder. Others are answered as missing templates.
bool IsSafePageName(std::string_view name);

// Reads one template line of at most 1022 characters (a longer line arrives in pieces);
// CR LF arrives as LF. Returns false at end of file.
bool ReadTemplateLine(std::FILE* file, std::string* line);

class TemplateEngine {
 public:
  // REQUIRES: `response` outlives the engine.
  explicit TemplateEngine(Response& response) : response_(response) {}

  // The program's directory, ending with a separator; templates live in its page/.
  void set_base_directory(std::string dir) { base_directory_ = std::move(dir); }

  // Renders page/<name>.html ("index" when empty). Returns false, writing nothing, when
  // the template cannot be opened.
  bool RenderPage(std::string_view name);

  // Set once a top-level line with an opening body tag was reached in this process.
  bool body_started() const { return body_started_; }

 private:
  void Parse(std::FILE* file, NodeList& list);
  void ExecuteTopLevel(NodeList& list);

  Response& response_;
  std::string base_directory_;
  NodeList page_;
  bool body_started_ = false;
};

}  // namespace nimbex
