// The operator's tool: initialises a site, sets its administrator password, fills it with a
// made-up organisation, checks and dumps database files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/module_table.h"
#include "app/passwords.h"
#include "app/site_init.h"
#include "base/error_key.h"
#include "modules/admin/user_admin.h"
#include "odb/database.h"
#include "odb/database_check.h"
#include "tools/organisation_fill.h"
#include "tools/posting_fill.h"

namespace nimbex {
namespace {

constexpr const char* kHelp =
    "usage: nimbexctl COMMAND ...\n"
    "  init SITE             create the databases and the secret key a new site needs;\n"
    "                        existing databases are left as they are\n"
    "  admin-password SITE   set the administrator password to the first line of standard\n"
    "                        input (an empty line removes it)\n"
    "  fill SITE --users N --groups G [--password P]\n"
    "                        add G groups and N users (\"User i\", password P, default\n"
    "                        \"secret\") with main groups and memberships, in one commit\n"
    "  fill-posts SITE --articles N --sessions S [--private-group G]\n"
    "                        add a board of N articles and a forum of S sessions with 2N\n"
    "                        articles, posted by guests (and, for group G, a board and a\n"
    "                        forum open to it only), before an administrator password is set\n"
    "  check FILE.odb        check a database file; exit status 1 when it is damaged\n"
    "  dump FILE.odb [ID]    show an item (default: the root object)\n"
    "  modules               list the module table: index, name, where its data lives,\n"
    "                        and \"built\" or \"reserved\" (not built into this program)\n"
    "  help                  show this text\n";

int Usage() {
  std::fputs(kHelp, stderr);
  return 2;
}

int Help(int, char**) {
  std::fputs(kHelp, stdout);
  return 0;
}

// The site folder as the program sees its base directory: ending in '/'.
std::string SiteDirectory(const char* arg) {
  std::string dir = arg;
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// Builds the name indexes a main database made before they existed lacks.
bool BuildMissingIndexes(const std::string& site) {
  const std::string path = site + "data/nimbex.odb";
  Database db;
  DatabaseError error = DatabaseError::kNone;
  if (!db.Open(path, kModeReadWrite, &error)) {
    std::printf("FAILED to open data/nimbex.odb for its indexes\n");
    return false;
  }
  std::vector<std::string> built = BuildMissingNameIndexes(db);
  if (!built.empty() && !db.Commit()) {
    std::printf("FAILED to commit the indexes of data/nimbex.odb\n");
    return false;
  }
  for (const std::string& name : built) std::printf("built %s in data/nimbex.odb\n", name.c_str());
  return true;
}

// init SITE: one line per step on stdout; exit status 1 when a step failed.
int Init(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string site = SiteDirectory(argv[2]);
  SiteInitReport report = InitializeSite(site);
  for (const std::string& line : report.lines) std::printf("%s\n", line.c_str());
  if (report.ok) report.ok = BuildMissingIndexes(site);
  std::fflush(stdout);  // the steps first, then the warning
  if (ReadAdminDigest(site).empty()) {
    std::fprintf(stderr,
                 "warning: no administrator password is set, so every visitor can open the "
                 "administration.\n         Set one: nimbexctl admin-password %s\n",
                 argv[2]);
  }
  return report.ok ? 0 : 1;
}

// admin-password SITE: the password is read from standard input, never from the command
// line, where other users could see it.
int AdminPasswordCommand(int argc, char** argv) {
  if (argc != 3) return Usage();
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  std::optional<std::string> digest;
  try {
    digest = EnteredDigestOrThrow(password, password);
  } catch (const ErrorKey& e) {
    std::fprintf(stderr, "nimbexctl: the password is not accepted (at most %zu characters)\n",
                 kMaxPasswordLength);
    return 1;
  }
  std::string site = SiteDirectory(argv[2]);
  if (!WriteAdminDigest(site, digest.value_or(""))) {
    std::fprintf(stderr, "nimbexctl: cannot write %sdata/admin\n", site.c_str());
    return 1;
  }
  std::printf(digest->empty() ? "administrator password removed\n"
                              : "administrator password set\n");
  return 0;
}

// A count argument: digits only, at most 10,000,000.
bool ParseCount(const char* text, int32_t* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 10'000'000) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// fill SITE --users N --groups G [--password P]: prints what it made and the user ids.
int Fill(int argc, char** argv) {
  if (argc < 3) return Usage();
  FillOptions options;
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    std::string_view flag = argv[i];
    if (flag == "--users") {
      if (!ParseCount(argv[i + 1], &options.users)) return Usage();
    } else if (flag == "--groups") {
      if (!ParseCount(argv[i + 1], &options.groups)) return Usage();
    } else if (flag == "--password") {
      options.password = argv[i + 1];
      if (options.password.size() > kMaxPasswordLength) return Usage();
    } else {
      return Usage();
    }
  }
  FillResult result = FillOrganisation(SiteDirectory(argv[2]), options);
  if (!result.ok) {
    std::fprintf(stderr, "nimbexctl: %s\n", result.message.c_str());
    return 1;
  }
  std::printf("%s\nusers %d-%d\ngroups %d-%d\n", result.message.c_str(), result.first_user,
              result.last_user, result.first_group, result.last_group);
  return 0;
}

// fill-posts SITE --articles N --sessions S [--private-group G]: prints what it made and
// the ids of the board, its newest article, the forum and the last session.
int FillPosts(int argc, char** argv) {
  if (argc < 3) return Usage();
  PostingFillOptions options;
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    std::string_view flag = argv[i];
    int32_t* target = flag == "--articles"        ? &options.articles
                      : flag == "--sessions"      ? &options.sessions
                      : flag == "--private-group" ? &options.private_group
                                                  : nullptr;
    if (target == nullptr || !ParseCount(argv[i + 1], target)) return Usage();
  }
  PostingFillResult result = FillPostings(SiteDirectory(argv[2]), options);
  if (!result.ok) {
    std::fprintf(stderr, "nimbexctl: %s\n", result.message.c_str());
    return 1;
  }
  std::printf("%s\nboard %d\narticle %d\nforum %d\nsession %d\n", result.message.c_str(),
              result.board, result.article, result.forum, result.session);
  return 0;
}

// check FILE: every finding on stdout; exit status 1 when the file is damaged.
int Check(int argc, char** argv) {
  if (argc != 3) return Usage();
  DatabaseCheckReport report = CheckDatabaseFile(argv[2]);
  std::fputs(report.ToText().c_str(), stdout);
  if (!report.ok()) return 1;
  // A main database's name indexes must agree with its lists.
  Database db;
  DatabaseError error = DatabaseError::kNone;
  if (!db.Open(argv[2], kModeReadOnly, &error)) return 1;
  std::vector<std::string> problems;
  try {
    problems = CheckNameIndexes(db);
  } catch (const ErrorKey& e) {
    problems.push_back("the name indexes cannot be read: " + e.key());
  }
  for (const std::string& problem : problems) std::printf("error: %s\n", problem.c_str());
  return problems.empty() ? 0 : 1;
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

// One line per place of the module table, in table order.
int Modules(int argc, char**) {
  if (argc != 2) return Usage();
  for (const ModuleDescriptor* module : ModuleTable()) {
    if (module == nullptr) continue;
    std::printf("%d %.*s %s %s\n", module->table_index, static_cast<int>(module->name.size()),
                module->name.data(), ModuleDataName(module->data),
                module->reserved ? "reserved" : "built");
  }
  return 0;
}

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

// Commands by name.
constexpr Command kCommands[] = {
    {"init", Init},   {"admin-password", AdminPasswordCommand},
    {"fill", Fill},   {"fill-posts", FillPosts},
    {"check", Check}, {"dump", Dump},
    {"modules", Modules}, {"help", Help},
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
