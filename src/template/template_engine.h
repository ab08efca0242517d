// Renders page templates from page/ and applies the body and footer rules.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "odb/parameter_list.h"
#include "template/node.h"
#include "template/page_output.h"
#include "template/page_sink.h"
#include "template/script_context.h"
#include "template/script_host.h"
#include "template/template_parser.h"

namespace nimbex {

// The small-print notice placed before a page's closing body tag.
inline constexpr std::string_view kFooterNotice =
    "<p><font size=-1>Nimbex groupware server</font>\n";

// True for a name made only of letters, digits, '_', '-' and '.', without "..": such a
// name cannot leave the page folder. Others are answered as missing templates.
bool IsSafePageName(std::string_view name);

// One per process: the current page's tree, the sub table, the include cache, the
// `bodyStarted` flag and the script's variables.
class TemplateEngine {
 public:
  // REQUIRES: `sink` outlives the engine.
  explicit TemplateEngine(PageSink& sink);
  TemplateEngine(const TemplateEngine&) = delete;
  TemplateEngine& operator=(const TemplateEngine&) = delete;

  // The program's directory, ending with a separator; templates live in its page/.
  void set_base_directory(std::string dir) { base_directory_ = std::move(dir); }
  // The scalar variables: the request parameter list. Until set, the engine's own list.
  // REQUIRES: outlives the engine.
  void set_variables(ParameterList& variables) { script_.set_scalars(variables); }
  // The system object. Until set, a host where every name answers nothing.
  // REQUIRES: outlives the engine.
  void set_host(ScriptHost& host) { script_.set_host(host); }
  ScriptContext& script() { return script_; }

  // Renders page/<name>.html ("index" when empty). Returns false, writing nothing, when
  // the template cannot be opened. Throws the error keys of the page's statements.
  bool RenderPage(std::string_view name);

  // Set once a top-level line with an opening body tag was reached in this process.
  bool body_started() const { return body_started_; }

  // For the nodes while they execute.
  // The first sub of that name (compared without regard to case), or null.
  SubBlock* FindSub(std::string_view name) const;
  // Counts renderings; include blocks remember in which one they were loaded.
  int rendering() const { return rendering_; }
  IncludeBlock* FindCachedInclude(std::string_view file_name) const;
  void CacheInclude(IncludeBlock* block) { include_cache_.push_back(block); }
  // Parses page/<file name> into the block with include directives disabled; false when
  // the file cannot be opened.
  bool LoadInclude(IncludeBlock& block);

 private:
  void ExecuteTopLevel(NodeList& list);
  // Parses `text` into the include's body, or into a new page_ when `include` is null.
  // The parsed file (its text and node arena) then goes to the include or page_file_, or
  // beside the subs when the file defined subs that a call can reach (also when the parse
  // throws).
  void ParseInto(std::string text, IncludeBlock* include);

  PageSink& sink_;
  PageOutput output_;  // the page text on its way to sink_
  std::string base_directory_;
  ParameterList own_variables_;
  EmptyScriptHost empty_host_;
  ScriptContext script_;
  // Each parsed file outlives the nodes made in it: declared before them. A page that
  // defined subs lives in sub_files_.
  std::vector<std::unique_ptr<ParsedFile>> sub_files_;  // kept as long as the subs
  std::unique_ptr<ParsedFile> page_file_;
  std::unique_ptr<ScriptBlock> page_;
  SubTable subs_;  // kept until the process ends
  std::vector<IncludeBlock*> include_cache_;
  int rendering_ = 0;
  bool body_started_ = false;
};

}  // namespace nimbex
