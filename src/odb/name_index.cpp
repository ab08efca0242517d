// NameIndex: lookups by exact name and renames over the string map's tree.
#include "odb/name_index.h"

#include <memory>
#include <string>

#include "base/text.h"
#include "odb/class_table.h"

namespace nimbex {

const Value& NameIndex::GetProperty(std::string_view name) {
  if (EqualsNoCase(name, "Count")) {
    count_value_ = Value::Integer(count());
    return count_value_;
  }
  return KeyedMap::GetProperty(name);
}

PersistentItem* NameIndex::Find(std::string_view name) {
  const Value key = Value::String(name);
  MapCursor cursor(this);
  // Equal names are kept in the order they were entered, which renames disturb; the lowest
  // id is the oldest item whatever happened since.
  int32_t lowest = 0;
  for (bool ok = cursor.SeekAtOrAfter(key); ok; ok = cursor.Next()) {
    if (cursor.key().string_view() != name) break;
    if (lowest == 0 || cursor.id() < lowest) lowest = cursor.id();
  }
  return lowest != 0 ? Get(key, lowest) : nullptr;
}

bool NameIndex::Rename(PersistentItem* item, std::string_view old_name, std::string_view name) {
  if (item == nullptr) return false;
  const Value old_key = Value::String(old_name);
  const Value new_key = Value::String(name);
  if (old_name != name && Contains(old_key, item->Id())) {
    return ReKey(old_key, item->Id(), new_key);
  }
  if (Contains(new_key, item->Id())) return true;
  return Insert(new_key, item);
}

namespace {

std::unique_ptr<PersistentItem> MakeNameIndex(Database* db, const char* name) {
  return std::make_unique<NameIndex>(db, name);
}

[[maybe_unused]] const bool kRegistered = RegisterClass("NameIndex", MakeNameIndex);

}  // namespace
}  // namespace nimbex
