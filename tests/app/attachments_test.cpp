// Tests of the attachment files: writing and deleting at commit, and downloads.
#include "app/attachments.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/response.h"
#include "base/error_key.h"
#include "captured_response.h"
#include "common/test_files.h"
#include "common/thrown_key.h"

namespace nimbex {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::ThrownKey;

Date D(int y, int m, int d) {
  return Date{static_cast<int16_t>(y), static_cast<int8_t>(m), static_cast<int8_t>(d)};
}

void WriteFile(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A site folder in a fresh temporary directory: base/ with file/, and a neighbour
// outside.txt that nothing may touch.
class AttachmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = (root_ / "site").string() + "/";
    fs::create_directories(root_ / "site" / "file");
    WriteFile(root_ / "outside.txt", "keep");
    WriteFile(root_ / "site" / "outside.txt", "keep");
  }

  fs::path FilePath(const std::string& relative) const {
    return root_ / "site" / "file" / relative;
  }

  // An upload whose bytes are `bytes`, placed in the store's body.
  UploadedFile Upload(std::string_view bytes, std::string dir, int32_t number) {
    UploadedFile f;
    f.data_start = static_cast<int64_t>(store_.body.size());
    store_.body += bytes;
    f.data_end = static_cast<int64_t>(store_.body.size()) - 1;
    f.stored_path = std::move(dir);
    f.stored_number = number;
    return f;
  }

  bool OutsideUntouched() const {
    return ReadWholeFile(root_ / "outside.txt") == "keep" &&
           ReadWholeFile(root_ / "site" / "outside.txt") == "keep";
  }

  testing::TempDir dir_;
  const fs::path root_ = dir_.path();
  std::string base_;
  UploadStore store_;
};

