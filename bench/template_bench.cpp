// Template engine cost: parsing and running a 500-line page whose loops walk N items,
// set beside the cost of starting the CGI program for a one-line page.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/request.h"
#include "app/response.h"
#include "template/object_view.h"
#include "template/script_host.h"
#include "template/template_engine.h"

extern char** environ;

namespace nimbex {
namespace {

// A temporary site folder with page/, removed at exit of the benchmark.
class BenchSite {
 public:
  BenchSite() {
    char pattern[] = "/tmp/nimbex-template-bench-XXXXXX";
    dir_ = std::string(mkdtemp(pattern)) + "/";
    std::filesystem::create_directories(dir_ + "page");
  }
  ~BenchSite() { std::filesystem::remove_all(dir_); }
  void WritePage(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ + "page/" + name + ".html", std::ios::binary) << text;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// One Items collection, "Rows", as the system object would hand out a stored list.
class RowsHost : public ScriptHost, public ObjectView {
 public:
  explicit RowsHost(int count) {
    for (int i = 0; i < count; ++i) rows_.push_back(Value::Integer(i % 7));
  }
  ObjectView& objects() override { return *this; }
  PersistentItem* SystemObject() override { return nullptr; }
  PersistentItem* FindTopLevel(std::string_view name) override {
    return name == "Rows" ? reinterpret_cast<PersistentItem*>(&rows_) : nullptr;
  }
  Value ValueField(const Value&, std::string_view) override { return Value(); }
  bool csv_output() override { return false; }
  std::string FormatView(std::string_view text) override { return std::string(text); }

  bool Is(PersistentItem*, InterfaceKind kind) override { return kind == InterfaceKind::kItems; }
  int32_t ItemsCount(PersistentItem*) override { return static_cast<int32_t>(rows_.size()); }
  Value ItemsAt(PersistentItem*, int32_t index) override { return rows_[index]; }

 private:
  std::vector<Value> rows_;
};

// About 500 lines: text with references, a sub, if chains, options, and two loops over
// N items (the list named by `list`) and a counted range of N.
std::string FiveHundredLinePage(const std::string& list) {
  std::string page = "<html><head><title>$title</title></head><body>\n";
  page += "'sub cell $v\n<td class=\"c\">$v</td>\\\\\n'endsub\n";
  for (int i = 0; i < 200; ++i)
    page += "<p>Line " + std::to_string(i) + " of $title by $user.</p>\n";
  page += "'for each $x in $" + list + "\n";
  page += "<tr>\n";
  page +=
      "'if $x = 1\nfirst $x\n'elif ( $x = 2 ) or ( $x = 3 )\nsecond $x\n'else\nother $_x\n'endif\n";
  page += "'$cell $x\n";
  page += "'inc $count\n";
  for (int i = 0; i < 10; ++i) page += "<td>$x</td><td>$count</td>\n";
  page += "</tr>\n'next\n";
  page += "'for $i = 1 to $n\n'if $i = $half\nhalf way\n'endif\n<b>$i$</b>\n'next\n";
  page += "<select>\n'options $m in 1 to 12 unit _Month\n</select>\n";
  for (int i = 0; i < 245; ++i) page += "<p>Footer line " + std::to_string(i) + ", $user</p>\n";
  page += "</body></html>\n";
  return page;
}

// The page's variables: a few request parameters, and `extra` repeated "item" ones.
void FillParameters(ParameterList& params, int items, int extra) {
  params.Append("title", Value::String("Bench"));
  params.Append("user", Value::String("<ann>"));
  params.Append("count", Value::Integer(0));
  params.Append("n", Value::Integer(items));
  params.Append("half", Value::Integer(items / 2));
  params.Append("m", Value::Integer(3));
  for (int i = 0; i < extra; ++i) params.Append("item", Value::Integer(i % 7));
}

// Parse and execute, the page looping over an Items collection of N values.
void BM_RenderPage(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  BenchSite site;
  site.WritePage("page", FiveHundredLinePage("Rows"));
  std::FILE* sink = std::fopen("/dev/null", "wb");
  MapEnvironment env;
  RowsHost host(items);
  for (auto _ : state) {
    state.PauseTiming();
    ParameterList params;
    FillParameters(params, items, 0);
    Response response(sink, env);
    TemplateEngine engine(response);
    engine.set_base_directory(site.dir());
    engine.set_variables(params);
    engine.set_host(host);
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine.RenderPage("page"));
    std::fflush(sink);
  }
  std::fclose(sink);
}
BENCHMARK(BM_RenderPage)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same page looping over N repeated request parameters instead: the loop walks the
// parameter list once, and lookups do not walk it, so the cost grows in line with N.
void BM_RenderPageOverParameters(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  BenchSite site;
  site.WritePage("page", FiveHundredLinePage("item"));
  std::FILE* sink = std::fopen("/dev/null", "wb");
  MapEnvironment env;
  for (auto _ : state) {
    state.PauseTiming();
    ParameterList params;
    FillParameters(params, items, items);
    Response response(sink, env);
    TemplateEngine engine(response);
    engine.set_base_directory(site.dir());
    engine.set_variables(params);
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine.RenderPage("page"));
    std::fflush(sink);
  }
  std::fclose(sink);
}
BENCHMARK(BM_RenderPageOverParameters)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The program beside this benchmark's folder: build/nimbex.exe.
std::string ProgramPath() {
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "nimbex.exe").string();
}

// One whole CGI run of a one-line page: spawn, read nothing back (output to /dev/null),
// reap.
void BM_StartProgram(benchmark::State& state) {
  BenchSite site;
  site.WritePage("one", "<html><body>one line</body></html>\n");
  std::string program = ProgramPath();
  if (!std::filesystem::exists(program)) {
    state.SkipWithError("nimbex.exe not built");
    return;
  }
  std::string argv0 = site.dir() + "nimbex.exe";
  std::vector<std::string> env_text = {"REQUEST_METHOD=GET", "QUERY_STRING=page=one",
                                       "SERVER_NAME=127.0.0.1", "SCRIPT_NAME=/nimbex.exe"};
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {argv0.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("nimbex.exe failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_StartProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace nimbex
