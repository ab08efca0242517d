// Runs build/nimbex.exe as a web server would, inside a throw-away site folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/test_files.h"

namespace nimbex::testing {

struct CgiResult {
  std::string output;  // everything written to standard output
  int exit_status = -1;
};

// A temporary site: page/, data/ and file/ beside a virtual nimbex.exe. The program is
// started with argv[0] naming <site>/nimbex.exe, so its base directory is the site.
class TestSite {
 public:
  TestSite();

  const std::string& dir() const { return dir_; }  // ends with '/'
  void WritePage(const std::string& name, const std::string& text) const;
  // Copies the shipped page set into the site's page/.
  void CopyShippedPages() const;
  void WriteFile(const std::string& relative_path, const std::string& bytes) const;
  std::string ReadFile(const std::string& relative_path) const;
  bool Exists(const std::string& relative_path) const;
  // A hash of the bytes of every file under the site's folder `folder` ("data", "file"),
  // by path: equal maps mean nothing there was written, made or removed.
  std::map<std::string, size_t> FileHashes(const std::string& folder) const;

  // Runs one request with exactly these environment variables and this standard input.
  CgiResult Run(const std::map<std::string, std::string>& env, const std::string& input = "",
                const std::string& argv0 = "") const;
  // A GET with the given query string.
  CgiResult Get(const std::string& query, std::map<std::string, std::string> env = {}) const;
  // A URL-encoded POST with the given body.
  CgiResult Post(const std::string& query, const std::string& body,
                 std::map<std::string, std::string> env = {}) const;

 private:
  TempDir temp_;
  std::string dir_ = temp_.base();
};

// The program under test.
std::string ProgramPath();

// Makes `site` a new site as the operator makes one: the shipped pages, `nimbexctl init`,
// and `nimbexctl fill` with `users` users in one group, all with the password "pw".
// Returns the users' ids in order. No administrator password is set yet.
std::vector<int32_t> MakeShippedSite(const TestSite& site, int users);

// The Cookie header ("Login=...") of user `id` logging in with `password`; "" if refused.
std::string LoginCookieHeader(const TestSite& site, int32_t id, const std::string& password);

// The key of the error page a response shows (its "Error code"), "" for any other page.
std::string ErrorPageKey(const std::string& output);

// A page that runs $Command.<set>.<command> with the request's parameters and writes its
// result as "[result]".
std::string CommandResultPage(const std::string& set, const std::string& command);

}  // namespace nimbex::testing