TEST(AttachmentPathTest, Forms) {
  EXPECT_EQ(DatedAttachmentPath("Cabinet", D(2000, 3, 13), 12), "Cabinet/20000313/12");
  EXPECT_EQ(DatedAttachmentPath("Bulletin", D(5, 1, 2), 7), "Bulletin/00050102/7");
  EXPECT_EQ(FolderAttachmentPath("WebMail", 7, 3), "WebMail/7/3");
  const struct {
    std::string part;
    bool plain;
  } cases[] = {
      {"Cabinet", true}, {"20000313", true},
      {"a.b", true},     {"...", true},
      {"", false},       {".", false},
      {"..", false},     {"a/b", false},
      {"a\\b", false},   {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainPathPart(c.part), c.plain) << c.part;
}

TEST_F(AttachmentTest, WritesDatedAndFolderUploads) {
  AttachmentStore store;
  UploadedFile dated = Upload(std::string("dated\0bytes\r\n", 13), "Cabinet", 12);
  dated.stored_date = D(2000, 3, 13);
  UploadedFile foldered = Upload("mail part", "WebMail", 3);
  foldered.stored_folder = 7;
  foldered.stored_date = D(2000, 3, 13);  // the folder number comes first
  store.AddUpload(dated);
  store.AddUpload(foldered);
  store.CommitFiles(base_, store_);

  EXPECT_EQ(ReadWholeFile(FilePath("Cabinet/20000313/12")), std::string("dated\0bytes\r\n", 13));
  EXPECT_EQ(ReadWholeFile(FilePath("WebMail/7/3")), "mail part");
  EXPECT_FALSE(fs::exists(FilePath("WebMail/20000313")));
  EXPECT_TRUE(store.uploads().empty());
}

TEST_F(AttachmentTest, SkipsUploadsWithoutAPlace) {
  AttachmentStore store;
  UploadedFile no_number = Upload("x", "Cabinet", 0);
  no_number.stored_date = D(2000, 3, 13);
  UploadedFile no_dir = Upload("x", "", 5);
  no_dir.stored_date = D(2000, 3, 13);
  UploadedFile no_date = Upload("x", "Forum", 5);  // neither a folder nor a valid date
  no_date.stored_date = D(2000, 2, 30);
  for (const UploadedFile& f : {no_number, no_dir, no_date}) store.AddUpload(f);
  store.CommitFiles(base_, store_);
  EXPECT_TRUE(fs::is_empty(root_ / "site" / "file"));
}

TEST_F(AttachmentTest, RefusesUploadDirectoriesThatAreNotPlainNames) {
  const std::vector<std::string> dirs = {"..", "../x", "Cabinet/../..", "a\\b",
                                         std::string("a\0b", 3)};
  for (const std::string& dir : dirs) {
    AttachmentStore store;
    UploadedFile f = Upload("bad", dir, 1);
    f.stored_folder = 1;
    store.AddUpload(f);
    EXPECT_EQ(ThrownKey([&] { store.CommitFiles(base_, store_); }), "ErrorFileAttach") << dir;
  }
  EXPECT_TRUE(fs::is_empty(root_ / "site" / "file"));
  EXPECT_TRUE(OutsideUntouched());
  EXPECT_FALSE(fs::exists(root_ / "1"));
  EXPECT_FALSE(fs::exists(root_ / "site" / "1"));
}

TEST_F(AttachmentTest, UnusableDirectoryIsErrorFileAttach) {
  WriteFile(FilePath("Cabinet"), "a file where the directory should be");
  WriteFile(FilePath("Forum/20000313"), "a file where the dated folder should be");
  for (const char* dir : {"Cabinet", "Forum"}) {
    AttachmentStore store;
    UploadedFile f = Upload("x", dir, 1);
    f.stored_date = D(2000, 3, 13);
    store.AddUpload(f);
    EXPECT_EQ(ThrownKey([&] { store.CommitFiles(base_, store_); }), "ErrorFileAttach") << dir;
  }
  // A missing directory is simply made.
  AttachmentStore store;
  UploadedFile f = Upload("new", "Bulletin", 4);
  f.stored_date = D(1999, 12, 31);
  store.AddUpload(f);
  store.CommitFiles(base_, store_);
  EXPECT_EQ(ReadWholeFile(FilePath("Bulletin/19991231/4")), "new");
}

TEST_F(AttachmentTest, DeletesListedFilesFirst) {
  WriteFile(FilePath("Cabinet/20000313/12"), "old");
  WriteFile(FilePath("WebMail/7/3"), "old mail");
  WriteFile(FilePath("Cabinet/20000313/13"), "replaced");
  AttachmentStore store;
  store.AddDelete(DatedAttachmentPath("Cabinet", D(2000, 3, 13), 12));
  store.AddDelete(FolderAttachmentPath("WebMail", 7, 3));
  store.AddDelete("Cabinet/20000101/99");  // already gone: no error
  store.AddDelete(DatedAttachmentPath("Cabinet", D(2000, 3, 13), 13));
  UploadedFile f = Upload("new", "Cabinet", 13);
  f.stored_date = D(2000, 3, 13);
  store.AddUpload(f);
  store.CommitFiles(base_, store_);
  EXPECT_FALSE(fs::exists(FilePath("Cabinet/20000313/12")));
  EXPECT_FALSE(fs::exists(FilePath("WebMail/7/3")));
  EXPECT_EQ(ReadWholeFile(FilePath("Cabinet/20000313/13")), "new");
  EXPECT_TRUE(store.deletes().empty());
}

TEST_F(AttachmentTest, SkipsDeletePathsThatLeaveTheirDirectory) {
  WriteFile(FilePath("Cabinet/20000313/12"), "stays");
  AttachmentStore store;
  for (const char* bad : {"../outside.txt", "../../outside.txt", "Cabinet/../../outside.txt",
                          "/etc/passwd", "Cabinet//20000313/12", "Cabinet\\20000313\\12",
                          "Cabinet/20000313", "Cabinet/20000313/12/", ""}) {
    store.AddDelete(bad);
  }
  store.CommitFiles(base_, store_);
  EXPECT_TRUE(OutsideUntouched());
  EXPECT_EQ(ReadWholeFile(FilePath("Cabinet/20000313/12")), "stays");
}

TEST(ContentDispositionTest, Names) {
  const struct {
    std::string name, want;
  } cases[] = {
      {"report.pdf", "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf"},
      {"say \"hi\"\\x.txt",
       "attachment; filename=\"say _hi__x.txt\"; filename*=UTF-8''say%20%22hi%22%5Cx.txt"},
      // Shift_JIS bytes: 0x95 0x5C is a character whose second byte is a backslash.
      {"\x95\x5c\x93\xfa.txt",
       "attachment; filename=\"__.txt\"; filename*=Shift_JIS''%95%5C%93%FA.txt"},
      {"a\r\nSet-Cookie: x=1;.txt",
       "attachment; filename=\"a__Set-Cookie: x=1;.txt\"; "
       "filename*=UTF-8''a%0D%0ASet-Cookie%3A%20x%3D1%3B.txt"},
      {"", "attachment"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentDisposition(c.name), c.want) << c.name;
  EXPECT_EQ(SafeContentType("image/png"), "image/png");
  EXPECT_EQ(SafeContentType("text/plain; charset=Shift_JIS"), "text/plain; charset=Shift_JIS");
  EXPECT_EQ(SafeContentType("text/html\r\nSet-Cookie: a=b"), "application/octet-stream");
  EXPECT_EQ(SafeContentType("Image"), "application/octet-stream");
  EXPECT_EQ(SafeContentType(""), "application/octet-stream");
}

using Captured = CapturedResponse;

TEST_F(AttachmentTest, SendFileWritesHeadersThenTheBytes) {
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  WriteFile(FilePath("Cabinet/20000313/12"), bytes);
  Captured c;
  SendFile(c.response(), base_, {"Cabinet", "20000313", "12"}, "\x95\x5c.bin",
           "application/x-thing");
  EXPECT_EQ(c.text(),
            "Content-Disposition: attachment; filename=\"_.bin\"; "
            "filename*=Shift_JIS''%95%5C.bin\n"
            "Content-Type: application/x-thing\n\n" +
                bytes);
  EXPECT_TRUE(c.response().header_written());
  EXPECT_FALSE(c.response().html_header_written());
}

TEST_F(AttachmentTest, SendFileWithAQuotedName) {
  WriteFile(FilePath("WebMail/7/3"), "hello");
  Captured c;
  SendFile(c.response(), base_, {"WebMail", "7", "3"}, "a \"b\".txt", "text/plain\r\nX: y");
  EXPECT_EQ(c.text(),
            "Content-Disposition: attachment; filename=\"a _b_.txt\"; "
            "filename*=UTF-8''a%20%22b%22.txt\n"
            "Content-Type: application/octet-stream\n\nhello");
}

TEST_F(AttachmentTest, SendFileNotFound) {
  WriteFile(FilePath("Cabinet/20000313/12"), "x");
  const std::vector<std::vector<std::string>> bad = {
      {"Cabinet", "20000313", "13"},  // no such file
      {"Cabinet", "20000313"},        // a directory
      {},
      {"..", "outside.txt"},
      {"Cabinet", "..", "..", "outside.txt"},
      {"Cabinet/20000313/12"},
      {"Cabinet", "", "12"},
  };
  for (const auto& parts : bad) {
    Captured c;
    EXPECT_EQ(ThrownKey([&] { SendFile(c.response(), base_, parts, "x.txt", "text/plain"); }),
              "ErrorFileNotFound")
        << parts.size();
    EXPECT_EQ(c.text(), "");  // nothing is written before the file is known to exist
  }
}

}  // namespace
}  // namespace nimbex
