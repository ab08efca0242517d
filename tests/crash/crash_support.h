// Sites and requests for the crash, kill and stress tests: a site whose main database holds
// two value lists that every write request appends to, and requests started without waiting.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "cgi_support.h"

namespace nimbex::testing {

// Numbered entries as a Record holds them.
using Entries = std::map<int32_t, std::string>;

// A site whose data/nimbex.odb holds the top-level Records "Stress" and "Tally" and the
// Objects "Last" and "Last2". The page "add" (a POST of n and name) puts name as field n of
// both records and as "Name" of both objects: four records in one commit. The page "last"
// writes both names.
class StressSite : public TestSite {
 public:
  StressSite();
  std::string DatabasePath() const { return dir() + "data/nimbex.odb"; }
  // The records' fields as they are in the database now.
  Entries Stress() const;
  Entries Tally() const;
};

// What one request left: how it ended and what it wrote.
struct RequestOutcome {
  bool exited = false;  // false: killed by a signal
  int exit_status = -1;
  std::string output;
  // It wrote the redirect a POST ends with after its commit.
  bool Acknowledged() const;
  bool Busy() const;
};

// One nimbex.exe run started without waiting; stdin and stdout are files in the site.
class RunningRequest {
 public:
  // The POST of page "add" with n and name, with these extra environment variables.
  static RunningRequest Add(const StressSite& site, int32_t n, const std::string& name,
                            const std::map<std::string, std::string>& extra_env = {});
  // The GET of page "last"; `tag` names its files.
  static RunningRequest Last(const StressSite& site, const std::string& tag);

  pid_t pid() const { return pid_; }
  // Waits for the process and reads its output.
  RequestOutcome Wait();
  // Reads the output of a process already reaped with this wait status.
  RequestOutcome Finished(int wait_status);

 private:
  static RunningRequest Start(const StressSite& site, const std::string& tag,
                              std::map<std::string, std::string> env, const std::string& body);
  pid_t pid_ = -1;
  std::string out_path_;
};

// The two names a "last" page wrote; false when the output is not that page.
bool ParseLastPage(const std::string& output, std::string* last, std::string* last2);

// Runs "nimbexctl check" on the file: its exit status and its report.
int RunCheckTool(const std::string& path, std::string* report);

}  // namespace nimbex::testing
