// The keyed maps: one B+ tree of stored nodes, parameterised by a key type descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "odb/collection_interfaces.h"
#include "odb/item.h"
#include "odb/value.h"

namespace nimbex {

class RowSet;
class KeyedMap;

// What a map needs to know about its key type: a fixed table entry per kind of map.
struct MapKeyType {
  const char* node_class;  // the registered class of the tree's nodes
  ValueType value_type;    // keys must have exactly this type
  // Orders two keys of this type: negative, zero or positive.
  int (*compare)(const Value& a, const Value& b);
  void (*write)(ByteWriter& out, const Value& key);
  bool (*read)(ByteReader& in, Value* key);
  int32_t (*size)(const Value& key);  // bytes written by `write`
};

extern const MapKeyType kDWordKey;      // Integer, signed order
extern const MapKeyType kStringKey;     // String, byte-wise order
extern const MapKeyType kDateKey;       // Date: year, month, day
extern const MapKeyType kTimeStampKey;  // TimeStamp, signed order

// One node of a map's tree. Entries are sorted by key, equal keys in insertion order. In a
// leaf (level 0) an entry names a member; in an interior node it names a child node and
// its key is that child's first key.
class MapNode : public PersistentItem {
 public:
  static constexpr int kMaxEntries = 100;
  static constexpr int kSplitAt = 50;  // entries from this position on move when splitting

  struct Entry {
    Value key;
    int32_t id = 0;
    PersistentItem* item = nullptr;  // the loaded member or child node
  };

  MapNode(Database* database, const MapKeyType* key_type)
      : PersistentItem(database), key_type_(key_type) {}

  const char* ClassName() const override { return key_type_->node_class; }
  bool Read(ByteReader& in) override;
  void Write(ByteWriter& out) const override;
  int64_t SerializedSize() const override;

  const MapKeyType& key_type() const { return *key_type_; }
  int32_t level() const { return level_; }
  const std::vector<Entry>& entries() const { return entries_; }
  KeyedMap* map() const { return map_; }

 private:
  friend class KeyedMap;
  friend class MapCursor;

  const MapKeyType* key_type_;
  int32_t level_ = 0;
  std::vector<Entry> entries_;
  KeyedMap* map_ = nullptr;  // in memory: the map whose tree holds this node
};

// A position in a map's tree, walking its entries in key order either way. A cursor stays
// valid only while the map is not changed.
class MapCursor {
 public:
  explicit MapCursor(KeyedMap* map) : map_(map) {}

  bool SeekFirst();
  bool SeekLast();
  // The first entry whose key is >= `key` (the first entry for an empty key).
  bool SeekAtOrAfter(const Value& key);
  // The last entry whose key is <= `key` (the last entry for an empty key).
  bool SeekAtOrBefore(const Value& key);
  // The entry holding (key, id), if any.
  bool SeekExact(const Value& key, int32_t id);
  bool Next();
  bool Prev();

  bool valid() const { return !path_.empty(); }
  // REQUIRES: valid().
  const Value& key() const;
  int32_t id() const;
  // The member, loaded; nullptr when it cannot be loaded.
  PersistentItem* Member();

 private:
  friend class KeyedMap;
  struct Step {
    MapNode* node;
    int index;
  };
  // Descends from path_.back() to a leaf, always taking the first (or last) entry.
  bool DescendEdge(bool last);
  MapNode::Entry& entry() const;

  KeyedMap* map_;
  std::vector<Step> path_;  // root first; empty when not positioned
};

// Kind 7: a sorted multimap from keys of one type to items, kept as a B+ tree of nodes
// that are stored items of their own. A plain map owns its members. Damaged trees (a node
// that cannot be loaded or does not fit) raise ErrorKey("ErrorNotSupported").
class KeyedMap : public PersistentItem, public MapInterface {
 public:
  KeyedMap(Database* database, const MapKeyType* key_type, const char* class_name);
  ~KeyedMap() override;

