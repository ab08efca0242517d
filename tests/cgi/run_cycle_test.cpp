// Black-box tests of whole requests: headers, fallback pages, footer placement, redirects.
#include <string>

#include <gtest/gtest.h>

#include "cgi_support.h"
#include "template/template_engine.h"

namespace nimbex::testing {
namespace {

const std::string kHtml = "Content-Type: text/html\n\n";
const std::string kFooter(kFooterNotice);
const std::string kNotFound =
    kHtml + "<html><body>\n<font size=+1><b>Template File not found.</b></font>\n</body></html>\n";

struct GetCase {
  const char* label;
  const char* query;
  const char* expected_after_header;  // nullptr: the not-found page
};

class RunCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.WritePage("index", "<html><body>\nHome\n</body></html>\n");
    site_.WritePage("Top", "<HTML><BODY>\nTop page\n</BODY></HTML>\n");
    site_.WritePage("NoClose", "<html><body>\nopen\n");
    site_.WritePage("Csv", "a,b\n1,2\n");
    site_.WritePage("CsvTyped", "'$System.ContentType \"text/csv\"\na,b\n");
    site_.WritePage("PostText", "'if $IsPost\nsaved\n'endif\n");
    site_.WritePage("Empty", "");
  }
  TestSite site_;
};

TEST_F(RunCycleTest, GetRequestsRenderUnderTheDefaultHeader) {
  const GetCase cases[] = {
      {"no page: index", "", "<html><body>\nHome\n"},
      {"named page", "page=Top", "<HTML><BODY>\nTop page\n"},
      {"name case kept for the file", "PAGE=Top", "<HTML><BODY>\nTop page\n"},
      {"missing template", "page=Nothing", nullptr},
      {"path outside page/", "page=../data/x", nullptr},
      {"slash in name", "page=a/b", nullptr},
      {"encoded dots stay undecoded", "page=%2e%2e%2fx", nullptr},
      {"backslash", "page=..\\x", nullptr},
  };
  for (const GetCase& c : cases) {
    SCOPED_TRACE(c.label);
    CgiResult r = site_.Get(c.query);
    EXPECT_EQ(r.exit_status, 0);
    if (c.expected_after_header == nullptr) {
      EXPECT_EQ(r.output, kNotFound);
    } else {
      std::string closing = std::string(c.query).find("Top") != std::string::npos
                                ? "</BODY></HTML>\n"
                                : "</body></html>\n";
      EXPECT_EQ(r.output, kHtml + c.expected_after_header + kFooter + closing);
    }
  }
}

TEST_F(RunCycleTest, PageWithoutClosingBodyGetsFooterAtTheEnd) {
  EXPECT_EQ(site_.Get("page=NoClose").output, kHtml + "<html><body>\nopen\n" + kFooter);
}

TEST_F(RunCycleTest, ContentTypeParameterSuppressesTheHeaderAndFooter) {
  // The page chooses its header; one that writes none still gets the default before its
  // first byte.
  EXPECT_EQ(site_.Get("page=Csv&contenttype=1").output, "Content-Type: text/html\n\na,b\n1,2\n");
  EXPECT_EQ(site_.Get("page=Csv&ContentType=text").output, "Content-Type: text/html\n\na,b\n1,2\n");
  EXPECT_EQ(site_.Get("page=CsvTyped&contenttype=1").output, "Content-Type: text/csv\n\na,b\n");
}

TEST_F(RunCycleTest, APostThatWritesTextHasItsHeaderFirstAndNoRedirect) {
  CgiResult r = site_.Post("page=PostText", "a=1", {{"HTTP_REFERER", "http://h/nimbex.exe"}});
  EXPECT_EQ(r.output, kHtml + "saved\n");
}

TEST_F(RunCycleTest, InstallationWithoutPagesAnswersEveryRequest) {
  TestSite bare;
  EXPECT_EQ(bare.Get("").output, kNotFound);
}

TEST_F(RunCycleTest, LongLinesArriveInPiecesAndCrLfReadsAsLf) {
  std::string long_line(3000, 'x');
  site_.WritePage("Long", long_line + "\r\nend\r\n");
  EXPECT_EQ(site_.Get("page=Long").output, kHtml + long_line + "\nend\n" + kFooter);
}

