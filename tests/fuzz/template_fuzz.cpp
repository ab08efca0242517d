// Fuzz target: the template parser and the evaluator, over a page with request parameters
// and a few objects.
//
// The input is the page. Templates are written by the site's authors and may loop as long
// as they like, so inputs that could run for long are turned away before rendering: number
// runs of three digits or more, date and time literals, more than two loops or option
// lists, and ".." (an include could name any file). A sub may call itself 400 levels deep,
// and an argument such as "$v,$v" doubles at every level, so a page with a sub may hold
// only one call statement.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include "app/request.h"
#include "app/response.h"
#include "base/error_key.h"
#include "base/text.h"
#include "template/template_engine.h"
#include "template_support.h"

namespace {

size_t CountNoCase(std::string_view text, std::string_view word) {
  size_t n = 0;
  std::string lower = nimbex::ToLowerAscii(text);
  for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) ++n;
  return n;
}

bool MightRunLong(std::string_view page) {
  size_t digits = 0;
  for (char c : page) {
    digits = c >= '0' && c <= '9' ? digits + 1 : 0;
    if (digits >= 3) return true;
  }
  for (const char* literal : {"da.", "dt.", "ts.", "tm."}) {
    if (CountNoCase(page, literal) > 0) return true;
  }
  if (CountNoCase(page, "for") + CountNoCase(page, "options") > 2) return true;
  if (CountNoCase(page, "sub") > 0 && CountNoCase(page, "'$") > 1) return true;
  return page.find("..") != std::string_view::npos;
}

const std::string& SiteDirectory() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/nimbex-fuzz-template-XXXXXX";
    std::string made = std::string(mkdtemp(pattern)) + "/";
    std::filesystem::create_directory(made + "page");
    std::ofstream(made + "page/part.html") << "part $a\n'$b = $a\n";
    return made;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  if (MightRunLong(page)) return -1;
  const std::string& dir = SiteDirectory();
  {
    std::ofstream out(dir + "page/t.html", std::ios::binary | std::ios::trunc);
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
  }
  static std::FILE* sink = std::fopen("/dev/null", "wb");
  nimbex::MapEnvironment env;
  nimbex::Response response(sink, env);
  nimbex::TemplateEngine engine(response);
  nimbex::ParameterList params;
  nimbex::testing::AddParams(params, {{"a", "1"}, {"b", "text"}, {"n", "12"}, {"page", "t"}});
  nimbex::testing::FakeHost host;
  nimbex::testing::FakeObject& list = host.NewObject({nimbex::InterfaceKind::kList}, 5);
  nimbex::testing::FakeObject& item = host.NewObject({nimbex::InterfaceKind::kObject}, 6);
  item.Set("Name", nimbex::Value::FromText("first"));
  list.members.push_back(&item);
  nimbex::testing::FakeObject& items = host.NewObject({nimbex::InterfaceKind::kItems}, 7);
  items.items.push_back(nimbex::Value::FromText("x"));
  host.AddTopLevel("List", list);
  host.AddTopLevel("Item", item);
  host.AddTopLevel("Items", items);
  engine.set_base_directory(dir);
  engine.set_variables(params);
  engine.set_host(host);
  try {
    engine.RenderPage("t");
  } catch (const nimbex::ErrorKey&) {
  }
  return 0;
}
