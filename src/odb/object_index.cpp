// The object index tree: lookups, growth at the right edge, removal and writing.
//
// Index header record (20 bytes, the file's first record; never change):
//   0  zero
//   4  number of live objects
//   8  last id handed out (ids are never reused)
//   12 record address of the root node, 0 while none
//   16 level of the root node (0 = leaf), 0 when none
//
// Index node record (payload of 4096 bytes, rewritten in place):
//   0  n, the number of live entries (at most 511)
//   4  zero
//   8  n entries of key (4) and value (4), keys ascending; removed entries are not written.
// A leaf maps an object id to the object's record address; an interior node maps the
// smallest id a child covers to the child node's record address.
#include "odb/object_index.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/error_key.h"
#include "odb/record_file.h"

namespace nimbex {

IndexNode::IndexNode(int node_level) : level(node_level) {}

void IndexNode::Own() {
  if (stored_ == nullptr) return;
  owned_.assign(stored_, stored_ + slots);
  stored_ = nullptr;
}

void IndexNode::SetValue(int slot, int32_t value) {
  Own();
  owned_[slot].value = value;
}

void IndexNode::AddSlot(int32_t key, int32_t value) {
  Own();
  owned_.resize(slots);  // drops trimmed slots
  owned_.push_back({key, value});
  ++slots;
}

void IndexNode::UseStored(const IndexEntry* stored, int count) {
  stored_ = stored;
  owned_.clear();
  slots = live = count;
}

void IndexNode::UseCopy(std::vector<IndexEntry> copy) {
  stored_ = nullptr;
  owned_ = std::move(copy);
  slots = live = static_cast<int>(owned_.size());
}

namespace {

// The first entry of a list by rising slot whose slot is not below `slot`.
template <class T>
typename std::vector<std::pair<int, T>>::iterator SlotAtOrAfter(std::vector<std::pair<int, T>>& list,
                                                                int slot) {
  // Items are mostly loaded by rising id: a slot past the last one listed goes at the end.
  if (list.empty() || list.back().first < slot) return list.end();
  return std::lower_bound(list.begin(), list.end(), slot,
                          [](const std::pair<int, T>& entry, int s) { return entry.first < s; });
}

// True when every entry after the first has a key above the one before it and a value of
// at least `least_value` (0 or more). Every node a page passes is checked whole, so the
// check takes two entries a step where it can.
bool LaterEntriesSound(const IndexEntry* e, int32_t n, int32_t least_value) {
  int32_t i = 1;
  bool damaged = false;
#if defined(__SSE2__)
  // Lanes hold key, value, key, value: the keys are compared with those one entry before
  // (the same lanes of a load one entry back), the values with the least.
  // Each test gathers its own lanes; the lanes that mean nothing to it are dropped once,
  // at the end.
  const __m128i below_least = _mm_set1_epi32(least_value - 1);
  __m128i keys_rise = _mm_set1_epi32(-1);
  __m128i values_reach = _mm_set1_epi32(-1);
  for (; i + 3 < n; i += 4) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i + 2));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i - 1));
    const __m128i between = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i + 1));
    keys_rise = _mm_and_si128(keys_rise, _mm_and_si128(_mm_cmpgt_epi32(here, before),
                                                       _mm_cmpgt_epi32(next, between)));
    values_reach = _mm_and_si128(values_reach, _mm_and_si128(_mm_cmpgt_epi32(here, below_least),
                                                             _mm_cmpgt_epi32(next, below_least)));
  }
  // Key lanes are 0 and 2, value lanes 1 and 3 (four mask bits a lane).
  damaged = (_mm_movemask_epi8(keys_rise) & 0x0f0f) != 0x0f0f ||
            (_mm_movemask_epi8(values_reach) & 0xf0f0) != 0xf0f0;
#endif
  for (; i < n; ++i) damaged |= (e[i].key <= e[i - 1].key) | (e[i].value < least_value);
  return !damaged;
}

}  // namespace