struct RedirectCase {
  const char* label;
  std::map<std::string, std::string> env;
  const char* location;
};

TEST_F(RunCycleTest, PostWithoutHeaderRedirects) {
  const RedirectCase cases[] = {
      {"bare target under IIS",
       {{"SERVER_SOFTWARE", "Microsoft-IIS/4.0"},
        {"HTTP_REFERER", "http://h/cgi/nimbex.exe?page=x"}},
       "nimbex.exe?"},
      {"referrer cut before the program",
       {{"HTTP_REFERER", "http://Host:81/app/nimbex.exe?page=Top&x=1"},
        {"HTTP_HOST", "host:81"},
        {"SCRIPT_NAME", "/other/nimbex.exe"},
        {"SERVER_NAME", "h"}},
       "http://Host:81/app/nimbex.exe?"},
      {"referrer of another site",
       {{"HTTP_REFERER", "http://evil.example/x/nimbex.exe"},
        {"HTTP_HOST", "host:81"},
        {"SCRIPT_NAME", "/other/nimbex.exe"},
        {"SERVER_NAME", "h"}},
       "http://h/other/nimbex.exe?"},
      {"referrer of another port or scheme",
       {{"HTTP_REFERER", "https://host:81/x/nimbex.exe"},
        {"HTTP_HOST", "host:81"},
        {"SCRIPT_NAME", "/other/nimbex.exe"},
        {"SERVER_NAME", "h"}},
       "http://h/other/nimbex.exe?"},
      {"referrer with user information",
       {{"HTTP_REFERER", "http://host:81@evil.example/nimbex.exe"},
        {"HTTP_HOST", "host:81"},
        {"SCRIPT_NAME", "/other/nimbex.exe"},
        {"SERVER_NAME", "h"}},
       "http://h/other/nimbex.exe?"},
      {"referrer elsewhere, script on port 8080",
       {{"HTTP_REFERER", "http://elsewhere/"},
        {"SCRIPT_NAME", "/cgi/nimbex.exe"},
        {"SERVER_NAME", "srv"},
        {"SERVER_PORT", "8080"}},
       "http://srv:8080/cgi/nimbex.exe?"},
      {"https on 443",
       {{"SCRIPT_NAME", "/cgi/nimbex.exe"}, {"SERVER_NAME", "srv"}, {"SERVER_PORT", "443"}},
       "https://srv/cgi/nimbex.exe?"},
      {"port 80",
       {{"SCRIPT_NAME", "/nimbex.exe"}, {"SERVER_NAME", "srv"}, {"SERVER_PORT", "80"}},
       "http://srv/nimbex.exe?"},
      {"no port",
       {{"SCRIPT_NAME", "/a/b/nimbex.exe"}, {"SERVER_NAME", "srv"}},
       "http://srv/a/b/nimbex.exe?"},
      {"no server name", {{"SCRIPT_NAME", "/cgi/nimbex.exe"}}, "/cgi/nimbex.exe?"},
      {"script name without slash",
       {{"SCRIPT_NAME", "nimbex.exe"}, {"SERVER_NAME", "srv"}},
       "nimbex.exe?"},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.label);
    CgiResult r = site_.Post("page=Empty", "a=1", c.env);
    EXPECT_EQ(r.output, std::string("Location: ") + c.location + "\n\n");
  }
}

TEST_F(RunCycleTest, PostToMissingTemplateShowsNotFoundAndDoesNotRedirect) {
  EXPECT_EQ(site_.Post("page=Nothing", "a=1").output, kNotFound);
}

std::string MultipartBody(const std::string& boundary, const std::string& file_bytes) {
  return "--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"File\"; filename=\"a.txt\"\r\n"
         "Content-Type: text/plain\r\n\r\n" +
         file_bytes + "\r\n--" + boundary + "--\r\n";
}

std::map<std::string, std::string> MultipartEnv(const std::string& boundary,
                                                const std::string& body) {
  return {{"REQUEST_METHOD", "POST"},
          {"QUERY_STRING", "page=Empty"},
          {"CONTENT_TYPE", "multipart/form-data; boundary=" + boundary},
          {"CONTENT_LENGTH", std::to_string(body.size())}};
}

