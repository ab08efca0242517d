// Template rendering: page files, the include cache, and top-level execution with the
// body and footer rules.
#include "template/template_engine.h"

#include <memory>
#include <optional>

#include "base/site_layout.h"
#include "base/text.h"
#include "platform/platform.h"

namespace nimbex {

bool IsSafePageName(std::string_view name) {
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

TemplateEngine::TemplateEngine(PageSink& sink)
    : sink_(sink), output_(sink), script_(own_variables_, empty_host_) {}

bool TemplateEngine::RenderPage(std::string_view name) {
  if (name.empty()) name = "index";
  if (!IsSafePageName(name)) return false;
  std::optional<std::string> text =
      platform::ReadWholeFile(SitePageFile(base_directory_, std::string(name) + ".html"));
  if (!text) return false;
  page_.reset();
  page_file_.reset();
  include_cache_.clear();
  ++rendering_;
  ParseInto(std::move(*text), /*include=*/nullptr);
  ExecuteTopLevel(page_->body());
  return true;
}

SubBlock* TemplateEngine::FindSub(std::string_view name) const {
  for (const auto& sub : subs_) {
    if (EqualsNoCase(sub->name(), name)) return sub.get();
  }
  return nullptr;
}

IncludeBlock* TemplateEngine::FindCachedInclude(std::string_view file_name) const {
  for (IncludeBlock* block : include_cache_) {
    if (block->file_name() == file_name) return block;
  }
  return nullptr;
}

bool TemplateEngine::LoadInclude(IncludeBlock& block) {
  std::optional<std::string> text = platform::ReadWholeFile(SitePageFile(base_directory_, block.file_name()));
  if (!text) return false;
  ParseInto(std::move(*text), &block);
  return true;
}

void TemplateEngine::ParseInto(std::string text, IncludeBlock* include) {
  auto parsed = std::make_unique<ParsedFile>();
  // Include directives work in the page only.
  TemplateParser parser(std::move(text), /*includes_enabled=*/include == nullptr, subs_,
                        parsed->arena);
  parsed->arena.ExpectTextOf(parser.text_size());
  ScriptBlock* block = include;
  if (include == nullptr) {
    page_ = MakeNode<ScriptBlock>(parsed->arena, ScriptBlock::Kind::kPage,
                                  TokenList(&parsed->arena));
    block = page_.get();
  }
  const size_t subs_before = subs_.size();
  // Runs however the parse ends: nodes built before an error still live in the file.
  struct KeepFile {
    TemplateEngine& engine;
    TemplateParser& parser;
    size_t subs_before;
    std::unique_ptr<ParsedFile>& parsed;
    std::unique_ptr<ParsedFile>* owner;
    ~KeepFile() {
      SubTable& subs = engine.subs_;
      // A sub whose name an earlier one has is never found; dropping it changes nothing,
      // and a page rendered again and again keeps only its first definitions.
      size_t kept = subs_before;
      for (size_t i = subs_before; i < subs.size(); ++i) {
        bool shadowed = false;
        for (size_t j = 0; j < kept && !shadowed; ++j) {
          shadowed = EqualsNoCase(subs[j]->name(), subs[i]->name());
        }
        if (shadowed) continue;
        if (kept != i) subs[kept] = std::move(subs[i]);
        ++kept;
      }
      subs.resize(kept);
      parsed->text = parser.TakeText();
      if (kept > subs_before) {
        engine.sub_files_.push_back(std::move(parsed));
      } else {
        *owner = std::move(parsed);
      }
    }
  } keep{*this, parser, subs_before, parsed, include ? &include->file() : &page_file_};
  parser.ParseFile(*block);
}

// The footer goes before the first top-level closing body tag, or at the end of an HTML
// page. On an error page after a partly written page, its head up to its own body tag is
// skipped so it is not written twice.
void TemplateEngine::ExecuteTopLevel(NodeList& list) {
  // The page text gathered goes out however execution ends, an error key included, so
  // that an error page follows it.
  struct FlushAtEnd {
    PageOutput& output;
    ~FlushAtEnd() { output.Flush(); }
  } flush_at_end{output_};
  ExecutionContext context{output_, script_, *this};
  bool body_seen = false;
  bool footer_done = false;
  for (auto& node : list) {
    std::string_view text = node->LiteralText();
    if (body_seen || !body_started_) {
      if (!footer_done && ContainsClosingBody(text)) {
        output_.Write(kFooterNotice);
        footer_done = true;
      }
      if (node->Execute(context) == 1) break;
      if (body_seen) continue;
    }
    if (ContainsOpeningBody(text)) {
      body_seen = true;
      body_started_ = true;
    }
  }
  if (!footer_done && sink_.html_header_written()) output_.Write(kFooterNotice);
}

}  // namespace nimbex
