// NameIndex: a map from a name to items held elsewhere, for looking items up and paging them
// by name without walking the list that owns them.
#pragma once

#include <string_view>

#include "odb/map_tree.h"
#include "odb/value.h"

namespace nimbex {

// Kind 7 ("NameIndex"): a StringMap that neither owns nor links its members. Inserting an
// item only enters (name, id); removing an entry leaves the item alone, and deleting the
// index deletes its nodes only. The owner of the items keeps the index up to date.
// Stored form: that of every map (member count, root node id), with StringNode nodes.
class NameIndex : public KeyedMap {
 public:
  explicit NameIndex(Database* database, const char* class_name = "NameIndex")
      : KeyedMap(database, &kStringKey, class_name) {}

  // "Count": how many entries the index holds (kept in its header, so reading it costs no
  // walk); every other name as for any map.
  const Value& GetProperty(std::string_view name) override;

  // The member with the lowest id among those entered under exactly `name`, or nullptr.
  PersistentItem* Find(std::string_view name);
  // Enters `item` under `name`, or moves its entry there when it is held under
  // `old_name`; an item already held under `name` stays as it is. False when the index
  // refuses (the item is not attached to this database).
  bool Rename(PersistentItem* item, std::string_view old_name, std::string_view name);

 protected:
  // Members are attached items of the same database; they stay where they are.
  bool Admit(const Value& key, PersistentItem* item) override { return item->Id() != 0; }
  void Release(PersistentItem*) override {}

 private:
  Value count_value_;  // what GetProperty("Count") last returned
};

}  // namespace nimbex
