// The cabinet's shipped pages through the real program: each refused change answers with
// its error page and leaves the databases and the stored files as they were; files are
// sent to logged-in visitors only.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cgi_support.h"

namespace nimbex::testing {
namespace {

// What the login page a guest is sent to holds.
constexpr char kLoginForm[] = "name=\"_System\" value=\"Login\"";

class CabinetPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<int32_t> users = MakeShippedSite(site_, 1);
    cookie_ = LoginCookieHeader(site_, users[0], "pw");
    ASSERT_FALSE(cookie_.empty());
  }

  CgiResult Post(const std::string& body, bool logged_in = true) {
    std::map<std::string, std::string> env;
    if (logged_in) env["HTTP_COOKIE"] = cookie_;
    return site_.Post("", body, env);
  }
  // The id a form's redirect names ("...&ID=12&..."), after a POST that must succeed.
  std::string NewId(const std::string& body) {
    CgiResult r = Post(body);
    size_t at = r.output.find("Location: ");
    size_t id = at == std::string::npos ? at : r.output.find("ID=", at);
    EXPECT_NE(id, std::string::npos) << r.output;
    if (id == std::string::npos) return "";
    return std::to_string(std::atoi(r.output.c_str() + id + 3));
  }
  std::string Folder(const std::string& parent, const std::string& subject) {
    return NewId("page=CabinetFolder&ID=" + parent + "&Subject=" + subject);
  }
  // Everything a refused request must leave alone.
  std::map<std::string, size_t> Stored() const {
    std::map<std::string, size_t> files = site_.FileHashes("data");
    files.merge(site_.FileHashes("file"));
    return files;
  }

  TestSite site_;
  std::string cookie_;
};

TEST_F(CabinetPagesTest, EveryRefusedChangeShowsItsErrorPageAndWritesNothing) {
  const std::string a = Folder("0", "A");
  const std::string b = Folder(a, "B");
  const std::string c = Folder(b, "C");
  const std::string doc = NewId("page=CabinetDocAdd&ID=" + b + "&Subject=Plan&LogSubject=Subject");
  ASSERT_FALSE(doc.empty());
  struct Case {
    const char* what;
    std::string body;
    const char* key;
  };
  const Case cases[] = {
      {"a blank folder name", "page=CabinetFolder&ID=" + a + "&Subject=", "ErrorNecessary"},
      {"a blank document subject", "page=CabinetDocAdd&ID=" + a + "&Subject=", "ErrorNecessary"},
      {"a blank subject in a change", "page=CabinetDoc&ID=" + doc + "&Subject=", "ErrorNecessary"},
      {"a folder into itself", "page=CabinetFolder&do=modify&ID=" + b + "&Subject=B&PID=" + b,
       "ErrorAccessDenied"},
      {"a folder under its own sub-folder",
       "page=CabinetFolder&do=modify&ID=" + a + "&Subject=A&PID=" + c, "ErrorAccessDenied"},
      {"renaming the top folder", "page=CabinetFolder&do=modify&ID=0&Subject=Top",
       "ErrorAccessDenied"},
      {"deleting a folder that holds a document", "page=CabinetFolder&do=delete&ID=" + b,
       "ErrorAccessDenied"},
      {"deleting a folder that holds a folder", "page=CabinetFolder&do=delete&ID=" + a,
       "ErrorAccessDenied"},
      {"deleting a folder as a document", "page=CabinetDoc&do=delete&ID=" + a, "ErrorAccessDenied"},
      {"a folder in an unknown folder", "page=CabinetFolder&ID=99999&Subject=X",
       "ErrorObjectNotFound"},
      {"a document in a document", "page=CabinetDocAdd&ID=" + doc + "&Subject=X",
       "ErrorObjectNotFound"},
      {"a change of an unknown document", "page=CabinetDoc&ID=99999&Subject=X",
       "ErrorObjectNotFound"},
      {"a document moved under a document",
       "page=CabinetDoc&ID=" + doc + "&Subject=Plan&PID=" + doc, "ErrorObjectNotFound"},
      {"ordering a folder of another folder",
       "page=CabinetIndex&do=order&ID=" + a + "&FID=" + c + "&FolderUp=1", "ErrorObjectNotFound"},
  };
  const auto before = Stored();
  for (const Case& t : cases) {
    CgiResult r = Post(t.body);
    EXPECT_EQ(ErrorPageKey(r.output), t.key) << t.what << "\n" << r.output;
    EXPECT_NE(r.output.find("<header class=\"bar\""), std::string::npos) << t.what;
    EXPECT_EQ(Stored(), before) << t.what;
  }
  // A guest is sent to the login page, and nothing is made.
  CgiResult guest = Post("page=CabinetFolder&ID=0&Subject=X", false);
  EXPECT_NE(guest.output.find(kLoginForm), std::string::npos) << guest.output;
  EXPECT_EQ(Stored(), before);
}

TEST_F(CabinetPagesTest, AFileIsSentToALoggedInVisitorOnly) {
  const std::string a = Folder("0", "A");
  const std::string boundary = "----nimbexcabinet";
  std::string body;
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"page", "CabinetDocAdd"}, {"ID", a}, {"Subject", "Report"}}) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
            value + "\r\n";
  }
  body += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"File1\"; filename=\"r.txt\"\r\n"
          "Content-Type: text/plain\r\n\r\nsecret figures\r\n--" +
          boundary + "--\r\n";
  CgiResult made = site_.Run({{"REQUEST_METHOD", "POST"},
                              {"QUERY_STRING", ""},
                              {"CONTENT_TYPE", "multipart/form-data; boundary=" + boundary},
                              {"CONTENT_LENGTH", std::to_string(body.size())},
                              {"HTTP_COOKIE", cookie_}},
                             body);
  size_t at = made.output.find("page=CabinetDoc&ID=");
  ASSERT_NE(at, std::string::npos) << made.output;
  const std::string doc = std::to_string(std::atoi(made.output.c_str() + at + 19));
  std::string view = site_.Get("page=CabinetDoc&ID=" + doc, {{"HTTP_COOKIE", cookie_}}).output;
  size_t link = view.find("page=CabinetFile&amp;contenttype=1&amp;ID=" + doc + "&amp;FID=");
  ASSERT_NE(link, std::string::npos) << view;
  const std::string fid = std::to_string(std::atoi(view.c_str() + view.find("FID=", link) + 4));
  const std::string query = "page=CabinetFile&contenttype=1&ID=" + doc + "&FID=" + fid;
  EXPECT_NE(site_.Get(query, {{"HTTP_COOKIE", cookie_}}).output.find("secret figures"),
            std::string::npos);
  std::string anonymous = site_.Get(query).output;
  EXPECT_EQ(anonymous.find("secret figures"), std::string::npos) << anonymous;
  EXPECT_NE(anonymous.find(kLoginForm), std::string::npos) << anonymous;
}

}  // namespace
}  // namespace nimbex::testing
