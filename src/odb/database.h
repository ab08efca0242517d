// The database object: opens, loads, commits and closes one database file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "odb/item.h"
#include "odb/object_index.h"
#include "odb/record_file.h"

namespace nimbex {

class Object;

// How a database file is open: closed, read-only (shared with readers) or read-write
// (exclusive). The numbers are the object model's own.
enum class OpenMode : int { kClosed = 0, kReadOnly = 1, kReadWrite = 3 };
inline constexpr OpenMode kModeClosed = OpenMode::kClosed;
inline constexpr OpenMode kModeReadOnly = OpenMode::kReadOnly;
inline constexpr OpenMode kModeReadWrite = OpenMode::kReadWrite;

// The largest stored form of one item: 64 MiB.
inline constexpr int64_t kMaxObjectSize = 67108864;

// Why Open or Create failed.
enum class DatabaseError { kNone, kNotFound, kSharingViolation, kInvalidFile, kExists, kFailed };

// The smallest power of two that is at least 64 and at least `size`.
int32_t RecordCapacity(int64_t size);

// Owns every item created or loaded through it until Close. Items point back at their
// database, so a Database never moves.
class Database {
 public:
  Database();
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // What a new database holds beside its root object, added before it is first committed;
  // false (or a thrown error key) fails the creation.
  using Fill = std::function<bool(Database& made)>;
  // Creates a new file with its index, root object (id 1) and what `fill` adds, commits,
  // closes and opens it again with `mode` (kModeReadWrite). The file is built under another name
  // and linked to `path` only when complete, so `path` never holds a part of it: on any
  // failure before the link nothing is left; a complete file stays in place even when
  // opening it again fails. kExists when `path` exists (it is never replaced).
  bool Create(const std::string& path, OpenMode mode, DatabaseError* error = nullptr,
              const Fill& fill = nullptr);
  // kModeReadOnly opens shared with other readers; kModeReadWrite exclusively.
  bool Open(const std::string& path, OpenMode mode, DatabaseError* error = nullptr);
  // Discards every loaded and new item without writing them and closes the file.
  void Close();
  // Writes every changed item into a fresh record, then the index, then frees the old
  // records. False for a read-only or closed database, or when writing failed (the
  // database is then closed and the file left as the last commit left it). Throws
  // ErrorKey("ErrorObjectSize") before writing anything when an item exceeds 64 MiB, and
  // passes on ErrorKey("ErrorFileSeek").
  bool Commit();

  // A new, unattached item of a registered class; nullptr for an unknown class or a
  // closed database. Owned by the database.
  PersistentItem* NewItem(std::string_view class_name);
  // The instance for `id`, read on first use; nullptr when there is none. Throws
  // ErrorKey("ErrorFile") or ("ErrorFileSeek") for a damaged record.
  PersistentItem* Load(int32_t id);

  // The root object's child operations; false or nullptr when not open.
  PersistentItem* GetObject(std::string_view name);
  bool SetObject(std::string_view name, PersistentItem* item);
  bool RemoveObject(std::string_view name);

  Object* root() const { return root_; }
  // Grows whenever the root's children may have changed: open, close, SetObject,
  // RemoveObject. Equal counts mean a name the root did not hold is still not held.
  int64_t root_changes() const { return root_changes_; }
  OpenMode mode() const { return mode_; }
  bool is_open() const { return mode_ != kModeClosed; }
  bool is_writable() const { return mode_ == kModeReadWrite; }
  const std::string& path() const { return path_; }

  // For the item classes.
  int32_t AddToIndex(PersistentItem* item);  // the new id, or 0
  bool RemoveFromIndex(PersistentItem* item);
  void MarkChanged(PersistentItem* item);
  // True when `n` bytes that a Read was given at `p` are the file's mapping, not a copy:
  // an item may then keep reading them in place until it is written or the database
  // closes.
  bool InMapping(const char* p, size_t n) const { return file_.InMapping(p, n); }

  // Figures for tests and benchmarks.
  int64_t nodes_read() const { return index_ ? index_->nodes_read() : 0; }
  int64_t records_written() const { return records_written_; }
  // Items read from the file since this database was made.
  int64_t items_loaded() const { return items_loaded_; }
  size_t changed_count() const;
  const ObjectIndex* index() const { return index_.get(); }

 private:
  void WriteItem(PersistentItem* item, int32_t capacity);
  void Retire();

  std::string path_;
  RecordFile file_;
  std::unique_ptr<ObjectIndex> index_;
  OpenMode mode_ = kModeClosed;
  Object* root_ = nullptr;
  std::vector<std::unique_ptr<PersistentItem>> new_items_;
  std::vector<PersistentItem*> changed_;
  std::vector<int32_t> free_queue_;
  // Deleted items, kept allocated until Close.
  std::vector<std::unique_ptr<PersistentItem>> deleted_;
  // Items of the last session: detached from this database, freed at the next open, and
  // the file mappings they may still read in place (declared first: they go last).
  std::vector<RetiredMapping> retired_maps_;
  std::vector<std::unique_ptr<PersistentItem>> retired_;
  ByteWriter record_buffer_;
  int64_t records_written_ = 0;
  int64_t items_loaded_ = 0;
  int64_t root_changes_ = 0;
};

}  // namespace nimbex
