// The request's databases: open on first use with retry, commit all, create user databases.
#include "odb/database_set.h"

#include <filesystem>
#include <system_error>

#include "base/error_key.h"
#include "base/site_layout.h"
#include "base/text.h"
#include "odb/journal.h"
#include "odb/object.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"

namespace nimbex {

namespace fs = std::filesystem;

DatabaseSet::DatabaseSet(std::string base_directory, std::span<const ModuleDatabaseSpec> modules)
    : base_(std::move(base_directory)), free_space_(platform::FreeDiskSpace) {
  if (!base_.empty() && base_.back() != '/') base_ += '/';
  for (const ModuleDatabaseSpec& spec : modules) {
    ModuleDatabase& m = modules_.emplace_back();
    m.name = spec.name;
    m.module_index = spec.module_index;
    m.per_user = spec.per_user;
  }
}

DatabaseSet::~DatabaseSet() { CloseAll(); }

std::string DatabaseSet::DatabasePath(std::string_view name) const {
  return SiteDatabaseFile(base_, name);
}

// A per-user module's database of `user_id` is named "<module>/<id>".
std::string DatabaseSet::FileNameOf(const ModuleDatabase& m, int32_t user_id) const {
  if (!m.per_user) return std::string(m.name);
  return std::string(m.name) + "/" + std::to_string(user_id);
}

DatabaseSet::ModuleDatabase* DatabaseSet::FindModule(std::string_view name) {
  for (ModuleDatabase& m : modules_) {
    if (EqualsNoCase(m.name, name)) return &m;
  }
  return nullptr;
}

bool DatabaseSet::SetModuleMode(std::string_view module, RequestedMode mode) {
  ModuleDatabase* m = FindModule(module);
  if (m == nullptr) return false;
  m->mode = mode;
  return true;
}

bool DatabaseSet::OpenDatabase(Database& database, std::string_view name,
                               RequestedMode requested_mode) {
  if (database.is_open()) return true;
  if (name.empty()) return false;
  std::string path = DatabasePath(name);
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  const bool read_only = requested_mode == RequestedMode::kReadOnly || read_only_ ||
                         (!is_post_ && requested_mode != RequestedMode::kReadWrite);
  const OpenMode mode = read_only ? kModeReadOnly : kModeReadWrite;
  int interval = read_only ? timing_.read_only_interval_ms : timing_.read_write_interval_ms;
  int attempts = interval > 0 ? std::max(1, timing_.total_ms / interval) : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    DatabaseError error;
    if (database.Open(path, mode, &error)) return true;
    if (error == DatabaseError::kNotFound) return false;  // removed meanwhile
    if (error != DatabaseError::kSharingViolation) ThrowError("ErrorDatabaseOpen");
    if (attempt + 1 < attempts) platform::SleepMilliseconds(interval);
  }
  ThrowError("ErrorBusy");
}

Database* DatabaseSet::Main() {
  return OpenDatabase(main_, kMainDatabaseName, main_mode_) ? &main_ : nullptr;
}

Database* DatabaseSet::Module(std::string_view name) {
  ModuleDatabase* m = FindModule(name);
  if (m == nullptr) return nullptr;
  if (m->database.is_open()) return &m->database;
  if (m->per_user && user_id_ == 0) return nullptr;
  return OpenDatabase(m->database, FileNameOf(*m, user_id_), m->mode) ? &m->database : nullptr;
}

bool DatabaseSet::EnoughFreeSpace(uint64_t extra_bytes) const {
  if (!free_space_) return true;
  std::optional<uint64_t> free = free_space_(SiteDataDirectory(base_));
  return !free || (*free >= kMinFreeDiskSpace && *free - kMinFreeDiskSpace >= extra_bytes);
}

void DatabaseSet::CommitOne(Database& db, RequestedMode mode) {
  if (!db.is_open() || !db.is_writable() || mode == RequestedMode::kReadOnly) return;
  if (!is_post_ && mode != RequestedMode::kReadWrite) return;
  if (!db.Commit()) ThrowError("ErrorDatabaseCommit");
}

