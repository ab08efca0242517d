// Consistency check of a database file and a readable dump of stored items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nimbex {

class Database;

struct DatabaseCheckReport {
  std::vector<std::string> errors;    // the file is damaged
  std::vector<std::string> warnings;  // readable, but space is lost or not tidy
  int64_t file_length = 0;
  int64_t blocks = 0;
  int64_t free_blocks = 0;
  int64_t free_bytes = 0;
  int64_t index_nodes = 0;
  int64_t objects = 0;
  int64_t object_capacity = 0;  // sum of the object records' capacities

  bool ok() const { return errors.empty(); }
  // One line per finding, then a summary line.
  std::string ToText() const;
};

// Reads the whole file (opened shared, so never while a writer holds it) and checks the
// header, the block chain, the free list, the index tree and every indexed object record,
// including that its class is registered and its stored form reads back.
DatabaseCheckReport CheckDatabaseFile(const std::string& path);

// The item `id` of an open database as text: class, id, then its properties with typed
// values, children, relations and numbered fields. "" when there is no such item.
std::string DumpItem(Database& database, int32_t id);

}  // namespace nimbex
