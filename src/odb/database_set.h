// The databases of one request: the main database and the module databases, opened on first
// use with retry, committed behind a free-space guard, and closed together.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "odb/database.h"

namespace nimbex {

// How long an open waits for other processes that hold the file.
struct OpenRetryTiming {
  int total_ms = 10000;
  int read_write_interval_ms = 10;
  int read_only_interval_ms = 100;
};

// Committing or creating needs at least this much free disk space: 10 MiB.
inline constexpr uint64_t kMinFreeDiskSpace = 10485760;

inline constexpr std::string_view kMainDatabaseName = "Nimbex";

// A module that keeps a database of its own: data/<lowercased name>.odb, or, per user,
// data/<lowercased name>/<user id>.odb for the logged-in user.
struct ModuleDatabaseSpec {
  std::string_view name;  // REQUIRES: static lifetime
  int module_index;       // the module's place in the module table
  bool per_user = false;
};

// The open mode a request asks of a database (the parameters r and rw); applied when it
// is opened.
enum class RequestedMode : int {
  kDefault = 0,    // read-only unless the request is a POST
  kReadOnly = 1,   // read-only, never committed
  kReadWrite = 2,  // read-write, and committed even after a GET
};

// Free bytes on the file system holding a path, if they can be read.
using FreeSpaceProbe = std::function<std::optional<uint64_t>(const std::string& path)>;

class DatabaseSet {
 public:
  // One record per module that keeps its own database, in module-table order.
  struct ModuleDatabase {
    std::string_view name;  // a literal: its length is known, no lookup counts it again
    int module_index;       // the module's place in the module table
    bool per_user = false;
    RequestedMode mode = RequestedMode::kDefault;
    Database database;
  };

  // `base_directory` holds data/; it ends with '/' (one is added when missing).
  // `modules`: the module databases, in module-table order.
  DatabaseSet(std::string base_directory, std::span<const ModuleDatabaseSpec> modules);
  ~DatabaseSet();
  DatabaseSet(const DatabaseSet&) = delete;
  DatabaseSet& operator=(const DatabaseSet&) = delete;

  // The backup switch: every database opens read-only and nothing is committed.
  void set_read_only(bool on) { read_only_ = on; }
  bool read_only() const { return read_only_; }
  void set_is_post(bool on) { is_post_ = on; }
  // The logged-in user, whose per-user databases are used; 0 when nobody is logged in.
  void set_user_id(int32_t id) { user_id_ = id; }
  int32_t user_id() const { return user_id_; }
  void set_retry_timing(OpenRetryTiming timing) { timing_ = timing; }
  void set_free_space_probe(FreeSpaceProbe probe) { free_space_ = std::move(probe); }

  // Requested open modes take effect when the database is opened.
  void set_main_mode(RequestedMode mode) { main_mode_ = mode; }
  RequestedMode main_mode() const { return main_mode_; }
  bool SetModuleMode(std::string_view module, RequestedMode mode);

  // The main database, opened on first use; nullptr when its file does not exist. Throws
  // ErrorKey("ErrorBusy") or ("ErrorDatabaseOpen") when it exists but cannot be opened.
  Database* Main();
  // The main database when it is already open, else nullptr; never opens it.
  Database* OpenMain() { return main_.is_open() ? &main_ : nullptr; }
  // The module's database (a per-user module's: the logged-in user's), opened on first
  // use; nullptr for a name that keeps no database of its own, a missing file, or a
  // per-user module with nobody logged in. Throws as Main() does.
  Database* Module(std::string_view name);
  // The module record whose name matches (any case), or nullptr.
  ModuleDatabase* FindModule(std::string_view name);

  // Opens base + "data/" + lower-cased name + ".odb" into `database` unless it is open.
  // False when the name is empty or the file does not exist. Waits while other processes
  // hold the file, then throws ErrorKey("ErrorBusy"); other failures throw
  // ErrorKey("ErrorDatabaseOpen").
  bool OpenDatabase(Database& database, std::string_view name, RequestedMode requested_mode);

  // Commits every database that may change (nothing when read-only). Throws
  // ErrorKey("ErrorDiskFull") when less than 10 MiB are free, ("ErrorDatabaseCommit") when
  // a commit fails.
  void CommitAll();
  // Closes every database without committing.
  void CloseAll();
  // Commits the main database as CommitAll would and closes it, so that a wait that
  // follows holds no other request up; it opens again on next use. Throws as CommitAll.
  void CommitAndCloseMain();
  // Commits one module's open database now, as CommitAll would. Throws as CommitAll.
  void CommitModule(std::string_view name);

  // Creates a fresh database of the per-user module for the logged-in user, with the root
  // child named after the module, and opens it read-write. Throws ErrorKey("ErrorDiskFull")
  // or ("ErrorDatabaseCreate") when asked to, else returns false.
  bool CreateUserDatabase(std::string_view module, bool throw_on_failure);
  // Deletes the per-user module's database file of `user_id` (and its journal).
  bool DeleteUserDatabase(std::string_view module, int32_t user_id);
  // Deletes every file in data/<module>/ and then its subdirectories.
  bool DeleteModuleDirectory(std::string_view module);

  std::string DatabasePath(std::string_view name) const;
  const std::string& base_directory() const { return base_; }

  // True when the data directory has room for `extra_bytes` (files about to be written)
  // and still the minimum of kMinFreeDiskSpace, or when the free space cannot be read.
  bool EnoughFreeSpace(uint64_t extra_bytes = 0) const;

 private:
  std::string FileNameOf(const ModuleDatabase& m, int32_t user_id) const;
  // Commits `db` unless it is closed, read-only or not to be written by this request.
  void CommitOne(Database& db, RequestedMode mode);

  std::string base_;
  Database main_;
  RequestedMode main_mode_ = RequestedMode::kDefault;
  std::deque<ModuleDatabase> modules_;  // a Database never moves
  bool read_only_ = false;
  bool is_post_ = false;
  int32_t user_id_ = 0;
  OpenRetryTiming timing_;
  FreeSpaceProbe free_space_;
};

}  // namespace nimbex
