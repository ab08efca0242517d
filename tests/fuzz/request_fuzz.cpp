// Fuzz target: the CGI request decoder (query string, URL-encoded and multipart bodies,
// cookies, environment queries).
//
// Input: five lines, then the body: REQUEST_METHOD, CONTENT_TYPE, CONTENT_LENGTH,
// QUERY_STRING, HTTP_COOKIE. Missing lines leave the variable unset.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/request.h"
#include "base/error_key.h"

namespace {

constexpr const char* kVariables[] = {"REQUEST_METHOD", "CONTENT_TYPE", "CONTENT_LENGTH",
                                      "QUERY_STRING", "HTTP_COOKIE"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  nimbex::MapEnvironment env;
  for (const char* name : kVariables) {
    size_t end = input.find('\n');
    if (end == std::string_view::npos) break;
    env.Set(name, std::string(input.substr(0, end)));
    input.remove_prefix(end + 1);
  }
  // The body arrives on standard input; an empty one is an empty stream.
  std::string body(input);
  std::FILE* in =
      body.empty() ? std::fopen("/dev/null", "rb") : fmemopen(body.data(), body.size(), "rb");
  if (in == nullptr) return 0;
  nimbex::Request request;
  try {
    nimbex::DecodeRequest(env, in, request);
  } catch (const nimbex::ErrorKey&) {
  }
  std::fclose(in);
  // Every upload's bytes must lie inside the body it was cut from.
  const std::string& kept = request.uploads.body;
  for (nimbex::UploadedFile& file : request.uploads.files) {
    if (file.data_start >= 0 && (file.data_end + 1 < file.data_start ||
                                 file.data_end >= static_cast<int64_t>(kept.size()))) {
      __builtin_trap();
    }
    std::string_view bytes = request.uploads.Bytes(file);
    volatile size_t sum = 0;
    for (char c : bytes) sum = sum + static_cast<unsigned char>(c);
    file.SplitContentType();
  }
  for (const char* name : {"User", "Login", "Admin"}) nimbex::FindCookie(env, name);
  for (const char* name : {"DocumentRoot", "IsMSIE", "IsMac", "Dir"}) {
    nimbex::QueryEnvironment(env, name, "/base/");
  }
  return 0;
}