  void* As(InterfaceKind kind) override;
  using PersistentItem::As;
  const char* ClassName() const override { return class_name_; }
  bool Delete() override;
  bool Read(ByteReader& in) override;
  void Write(ByteWriter& out) const override;
  int64_t SerializedSize() const override;

  // "Reverse" and the row-set settings; the child "RowSet".
  const Value& GetProperty(std::string_view name) override;
  bool SetValue(std::string_view name, const Value& value) override;
  PersistentItem* GetObject(std::string_view name) override;

  bool Insert(const Value& key, PersistentItem* item) override;
  bool Remove(const Value& key, int32_t id) override;
  bool RemoveItem(int32_t id) override;
  bool RemoveAll() override;
  bool Contains(const Value& key, int32_t id) override;
  bool ContainsItem(int32_t id) override;
  PersistentItem* Get(const Value& key, int32_t id) override;
  PersistentItem* GetItem(int32_t id) override;
  bool ReKey(const Value& old_key, int32_t id, const Value& new_key) override;

  const MapKeyType& key_type() const { return *key_type_; }
  bool HasKeyType(const Value& key) const { return key.type() == key_type_->value_type; }
  int32_t count() const { return count_; }
  int32_t root_id() const { return root_id_; }
  bool reverse() const { return reverse_; }
  // Bumped by every change of the tree, so walks can tell that their position moved.
  uint64_t version() const { return version_; }

  // The root node, loaded; nullptr for an empty map.
  MapNode* Root();
  // Child `index` of an interior node, loaded and checked.
  MapNode* Child(MapNode* node, int index);
  // The member of a leaf entry, loaded; nullptr when it cannot be loaded.
  PersistentItem* Member(MapNode::Entry& entry);
  // The key under which member `id` is held, found by walking the leaves; false if none.
  virtual bool FindKey(int32_t id, Value* key);
  RowSet* row_set();

  // Nodes and members this map has read from its database (for measuring).
  int64_t nodes_loaded() const { return nodes_loaded_; }
  int64_t members_loaded() const { return members_loaded_; }

 protected:
  // Makes `item` a member under `key`: a plain map attaches the new item.
  virtual bool Admit(const Value& key, PersistentItem* item);
  // Lets go of a member that has left: a plain map deletes it.
  virtual void Release(PersistentItem* member);
  // A member's key changed.
  virtual bool NoteNewKey(PersistentItem* member, const Value& key) { return true; }

  // Checks, admits and enters `item` under `key`, or under its id when `key_is_id` (the id
  // of a new item is known only once it is admitted).
  bool AddMember(const Value& key, PersistentItem* item, bool key_is_id);
  // The tree operations without admission or release.
  void InsertEntry(const Value& key, int32_t id, PersistentItem* item);
  // Takes the entry the cursor is on out of the tree. REQUIRES: cursor.valid().
  void RemoveEntry(MapCursor& cursor);
  bool Locate(const Value& key, int32_t id, MapCursor* cursor);

 private:
  MapNode* NewNode(int32_t level);
  MapNode* CheckedNode(PersistentItem* item, int32_t level);
  // Inserts `e` at `pos` of the node at `path[depth]`, splitting full nodes upward.
  void InsertAt(std::vector<MapCursor::Step>& path, int depth, int pos, MapNode::Entry e);
  // Keeps the entries above `path[depth]` naming its first key.
  void RepairFirstKeys(std::vector<MapCursor::Step>& path, int depth);
  void DeleteSubtree(MapNode* node);

  const MapKeyType* key_type_;
  const char* class_name_;
  int32_t count_ = 0;
  int32_t root_id_ = 0;
  MapNode* root_ = nullptr;
  bool reverse_ = false;
  uint64_t version_ = 0;
  int64_t nodes_loaded_ = 0;
  int64_t members_loaded_ = 0;
  std::unique_ptr<RowSet> row_set_;
};

// Walks a map's members in key order (or backwards), skipping members that cannot be
// loaded. Survives changes of the map made between steps: it finds its place again by
// the last key and the members already seen under that key.
class MapWalk : public ListIterator {
 public:
  MapWalk(KeyedMap* map, bool backwards);
  bool HasNext() override;
  int32_t Next() override;

