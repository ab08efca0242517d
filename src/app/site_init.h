// A new site's data: the databases with the objects the commands expect, and the secret key.
#pragma once

#include <string>
#include <vector>

namespace nimbex {

// What initialising a site did, one line of text per step, for the operator.
struct SiteInitReport {
  bool ok = true;
  std::vector<std::string> lines;
};

// Creates under `base_directory` (the site folder, ending in '/'): data/ (mode 0700) with
// the main database and each module database that is missing, the folder of each per-user
// module's databases (data/<lowercased name>/, mode 0700), the secret key, and
// modules/<name> for each module of the table that is built in (not a reserved place). An
// existing database is never opened for writing or replaced.
SiteInitReport InitializeSite(const std::string& base_directory);

}  // namespace nimbex