IndexNode* IndexNode::ChildAt(int slot) const {
  auto at = SlotAtOrAfter(const_cast<IndexNode*>(this)->children_, slot);
  return at != children_.end() && at->first == slot ? at->second.get() : nullptr;
}

IndexNode* IndexNode::SetChild(int slot, std::unique_ptr<IndexNode> child) {
  auto at = SlotAtOrAfter(children_, slot);
  if (at != children_.end() && at->first == slot) {
    at->second = std::move(child);
  } else {
    at = children_.emplace(at, slot, std::move(child));
  }
  return at->second.get();
}

std::unique_ptr<IndexNode> IndexNode::TakeChild(int slot) {
  auto at = SlotAtOrAfter(children_, slot);
  if (at == children_.end() || at->first != slot) return nullptr;
  std::unique_ptr<IndexNode> child = std::move(at->second);
  children_.erase(at);
  return child;
}

IndexNode::~IndexNode() {
  for (SlotItem& listed : listed_items_) delete listed.second;
  for (int i = 0; table_items_ > 0 && i < kIndexNodeSlots; ++i) {
    if (item_table_[i] != nullptr) {
      delete item_table_[i];
      --table_items_;
    }
  }
}

PersistentItem* IndexNode::ItemAt(int slot) const {
  if (item_table_) return item_table_[slot];
  auto at = SlotAtOrAfter(const_cast<IndexNode*>(this)->listed_items_, slot);
  return at != listed_items_.end() && at->first == slot ? at->second : nullptr;
}

void IndexNode::SetItem(int slot, std::unique_ptr<PersistentItem> item) {
  if (!item_table_) {
    auto at = SlotAtOrAfter(listed_items_, slot);
    if (at != listed_items_.end() && at->first == slot) {
      delete std::exchange(at->second, item.release());
      return;
    }
    if (listed_items_.size() < kListedItems) {
      listed_items_.emplace(at, slot, item.get());
      item.release();
      return;
    }
    item_table_ = std::make_unique<PersistentItem*[]>(kIndexNodeSlots);  // all null
    for (SlotItem& listed : listed_items_) {
      item_table_[listed.first] = listed.second;
      table_items_ += listed.second != nullptr;
    }
    listed_items_.clear();
  }
  std::unique_ptr<PersistentItem> old(item_table_[slot]);
  table_items_ -= old != nullptr;
  item_table_[slot] = item.release();
  table_items_ += item_table_[slot] != nullptr;
}

std::unique_ptr<PersistentItem> IndexNode::TakeItem(int slot) {
  if (item_table_) {
    std::unique_ptr<PersistentItem> item(std::exchange(item_table_[slot], nullptr));
    table_items_ -= item != nullptr;
    return item;
  }
  auto at = SlotAtOrAfter(listed_items_, slot);
  if (at == listed_items_.end() || at->first != slot) return nullptr;
  std::unique_ptr<PersistentItem> item(at->second);
  listed_items_.erase(at);
  return item;
}

void IndexNode::TakeAllItems(std::vector<std::unique_ptr<PersistentItem>>* out) {
  for (SlotItem& listed : listed_items_) {
    if (listed.second != nullptr) out->emplace_back(listed.second);
  }
  listed_items_.clear();
  for (int i = 0; table_items_ > 0 && i < kIndexNodeSlots; ++i) {
    if (item_table_[i] != nullptr) {
      out->emplace_back(std::exchange(item_table_[i], nullptr));
      --table_items_;
    }
  }
}

void ObjectIndex::InitEmpty(int32_t header_address) {
  header_address_ = header_address;
  live_count_ = last_id_ = root_record_ = 0;
  root_.reset();
  last_leaf_ = nullptr;
  changed_ = true;
}

