// The address book's shipped pages through the real program: each refused change answers
// with its error page (or the login it needs) and leaves every database as it was.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cgi_support.h"

namespace nimbex::testing {
namespace {

class AddressPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<int32_t> users = MakeShippedSite(site_, 2);
    // While no administrator password is set, the administration is open: a mandatory
    // item "Phone", and the mail made mandatory on shared cards.
    ASSERT_NE(
        site_.Post("", "page=AdminAddress&do=add&Name=Phone&Necessary=1").output.find("Location: "),
        std::string::npos);
    ASSERT_NE(site_.Post("", "page=AdminAddress&do=fixed&Item=Mail&Necessary=1")
                  .output.find("Location: "),
              std::string::npos);
    std::string items = site_.Get("page=AdminAddress").output;
    size_t at = items.find("name=\"ID\" value=\"");
    ASSERT_NE(at, std::string::npos) << items;
    phone_ = std::to_string(std::atoi(items.c_str() + at + 17));
    const std::string tool = std::string(NIMBEX_BINARY_DIR) + "/nimbexctl ";
    ASSERT_EQ(
        std::system(
            ("echo adminpw | " + tool + "admin-password " + site_.dir() + " >/dev/null").c_str()),
        0);
    ann_ = LoginCookieHeader(site_, users[0], "pw");
    bob_ = LoginCookieHeader(site_, users[1], "pw");
    ASSERT_FALSE(ann_.empty());
    ASSERT_FALSE(bob_.empty());
  }

  CgiResult Post(const std::string& cookie, const std::string& body) {
    std::map<std::string, std::string> env;
    if (!cookie.empty()) env["HTTP_COOKIE"] = cookie;
    return site_.Post("", body, env);
  }
  // The id of the first card a list page links to.
  std::string FirstCard(const std::string& cookie, const std::string& query) {
    std::string list = site_.Get(query, {{"HTTP_COOKIE", cookie}}).output;
    size_t at = list.find("RID=");
    return at == std::string::npos ? "" : std::to_string(std::atoi(list.c_str() + at + 4));
  }
  std::map<std::string, size_t> Stored() const { return site_.FileHashes("data"); }

  TestSite site_;
  std::string phone_;
  std::string ann_;
  std::string bob_;
};

TEST_F(AddressPagesTest, EveryRefusedChangeShowsItsErrorPageAndWritesNothing) {
  const std::string whole = "&Mail=s%40example.com&" + phone_ + "=555";
  ASSERT_NE(
      Post(ann_, "page=AddressEntry&book=shared&LastName=Smith" + whole).output.find("done=added"),
      std::string::npos);
  ASSERT_NE(Post(ann_, "page=AddressEntry&book=personal&UID=1&LastName=Private")
                .output.find("done=added"),
            std::string::npos);
  const std::string shared = FirstCard(ann_, "page=AddressIndex&g=19");
  const std::string own = FirstCard(ann_, "page=AddressIndex&book=personal&g=16");
  ASSERT_FALSE(shared.empty());
  ASSERT_FALSE(own.empty());
  struct Case {
    const char* what;
    std::string cookie;
    std::string body;
    const char* expect;  // the error key, or a text of the page the visitor is sent to
  };
  const Case cases[] = {
      {"a card without a last name", ann_, "page=AddressEntry&book=shared&FirstName=A" + whole,
       "ErrorNecessary"},
      {"a shared card without its mandatory mail", ann_,
       "page=AddressEntry&book=shared&LastName=Jones&" + phone_ + "=555", "ErrorNecessary"},
      {"a card without its mandatory item", ann_,
       "page=AddressEntry&book=shared&LastName=Jones&Mail=j%40example.com", "ErrorNecessary"},
      {"a change that clears the last name", ann_,
       "page=AddressEntry&book=shared&CID=19&RID=" + shared + whole, "ErrorNecessary"},
      {"a change in the wrong letter group", ann_,
       "page=AddressEntry&book=shared&CID=2&RID=" + shared + "&LastName=Smith" + whole,
       "ErrorObjectNotFound"},
      {"deleting an unknown card", ann_, "page=AddressCard&book=shared&CID=19&RID=99999",
       "ErrorObjectNotFound"},
      {"deleting another user's own card", bob_,
       "page=AddressCard&book=personal&UID=1&CID=16&RID=" + own, "ErrorObjectNotFound"},
      {"changing another user's own card", bob_,
       "page=AddressEntry&book=personal&UID=1&CID=16&RID=" + own + "&LastName=Taken",
       "ErrorObjectNotFound"},
      {"an own card with nobody logged in", "", "page=AddressEntry&book=personal&UID=1&LastName=X",
       "name=\"_System\" value=\"Login\""},
      {"an item definition by a user", ann_, "page=AdminAddress&do=add&Name=Fax",
       "<h1>Administrator login</h1>"},
      {"a mandatory field by a user", ann_, "page=AdminAddress&do=fixed&Item=Mail&Necessary=0",
       "<h1>Administrator login</h1>"},
      {"emptying the shared book by a user", ann_, "page=AdminAddress&do=empty",
       "<h1>Administrator login</h1>"},
  };
  const auto before = Stored();
  for (const Case& t : cases) {
    CgiResult r = Post(t.cookie, t.body);
    if (std::string(t.expect).starts_with("Error")) {
      EXPECT_EQ(ErrorPageKey(r.output), t.expect) << t.what << "\n" << r.output;
    } else {
      EXPECT_NE(r.output.find(t.expect), std::string::npos) << t.what << "\n" << r.output;
    }
    EXPECT_NE(r.output.find("<header class=\"bar\""), std::string::npos) << t.what;
    EXPECT_EQ(Stored(), before) << t.what;
  }
  // Ann's card is still hers, and the shared one still there.
  EXPECT_EQ(FirstCard(ann_, "page=AddressIndex&book=personal&g=16"), own);
  EXPECT_EQ(FirstCard(bob_, "page=AddressIndex&g=19"), shared);
}

TEST_F(AddressPagesTest, ABinaryImportFileIsRefusedWithItsPage) {
  const std::string boundary = "----nimbexaddress";
  const std::string bytes = std::string("Smith,John\r\n\x00\x01\x02", 15);
  const std::string body =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"page\"\r\n\r\nAddressImport\r\n"
      "--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"Address\"; "
      "filename=\"cards.xls\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
      bytes + "\r\n--" + boundary + "--\r\n";
  const auto before = Stored();
  CgiResult r = site_.Run({{"REQUEST_METHOD", "POST"},
                           {"QUERY_STRING", ""},
                           {"CONTENT_TYPE", "multipart/form-data; boundary=" + boundary},
                           {"CONTENT_LENGTH", std::to_string(body.size())},
                           {"HTTP_COOKIE", ann_}},
                          body);
  EXPECT_EQ(ErrorPageKey(r.output), "AddressErrorImportFile") << r.output;
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(FirstCard(ann_, "page=AddressIndex&g=19"), "");
}

}  // namespace
}  // namespace nimbex::testing
