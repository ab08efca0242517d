// The keyed maps' B+ tree: key types, nodes, cursors, insertion, removal and walks.
//
// Stored form of a map (DWordMap, StringMap, DateMap, TimeStampMap, DateRelation,
// TimeStampRelation, TreeSet, RelationSet; after the object record header; never change):
//   member count  4
//   root node id  4     0 for an empty map
// Stored form of a node (DWordNode, StringNode, DateNode, TimeStampNode):
//   entry count   4     at most 100
//   entries       per entry: id (4), then the key:
//                   Integer, TimeStamp  4 bytes
//                   Date                4 bytes: year (2), month (1), day (1)
//                   String              4-byte length, then the bytes
//   level         4     0 for a leaf
#include "odb/map_tree.h"

#include <algorithm>

#include "base/error_key.h"
#include "base/text.h"
#include "odb/class_table.h"
#include "odb/database.h"
#include "odb/object.h"
#include "odb/row_set.h"

namespace nimbex {
namespace {

// Far more than a 32-bit id space needs at 50 entries per node.
constexpr int32_t kMaxMapLevel = 32;

int CompareNumbers(const Value& a, const Value& b) {
  return a.integer() < b.integer() ? -1 : (a.integer() > b.integer() ? 1 : 0);
}
void WriteNumber(ByteWriter& out, const Value& key) { out.PutI32(key.integer()); }
bool ReadInteger(ByteReader& in, Value* key) {
  int32_t v;
  if (!in.GetI32(&v)) return false;
  key->SetInteger(v);
  return true;
}
bool ReadTimeStamp(ByteReader& in, Value* key) {
  int32_t v;
  if (!in.GetI32(&v)) return false;
  key->SetTimeStamp(v);
  return true;
}
int32_t FourBytes(const Value&) { return 4; }

int CompareValues(const Value& a, const Value& b) { return Value::Compare(a, b); }

void WriteDateKey(ByteWriter& out, const Value& key) {
  Date d = key.date();
  out.PutI16(d.year);
  out.PutU8(static_cast<uint8_t>(d.month));
  out.PutU8(static_cast<uint8_t>(d.day));
}
bool ReadDateKey(ByteReader& in, Value* key) {
  Date d;
  uint8_t month, day;
  if (!in.GetI16(&d.year) || !in.GetU8(&month) || !in.GetU8(&day)) return false;
  d.month = static_cast<int8_t>(month);
  d.day = static_cast<int8_t>(day);
  key->SetDate(d);
  return true;
}

void WriteStringKey(ByteWriter& out, const Value& key) { out.PutText(key.string_view()); }
bool ReadStringKey(ByteReader& in, Value* key) {
  std::string_view text;
  if (!in.GetTextView(&text)) return false;
  key->SetString(text);
  return true;
}
int32_t StringKeySize(const Value& key) {
  return 4 + static_cast<int32_t>(key.string_view().size());
}

}  // namespace

const MapKeyType kDWordKey{"DWordNode", ValueType::kInteger, CompareNumbers,
                           WriteNumber, ReadInteger,         FourBytes};
const MapKeyType kStringKey{"StringNode",   ValueType::kString, CompareValues,
                            WriteStringKey, ReadStringKey,      StringKeySize};
const MapKeyType kDateKey{"DateNode",   ValueType::kDate, CompareValues,
                          WriteDateKey, ReadDateKey,      FourBytes};
const MapKeyType kTimeStampKey{"TimeStampNode", ValueType::kTimeStamp, CompareNumbers,
                               WriteNumber,     ReadTimeStamp,         FourBytes};

// ---- MapNode ----

bool MapNode::Read(ByteReader& in) {
  entries_.clear();
  int32_t n;
  if (!in.GetI32(&n) || n < 0 || n > kMaxEntries) return false;
  entries_.resize(static_cast<size_t>(n));
  for (Entry& e : entries_) {
    if (!in.GetI32(&e.id) || !key_type_->read(in, &e.key)) return false;
  }
  return in.GetI32(&level_) && level_ >= 0 && level_ <= kMaxMapLevel;
}

void MapNode::Write(ByteWriter& out) const {
  out.PutI32(static_cast<int32_t>(entries_.size()));
  for (const Entry& e : entries_) {
    out.PutI32(e.id);
    key_type_->write(out, e.key);
  }
  out.PutI32(level_);
}

int64_t MapNode::SerializedSize() const {
  int64_t size = HeaderSize() + 8;
  for (const Entry& e : entries_) size += 4 + key_type_->size(e.key);
  return size;
}

// ---- MapCursor ----

MapNode::Entry& MapCursor::entry() const {
  const Step& s = path_.back();
  return s.node->entries_[s.index];
}

const Value& MapCursor::key() const { return entry().key; }
int32_t MapCursor::id() const { return entry().id; }
PersistentItem* MapCursor::Member() { return map_->Member(entry()); }

bool MapCursor::DescendEdge(bool last) {
  while (path_.back().node->level_ > 0) {
    Step& s = path_.back();
    MapNode* child = map_->Child(s.node, s.index);
    path_.push_back(Step{child, last ? static_cast<int>(child->entries_.size()) - 1 : 0});
  }
  return true;
}

bool MapCursor::SeekFirst() {
  path_.clear();
  MapNode* root = map_->Root();
  if (root == nullptr) return false;
  path_.push_back(Step{root, 0});
  return DescendEdge(false);
}

bool MapCursor::SeekLast() {
  path_.clear();
  MapNode* root = map_->Root();
  if (root == nullptr) return false;
  path_.push_back(Step{root, static_cast<int>(root->entries_.size()) - 1});
  return DescendEdge(true);
}

bool MapCursor::SeekAtOrAfter(const Value& key) {
  if (!map_->HasKeyType(key)) return SeekFirst();
  path_.clear();
  MapNode* node = map_->Root();
  if (node == nullptr) return false;
  auto less = [this](const MapNode::Entry& e, const Value& k) {
    return map_->key_type().compare(e.key, k) < 0;
  };
  for (;;) {
    auto& v = node->entries_;
    int i = static_cast<int>(std::lower_bound(v.begin(), v.end(), key, less) - v.begin());
    if (node->level_ == 0) {
      if (i < static_cast<int>(v.size())) {
        path_.push_back(Step{node, i});
        return true;
      }
      // Every key here is smaller: the answer is the first entry of the next leaf.
      path_.push_back(Step{node, static_cast<int>(v.size()) - 1});
      return Next();
    }
    // Equal keys may begin at the end of the child before the first equal first key.
    int child = std::max(i - 1, 0);
    path_.push_back(Step{node, child});
    node = map_->Child(node, child);
  }
}

bool MapCursor::SeekAtOrBefore(const Value& key) {
  if (!map_->HasKeyType(key)) return SeekLast();
  path_.clear();
  MapNode* node = map_->Root();
  if (node == nullptr) return false;
  auto greater = [this](const Value& k, const MapNode::Entry& e) {
    return map_->key_type().compare(k, e.key) < 0;
  };
  for (;;) {
    auto& v = node->entries_;
    int i = static_cast<int>(std::upper_bound(v.begin(), v.end(), key, greater) - v.begin()) - 1;
    if (i < 0) {
      // Only possible at the root: every key is greater.
      path_.clear();
      return false;
    }
    path_.push_back(Step{node, i});
    if (node->level_ == 0) return true;
    node = map_->Child(node, i);
  }
}

bool MapCursor::SeekExact(const Value& key, int32_t id) {
  if (!map_->HasKeyType(key)) return false;
  for (bool ok = SeekAtOrAfter(key); ok; ok = Next()) {
    if (map_->key_type().compare(this->key(), key) != 0) break;
    if (this->id() == id) return true;
  }
  path_.clear();
  return false;
}

bool MapCursor::Next() {
  if (path_.empty()) return false;
  for (;;) {
    Step& s = path_.back();
    if (++s.index < static_cast<int>(s.node->entries_.size())) {
      return DescendEdge(false);
    }
    path_.pop_back();
    if (path_.empty()) return false;
  }
}

bool MapCursor::Prev() {
  if (path_.empty()) return false;
  for (;;) {
    Step& s = path_.back();
    if (--s.index >= 0) return DescendEdge(true);
    path_.pop_back();
    if (path_.empty()) return false;
  }
}

// ---- KeyedMap ----

KeyedMap::KeyedMap(Database* database, const MapKeyType* key_type, const char* class_name)
    : PersistentItem(database), key_type_(key_type), class_name_(class_name) {}

KeyedMap::~KeyedMap() = default;

void* KeyedMap::As(InterfaceKind kind) {
  return kind == kKindMap ? static_cast<MapInterface*>(this) : PersistentItem::As(kind);
}

RowSet* KeyedMap::row_set() {
  if (!row_set_) row_set_ = std::make_unique<RowSet>(this);
  return row_set_.get();
}

const Value& KeyedMap::GetProperty(std::string_view name) {
  if (EqualsNoCase(name, "Reverse")) return reverse_ ? Value::True() : Value::False();
  return RowSet::IsSetting(name) ? row_set()->GetProperty(name) : Value::Null();
}

bool KeyedMap::SetValue(std::string_view name, const Value& value) {
  if (EqualsNoCase(name, "Reverse")) {
    reverse_ = value.AsInteger() != 0;
    return true;
  }
  return RowSet::IsSetting(name) && row_set()->SetValue(name, value);
}

PersistentItem* KeyedMap::GetObject(std::string_view name) {
  return EqualsNoCase(name, "RowSet") ? row_set() : nullptr;
}

MapNode* KeyedMap::CheckedNode(PersistentItem* item, int32_t level) {
  MapNode* node = dynamic_cast<MapNode*>(item);
  if (node == nullptr || node->deleted() || &node->key_type() != key_type_ ||
      node->entries_.empty() || (level >= 0 && node->level_ != level)) {
    ThrowError("ErrorNotSupported");
  }
  node->map_ = this;
  return node;
}

MapNode* KeyedMap::Root() {
  if (root_id_ == 0) return nullptr;
  if (root_ == nullptr || root_->deleted()) {
    root_ = nullptr;
    root_ = CheckedNode(database() != nullptr ? database()->Load(root_id_) : nullptr, -1);
    ++nodes_loaded_;
  }
  return root_;
}

MapNode* KeyedMap::Child(MapNode* node, int index) {
  MapNode::Entry& e = node->entries_[index];
  if (e.item == nullptr || e.item->deleted()) {
    e.item = nullptr;
    e.item =
        CheckedNode(database() != nullptr ? database()->Load(e.id) : nullptr, node->level_ - 1);
    ++nodes_loaded_;
  }
  return static_cast<MapNode*>(e.item);
}

PersistentItem* KeyedMap::Member(MapNode::Entry& e) {
  if (e.item != nullptr && e.item->deleted()) e.item = nullptr;
  if (e.item == nullptr && database() != nullptr) {
    e.item = database()->Load(e.id);
    ++members_loaded_;
  }
  return e.item;
}

MapNode* KeyedMap::NewNode(int32_t level) {
  PersistentItem* item =
      database() != nullptr ? database()->NewItem(key_type_->node_class) : nullptr;
  MapNode* node = dynamic_cast<MapNode*>(item);
  if (node == nullptr || &node->key_type() != key_type_ || !node->Attach()) {
    ThrowError("ErrorNotSupported");
  }
  node->level_ = level;
  node->map_ = this;
  return node;
}

void KeyedMap::RepairFirstKeys(std::vector<MapCursor::Step>& path, int depth) {
  for (int d = depth; d > 0; --d) {
    MapNode* node = path[d].node;
    MapCursor::Step& up = path[d - 1];
    MapNode::Entry& above = up.node->entries_[up.index];
    const Value& first = node->entries_.front().key;
    if (Value::Compare(above.key, first) == 0) return;
    above.key = first;
    up.node->Touch();
    if (up.index != 0) return;
  }
}

void KeyedMap::InsertAt(std::vector<MapCursor::Step>& path, int depth, int pos, MapNode::Entry e) {
  MapNode* node = path[depth].node;
  auto& v = node->entries_;
  node->Touch();
  if (static_cast<int>(v.size()) < MapNode::kMaxEntries) {
    v.insert(v.begin() + pos, std::move(e));
    if (pos == 0) RepairFirstKeys(path, depth);
    return;
  }
  // A full node splits: the 51st to the 100th entries move to a new node of its level,
  // and the pending entry joins the half it belongs to.
  MapNode* right = NewNode(node->level_);
  right->entries_.assign(std::make_move_iterator(v.begin() + MapNode::kSplitAt),
                         std::make_move_iterator(v.end()));
  v.erase(v.begin() + MapNode::kSplitAt, v.end());
  if (pos > MapNode::kSplitAt) {
    right->entries_.insert(right->entries_.begin() + (pos - MapNode::kSplitAt), std::move(e));
  } else {
    v.insert(v.begin() + pos, std::move(e));
  }
  right->Touch();
  MapNode::Entry up{right->entries_.front().key, right->Id(), right};
  if (depth == 0) {
    MapNode* top = NewNode(node->level_ + 1);
    top->entries_.push_back(MapNode::Entry{v.front().key, node->Id(), node});
    top->entries_.push_back(std::move(up));
    top->Touch();
    root_ = top;
    root_id_ = top->Id();
    Touch();
    return;
  }
  RepairFirstKeys(path, depth);
  InsertAt(path, depth - 1, path[depth - 1].index + 1, std::move(up));
}

void KeyedMap::InsertEntry(const Value& key, int32_t id, PersistentItem* item) {
  ++version_;
  MapNode* node = Root();
  if (node == nullptr) {
    node = NewNode(0);
    node->entries_.push_back(MapNode::Entry{key, id, item});
    node->Touch();
    root_ = node;
    root_id_ = node->Id();
    Touch();
    return;
  }
  auto greater = [this](const Value& k, const MapNode::Entry& e) {
    return key_type_->compare(k, e.key) < 0;
  };
  std::vector<MapCursor::Step> path;
  for (;;) {
    auto& v = node->entries_;
    // After the last entry whose key is <= the new key: equal keys keep insertion order.
    int after = static_cast<int>(std::upper_bound(v.begin(), v.end(), key, greater) - v.begin());
    if (node->level_ == 0) {
      path.push_back(MapCursor::Step{node, after});
      break;
    }
    int child = std::max(after - 1, 0);
    path.push_back(MapCursor::Step{node, child});
    node = Child(node, child);
  }
  int depth = static_cast<int>(path.size()) - 1;
  InsertAt(path, depth, path[depth].index, MapNode::Entry{key, id, item});
}

void KeyedMap::RemoveEntry(MapCursor& cursor) {
  ++version_;
  std::vector<MapCursor::Step>& path = cursor.path_;
  for (int d = static_cast<int>(path.size()) - 1; d >= 0; --d) {
    MapNode* node = path[d].node;
    if (d == static_cast<int>(path.size()) - 1) {
      node->entries_.erase(node->entries_.begin() + path[d].index);
      node->Touch();
    }
    if (!node->entries_.empty()) {
      RepairFirstKeys(path, d);
      break;
    }
    // An empty node goes, and so does its entry above.
    node->Delete();
    if (d == 0) {
      root_ = nullptr;
      root_id_ = 0;
      Touch();
      break;
    }
    MapNode* parent = path[d - 1].node;
    parent->entries_.erase(parent->entries_.begin() + path[d - 1].index);
    parent->Touch();
  }
  path.clear();
  // A root left with one child hands the tree down a level.
  while (root_ != nullptr && root_->level_ > 0 && root_->entries_.size() == 1) {
    MapNode* child = Child(root_, 0);
    root_->Delete();
    root_ = child;
    root_id_ = child->Id();
    Touch();
  }
}

bool KeyedMap::Locate(const Value& key, int32_t id, MapCursor* cursor) {
  return HasKeyType(key) && cursor->SeekExact(key, id);
}

bool KeyedMap::Admit(const Value&, PersistentItem* item) {
  return item->Id() == 0 && item->Attach();
}

void KeyedMap::Release(PersistentItem* member) {
  if (member != nullptr && !member->deleted()) member->Delete();
}

bool KeyedMap::AddMember(const Value& key, PersistentItem* item, bool key_is_id) {
  if (Id() == 0 || deleted() || database() == nullptr) return false;
  if (item == nullptr || item == this || item->database() != database() || item->deleted()) {
    return false;
  }
  if (!key_is_id && !HasKeyType(key)) return false;
  if (!Admit(key, item)) return false;
  ++count_;
  Touch();
  InsertEntry(key_is_id ? Value::Integer(item->Id()) : key, item->Id(), item);
  return true;
}

bool KeyedMap::Insert(const Value& key, PersistentItem* item) {
  return AddMember(key, item, false);
}

bool KeyedMap::Remove(const Value& key, int32_t id) {
  if (Id() == 0 || deleted()) return false;
  MapCursor cursor(this);
  if (!Locate(key, id, &cursor)) return false;
  PersistentItem* member = cursor.Member();
  RemoveEntry(cursor);
  --count_;
  Touch();
  // The entry leaves first, so whatever releasing the member reaches sees it gone.
  Release(member);
  return true;
}

bool KeyedMap::FindKey(int32_t id, Value* key) {
  MapCursor cursor(this);
  for (bool ok = cursor.SeekFirst(); ok; ok = cursor.Next()) {
    if (cursor.id() == id) {
      *key = cursor.key();
      return true;
    }
  }
  return false;
}

bool KeyedMap::RemoveItem(int32_t id) {
  Value key;
  return FindKey(id, &key) && Remove(key, id);
}

bool KeyedMap::RemoveAll() {
  if (Id() == 0 || deleted()) return false;
  MapNode* root = Root();
  if (root == nullptr) {
    if (count_ != 0) {
      count_ = 0;
      Touch();
    }
    return true;
  }
  root_ = nullptr;
  root_id_ = 0;
  count_ = 0;
  ++version_;
  Touch();
  DeleteSubtree(root);
  return true;
}

void KeyedMap::DeleteSubtree(MapNode* node) {
  for (size_t i = 0; i < node->entries_.size(); ++i) {
    if (node->level_ > 0) {
      DeleteSubtree(Child(node, static_cast<int>(i)));
    } else {
      Release(Member(node->entries_[i]));
    }
  }
  node->Delete();
}

bool KeyedMap::Contains(const Value& key, int32_t id) {
  MapCursor cursor(this);
  return Locate(key, id, &cursor);
}

bool KeyedMap::ContainsItem(int32_t id) {
  Value key;
  return FindKey(id, &key);
}

PersistentItem* KeyedMap::Get(const Value& key, int32_t id) {
  MapCursor cursor(this);
  return Locate(key, id, &cursor) ? cursor.Member() : nullptr;
}

PersistentItem* KeyedMap::GetItem(int32_t id) {
  Value key;
  return FindKey(id, &key) ? Get(key, id) : nullptr;
}

bool KeyedMap::ReKey(const Value& old_key, int32_t id, const Value& new_key) {
  if (Id() == 0 || deleted() || !HasKeyType(old_key) || !HasKeyType(new_key)) return false;
  if (key_type_->compare(old_key, new_key) == 0) return true;
  MapCursor cursor(this);
  if (!Locate(old_key, id, &cursor)) return false;
  PersistentItem* member = cursor.Member();
  RemoveEntry(cursor);
  InsertEntry(new_key, id, member);
  Touch();
  // A member that cannot be loaded keeps no link to update.
  if (member != nullptr) NoteNewKey(member, new_key);
  return true;
}

bool KeyedMap::Delete() {
  if (Id() == 0 || deleted() || database() == nullptr) return false;
  RemoveAll();
  return PersistentItem::Delete();
}

bool KeyedMap::Read(ByteReader& in) {
  root_ = nullptr;
  return in.GetI32(&count_) && in.GetI32(&root_id_) && count_ >= 0 && root_id_ >= 0;
}

void KeyedMap::Write(ByteWriter& out) const {
  out.PutI32(count_);
  out.PutI32(root_id_);
}

int64_t KeyedMap::SerializedSize() const { return HeaderSize() + 8; }

// ---- MapWalk ----

MapWalk::MapWalk(KeyedMap* map, bool backwards) : map_(map), backwards_(backwards), cursor_(map) {}

bool MapWalk::Position() {
  if (done_) return false;
  if (!started_) {
    started_ = true;
    version_ = map_->version();
    done_ = !(backwards_ ? cursor_.SeekLast() : cursor_.SeekFirst());
    return !done_;
  }
  if (version_ != map_->version()) {
    // The tree changed under us: find the place again after the last key produced.
    version_ = map_->version();
    bool ok = backwards_ ? cursor_.SeekAtOrBefore(last_key_) : cursor_.SeekAtOrAfter(last_key_);
    while (ok && map_->key_type().compare(cursor_.key(), last_key_) == 0 &&
           std::find(seen_.begin(), seen_.end(), cursor_.id()) != seen_.end()) {
      ok = backwards_ ? cursor_.Prev() : cursor_.Next();
    }
    done_ = !ok;
  }
  return cursor_.valid();
}

bool MapWalk::HasNext() {
  while (Position()) {
    if (cursor_.Member() != nullptr) return true;
    Next();  // a member that cannot be loaded is passed over
  }
  return false;
}

int32_t MapWalk::Next() {
  if (!Position()) return 0;
  int32_t id = cursor_.id();
  if (seen_.empty() || map_->key_type().compare(cursor_.key(), last_key_) != 0) {
    seen_.clear();
    last_key_ = cursor_.key();
  }
  seen_.push_back(id);
  if (!(backwards_ ? cursor_.Prev() : cursor_.Next())) done_ = true;
  return id;
}

// ---- RelationMap ----

void* RelationMap::As(InterfaceKind kind) {
  return kind == kKindRelationSet ? static_cast<RelationCollection*>(this) : KeyedMap::As(kind);
}

bool RelationMap::Admit(const Value& key, PersistentItem* item) {
  if (!IsBound() || item->Id() == 0) return false;
  Value held;
  // With mirroring on, the member's own link refuses a second entry; with it off, look.
  if (!mirroring() && FindKey(item->Id(), &held)) return false;
  return MirrorInsert(item, key);
}

void RelationMap::Release(PersistentItem* member) { MirrorRemove(member); }

bool RelationMap::NoteNewKey(PersistentItem* member, const Value& key) {
  return MirrorReKey(member, key);
}

bool RelationMap::FindKey(int32_t id, Value* key) {
  if (IsBound() && database() != nullptr) {
    PersistentItem* member = database()->Load(id);
    Object* o = member != nullptr ? member->As<Object>() : nullptr;
    int i = o != nullptr ? o->FindMirrorLink(back_name(), kRelationKeyedMember, relation_name(),
                                             owner()->Id())
                         : -1;
    if (i >= 0 && Contains(o->relations()[i].key, id)) {
      *key = o->relations()[i].key;
      return true;
    }
  }
  return KeyedMap::FindKey(id, key);
}

// ---- TreeSet ----

void* TreeSet::As(InterfaceKind kind) {
  return kind == kKindList ? static_cast<ListInterface*>(this) : KeyedMap::As(kind);
}

bool TreeSet::Add(PersistentItem* item) {
  if (item == nullptr || (item->Id() != 0 && Contains(item->Id()))) return false;
  return AddMember(Value(), item, true);
}

bool TreeSet::Insert(const Value& key, PersistentItem* item) {
  if (!HasKeyType(key) || item == nullptr) return false;
  if (item->Id() != 0 && key.integer() != item->Id()) return false;
  return Add(item);
}

bool TreeSet::FindKey(int32_t id, Value* key) {
  if (!Contains(id)) return false;
  *key = Value::Integer(id);
  return true;
}

bool TreeSet::RemoveMember(PersistentItem* item) {
  if (item == nullptr || item->Id() == 0 || item->database() != database()) return false;
  return RemoveId(item->Id());
}

bool TreeSet::ContainsMember(PersistentItem* item) {
  return item != nullptr && item->Id() != 0 && item->database() == database() &&
         Contains(item->Id());
}

std::unique_ptr<ListIterator> TreeSet::Iterate() { return std::make_unique<MapWalk>(this, false); }

// ---- RelationSet ----

void* RelationSet::As(InterfaceKind kind) {
  return kind == kKindRelationSet ? static_cast<RelationCollection*>(this) : TreeSet::As(kind);
}

bool RelationSet::Admit(const Value&, PersistentItem* item) {
  return IsBound() && item->Id() != 0 && MirrorInsert(item, Value());
}

void RelationSet::Release(PersistentItem* member) { MirrorRemove(member); }

// ---- registration ----

namespace {

template <const MapKeyType* kType>
std::unique_ptr<PersistentItem> MakeNode(Database* db, const char*) {
  return std::make_unique<MapNode>(db, kType);
}
template <const MapKeyType* kType>
std::unique_ptr<PersistentItem> MakeMap(Database* db, const char* name) {
  return std::make_unique<KeyedMap>(db, kType, name);
}
template <const MapKeyType* kType>
std::unique_ptr<PersistentItem> MakeRelationMap(Database* db, const char* name) {
  return std::make_unique<RelationMap>(db, kType, name);
}
template <class T>
std::unique_ptr<PersistentItem> Make(Database* db, const char* name) {
  return std::make_unique<T>(db, name);
}

[[maybe_unused]] const bool kRegistered =
    RegisterClass("DWordMap", MakeMap<&kDWordKey>) &&
    RegisterClass("StringMap", MakeMap<&kStringKey>) &&
    RegisterClass("DateMap", MakeMap<&kDateKey>) &&
    RegisterClass("TimeStampMap", MakeMap<&kTimeStampKey>) &&
    RegisterClass("DWordNode", MakeNode<&kDWordKey>) &&
    RegisterClass("StringNode", MakeNode<&kStringKey>) &&
    RegisterClass("DateNode", MakeNode<&kDateKey>) &&
    RegisterClass("TimeStampNode", MakeNode<&kTimeStampKey>) &&
    RegisterClass("DateRelation", MakeRelationMap<&kDateKey>) &&
    RegisterClass("TimeStampRelation", MakeRelationMap<&kTimeStampKey>) &&
    RegisterClass("TreeSet", Make<TreeSet>) && RegisterClass("RelationSet", Make<RelationSet>);

}  // namespace
}  // namespace nimbex