bool ObjectIndex::Read(int32_t header_address) {
  std::optional<int32_t> payload = file_->AllocatedPayload(header_address);
  if (!payload || *payload < kIndexHeaderSize) return false;
  int32_t h[5];
  file_->Read(header_address, h, sizeof h);
  if (h[1] < 0 || h[2] < 0 || h[3] < 0 || h[4] < 0 || h[4] > kMaxIndexLevel) return false;
  header_address_ = header_address;
  live_count_ = h[1];
  last_id_ = h[2];
  root_record_ = h[3];
  changed_ = false;
  root_.reset();
  last_leaf_ = nullptr;
  if (root_record_ != 0) {
    try {
      root_ = ReadNode(root_record_, h[4]);
    } catch (const ErrorKey&) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<IndexNode> ObjectIndex::ReadNode(int32_t address, int level) {
  std::optional<int32_t> payload = file_->AllocatedPayload(address);
  if (!payload || *payload < kIndexNodeSize) ThrowError("ErrorFile");
  int32_t n = file_->ReadI32(address);
  if (n < 0 || n > kIndexNodeSlots) ThrowError("ErrorFile");
  // The entries in place from the file's mapping when it can be; a copy otherwise.
  const size_t bytes = sizeof(IndexEntry) * static_cast<size_t>(n);
  const char* in_place = address % alignof(IndexEntry) == 0 ? file_->View(address + 8, bytes) : nullptr;
  std::vector<IndexEntry> copy;
  const IndexEntry* entries = reinterpret_cast<const IndexEntry*>(in_place);
  if (in_place == nullptr) {
    copy.resize(static_cast<size_t>(n));
    file_->Read(int64_t{address} + 8, copy.data(), bytes);
    entries = copy.data();
  }
  // Keys rise from above 0 to at most the last id handed out; an interior entry names a
  // record. Rising keys need only the last one compared with the last id, and the loop
  // checks every entry with no exit of its own.
  const int32_t least_value = level > 0 ? kFileHeaderSize + 1 : 0;
  bool damaged = n > 0 && (entries[0].key <= 0 || entries[n - 1].key > last_id_ ||
                           entries[0].value < least_value);
  if (damaged || !LaterEntriesSound(entries, n, least_value)) ThrowError("ErrorFile");
  auto node = std::make_unique<IndexNode>(level);
  if (in_place != nullptr) {
    node->UseStored(entries, n);
  } else {
    node->UseCopy(std::move(copy));
  }
  ++nodes_read_;
  return node;
}

IndexNode* ObjectIndex::Child(IndexNode* node, int slot) {
  if (IndexNode* child = node->ChildAt(slot)) return child;
  int32_t address = node->value(slot);
  if (address <= 0) return nullptr;
  return node->SetChild(slot, ReadNode(address, node->level - 1));
}

bool ObjectIndex::FindPath(int32_t id, Path* path) {
  path->depth = 0;
  IndexNode* node = root_.get();
  while (node != nullptr) {
    if (node->live == 0 || id < node->key(0)) return false;
    // The last slot whose key is not greater than the id.
    const IndexEntry* begin = node->entries();
    const IndexEntry* after = std::upper_bound(
        begin, begin + node->slots, id, [](int32_t k, const IndexEntry& e) { return k < e.key; });
    int slot = static_cast<int>(after - begin) - 1;
    if (node->value(slot) == -1) return false;
    path->nodes[path->depth] = node;
    path->slots[path->depth] = slot;
    ++path->depth;
    if (node->level == 0) return node->key(slot) == id;
    node = Child(node, slot);
  }
  return false;
}

bool ObjectIndex::Find(int32_t id, Slot* slot) {
  // The ids a page looks up come in runs from one leaf, and an id between a leaf's first and
  // last keys can only be in that leaf: the leaf found last is searched first.
  IndexNode* leaf = last_leaf_;
  if (leaf != nullptr && leaf->slots > 0 && id >= leaf->key(0) &&
      id <= leaf->key(leaf->slots - 1)) {
    const IndexEntry* begin = leaf->entries();
    // Ids are handed out in order and seldom removed, so a leaf's keys are mostly
    // consecutive: the slot that would hold `id` without gaps is tried first.
    const int64_t guess = int64_t{id} - begin[0].key;
    const IndexEntry* at = guess < leaf->slots ? begin + guess : nullptr;
    if (at == nullptr || at->key != id) {
      at = std::lower_bound(begin, begin + leaf->slots, id,
                            [](const IndexEntry& e, int32_t k) { return e.key < k; });
    }
    if (at->key != id || at->value == -1) return false;
    slot->leaf = leaf;
    slot->index = static_cast<int>(at - begin);
    return true;
  }
  Path path;
  if (!FindPath(id, &path)) return false;
  slot->leaf = last_leaf_ = path.nodes[path.depth - 1];
  slot->index = path.slots[path.depth - 1];
  return true;
}

void ObjectIndex::SetRecord(int32_t id, int32_t address) {
  Path path;
  if (!FindPath(id, &path)) return;
  IndexNode* leaf = path.nodes[path.depth - 1];
  leaf->SetValue(path.slots[path.depth - 1], address);
  leaf->MarkSlot(path.slots[path.depth - 1]);
  for (int i = 0; i < path.depth; ++i) path.nodes[i]->changed = true;
  changed_ = true;
}

bool ObjectIndex::Insert(IndexNode* node, std::unique_ptr<PersistentItem>& item, int32_t* id) {
  if (node->level == 0) {
    if (node->slots == kIndexNodeSlots) return false;
    int s = node->slots;
    *id = ++last_id_;
    node->AddSlot(*id, 0);
    node->SetItem(s, std::move(item));
    ++node->live;
    node->changed = node->rewrite = true;
    return true;
  }
  if (node->live > 0) {
    IndexNode* last = Child(node, node->slots - 1);
    if (last != nullptr && Insert(last, item, id)) {
      node->changed = true;
      return true;
    }
    if (node->slots == kIndexNodeSlots) return false;
  }
  // Start a new child at the right edge; it covers the ids from the next one on.
  int s = node->slots;
  node->AddSlot(last_id_ + 1, 0);
  IndexNode* child = node->SetChild(s, std::make_unique<IndexNode>(node->level - 1));
  child->changed = child->rewrite = true;
  ++node->live;
  node->changed = node->rewrite = true;
  return Insert(child, item, id);
}

int32_t ObjectIndex::Add(std::unique_ptr<PersistentItem>& item) {
  if (last_id_ == INT32_MAX) return 0;
  if (!root_) {
    root_ = std::make_unique<IndexNode>(0);
    root_->changed = root_->rewrite = true;
    root_record_ = 0;
  }
  int32_t id = 0;
  if (!Insert(root_.get(), item, &id)) {
    if (root_->level == kMaxIndexLevel) return 0;
    // The root is full: a new root one level up takes it as its first child.
    auto root = std::make_unique<IndexNode>(root_->level + 1);
    root->AddSlot(1, root_record_);
    root->SetChild(0, std::move(root_));
    root->live = 1;
    root->changed = root->rewrite = true;
    root_ = std::move(root);
    root_record_ = 0;
    if (!Insert(root_.get(), item, &id)) return 0;
  }
  ++live_count_;
  changed_ = true;
  return id;
}

void ObjectIndex::TrimRemoved(IndexNode* node) {
  if (node->live == 0) {
    node->slots = 0;
    return;
  }
  while (node->slots > 0 && node->value(node->slots - 1) == -1) --node->slots;
}

bool ObjectIndex::Remove(int32_t id, std::unique_ptr<PersistentItem>* item) {
  Path path;
  if (!FindPath(id, &path)) return false;
  for (int i = 0; i < path.depth; ++i) path.nodes[i]->changed = true;
  IndexNode* leaf = path.nodes[path.depth - 1];
  int s = path.slots[path.depth - 1];
  *item = leaf->TakeItem(s);
  leaf->rewrite = true;
  leaf->SetValue(s, -1);
  --leaf->live;
  TrimRemoved(leaf);
  // Empty nodes are dropped from their parents, bottom up.
  for (int d = path.depth - 1; d > 0 && path.nodes[d]->slots == 0; --d) {
    IndexNode* parent = path.nodes[d - 1];
    int ps = path.slots[d - 1];
    IndexNode* child = parent->ChildAt(ps);
    parent->free_later.insert(parent->free_later.end(), child->free_later.begin(),
                              child->free_later.end());
    if (parent->value(ps) > 0) parent->free_later.push_back(parent->value(ps));
    parent->TakeChild(ps);  // the dropped child goes
    last_leaf_ = nullptr;
    parent->rewrite = true;
    parent->SetValue(ps, -1);
    --parent->live;
    TrimRemoved(parent);
  }
  --live_count_;
  changed_ = true;
  return true;
}

void ObjectIndex::WriteNode(IndexNode* node, int32_t* address) {
  if (node->level > 0) {
    for (IndexNode::SlotChild& loaded : node->children()) {
      const int i = loaded.first;
      IndexNode* child = loaded.second.get();
      if (child == nullptr || !child->changed) continue;
      int32_t address_of_child = node->value(i);
      WriteNode(child, &address_of_child);
      if (address_of_child != node->value(i)) {
        node->SetValue(i, address_of_child);
        node->MarkSlot(i);
      }
    }
  }
  if (*address == 0) {
    *address = file_->Allocate(kIndexNodeSize);
    if (*address < 0) {
      *address = 0;
      ThrowError("ErrorFile");
    }
    node->rewrite = true;
  }
  int32_t raw[2 + 2 * kIndexNodeSlots];
  if (node->rewrite || node->slots != node->live) {
    int n = 0;
    for (int i = 0; i < node->slots; ++i) {
      if (node->value(i) == -1) continue;
      raw[2 + 2 * n] = node->key(i);
      raw[3 + 2 * n] = node->value(i);
      ++n;
    }
    raw[0] = n;
    raw[1] = 0;
    file_->Write(*address, raw, static_cast<size_t>(8 + 8 * n));
  } else if (node->first_dirty <= node->last_dirty) {
    // No removed slots: slot i is stored as entry i.
    int n = 0;
    for (int i = node->first_dirty; i <= node->last_dirty; ++i) {
      raw[2 * n] = node->key(i);
      raw[2 * n + 1] = node->value(i);
      ++n;
    }
    file_->Write(int64_t{*address} + 8 + 8 * int64_t{node->first_dirty}, raw,
                 static_cast<size_t>(8 * n));
  }
  node->changed = node->rewrite = false;
  node->first_dirty = kIndexNodeSlots;
  node->last_dirty = -1;
  for (int32_t record : node->free_later) file_->Free(record);
  node->free_later.clear();
}

void ObjectIndex::Write() {
  if (!changed_) return;
  if (root_ && (root_->changed || root_record_ == 0)) WriteNode(root_.get(), &root_record_);
  int32_t h[5] = {0, live_count_, last_id_, root_record_, root_ ? root_->level : 0};
  file_->Write(header_address_, h, sizeof h);
  changed_ = false;
}

void ObjectIndex::Collect(IndexNode* node, std::vector<std::unique_ptr<PersistentItem>>* out) {
  if (node->level == 0) {
    node->TakeAllItems(out);
    return;
  }
  for (IndexNode::SlotChild& child : node->children()) {
    if (child.second) Collect(child.second.get(), out);
  }
}

void ObjectIndex::TakeAllItems(std::vector<std::unique_ptr<PersistentItem>>* out) {
  if (root_) Collect(root_.get(), out);
}

}  // namespace nimbex
