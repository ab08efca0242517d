// The object index: a tree from object id to record address, loaded node by node.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "odb/item.h"

namespace nimbex {

class RecordFile;

inline constexpr int32_t kIndexHeaderSize = 20;
inline constexpr int32_t kIndexNodeSize = 4096;
inline constexpr int32_t kIndexNodeSlots = 511;  // 8 + 511 * 8 = 4096
inline constexpr int kMaxIndexLevel = 8;         // 511^4 already exceeds every 32-bit id

// One entry as a node record stores it: an id (in an interior node, the smallest id a child
// covers) and a record address.
struct IndexEntry {
  int32_t key;
  int32_t value;
};

// One node in memory. Leaves map ids to object records; interior nodes map the smallest
// id a child covers to the child's record. A removed slot keeps its key and holds -1
// until it is trimmed from the end.
//
// A node read from a mapped file reads its entries in place until it first changes, and a
// leaf keeps its first few loaded items in a short list by slot: most requests load a few
// items of each leaf they pass, so a node costs no copy of its 4 KB record and no table of
// 511 item slots. A leaf that a page loads many items from gets the table; an interior
// node likewise keeps only the children loaded below it.
struct IndexNode {
  int level = 0;
  int slots = 0;  // in use: live entries plus removed ones not yet trimmed
  int live = 0;
  bool changed = false;  // this node or one below it must be written
  // What of this node's record is stale: all of it (entries added or removed), or only
  // the values of the slots first_dirty..last_dirty. Rewriting just those entries leaves
  // the same bytes as rewriting the whole node.
  bool rewrite = false;
  int first_dirty = kIndexNodeSlots;
  int last_dirty = -1;
  void MarkSlot(int slot) {
    first_dirty = std::min(first_dirty, slot);
    last_dirty = std::max(last_dirty, slot);
  }

  // The entries of slots 0 .. slots-1.
  const IndexEntry* entries() const { return stored_ != nullptr ? stored_ : owned_.data(); }
  int32_t key(int slot) const { return entries()[slot].key; }
  int32_t value(int slot) const { return entries()[slot].value; }
  // REQUIRES: slot < slots.
  void SetValue(int slot, int32_t value);
  // Appends a slot; REQUIRES: slots < kIndexNodeSlots and `key` above every key held.
  void AddSlot(int32_t key, int32_t value);
  // The node's entries as read: `stored` in place (it must stay valid while the node does
  // not change) or a copy handed over. Sets slots and live to their count.
  void UseStored(const IndexEntry* stored, int count);
  void UseCopy(std::vector<IndexEntry> copy);

  // Leaf: the item loaded for a slot (nullptr when none), set, and taken out.
  PersistentItem* ItemAt(int slot) const;
  void SetItem(int slot, std::unique_ptr<PersistentItem> item);
  std::unique_ptr<PersistentItem> TakeItem(int slot);
  // Leaf: moves every loaded item to the end of `out`.
  void TakeAllItems(std::vector<std::unique_ptr<PersistentItem>>* out);

  // Interior: the child loaded for a slot (nullptr when none), set (returned), and taken out.
  using SlotChild = std::pair<int, std::unique_ptr<IndexNode>>;
  IndexNode* ChildAt(int slot) const;
  IndexNode* SetChild(int slot, std::unique_ptr<IndexNode> child);
  std::unique_ptr<IndexNode> TakeChild(int slot);
  // Interior: the loaded children, by rising slot (a page descends to a few of them).
  std::vector<SlotChild>& children() { return children_; }

  std::vector<int32_t> free_later;  // interior: records of dropped children

  explicit IndexNode(int node_level);
  ~IndexNode();
  IndexNode(const IndexNode&) = delete;
  IndexNode& operator=(const IndexNode&) = delete;

 private:
  // Copies entries read in place before the first change.
  void Own();

  std::vector<SlotChild> children_;

  // Owning, as the table's pointers are: a plain pair moves as bytes when a load lands
  // between listed slots.
  using SlotItem = std::pair<int, PersistentItem*>;
  static constexpr size_t kListedItems = 64;  // more than this and the leaf gets the table
  // The loaded items (owned): listed by rising slot, or, once there are many, by slot in a
  // table of kIndexNodeSlots (then the list is empty). The table holds owning pointers and
  // counts them, so that a table emptied by closing is not walked again.

  const IndexEntry* stored_ = nullptr;
  std::vector<IndexEntry> owned_;
  std::vector<SlotItem> listed_items_;
  std::unique_ptr<PersistentItem*[]> item_table_;
  int table_items_ = 0;
};

// The index of one open database. Items it holds are owned by it; nodes are read from the
// record file on first use (ErrorKey("ErrorFile") when a node record is damaged).
class ObjectIndex {
 public:
  // REQUIRES: `file` outlives the index.
  explicit ObjectIndex(RecordFile* file) : file_(file) {}
  ObjectIndex(const ObjectIndex&) = delete;
  ObjectIndex& operator=(const ObjectIndex&) = delete;

  // A fresh index whose header lives at `header_address`.
  void InitEmpty(int32_t header_address);
  // Reads the header and the root node. False when either is damaged.
  bool Read(int32_t header_address);

  // Takes `item` (on success only) and hands out the next id; 0 when no id is left.
  int32_t Add(std::unique_ptr<PersistentItem>& item);
  // The leaf slot of `id`, or false. Loads nodes on the way.
  struct Slot {
    IndexNode* leaf = nullptr;
    int index = 0;
    int32_t record() const { return leaf->value(index); }
    PersistentItem* item() const { return leaf->ItemAt(index); }
  };
  bool Find(int32_t id, Slot* slot);
  void SetRecord(int32_t id, int32_t address);
  // Removes `id`; hands back the item it held (may be null) or nothing when absent.
  bool Remove(int32_t id, std::unique_ptr<PersistentItem>* item);

  bool changed() const { return changed_; }
  // Writes changed nodes and the header (allocating records for new nodes).
  void Write();

  // Every item held by loaded leaves, for closing.
  void TakeAllItems(std::vector<std::unique_ptr<PersistentItem>>* out);

  int32_t live_count() const { return live_count_; }
  int32_t last_id() const { return last_id_; }
  int32_t root_record() const { return root_record_; }
  int root_level() const { return root_ ? root_->level : 0; }

  // Nodes read from the file since this index was created (for measuring).
  int64_t nodes_read() const { return nodes_read_; }

 private:
  struct Path {
    int depth = 0;
    IndexNode* nodes[kMaxIndexLevel + 1];
    int slots[kMaxIndexLevel + 1];
  };
  bool FindPath(int32_t id, Path* path);
  IndexNode* Child(IndexNode* node, int slot);
  std::unique_ptr<IndexNode> ReadNode(int32_t address, int level);
  // Inserts the next id into `node`; false when the node is full.
  bool Insert(IndexNode* node, std::unique_ptr<PersistentItem>& item, int32_t* id);
  void WriteNode(IndexNode* node, int32_t* address);
  void TrimRemoved(IndexNode* node);
  void Collect(IndexNode* node, std::vector<std::unique_ptr<PersistentItem>>* out);

  RecordFile* file_;
  int32_t header_address_ = 0;
  int32_t live_count_ = 0;
  int32_t last_id_ = 0;
  int32_t root_record_ = 0;
  std::unique_ptr<IndexNode> root_;
  IndexNode* last_leaf_ = nullptr;  // where Find found its last id; nullptr once it may be gone
  bool changed_ = false;
  int64_t nodes_read_ = 0;
};

}  // namespace nimbex
