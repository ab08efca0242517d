// In-process tests of the run cycle: failure mapping, the error page, open modes.
#include "app/application.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/error_key.h"
#include "common/captured_output.h"
#include "common/test_files.h"
#include "template/template_engine.h"

namespace nimbex {
namespace {

namespace fs = std::filesystem;

const std::string kHtml = "Content-Type: text/html\n\n";
const std::string kFooter(kFooterNotice);

// A temporary program directory with page templates.
class PageDir {
 public:
  PageDir() { fs::create_directories(dir_.path() / "page"); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.File("page/" + name + ".html"), std::ios::binary) << text;
  }
  std::string program() const { return dir_.File("nimbex.exe"); }

 private:
  testing::TempDir dir_;
};

// An application whose commit phase runs a test's action, to raise failures late.
class TestApplication : public NimbexApplication {
 public:
  using NimbexApplication::NimbexApplication;
  std::function<void()> on_commit;
  int commits = 0;
  int closes = 0;

 protected:
  void CommitDatabases() override {
    ++commits;
    if (on_commit) on_commit();
  }
  void CloseDatabases() override { ++closes; }
};

struct Outcome {
  std::string output;
  int commits;
  int closes;
  DatabaseOpenModes modes;
};

Outcome RunRequest(PageDir& dir, MapEnvironment env, std::function<void()> on_commit = {},
                   const std::string& input = "") {
  testing::CapturedOutput out;
  std::FILE* in = fmemopen(const_cast<char*>(input.data()), input.size() + 1, "rb");
  Outcome outcome;
  {
    TestApplication app(env, in, out.file());
    app.on_commit = std::move(on_commit);
    std::string program = dir.program();
    char* argv[] = {program.data(), nullptr};
    app.Run(1, argv);
    outcome.commits = app.commits;
    outcome.closes = app.closes;
    outcome.modes = app.open_modes();
  }
  std::fclose(in);
  outcome.output = out.text();
  return outcome;
}

MapEnvironment Get(const std::string& query) {
  return MapEnvironment{{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}};
}

// A POST whose fields all travel in the query string.
MapEnvironment Post(const std::string& query, const std::string& body) {
  return MapEnvironment{{"REQUEST_METHOD", "POST"},
                        {"QUERY_STRING", query},
                        {"CONTENT_LENGTH", std::to_string(body.size())}};
}

TEST(ApplicationTest, FailuresMapToErrorKeys) {
  PageDir dir;
  dir.Write("Plain", "text\n");
  struct Case {
    const char* label;
    std::function<void()> fail;
    const char* key;
  } cases[] = {
      {"error key", [] { throw ErrorKey("ErrorDiskFull"); }, "ErrorDiskFull"},
      {"out of memory", [] { throw std::bad_alloc(); }, "ErrorMemory"},
      {"file error", [] { throw fs::filesystem_error("x", std::error_code()); }, "ErrorFile"},
      {"library failure", [] { throw std::runtime_error("x"); }, "ErrorFail"},
      {"anything else", [] { throw 42; }, "ErrorFail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Outcome o = RunRequest(dir, Get("page=Plain"), c.fail);
    // The page had no body tag, so the error page starts its own document.
    EXPECT_EQ(o.output, kHtml + "text\n" + kFooter + "<html><body>\n" + c.key + "</body></html>\n");
    EXPECT_EQ(o.closes, 1);
  }
}

TEST(ApplicationTest, ErrorAfterBodyContinuesThePage) {
  PageDir dir;
  dir.Write("Page", "<html><head>x</head><body>\n<p>partial\n");
  Outcome o = RunRequest(dir, Get("page=Page"), [] { throw ErrorKey("ErrorBusy"); });
  EXPECT_EQ(o.output, kHtml + "<html><head>x</head><body>\n<p>partial\n" + kFooter +
                          "><hr>\nErrorBusy</body></html>\n");

  // With an error template, only its lines after its own body tag are written.
  dir.Write("ErrorBusy", "<html><head>err</head>\n<body class=e>\nBusy.\n</body></html>\n");
  o = RunRequest(dir, Get("page=Page"), [] { throw ErrorKey("ErrorBusy"); });
  EXPECT_EQ(o.output, kHtml + "<html><head>x</head><body>\n<p>partial\n" + kFooter + "><hr>\n" +
                          "Busy.\n" + kFooter + "</body></html>\n");
}

TEST(ApplicationTest, ErrorTemplateWithoutBodyWritesNothingAfterAStartedPage) {
  PageDir dir;
  dir.Write("Page", "<body>\n");
  dir.Write("ErrorBusy", "no body tag here\n");
  Outcome o = RunRequest(dir, Get("page=Page"), [] { throw ErrorKey("ErrorBusy"); });
  EXPECT_EQ(o.output, kHtml + "<body>\n" + kFooter + "><hr>\n" + kFooter);
}

TEST(ApplicationTest, ErrorKeyShownAsTextIsEscaped) {
  PageDir dir;
  dir.Write("Plain", "");
  Outcome o = RunRequest(dir, Get("page=Plain"), [] { throw ErrorKey("<b>Login"); });
  EXPECT_EQ(o.output, kHtml + kFooter + "<html><body>\n&lt;b&gt;Login</body></html>\n");
}

TEST(ApplicationTest, PostFailureShowsErrorPageWithoutRedirect) {
  PageDir dir;
  dir.Write("Save", "");
  MapEnvironment env{{"REQUEST_METHOD", "POST"},
                     {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                     {"CONTENT_LENGTH", "3"},
                     {"QUERY_STRING", "page=Save"}};
  Outcome o = RunRequest(
      dir, env, [] { throw ErrorKey("ErrorNecessary"); }, "a=1");
  EXPECT_EQ(o.output, kHtml + "<html><body>\nErrorNecessary</body></html>\n");
  o = RunRequest(dir, env, {}, "a=1");
  EXPECT_EQ(o.output, "Location: nimbex.exe?\n\n");
  EXPECT_EQ(o.commits, 1);
}

TEST(ApplicationTest, MissingTemplateStillCommits) {
  PageDir dir;
  Outcome o = RunRequest(dir, Get("page=Gone"));
  EXPECT_EQ(o.commits, 1);
  EXPECT_EQ(o.closes, 1);
}

TEST(ApplicationTest, OpenModeParameters) {
  using enum RequestedMode;
  PageDir dir;
  struct Case {
    const char* query;
    bool backup;
    RequestedMode main;
    RequestedMode webmail;
  } cases[] = {
      {"", false, kDefault, kDefault},
      {"r=1", false, kReadOnly, kDefault},
      {"r=0", false, kDefault, kDefault},
      {"rw=1", false, kReadWrite, kDefault},
      {"rw=webmail", false, kDefault, kReadWrite},
      {"rw=WebMail&r=1", false, kReadOnly, kReadWrite},
      {"backup=", false, kDefault, kDefault},
      {"backup=x", true, kDefault, kDefault},
      {"rw=abc", false, kDefault, kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Outcome o = RunRequest(dir, Post(c.query, ""));
    EXPECT_EQ(o.modes.backup, c.backup);
    EXPECT_EQ(o.modes.main, c.main);
    EXPECT_EQ(o.modes.module("WebMail"), c.webmail);
    // A GET only reads whatever it asks for: "r" and "rw" mean nothing to it.
    Outcome got = RunRequest(dir, Get(c.query));
    EXPECT_EQ(got.modes.backup, c.backup);
    EXPECT_EQ(got.modes.main, kDefault);
    EXPECT_EQ(got.modes.module("WebMail"), kDefault);
  }
}

TEST(ApplicationTest, BaseDirectoryRule) {
  struct Case {
    const char* argument;
    const char* cwd;
    const char* base;
  } cases[] = {
      {"cgi/nimbex.exe", "C:\\web", "C:\\web/cgi/"},
      {"cgi/nimbex.exe", "/srv/", "/srv/cgi/"},
      {"/srv/site/nimbex.exe", "/ignored", "/srv/site/"},
      {"\\srv\\nimbex.exe", "/ignored", "\\srv\\"},
      {"C:\\inet\\nimbex.exe", "/ignored", "C:\\inet\\"},
      {"nimbex.exe", "/cwd", "/cwd/"},
      {"a\\b/c\\nimbex.exe", "/w", "/w/a\\b/c\\"},
      {"", "/w", "/w/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseDirectoryFromArgument(c.argument, c.cwd), c.base) << c.argument;
  }
}

TEST(ApplicationTest, EnvironmentFixUpDerivesTheSystemDrive) {
  ::unsetenv("SystemDrive");
  ::setenv("SystemRoot", "C:\\WINNT", 1);
  FixUpEnvironment();
  ASSERT_NE(std::getenv("SystemDrive"), nullptr);
  EXPECT_STREQ(std::getenv("SystemDrive"), "C:");
  ::setenv("SystemDrive", "D:", 1);
  FixUpEnvironment();
  EXPECT_STREQ(std::getenv("SystemDrive"), "D:");
  ::unsetenv("SystemDrive");
  ::unsetenv("SystemRoot");
  FixUpEnvironment();  // no system directory on this platform: nothing is set
  EXPECT_EQ(std::getenv("SystemDrive"), nullptr);
}

TEST(ApplicationTest, DateParameterIsAddedUnlessGiven) {
  PageDir dir;
  MapEnvironment env = Get("page=x");
  testing::CapturedOutput out;
  std::FILE* in = fmemopen(nullptr, 1, "rb");
  {
    TestApplication app(env, in, out.file());
    std::string program = dir.program();
    char* argv[] = {program.data(), nullptr};
    app.Run(1, argv);
    const Value& date = app.request().parameters.Get("date");
    ASSERT_EQ(date.type(), ValueType::kDate);
    EXPECT_EQ(date.date(), Today());
  }
  std::fclose(in);
}

}  // namespace
}  // namespace nimbex
