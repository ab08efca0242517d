// The operator's tool: checks and dumps database files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error_key.h"
#include "odb/database.h"
#include "odb/database_check.h"

namespace nimbex {
namespace {

int Usage() {
  std::fputs(
      "usage: nimbexctl check FILE.odb\n"
      "       nimbexctl dump FILE.odb [ID]\n",
      stderr);
  return 2;
}

// check FILE: every finding on stdout; exit status 1 when the file is damaged.
int Check(int argc, char** argv) {
  if (argc != 3) return Usage();
  DatabaseCheckReport report = CheckDatabaseFile(argv[2]);
  std::fputs(report.ToText().c_str(), stdout);
  return report.ok() ? 0 : 1;
}

// dump FILE [ID]: the item (default: the root object) with its properties and links.
int Dump(int argc, char** argv) {
  if (argc != 3 && argc != 4) return Usage();
  int32_t id = 1;
  if (argc == 4) {
    char* end = nullptr;
    long v = std::strtol(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0' || v <= 0 || v > INT32_MAX) return Usage();
    id = static_cast<int32_t>(v);
  }
  Database db;
  DatabaseError error;
  if (!db.Open(argv[2], kModeReadOnly, &error)) {
    std::fprintf(stderr, "nimbexctl: cannot open %s: %s\n", argv[2],
                 error == DatabaseError::kNotFound           ? "no such file"
                 : error == DatabaseError::kSharingViolation ? "locked by a writer"
                 : error == DatabaseError::kInvalidFile      ? "not a valid database"
                                                             : "open failed");
    return 1;
  }
  std::string text;
  try {
    text = DumpItem(db, id);
  } catch (const ErrorKey& e) {
    std::fprintf(stderr, "nimbexctl: item %d: %s\n", id, e.key().c_str());
    return 1;
  }
  if (text.empty()) {
    std::fprintf(stderr, "nimbexctl: no item %d\n", id);
    return 1;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

// Commands by name; site initialisation joins this table when it exists.
constexpr Command kCommands[] = {
    {"check", Check},
    {"dump", Dump},
};

}  // namespace
}  // namespace nimbex

int main(int argc, char** argv) {
  if (argc < 2) return nimbex::Usage();
  for (const nimbex::Command& c : nimbex::kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc, argv);
  }
  return nimbex::Usage();
}
