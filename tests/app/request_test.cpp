// Tests for CGI request decoding: query strings, bodies, uploads, cookies and the environment.
#include "app/request.h"

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/error_key.h"
#include "common/test_files.h"

namespace nimbex {
namespace {

using Expected = std::vector<std::pair<std::string, std::string>>;

// A value as "Type:text", so that tables can state both the type and the content.
std::string Describe(const Value& v) {
  switch (v.type()) {
    case ValueType::kEmpty:
      return "Empty";
    case ValueType::kInteger:
      return "Integer:" + v.ToText();
    case ValueType::kString:
      return "String:" + v.ToText();
    case ValueType::kDate:
      return "Date:" + v.ToText();
    case ValueType::kTimeStamp:
      return "TimeStamp:" + v.ToText();
    default:
      return "Other:" + v.ToText();
  }
}

Expected Describe(const ParameterList& list) {
  Expected out;
  for (const Parameter& p : list.entries()) out.emplace_back(p.name, Describe(p.value));
  return out;
}

// Standard input over fixed bytes; the stream stays open so tests can ask where it stopped.
class Input {
 public:
  explicit Input(std::string bytes) : bytes_(std::move(bytes)) {
    if (!bytes_.empty()) file_ = fmemopen(bytes_.data(), bytes_.size(), "rb");
  }
  ~Input() {
    if (file_) std::fclose(file_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  std::FILE* file() const { return file_; }
  long consumed() const { return file_ ? std::ftell(file_) : 0; }

 private:
  std::string bytes_;
  std::FILE* file_ = nullptr;
};

MapEnvironment PostEnvironment(const std::string& content_type, const std::string& length) {
  MapEnvironment env{{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", length}};
  if (!content_type.empty()) env.Set("CONTENT_TYPE", content_type);
  return env;
}

// Limits so wide that only what the decoder can hold bounds a request.
RequestLimits Unlimited() {
  RequestLimits limits;
  limits.max_form_bytes = limits.max_request_bytes = limits.max_upload_bytes = UINT64_MAX;
  limits.max_parameters = UINT64_MAX;
  return limits;
}

Request Decode(const CgiEnvironment& env, std::string body = {},
               const RequestLimits& limits = RequestLimits()) {
  Input in(std::move(body));
  Request request;
  request.limits = limits;
  DecodeRequest(env, in.file(), request);
  return request;
}

Request DecodeForm(const std::string& body) {
  return Decode(PostEnvironment("application/x-www-form-urlencoded", std::to_string(body.size())),
                body);
}

constexpr char kMultipartType[] = "multipart/form-data; boundary=XyZ";

// Builds a multipart body with the delimiter "--XyZ" and the chosen line end.
class MultipartBody {
 public:
  explicit MultipartBody(std::string eol = "\r\n") : eol_(std::move(eol)) {}

  MultipartBody& Field(const std::string& name, const std::string& value) {
    Line("--XyZ");
    Line("Content-Disposition: form-data; name=\"" + name + "\"");
    Line("");
    Line(value);
    return *this;
  }
  MultipartBody& File(const std::string& name, const std::string& file_name,
                      const std::string& type, const std::string& data) {
    Line("--XyZ");
    Line("Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file_name + "\"");
    Line("Content-Type: " + type);
    Line("");
    Line(data);
    return *this;
  }
  MultipartBody& Line(const std::string& text) {
    out_ += text + eol_;
    return *this;
  }
  MultipartBody& Raw(const std::string& bytes) {
    out_ += bytes;
    return *this;
  }
  std::string Close() const { return out_ + "--XyZ--" + eol_; }
  const std::string& text() const { return out_; }

 private:
  std::string eol_;
  std::string out_;
};

Request DecodeMultipart(const std::string& body) {
  return Decode(PostEnvironment(kMultipartType, std::to_string(body.size())), body);
}

// --- query string -------------------------------------------------------------------------

TEST(RequestQueryTest, SegmentsNamesAndTypes) {
  struct Case {
    std::string query;
    Expected parameters;
  };
  const std::vector<Case> cases = {
      {"page=Top&x=&y", {{"page", "String:Top"}}},
      {"text=a%20b+c&n=a%20b", {{"text", "String:a b c"}, {"n", "String:a%20b"}}},
      {"TEXT=%41+", {{"TEXT", "String:A "}}},
      {"text=12", {{"text", "Integer:12"}}},
      {"text=a%00b", {{"text", "String:a"}}},
      {"Date=da.2000.3.13", {{"Date", "Date:da.2000.3.13"}}},
      {"n=12&m=012&s=ts.100",
       {{"n", "Integer:12"}, {"m", "String:012"}, {"s", "TimeStamp:ts.100"}}},
      {"Password=da.2000.1.2", {{"Password", "Date:da.2000.1.2"}}},  // only in a form body kept
      {"a=1&&b=2&", {{"a", "Integer:1"}, {"b", "Integer:2"}}},
      {"x=a=b", {{"x", "String:a=b"}}},
      {"a+b=c+d", {{"a+b", "String:c+d"}}},
      {"=v", {{"", "String:v"}}},
      {"d=1&d=2", {{"d", "Integer:1"}, {"d", "Integer:2"}}},
      {"&", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Request request = Decode(MapEnvironment{{"QUERY_STRING", c.query}});
    EXPECT_EQ(Describe(request.parameters), c.parameters);
    EXPECT_FALSE(request.is_post);
  }
  EXPECT_EQ(Decode(MapEnvironment{}).parameters.size(), 0u);
}

TEST(RequestQueryTest, QueryParametersComeFirstAndHideBodyOnes) {
  std::string body = "page=Body&only=b";
  MapEnvironment env = PostEnvironment("", std::to_string(body.size()));
  env.Set("QUERY_STRING", "Page=Query");
  Request request = Decode(env, body);
  EXPECT_EQ(Describe(request.parameters),
            (Expected{{"Page", "String:Query"}, {"page", "String:Body"}, {"only", "String:b"}}));
  EXPECT_EQ(Describe(request.parameters.Get("PAGE")), "String:Query");
  EXPECT_EQ(Describe(request.parameters.Get("ONLY")), "String:b");
  EXPECT_EQ(request.parameters.Get("missing").type(), ValueType::kEmpty);
  EXPECT_FALSE(request.parameters.Contains("pag"));
}

// --- URL-encoded body ---------------------------------------------------------------------

TEST(RequestFormTest, FieldsAreDecodedAndTyped) {
  struct Case {
    std::string body;
    Expected parameters;
  };
  const std::vector<Case> cases = {
      {"a=&b=12&c=012", {{"a", "String:"}, {"b", "Integer:12"}, {"c", "String:012"}}},
      {"Password=da.1&retype=12&x=da.2000.1.2",
       {{"Password", "String:da.1"}, {"retype", "String:12"}, {"x", "Date:da.2000.1.2"}}},
      {"PASSWORD=", {{"PASSWORD", "String:"}}},
      {"n=a%20b+c&m%20=1", {{"n", "String:a b c"}, {"m%20", "Integer:1"}}},
      {"noeq&k=v&", {{"k", "String:v"}}},
      {"k=a%00b", {{"k", "String:a"}}},
      {std::string("a=1\0b=2", 7), {{"a", "Integer:1"}}},
      {std::string("\0a=1", 4), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Request request = DecodeForm(c.body);
    EXPECT_TRUE(request.is_post);
    EXPECT_FALSE(request.is_multipart);
    EXPECT_EQ(Describe(request.parameters), c.parameters);
  }
}

TEST(RequestFormTest, PostIsRecognisedByTheFirstFourCharacters) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"POST", true}, {"post", true}, {"PoStX", true},       {"GET", false},
      {"POS", false}, {"PUT", false}, {std::nullopt, false},
  };
  for (const auto& [method, is_post] : cases) {
    SCOPED_TRACE(method.value_or("(unset)"));
    MapEnvironment env{{"CONTENT_LENGTH", "3"}};
    if (method) env.Set("REQUEST_METHOD", *method);
    Request request = Decode(env, "a=1");
    EXPECT_EQ(request.is_post, is_post);
    EXPECT_EQ(request.parameters.Contains("a"), is_post);
  }
}

TEST(RequestFormTest, ContentLengthLimitsWhatIsRead) {
  struct Case {
    std::optional<std::string> length;
    Expected parameters;
    long consumed;
  };
  const std::vector<Case> cases = {
      {"3", {{"a", "Integer:1"}}, 3},
      {" 7 ", {{"a", "Integer:1"}, {"b", "Integer:2"}}, 7},
      {"1000", {{"a", "Integer:1"}, {"b", "Integer:2"}, {"c", "Integer:3"}}, 11},  // short body
      {"0", {}, 0},
      {"", {}, 0},
      {"-5", {}, 0},
      {"abc", {}, 0},
      {"12abc", {}, 0},
      {std::nullopt, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length.value_or("(unset)"));
    MapEnvironment env{{"REQUEST_METHOD", "POST"}};
    if (c.length) env.Set("CONTENT_LENGTH", *c.length);
    Input in("a=1&b=2&c=3");
    Request request;
    DecodeRequest(env, in.file(), request);
    EXPECT_TRUE(request.is_post);
    EXPECT_EQ(Describe(request.parameters), c.parameters);
    EXPECT_EQ(in.consumed(), c.consumed);
  }
}

TEST(RequestFormTest, LengthBeyondWhatCanBeHeldIsErrorMemory) {
  for (const char* length : {"2147483648", "3000000000", "99999999999999999999999999"}) {
    SCOPED_TRACE(length);
    Request request;
    request.limits = Unlimited();
    Input in("a=1");
    try {
      DecodeBody(PostEnvironment("", length), in.file(), request);
      ADD_FAILURE() << "no error";
    } catch (const ErrorKey& e) {
      EXPECT_EQ(e.key(), "ErrorMemory");
    }
    EXPECT_EQ(in.consumed(), 0);
  }
}

TEST(RequestFormTest, LyingLengthDoesNotAllocateIt) {
  for (const char* type : {"", kMultipartType}) {
    SCOPED_TRACE(type);
    Request request = Decode(PostEnvironment(type, "2147483647"), "a=1&b=2", Unlimited());
    EXPECT_EQ(request.uploads.body, "a=1&b=2");
    EXPECT_LT(request.uploads.body.capacity(), 1u << 20);
  }
}

TEST(RequestLimitsTest, BodiesParametersAndUploadsBeyondTheLimitsMarkTheRequest) {
  RequestLimits limits;
  limits.max_form_bytes = 16;
  limits.max_request_bytes = 400;
  limits.max_upload_bytes = 5;
  limits.max_parameters = 3;
  struct Case {
    std::string label;
    std::string query;
    std::string type;
    std::string body;
    bool too_large;
    size_t parameters;
    size_t consumed_at_most;
  };
  auto part = [](const std::string& name, const std::string& file, const std::string& data) {
    return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"" +
           (file.empty() ? "" : "; filename=\"" + file + "\"") + "\r\n\r\n" + data + "\r\n";
  };
  const std::string multipart = "multipart/form-data; boundary=B";
  const Case cases[] = {
      {"form at the limit", "", "", "a=1&b=2&c=345678", false, 3, 16},
      {"form over the limit, not read", "", "", "a=1&b=2&c=3456789", true, 0, 0},
      {"too many fields", "", "", "a=1&b=2&c=3&d=4", true, 3, 16},
      {"query and form together", "q=1&r=2", "", "a=1&b=2", true, 3, 16},
      {"upload at the limit", "", multipart, part("f", "x.txt", "12345") + "--B--\r\n", false, 1,
       400},
      {"upload over the limit", "", multipart, part("f", "x.txt", "123456") + "--B--\r\n", true, 0,
       400},
      {"multipart over the limit", "", multipart, std::string(401, 'x'), true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Input in(c.body);
    Request request;
    request.limits = limits;
    MapEnvironment env{{"REQUEST_METHOD", "POST"},
                       {"QUERY_STRING", c.query},
                       {"CONTENT_TYPE", c.type},
                       {"CONTENT_LENGTH", std::to_string(c.body.size())}};
    DecodeRequest(env, in.file(), request);
    EXPECT_EQ(request.too_large, c.too_large);
    EXPECT_EQ(request.parameters.size(), c.parameters);
    EXPECT_LE(in.consumed(), static_cast<long>(c.consumed_at_most));
  }
}

TEST(RequestLimitsTest, TheSettingsFileChangesOnlyWhatItNames) {
  RequestLimits defaults;
  RequestLimits read = RequestLimitsFromText(
      "# request limits\nMaxFormBytes=100\n maxparameters = 7 \r\nMaxPhotoBytes=x\n"
      "MaxUploadBytes=0\nUnknown=5\n");
  EXPECT_EQ(read.max_form_bytes, 100u);
  EXPECT_EQ(read.max_parameters, 7u);
  EXPECT_EQ(read.max_photo_bytes, defaults.max_photo_bytes);
  EXPECT_EQ(read.max_upload_bytes, defaults.max_upload_bytes);
  EXPECT_EQ(read.max_request_bytes, defaults.max_request_bytes);
  EXPECT_EQ(ReadRequestLimits("/nonexistent/settings").max_form_bytes, defaults.max_form_bytes);
}

TEST(RequestFormTest, UrlDecodingQuirks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%41%62", "Ab"},  {"%2b%2B", "++"},
      {"a+b", "a b"},    {"%%", "%"},
      {"a%%41", "a%41"}, {"%%%41", "%A"},
      {"%zz1", "%1"},    {"%g1x", "%x"},
      {"%1g", "%"},      {"%4", "%4"},
      {"%", "%"},        {"50%", "50%"},
      {"%ff", "\xff"},   {"%00", std::string(1, '\0')},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(UrlDecode(in), out);
  }
}

// --- multipart body -----------------------------------------------------------------------

TEST(RequestMultipartTest, FieldsAndFileWithEitherLineEnd) {
  for (std::string eol : {"\r\n", "\n"}) {
    SCOPED_TRACE(eol == "\n" ? "LF" : "CRLF");
    const std::string data = "first" + eol + "second";
    std::string body = MultipartBody(eol)
                           .Line("preamble text")
                           .Field("page", "Top")
                           .Field("n", "12")
                           .File("File", "C:\\My Files\\a b.txt", "  text/plain ", data)
                           .Field("File.type", "doc/application/msword")
                           .Field("Password", "da.2000.1.2")
                           .Close();
    Request request = DecodeMultipart(body);
    EXPECT_TRUE(request.is_post);
    EXPECT_TRUE(request.is_multipart);
    EXPECT_FALSE(request.uploads.empty_file_seen);
    EXPECT_EQ(Describe(request.parameters), (Expected{{"page", "String:Top"},
                                                      {"n", "Integer:12"},
                                                      {"File", "String:a_b.txt"},
                                                      {"Password", "Date:da.2000.1.2"}}));
    ASSERT_EQ(request.uploads.files.size(), 1u);
    const UploadedFile& file = request.uploads.files[0];
    EXPECT_EQ(file.field_name, "File");
    EXPECT_EQ(Describe(file.file_name), "String:a_b.txt");
    EXPECT_EQ(file.content_type, "text/plain");
    EXPECT_EQ(request.uploads.Bytes(file), data);
    EXPECT_EQ(file.size(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(request.uploads.body, body);
  }
}

TEST(RequestMultipartTest, FileNameIsUrlDecodedBaseName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\My Files\\a b.txt", "a_b.txt"},
      {"/home/u/x y z", "x_y_z"},
      {"dir%2Fname%20one.txt", "name_one.txt"},
      {"a\\b/c\\d.bin", "d.bin"},
      {"plain", "plain"},
  };
  for (const auto& [sent, base] : cases) {
    SCOPED_TRACE(sent);
    Request request = DecodeMultipart(MultipartBody().File("f", sent, "a/b", "x").Close());
    ASSERT_EQ(request.uploads.files.size(), 1u);
    EXPECT_EQ(Describe(request.uploads.files[0].file_name), "String:" + base);
    EXPECT_EQ(Describe(request.parameters.Get("f")), "String:" + base);
  }
}

TEST(RequestMultipartTest, TypeFieldAmendsANameWithoutDot) {
  struct Case {
    std::string file_name;
    std::string type_field;
    std::string type_value;
    std::string name;
    std::string content_type;
  };
  const std::vector<Case> cases = {
      {"README", "File.type", "doc/application/msword", "README.doc", "application/msword"},
      {"README", "File.Type", "doc", "README.doc", "text/plain"},
      {"README", "x.TYPE", ".md/text/markdown", "README.md", "text/markdown"},
      {"README", "File.type", "/image/png", "README.", "image/png"},
      {"a.b", "File.type", "doc/application/msword", "a.b", "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name + " " + c.type_field + "=" + c.type_value);
    Request request = DecodeMultipart(MultipartBody()
                                          .File("File", c.file_name, "text/plain", "data")
                                          .Field(c.type_field, c.type_value)
                                          .Close());
    ASSERT_EQ(request.uploads.files.size(), 1u);
    EXPECT_EQ(Describe(request.uploads.files[0].file_name), "String:" + c.name);
    EXPECT_EQ(request.uploads.files[0].content_type, c.content_type);
    EXPECT_EQ(Describe(request.parameters), (Expected{{"File", "String:" + c.name}}));
  }
}

TEST(RequestMultipartTest, TypeFieldOnlyFollowsTheUploadDirectly) {
  Request request = DecodeMultipart(MultipartBody()
                                        .File("File", "README", "text/plain", "data")
                                        .Field("x", "1")
                                        .Field("File.type", "doc")
                                        .Close());
  ASSERT_EQ(request.uploads.files.size(), 1u);
  EXPECT_EQ(Describe(request.uploads.files[0].file_name), "String:README");
  EXPECT_EQ(Describe(request.parameters),
            (Expected{{"File", "String:README"}, {"x", "Integer:1"}, {"File.type", "String:doc"}}));

  Request alone = DecodeMultipart(MultipartBody().Field("File.type", "doc").Close());
  EXPECT_EQ(Describe(alone.parameters), (Expected{{"File.type", "String:doc"}}));
}

TEST(RequestMultipartTest, EmptyPartsAddNothing) {
  // A named file without bytes is flagged; a file input left blank and an empty field are not.
  Request empty_file =
      DecodeMultipart(MultipartBody().File("f", "e.txt", "text/plain", "").Close());
  EXPECT_TRUE(empty_file.uploads.empty_file_seen);
  EXPECT_TRUE(empty_file.uploads.files.empty());
  EXPECT_EQ(empty_file.parameters.size(), 0u);

  Request blank = DecodeMultipart(MultipartBody()
                                      .File("f", "", "application/octet-stream", "")
                                      .Field("empty", "")
                                      .Field("typed", "x")
                                      .Close());
  EXPECT_FALSE(blank.uploads.empty_file_seen);
  EXPECT_TRUE(blank.uploads.files.empty());
  EXPECT_EQ(Describe(blank.parameters), (Expected{{"typed", "String:x"}}));
}

TEST(RequestMultipartTest, SkippedParts) {
  // Not a form field, and a typed part without a file name: both are skipped.
  Request request = DecodeMultipart(MultipartBody()
                                        .Line("--XyZ")
                                        .Line("Content-Type: text/plain")
                                        .Line("")
                                        .Line("ignored")
                                        .Line("--XyZ")
                                        .Line("Content-Disposition: form-data; name=\"t\"")
                                        .Line("Content-Type: text/plain")
                                        .Line("")
                                        .Line("ignored too")
                                        .Field("kept", "yes")
                                        .Close());
  EXPECT_EQ(Describe(request.parameters), (Expected{{"kept", "String:yes"}}));
}

TEST(RequestMultipartTest, UploadBytesAreExact) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  binary += std::string("\0\0\r\r\n\n-", 7) + binary;
  const std::vector<std::string> payloads = {binary, "ends with CR\r", "ends with LF\n",
                                             std::string(1, '\0'), "-"};
  for (std::string eol : {"\r\n", "\n"}) {
    for (const std::string& data : payloads) {
      SCOPED_TRACE(::testing::PrintToString(data.substr(0, 16)));
      Request request = DecodeMultipart(MultipartBody(eol)
                                            .File("f", "b.bin", "application/octet-stream", data)
                                            .Field("after", "1")
                                            .Close());
      // With bare line feeds a final CR of the data reads as part of the line break.
      std::string expected = data;
      if (eol == "\n" && expected.back() == '\r') expected.pop_back();
      ASSERT_EQ(request.uploads.files.size(), 1u);
      EXPECT_EQ(request.uploads.Bytes(request.uploads.files[0]), expected);
      EXPECT_EQ(Describe(request.parameters.Get("after")), "Integer:1");
    }
  }
}

TEST(RequestMultipartTest, FieldTextEndsAtZeroByte) {
  Request request = DecodeMultipart(MultipartBody().Field("z", std::string("ab\0cd", 5)).Close());
  EXPECT_EQ(Describe(request.parameters), (Expected{{"z", "String:ab"}}));
}

TEST(RequestMultipartTest, ReadingStopsAtTheClosingDelimiter) {
  std::string late = MultipartBody().Field("late", "x").Close();
  std::string body = MultipartBody().Field("a", "1").Close() + late + std::string(300000, 'z');
  Input in(body);
  Request request;
  DecodeRequest(PostEnvironment(kMultipartType, std::to_string(body.size())), in.file(), request);
  EXPECT_EQ(Describe(request.parameters), (Expected{{"a", "Integer:1"}}));
  EXPECT_LT(in.consumed(), static_cast<long>(body.size()));
}

TEST(RequestMultipartTest, BoundaryText) {
  struct Case {
    std::string content_type;
    std::string delimiter;
  };
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=abc, charset=x", "--abc"},
      {"Multipart/Form-Data; boundary=\"q\"", "--\"q\""},
      {"MULTIPART/FORM-DATA;boundary=--x", "----x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    std::string body = c.delimiter + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n" +
                       c.delimiter + "--\r\n";
    Request request = Decode(PostEnvironment(c.content_type, std::to_string(body.size())), body);
    EXPECT_TRUE(request.is_multipart);
    EXPECT_EQ(Describe(request.parameters), (Expected{{"a", "String:v"}}));
  }
}

TEST(RequestMultipartTest, WithoutBoundaryTheBodyIsNotRead) {
  Input in("a=1");
  Request request;
  DecodeRequest(PostEnvironment("multipart/form-data", "3"), in.file(), request);
  EXPECT_TRUE(request.is_multipart);
  EXPECT_EQ(request.parameters.size(), 0u);
  EXPECT_EQ(in.consumed(), 0);
}

TEST(RequestMultipartTest, LastLineWithoutLineFeedAndShortBody) {
  // The closing delimiter may lack its line end.
  std::string body = MultipartBody().Field("a", "1").text() + "--XyZ--";
  EXPECT_EQ(Describe(DecodeMultipart(body).parameters), (Expected{{"a", "Integer:1"}}));

  // A body cut short keeps the finished parts and drops the unfinished one.
  std::string cut = MultipartBody().Field("a", "1").File("f", "x.bin", "a/b", "abcdef").text();
  cut.resize(cut.size() - 4);
  Request request = Decode(PostEnvironment(kMultipartType, "100000"), cut);
  EXPECT_EQ(Describe(request.parameters), (Expected{{"a", "Integer:1"}}));
  EXPECT_TRUE(request.uploads.files.empty());
  EXPECT_EQ(request.uploads.body, cut);
}

TEST(RequestMultipartTest, MalformedBodiesAreHandled) {
  // Fragments that the parser reacts to, joined at random; every upload must lie in the body.
  const std::vector<std::string> fragments = {"--XyZ",
                                              "--XyZ--",
                                              "--",
                                              "\r\n",
                                              "\n",
                                              "\r",
                                              "Content-Disposition: form-data;",
                                              " name=\"",
                                              " filename=\"",
                                              "\"",
                                              "C:\\a b",
                                              "%",
                                              "%4",
                                              "Content-Type:",
                                              "  ",
                                              "x.type",
                                              std::string(1, '\0'),
                                              "\xff\xfe",
                                              "data"};
  const std::vector<std::string> types = {
      kMultipartType, "multipart/form-data; boundary=", "multipart/form-data; boundary=\"", ""};
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) body += fragments[random() % fragments.size()];
    const std::string& type = types[random() % types.size()];
    std::string length = std::to_string(body.size() + random() % 3);
    Request request = Decode(PostEnvironment(type, length), body);
    ASSERT_LE(request.uploads.body.size(), body.size());
    for (const UploadedFile& file : request.uploads.files) {
      ASSERT_GE(file.data_start, 0) << round;
      ASSERT_LE(file.data_start, file.data_end) << round;
      ASSERT_LT(file.data_end, static_cast<int64_t>(request.uploads.body.size())) << round;
    }
  }
}

TEST(RequestUploadTest, WriteToPathWritesExactlyTheBytes) {
  std::string data = std::string("\0bin\r\nary\xff", 11);
  Request request = DecodeMultipart(MultipartBody().File("f", "b.bin", "a/b", data).Close());
  ASSERT_EQ(request.uploads.files.size(), 1u);
  testing::TempDir dir;
  const std::string path = dir.File("out.bin");
  testing::WriteWholeFile(path, std::string(100, 'o'));  // an older, longer file is truncated
  ASSERT_TRUE(request.uploads.WriteToPath(request.uploads.files[0], path));
  EXPECT_EQ(testing::ReadWholeFile(path), data);
  EXPECT_FALSE(request.uploads.WriteToPath(request.uploads.files[0], dir.File("no/such")));
}

TEST(RequestUploadTest, SplitContentType) {
  UploadedFile file;
  file.content_type = "application/vnd.x/y";
  file.SplitContentType();
  EXPECT_EQ(file.major_type, "application");
  EXPECT_EQ(file.sub_type, "vnd.x/y");
  file.content_type = "text";
  file.SplitContentType();
  EXPECT_EQ(file.major_type, "text");
  EXPECT_EQ(file.sub_type, "");
}

// --- cookies and environment --------------------------------------------------------------

TEST(RequestCookieTest, NamesMatchWholeAndFirst) {
  const std::vector<std::tuple<std::optional<std::string>, std::string, std::optional<std::string>>>
      cases = {
          {"User=5; Login=abc", "Login", "abc"},
          {"User=5; Login=abc", "Logi", std::nullopt},
          {"User=5; Login=abc", "login", std::nullopt},
          {"User=5; Login=abc", "User", "5"},
          {"User=5; Login=abc", "ogin", std::nullopt},
          {"NotMyLogin=abc", "Login", std::nullopt},
          {"theme=Login=abc", "Login", std::nullopt},  // "Login=" inside another's value
          {"theme=Login=abc; Login=def", "Login", "def"},
          {"User=5;Login=abc", "Login", "abc"},
          {"junk; Login=abc", "Login", "abc"},
          {"A= x ;B=2", "A", " x "},
          {"A=1; A=2", "A", "1"},
          {"A=", "A", ""},
          {std::nullopt, "A", std::nullopt},
      };
  for (const auto& [header, name, value] : cases) {
    SCOPED_TRACE(header.value_or("(unset)") + " / " + name);
    MapEnvironment env;
    if (header) env.Set("HTTP_COOKIE", *header);
    EXPECT_EQ(FindCookie(env, name), value);
  }
}

TEST(RequestEnvironmentTest, DocumentRoot) {
  struct Case {
    MapEnvironment env;
    std::optional<std::string> root;
  };
  const std::vector<Case> cases = {
      {{{"PATH_INFO", "/x/y"}, {"PATH_TRANSLATED", "D:\\www\\x\\y"}}, "D:\\www"},
      {{{"PATH_INFO", ""}, {"PATH_TRANSLATED", "/srv/www/"}}, "/srv/www"},
      {{{"DOCUMENT_ROOT", "/var/www \t/"}}, "/var/www"},
      {{{"DOCUMENT_ROOT", "/var/www //"}}, "/var/www /"},
      {{{"PATH_INFO", "/much/longer"}, {"PATH_TRANSLATED", "/a"}, {"DOCUMENT_ROOT", "/d"}}, "/d"},
      {{{"PATH_INFO", "/x"}, {"PATH_TRANSLATED", "/x"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root.value_or("(none)"));
    EXPECT_EQ(DocumentRoot(c.env), c.root);
  }
}

TEST(RequestEnvironmentTest, QueryByName) {
  MapEnvironment env{{"HTTP_USER_AGENT", "Mozilla/4.0 (compatible; MSIE 6.0; Macintosh)"},
                     {"DOCUMENT_ROOT", "/var/www/"},
                     {"HTTP_REFERER", "http://127.0.0.1/x"}};
  MapEnvironment plain{{"HTTP_USER_AGENT", "msie mac"}};
  const std::vector<std::tuple<const CgiEnvironment*, std::string, std::string>> cases = {
      {&env, "documentroot", "String:/var/www"},
      {&plain, "DocumentRoot", "Empty"},
      {&env, "IsMSIE", "Integer:1"},
      {&env, "ISMAC", "Integer:1"},
      {&plain, "ismsie", "Empty"},
      {&plain, "IsMac", "Empty"},
      {&env, "dir", "String:/srv/nimbex"},
      {&env, "HTTP_REFERER", "String:http://127.0.0.1/x"},
      {&env, "http_referer", "String:http://127.0.0.1/x"},
      {&env, "NO_SUCH_VARIABLE", "Empty"},
  };
  for (const auto& [source, name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Describe(QueryEnvironment(*source, name, "/srv/nimbex")), expected);
  }
}

TEST(RequestEnvironmentTest, ProcessEnvironmentReadsVariables) {
  ASSERT_EQ(setenv("NIMBEX_REQUEST_TEST", "v=1", 1), 0);
  ProcessEnvironment env;
  EXPECT_EQ(env.Get("NIMBEX_REQUEST_TEST"), "v=1");
  unsetenv("NIMBEX_REQUEST_TEST");
  EXPECT_EQ(env.Get("NIMBEX_REQUEST_TEST"), std::nullopt);
}

// The first match wins without regard to case, also after removals and long lists.
TEST(ParameterListTest, FirstMatchWithoutRegardToCase) {
  ParameterList list;
  EXPECT_EQ(list.Find("a"), nullptr);
  list.Append("Item", Value::Integer(1));
  list.Append("other", Value::Integer(2));
  list.Append("ITEM", Value::Integer(3));
  list.Append("item", Value::Integer(4));
  EXPECT_EQ(list.Find("iTeM"), &list.entries()[0]);
  EXPECT_EQ(list.Get("OTHER").integer(), 2);
  EXPECT_EQ(list.Find("ite"), nullptr);
  EXPECT_EQ(list.Find("items"), nullptr);
  EXPECT_TRUE(list.Remove("item"));
  EXPECT_EQ(list.Get("Item").integer(), 3);  // the next duplicate is now the first
  EXPECT_TRUE(list.Remove("Other"));
  EXPECT_FALSE(list.Remove("other"));
  EXPECT_EQ(list.Find("item"), &list.entries()[0]);
  list.value_at(1) = Value::Integer(9);
  EXPECT_TRUE(list.Remove("item"));
  EXPECT_EQ(list.Get("item").integer(), 9);
  EXPECT_EQ(list.size(), 1u);
}

// A remembered place belongs to one list and lasts only until a removal or assignment.
TEST(ParameterListTest, HintsDoNotOutliveTheirList) {
  ParameterList a;
  a.Append("x", Value::Integer(1));
  a.Append("X", Value::Integer(2));
  ParameterList::Hint hint;
  EXPECT_EQ(a.Find("x", hint)->value.integer(), 1);
  a.Append("y", Value::Integer(3));
  EXPECT_EQ(a.Find("x", hint)->value.integer(), 1);
  ASSERT_TRUE(a.Remove("x"));
  EXPECT_EQ(a.Find("x", hint)->value.integer(), 2);

  ParameterList b;
  b.Append("y", Value::Integer(4));
  b.Append("x", Value::Integer(5));
  EXPECT_EQ(b.Find("x", hint)->value.integer(), 5) << "a hint of another list";
  ParameterList::Hint in_a;
  EXPECT_EQ(a.Find("x", in_a)->value.integer(), 2);
  a = b;
  EXPECT_EQ(a.Find("x", in_a)->value.integer(), 5) << "after a copy";
  ParameterList c;
  c.Append("x", Value::Integer(6));
  a = std::move(c);
  EXPECT_EQ(a.Find("x", in_a)->value.integer(), 6) << "after a move";
  ParameterList::Hint in_c;
  EXPECT_EQ(c.Find("x", in_c), nullptr);
  ParameterList d(b);
  EXPECT_EQ(d.Find("x", hint)->value.integer(), 5);
  d.Remove("y");
  EXPECT_EQ(d.Find("x", hint)->value.integer(), 5);
  EXPECT_EQ(d.size(), 1u);
}

// Random appends, removals and lookups agree with a plain walk of the list for the first
// match, through the index's growth and rebuilds.
TEST(ParameterListTest, AgreesWithAWalkOfTheList) {
  const std::vector<std::string> names = {"a", "B",    "count", "Count",     "x",        "x.Year",
                                          "",  "item", "ITEM",  "\xe9t\xe9", "\xc9T\xc9"};
  std::mt19937 random(7);
  ParameterList list;
  std::vector<std::string> model;
  std::vector<ParameterList::Hint> hints(names.size());  // one call site per name
  ParameterList::Hint shared;                            // one for every name
  auto first = [&](std::string_view name) -> long {
    for (size_t i = 0; i < model.size(); ++i) {
      bool same = model[i].size() == name.size();
      for (size_t k = 0; same && k < name.size(); ++k) {
        char a = model[i][k], b = name[k];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
        same = a == b;
      }
      if (same) return static_cast<long>(i);
    }
    return -1;
  };
  for (int step = 0; step < 4000; ++step) {
    const std::string& name = names[random() % names.size()];
    switch (random() % 4) {
      case 0:
      case 1:
        list.Append(name, Value::Integer(step));
        model.push_back(name);
        break;
      case 2: {
        long at = first(name);
        ASSERT_EQ(list.Remove(name), at >= 0) << step;
        if (at >= 0) model.erase(model.begin() + at);
        break;
      }
      default:
        break;
    }
    for (size_t n = 0; n < names.size(); ++n) {
      const std::string& probe = names[n];
      long at = first(probe);
      const Parameter* found = list.Find(probe);
      ASSERT_EQ(found == nullptr ? -1 : found - list.entries().data(), at)
          << "step " << step << " name " << probe;
      const Parameter* hinted = list.Find(probe, hints[n]);
      ASSERT_EQ(hinted == nullptr ? -1 : hinted - list.entries().data(), at)
          << "hinted, step " << step << " name " << probe;
      const Parameter* shared_hint = list.Find(probe, shared);
      ASSERT_EQ(shared_hint == nullptr ? -1 : shared_hint - list.entries().data(), at)
          << "shared hint, step " << step << " name " << probe;
    }
  }
  ASSERT_EQ(list.size(), model.size());
  EXPECT_GT(model.size(), 100u);  // the walk reached a list long enough to grow the index
}

}  // namespace
}  // namespace nimbex