TEST_F(RunCycleTest, EmptyUploadShowsErrorFileNotFoundBeforeThePage) {
  std::string body = MultipartBody("XyZ", "");
  CgiResult r = site_.Run(MultipartEnv("XyZ", body), body);
  EXPECT_EQ(r.output, kHtml + "<html><body>\nErrorFileNotFound</body></html>\n");

  site_.WritePage("ErrorFileNotFound", "<html><body>\nNo file.\n</body></html>\n");
  r = site_.Run(MultipartEnv("XyZ", body), body);
  EXPECT_EQ(r.output, kHtml + "<html><body>\nNo file.\n" + kFooter + "</body></html>\n");
}

TEST_F(RunCycleTest, UploadWithBytesRunsThePageAndRedirects) {
  std::string body = MultipartBody("XyZ", "hello");
  CgiResult r = site_.Run(MultipartEnv("XyZ", body), body);
  EXPECT_EQ(r.output, "Location: nimbex.exe?\n\n");
}

TEST_F(RunCycleTest, BaseDirectoryComesFromTheProgramPath) {
  // Started as "./nimbex.exe" from the site folder: templates are found relative to it.
  CgiResult r =
      site_.Run({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "page=Top"}}, "", "./nimbex.exe");
  EXPECT_EQ(r.output, kHtml + "<HTML><BODY>\nTop page\n" + kFooter + "</BODY></HTML>\n");
  // Started with a bare name, the working directory is the base.
  r = site_.Run({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "page=Top"}}, "", "nimbex.exe");
  EXPECT_EQ(r.output, kHtml + "<HTML><BODY>\nTop page\n" + kFooter + "</BODY></HTML>\n");
}

TEST_F(RunCycleTest, HostileBodiesNeverCrash) {
  const std::string junk("\x00\xff--\r\n\r\nContent-Disposition: form-data; name=\"", 40);
  const std::map<std::string, std::string> envs[] = {
      {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "-5"}, {"QUERY_STRING", "page=Empty"}},
      {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", "99999"}, {"QUERY_STRING", "page=Empty"}},
      {{"REQUEST_METHOD", "POST"},
       {"CONTENT_TYPE", "multipart/form-data"},
       {"CONTENT_LENGTH", "40"},
       {"QUERY_STRING", "page=Empty"}},
      {{"REQUEST_METHOD", "POST"},
       {"CONTENT_TYPE", "multipart/form-data; boundary="},
       {"CONTENT_LENGTH", "40"},
       {"QUERY_STRING", "page=Empty"}},
      {{"REQUEST_METHOD", "POST"},
       {"CONTENT_TYPE", "multipart/form-data; boundary=--"},
       {"CONTENT_LENGTH", "40"},
       {"QUERY_STRING", "page=Empty"}},
  };
  for (const auto& env : envs) {
    CgiResult r = site_.Run(env, junk);
    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_EQ(r.output, "Location: nimbex.exe?\n\n");
  }
}

TEST_F(RunCycleTest, UnallocatableBodyEndsWithoutAResponse) {
  site_.WriteFile("data/settings", "MaxFormBytes=99999999999999999999\n");
  CgiResult r = site_.Run({{"REQUEST_METHOD", "POST"},
                           {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                           {"CONTENT_LENGTH", "99999999999999999999"}},
                          "a=1");
  EXPECT_EQ(r.output, "");
}

TEST_F(RunCycleTest, ABodyOverTheSitesLimitIsRefusedUnread) {
  site_.WritePage("ErrorRequestSize", "<body>\ntoo large\n</body>\n");
  site_.WritePage("Saved", "'if $IsPost\nsaved [$a]\n'endif\n");
  const std::string body(5u << 20, 'x');  // over the default of 4 MiB
  CgiResult r = site_.Post("page=Saved", "a=1&" + body);
  EXPECT_NE(r.output.find("too large"), std::string::npos) << r.output.substr(0, 200);
  EXPECT_EQ(r.output.find("saved"), std::string::npos);
  site_.WriteFile("data/settings", "MaxFormBytes=8388608\n");
  EXPECT_NE(site_.Post("page=Saved", "a=1&" + body).output.find("saved [1]"), std::string::npos);
}

}  // namespace
}  // namespace nimbex::testing
