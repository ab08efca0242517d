// Black-box tests of downloading a stored attachment through the "SendFile" function.
#include <string>

#include <gtest/gtest.h>

#include "cgi_support.h"

namespace nimbex::testing {
namespace {

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.WriteFile("file/Cabinet/3/7", std::string("PK\0\x01zip", 6));
    site_.WritePage("Get", "'$System.SendFile Cabinet $folder $file $name $type\n");
    site_.WritePage("ErrorFileNotFound", "<body>\nno such file\n</body>\n");
  }
  TestSite site_;
};

TEST_F(DownloadTest, AStoredFileIsSentWithItsNameAndType) {
  // The name arrives as Shift_JIS bytes: "日本" ".zip".
  std::string out =
      site_.Post("", "page=Get&folder=3&file=7&name=%93%FA%96%7B.zip&type=application/zip").output;
  const std::string disposition = "Content-Disposition: attachment; filename=\"";
  ASSERT_EQ(out.rfind(disposition, 0), 0u) << out;
  size_t line_end = out.find('\n');
  EXPECT_TRUE(out.substr(0, line_end).ends_with("\"; filename*=Shift_JIS''%93%FA%96%7B.zip"))
      << out;
  EXPECT_EQ(out.substr(line_end + 1),
            "Content-Type: application/zip\n\n" + std::string("PK\0\x01zip", 6));
}

TEST_F(DownloadTest, AQuotedNameStaysInsideItsHeader) {
  std::string out =
      site_.Post("", "page=Get&folder=3&file=7&name=say+%22hi%22.zip&type=application/zip").output;
  EXPECT_EQ(out.substr(0, out.find('\n')),
            "Content-Disposition: attachment; filename=\"say _hi_.zip\"; "
            "filename*=UTF-8''say%20%22hi%22.zip");
}

TEST_F(DownloadTest, NoPathLeavesTheFileFolder) {
  site_.WriteFile("data/secret.txt", "private");
  for (std::string query : {"folder=..&file=..%2Fdata%2Fsecret.txt", "folder=3&file=8",
                            "folder=%2E%2E&file=secret.txt", "folder=3%2F7&file=7"}) {
    std::string out =
        site_.Post("", "page=Get&" + query + "&name=x.txt&type=text/plain&contenttype=1").output;
    EXPECT_NE(out.find("no such file"), std::string::npos) << query << "\n" << out;
    EXPECT_EQ(out.find("private"), std::string::npos) << query;
  }
}

}  // namespace
}  // namespace nimbex::testing
