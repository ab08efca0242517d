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

#include "base/error_key.h"
#include "odb/record_file.h"

namespace nimbex {

IndexNode::IndexNode(int node_level) : level(node_level) {
  if (level == 0) {
    items.resize(kIndexNodeSlots);
  } else {
    children.resize(kIndexNodeSlots);
  }
}

void ObjectIndex::InitEmpty(int32_t header_address) {
  header_address_ = header_address;
  live_count_ = last_id_ = root_record_ = 0;
  root_.reset();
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
  // In place from the file's mapping when it can be; a copy otherwise.
  char copy[kIndexNodeSize];
  const char* raw = file_->View(address, kIndexNodeSize);
  if (raw == nullptr) {
    file_->Read(address, copy, sizeof copy);
    raw = copy;
  }
  auto field = [raw](int32_t i) {
    int32_t v;
    std::memcpy(&v, raw + 4 * i, 4);
    return v;
  };
  int32_t n = field(0);
  if (n < 0 || n > kIndexNodeSlots) ThrowError("ErrorFile");
  auto node = std::make_unique<IndexNode>(level);
  // Keys ascend and never pass the last id handed out; an interior entry names a record.
  // Checked for all entries at once, so the loop has no exit of its own.
  const int32_t least_value = level > 0 ? kFileHeaderSize + 1 : 0;
  bool damaged = false;
  int32_t previous = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t key = field(2 + 2 * i), value = field(3 + 2 * i);
    damaged |= (key <= previous) | (key > last_id_) | (value < least_value);
    node->keys[i] = key;
    node->values[i] = value;
    previous = key;
  }
  if (damaged) ThrowError("ErrorFile");
  node->slots = node->live = n;
  ++nodes_read_;
  return node;
}

IndexNode* ObjectIndex::Child(IndexNode* node, int slot) {
  if (node->children[slot]) return node->children[slot].get();
  int32_t address = node->values[slot];
  if (address <= 0) return nullptr;
  node->children[slot] = ReadNode(address, node->level - 1);
  return node->children[slot].get();
}

bool ObjectIndex::FindPath(int32_t id, Path* path) {
  path->depth = 0;
  IndexNode* node = root_.get();
  while (node != nullptr) {
    if (node->live == 0 || id < node->keys[0]) return false;
    // The last slot whose key is not greater than the id.
    const int32_t* begin = node->keys.data();
    int slot = static_cast<int>(std::upper_bound(begin, begin + node->slots, id) - begin) - 1;
    if (node->values[slot] == -1) return false;
    path->nodes[path->depth] = node;
    path->slots[path->depth] = slot;
    ++path->depth;
    if (node->level == 0) return node->keys[slot] == id;
    node = Child(node, slot);
  }
  return false;
}

bool ObjectIndex::Find(int32_t id, Slot* slot) {
  Path path;
  if (!FindPath(id, &path)) return false;
  slot->leaf = path.nodes[path.depth - 1];
  slot->index = path.slots[path.depth - 1];
  return true;
}

void ObjectIndex::SetRecord(int32_t id, int32_t address) {
  Path path;
  if (!FindPath(id, &path)) return;
  IndexNode* leaf = path.nodes[path.depth - 1];
  leaf->values[path.slots[path.depth - 1]] = address;
  leaf->MarkSlot(path.slots[path.depth - 1]);
  for (int i = 0; i < path.depth; ++i) path.nodes[i]->changed = true;
  changed_ = true;
}

bool ObjectIndex::Insert(IndexNode* node, std::unique_ptr<PersistentItem>& item, int32_t* id) {
  if (node->level == 0) {
    if (node->slots == kIndexNodeSlots) return false;
    int s = node->slots++;
    *id = ++last_id_;
    node->keys[s] = *id;
    node->values[s] = 0;
    node->items[s] = std::move(item);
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
  int s = node->slots++;
  node->keys[s] = last_id_ + 1;
  node->values[s] = 0;
  node->children[s] = std::make_unique<IndexNode>(node->level - 1);
  node->children[s]->changed = node->children[s]->rewrite = true;
  ++node->live;
  node->changed = node->rewrite = true;
  return Insert(node->children[s].get(), item, id);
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
    root->keys[0] = 1;
    root->values[0] = root_record_;
    root->children[0] = std::move(root_);
    root->slots = root->live = 1;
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
  while (node->slots > 0 && node->values[node->slots - 1] == -1) --node->slots;
}

bool ObjectIndex::Remove(int32_t id, std::unique_ptr<PersistentItem>* item) {
  Path path;
  if (!FindPath(id, &path)) return false;
  for (int i = 0; i < path.depth; ++i) path.nodes[i]->changed = true;
  IndexNode* leaf = path.nodes[path.depth - 1];
  int s = path.slots[path.depth - 1];
  *item = std::move(leaf->items[s]);
  leaf->rewrite = true;
  leaf->values[s] = -1;
  --leaf->live;
  TrimRemoved(leaf);
  // Empty nodes are dropped from their parents, bottom up.
  for (int d = path.depth - 1; d > 0 && path.nodes[d]->slots == 0; --d) {
    IndexNode* parent = path.nodes[d - 1];
    int ps = path.slots[d - 1];
    IndexNode* child = parent->children[ps].get();
    parent->free_later.insert(parent->free_later.end(), child->free_later.begin(),
                              child->free_later.end());
    if (parent->values[ps] > 0) parent->free_later.push_back(parent->values[ps]);
    parent->children[ps].reset();
    parent->rewrite = true;
    parent->values[ps] = -1;
    --parent->live;
    TrimRemoved(parent);
  }
  --live_count_;
  changed_ = true;
  return true;
}

void ObjectIndex::WriteNode(IndexNode* node, int32_t* address) {
  if (node->level > 0) {
    for (int i = 0; i < node->slots; ++i) {
      IndexNode* child = node->children[i].get();
      if (child == nullptr || !child->changed) continue;
      int32_t before = node->values[i];
      WriteNode(child, &node->values[i]);
      if (node->values[i] != before) node->MarkSlot(i);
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
      if (node->values[i] == -1) continue;
      raw[2 + 2 * n] = node->keys[i];
      raw[3 + 2 * n] = node->values[i];
      ++n;
    }
    raw[0] = n;
    raw[1] = 0;
    file_->Write(*address, raw, static_cast<size_t>(8 + 8 * n));
  } else if (node->first_dirty <= node->last_dirty) {
    // No removed slots: slot i is stored as entry i.
    int n = 0;
    for (int i = node->first_dirty; i <= node->last_dirty; ++i) {
      raw[2 * n] = node->keys[i];
      raw[2 * n + 1] = node->values[i];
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
    for (auto& item : node->items) {
      if (item) out->push_back(std::move(item));
    }
    return;
  }
  for (auto& child : node->children) {
    if (child) Collect(child.get(), out);
  }
}

void ObjectIndex::TakeAllItems(std::vector<std::unique_ptr<PersistentItem>>* out) {
  if (root_) Collect(root_.get(), out);
}

}  // namespace nimbex
