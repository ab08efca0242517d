// Template rendering: reading lines, and top-level execution with the body rules.
#include "template/template_engine.h"

#include "app/response.h"

namespace nimbex {
namespace {

constexpr int kLinePieceLimit = 1022;

bool ContainsOpeningBody(std::string_view text) {
  for (std::string_view tag : {"<body", "<BODY", "<Body"}) {
    if (text.find(tag) != std::string_view::npos) return true;
  }
  return false;
}

bool ContainsClosingBody(std::string_view text) {
  for (std::string_view tag : {"</body", "</BODY", "</Body"}) {
    if (text.find(tag) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

int TextNode::Execute(ExecutionContext& context) {
  context.response.Write(text_);
  return 0;
}

bool IsSafePageName(std::string_view name) {
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool ReadTemplateLine(std::FILE* file, std::string* line) {
  line->clear();
  int c;
  while (static_cast<int>(line->size()) < kLinePieceLimit && (c = std::getc(file)) != EOF) {
    if (c == '\r') {
      int next = std::getc(file);
      if (next == '\n') c = '\n';  // text mode: CR LF reads as LF
      else if (next != EOF) std::ungetc(next, file);
    }
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line->empty();
}

bool TemplateEngine::RenderPage(std::string_view name) {
  if (name.empty()) name = "index";
  if (!IsSafePageName(name)) return false;
  std::string path = base_directory_ + "page/" + std::string(name) + ".html";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  page_.clear();
  Parse(file, page_);
  std::fclose(file);
  ExecuteTopLevel(page_);
  return true;
}

// Until the script language is in place, every line is literal text.
void TemplateEngine::Parse(std::FILE* file, NodeList& list) {
  std::string line;
  while (ReadTemplateLine(file, &line)) list.push_back(std::make_unique<TextNode>(line));
}

// The footer goes before the first top-level closing body tag, or at the end of an HTML
// page. On an error page after a partly written page, its head up to its own body tag is
// skipped so it is not written twice.
void TemplateEngine::ExecuteTopLevel(NodeList& list) {
  ExecutionContext context{response_};
  bool body_seen = false;
  bool footer_done = false;
  for (auto& node : list) {
    std::string_view text = node->LiteralText();
    if (body_seen || !body_started_) {
      if (!footer_done && ContainsClosingBody(text)) {
        response_.Write(kFooterNotice);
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
  if (!footer_done && response_.html_header_written()) response_.Write(kFooterNotice);
}

}  // namespace nimbex