 private:
  bool Position();

  KeyedMap* map_;
  bool backwards_;
  MapCursor cursor_;
  uint64_t version_ = 0;
  bool started_ = false;
  bool done_ = false;
  Value last_key_;
  std::vector<int32_t> seen_;  // ids already produced under last_key_
};

// Kinds 6 and 7: a map bound to its owner through a relation of type 4 ("DateRelation",
// "TimeStampRelation"). Members are attached Objects; each holds a type-5 link carrying
// its key.
class RelationMap : public KeyedMap, public RelationCollection {
 public:
  RelationMap(Database* database, const MapKeyType* key_type, const char* class_name)
      : KeyedMap(database, key_type, class_name) {}

  void* As(InterfaceKind kind) override;
  using PersistentItem::As;
  // The member's own link tells its key; the leaves are walked only when it does not.
  bool FindKey(int32_t id, Value* key) override;

 protected:
  bool Admit(const Value& key, PersistentItem* item) override;
  void Release(PersistentItem* member) override;
  bool NoteNewKey(PersistentItem* member, const Value& key) override;
};

// Kind 5 over a DWordMap keyed by each member's id, each id at most once ("TreeSet").
// Iteration is in id order, which is creation order. Head and tail operations and
// reordering are not offered.
class TreeSet : public KeyedMap, public ListInterface {
 public:
  TreeSet(Database* database, const char* class_name = "TreeSet")
      : KeyedMap(database, &kDWordKey, class_name) {}

  void* As(InterfaceKind kind) override;
  using PersistentItem::As;

  // The map interface: the key must be the member's id (ignored for a new item, which
  // gets its id only now); re-keying is refused.
  bool Insert(const Value& key, PersistentItem* item) override;
  bool ReKey(const Value& old_key, int32_t id, const Value& new_key) override { return false; }
  bool RemoveItem(int32_t id) override { return RemoveId(id); }
  bool ContainsItem(int32_t id) override { return Contains(id); }
  PersistentItem* GetItem(int32_t id) override { return Get(id); }
  bool FindKey(int32_t id, Value* key) override;

  int32_t GetCount() override { return count(); }
  bool IsEmpty() override { return count() == 0; }
  bool Add(PersistentItem* item) override;
  bool AddHead(PersistentItem*) override { return false; }
  bool AddTail(PersistentItem*) override { return false; }
  bool RemoveId(int32_t id) override { return KeyedMap::Remove(Value::Integer(id), id); }
  bool RemoveMember(PersistentItem* item) override;
  bool RemoveHead() override { return false; }
  bool RemoveTail() override { return false; }
  bool RemoveAll() override { return KeyedMap::RemoveAll(); }
  bool Contains(int32_t id) override { return KeyedMap::Contains(Value::Integer(id), id); }
  bool ContainsMember(PersistentItem* item) override;
  PersistentItem* Get(int32_t id) override { return KeyedMap::Get(Value::Integer(id), id); }
  PersistentItem* GetHead() override { return nullptr; }
  PersistentItem* GetTail() override { return nullptr; }
  bool OrderUp(int32_t) override { return false; }
  bool OrderDown(int32_t) override { return false; }
  std::unique_ptr<ListIterator> Iterate() override;
};

// Kinds 5 and 6: a TreeSet bound to its owner through a relation of type 2 or 3, linking
// attached Objects with their mirror links ("RelationSet").
class RelationSet : public TreeSet, public RelationCollection {
 public:
  RelationSet(Database* database, const char* class_name = "RelationSet")
      : TreeSet(database, class_name) {}

  void* As(InterfaceKind kind) override;
  using PersistentItem::As;

 protected:
  bool Admit(const Value& key, PersistentItem* item) override;
  void Release(PersistentItem* member) override;
};

}  // namespace nimbex