void DatabaseSet::CommitAll() {
  if (read_only_) return;
  if (!EnoughFreeSpace()) ThrowError("ErrorDiskFull");
  CommitOne(main_, main_mode_);
  for (ModuleDatabase& m : modules_) CommitOne(m.database, m.mode);
}

void DatabaseSet::CommitAndCloseMain() {
  if (!read_only_ && main_.is_open()) {
    if (!EnoughFreeSpace()) ThrowError("ErrorDiskFull");
    CommitOne(main_, main_mode_);
  }
  main_.Close();
}

void DatabaseSet::CommitModule(std::string_view name) {
  ModuleDatabase* m = FindModule(name);
  if (read_only_ || m == nullptr || !m->database.is_open()) return;
  if (!EnoughFreeSpace()) ThrowError("ErrorDiskFull");
  CommitOne(m->database, m->mode);
}

void DatabaseSet::CloseAll() {
  main_.Close();
  for (ModuleDatabase& m : modules_) m.database.Close();
}

bool DatabaseSet::CreateUserDatabase(std::string_view module, bool throw_on_failure) {
  auto fail = [throw_on_failure](const char* key) {
    if (throw_on_failure) ThrowError(key);
    return false;
  };
  ModuleDatabase* m = FindModule(module);
  if (m == nullptr || !m->per_user || user_id_ == 0) return fail("ErrorDatabaseCreate");
  Database& db = m->database;
  db.Close();
  std::string path = DatabasePath(FileNameOf(*m, user_id_));
  // A fresh database replaces whatever file was there.
  std::error_code ec;
  if (fs::exists(path, ec) && !platform::RemoveFileDurably(path)) {
    return fail("ErrorDatabaseCreate");
  }
  if (!EnoughFreeSpace()) return fail("ErrorDiskFull");
  fs::create_directories(SiteUserDatabaseDirectory(base_, m->name), ec);
  const std::string_view root_name = m->name;
  bool ok = false;
  try {
    ok = db.Create(path, kModeReadWrite, nullptr, [root_name](Database& made) {
      PersistentItem* root = made.NewItem("Object");
      return root != nullptr && made.SetObject(root_name, root);
    });
  } catch (const ErrorKey&) {
    ok = false;
  }
  if (!ok) {
    db.Close();
    return fail("ErrorDatabaseCreate");
  }
  return true;
}

bool DatabaseSet::DeleteUserDatabase(std::string_view module, int32_t user_id) {
  ModuleDatabase* m = FindModule(module);
  if (m == nullptr || !m->per_user) return false;
  std::string path = DatabasePath(FileNameOf(*m, user_id));
  Database& db = m->database;
  if (db.is_open() && db.path() == path) db.Close();
  std::error_code ec;
  const bool existed = fs::exists(path, ec);
  const bool removed = platform::RemoveFileDurably(path);
  platform::RemoveFileDurably(JournalPath(path));
  return existed && removed;
}

bool DatabaseSet::DeleteModuleDirectory(std::string_view module) {
  // Only a plain name may become a directory to empty.
  if (module.empty()) return false;
  for (char c : module) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!plain) return false;
  }
  fs::path dir = SiteUserDatabaseDirectory(base_, module);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  for (ModuleDatabase& m : modules_) {
    if (m.database.is_open() && fs::path(m.database.path()).parent_path() == dir) {
      m.database.Close();
    }
  }
  bool ok = true;
  std::vector<fs::path> subdirectories;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      subdirectories.push_back(entry.path());
    } else {
      ok = fs::remove(entry.path(), ec) && ok;
    }
  }
  for (const fs::path& sub : subdirectories) {
    ok = fs::remove_all(sub, ec) != static_cast<std::uintmax_t>(-1) && ok;
  }
  return ok && !ec;
}

}  // namespace nimbex
