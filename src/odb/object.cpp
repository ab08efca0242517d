// Object and Record: properties, children, relations with their mirror links, stored forms.
//
// Stored form of an Object (after the object record header; integers 32-bit little-endian,
// a text is a 32-bit length and that many bytes; never change):
//   property count;  per property: name (text), value (Value binary form)
//   child count;     per child:    name (text), child id (4)
//   relation count;  per relation: name (text), other id (4), back-name (text), type (4),
//                                  key (Value)
// A Record continues with its numbered fields:
//   field count;     per field:    key (4), value (Value)
#include "odb/object.h"

#include <array>
#include <cstring>

#include "base/text.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"

namespace nimbex {

namespace {

constexpr std::array<std::string_view, 3> kReservedNames = {"Properties", "Objects", "Relations"};

int64_t TextSize(std::string_view text) { return 4 + static_cast<int64_t>(text.size()); }

// Name bytes a table is first given per stored property.
constexpr size_t kNameBytesGuess = 8;

// A count read from a record; each entry needs at least `min_entry` bytes, which bounds
// the count by what is left and keeps a damaged count from running away.
bool ReadCount(ByteReader& in, size_t min_entry, int32_t* n) {
  return in.GetI32(n) && *n >= 0 && static_cast<size_t>(*n) <= in.remaining() / min_entry;
}

}  // namespace

bool IsReservedName(std::string_view name) {
  if (name.empty()) return true;
  for (std::string_view reserved : kReservedNames) {
    if (EqualsNoCase(name, reserved)) return true;
  }
  return false;
}

void* Object::As(InterfaceKind kind) {
  return kind == kKindObject ? static_cast<Object*>(this) : PersistentItem::As(kind);
}

int Object::FindProperty(std::string_view name) const { return properties_.Find(name); }

namespace {

// The place of the first entry named `name` (ASCII case ignored), or -1. Names are mostly
// asked with their stored spelling, which the bytes show before any case is folded.
template <class Entry>
int FindNamed(const SparseList<Entry>& list, std::string_view name) {
  const size_t n = list.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& stored = list[i].name;
    if (stored.size() != name.size()) continue;
    if (std::memcmp(stored.data(), name.data(), name.size()) == 0 ||
        EqualsNoCaseSameSize(stored, name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

int Object::FindChild(std::string_view name) const { return FindNamed(children_, name); }

int Object::FindRelation(std::string_view name) const { return FindNamed(relations_, name); }

bool Object::NameInUse(std::string_view name) const {
  return FindProperty(name) >= 0 || FindChild(name) >= 0 || FindRelation(name) >= 0;
}

// ---- properties ----

const Value& Object::GetProperty(std::string_view name) { return properties_.Get(name); }

Value* Object::PropertyEntry(std::string_view name) {
  if (name.empty()) return nullptr;
  int i = FindProperty(name);
  if (i >= 0) {
    Touch();
    return &properties_.value(static_cast<size_t>(i));
  }
  if (FindChild(name) >= 0 || FindRelation(name) >= 0) return nullptr;
  Value* added = &properties_.Append(name);
  Touch();
  return added;
}

bool Object::SetString(std::string_view name, const char* bytes, int32_t length) {
  Value* v = PropertyEntry(name);
  if (v == nullptr) return false;
  v->SetString(bytes, length);
  return true;
}

bool Object::SetDateTime(std::string_view name, DateTime value) {
  Value* v = PropertyEntry(name);
  if (v == nullptr) return false;
  v->SetDateTime(value);
  return true;
}

bool Object::SetTime(std::string_view name, Time value) {
  Value* v = PropertyEntry(name);
  if (v == nullptr) return false;
  v->SetTime(value);
  return true;
}

bool Object::SetDate(std::string_view name, Date value) {
  Value* v = PropertyEntry(name);
  if (v == nullptr) return false;
  v->SetDate(value);
  return true;
}

bool Object::SetTimeStamp(std::string_view name, int32_t seconds) {
  Value* v = PropertyEntry(name);
  if (v == nullptr) return false;
  v->SetTimeStamp(seconds);
  return true;
}

bool Object::SetFloat(std::string_view name, double value) {
  Value* v = PropertyEntry(name);
  if (v == nullptr) return false;
  v->SetFloat(value);
  return true;
}

bool Object::SetInteger(std::string_view name, int32_t value) {
  Value* v = PropertyEntry(name);
  if (v == nullptr) return false;
  v->SetInteger(value);
  return true;
}

bool Object::SetString(std::string_view name, const std::string& text) {
  Value* v = PropertyEntry(name);
  if (v == nullptr) return false;
  v->SetString(std::string_view(text));
  return true;
}

bool Object::SetString(std::string_view name, const char* text) {
  Value* v = PropertyEntry(name);
  if (v == nullptr) return false;
  v->SetString(text, -1);
  return true;
}

bool Object::SetValue(std::string_view name, const Value& value) {
  if (value.type() == ValueType::kObjectRef) return false;
  if (value.IsEmpty()) {
    RemoveProperty(name);
    return true;
  }
  Value* v = PropertyEntry(name);
  if (v == nullptr) return false;
  *v = value;
  return true;
}

bool Object::RemoveProperty(std::string_view name) {
  int i = FindProperty(name);
  if (i < 0) return false;
  properties_.Erase(static_cast<size_t>(i));
  Touch();
  return true;
}

// ---- child objects ----

PersistentItem* Object::LoadChild(Child& child) {
  if (child.item != nullptr) {
    if (!child.item->deleted()) return child.item;
    child.item = nullptr;  // deleted elsewhere
    return nullptr;
  }
  if (child.id == 0 || database() == nullptr) return nullptr;
  PersistentItem* item = database()->Load(child.id);
  child.item = item;
  return item;
}

PersistentItem* Object::GetObject(std::string_view name) {
  int i = FindChild(name);
  return i < 0 ? nullptr : LoadChild(children_[i]);
}

bool Object::SetObject(std::string_view name, PersistentItem* child) {
  if (child == nullptr || child == this || deleted() || database() == nullptr) return false;
  if (IsReservedName(name)) return false;
  if (child->database() != database() || child->Id() != 0 || child->deleted()) return false;
  if (child->As(kKindRelationSet) != nullptr) return false;
  int i = FindChild(name);
  if (i < 0 && (FindProperty(name) >= 0 || FindRelation(name) >= 0)) return false;
  if (Id() != 0 && !child->Attach()) return false;
  if (i >= 0) {
    PersistentItem* old = LoadChild(children_[i]);
    if (old != nullptr && old != child) old->Delete();
    i = FindChild(name);
  }
  if (i < 0) {
    children_.push_back(Child{std::string(name), 0, nullptr});
    i = static_cast<int>(children_.size()) - 1;
  }
  children_[i].id = child->Id();
  children_[i].item = child;
  Touch();
  return true;
}

bool Object::RemoveObject(std::string_view name) {
  int i = FindChild(name);
  if (i < 0) return false;
  PersistentItem* child = LoadChild(children_[i]);
  children_.EraseAt(static_cast<size_t>(i));
  if (child != nullptr) child->Delete();
  Touch();
  return true;
}

// ---- attach and delete ----

bool Object::Attach() {
  if (!PersistentItem::Attach()) return false;
  for (size_t i = 0; i < children_.size(); ++i) {
    PersistentItem* child = children_[i].item;
    if (children_[i].id != 0 || child == nullptr || child->deleted()) continue;
    child->Attach();
    children_[i].id = child->Id();
  }
  return true;
}

bool Object::Delete() {
  if (Id() == 0 || deleted() || deleting_ || database() == nullptr) return false;
  deleting_ = true;
  for (size_t i = 0; i < children_.size(); ++i) {
    PersistentItem* child = LoadChild(children_[i]);
    if (child != nullptr) child->Delete();
  }
  children_.clear();
  // Each entry leaves the list before its other end is released, so a relation of this
  // object to itself finds its mirror entry gone or going.
  while (!relations_.empty()) {
    Relation relation = std::move(relations_[0]);
    relations_.EraseAt(0);
    UnlinkOtherEnd(relation);
  }
  bool deleted_now = PersistentItem::Delete();
  deleting_ = false;
  return deleted_now;
}

// ---- relations ----

PersistentItem* Object::LoadRelationTarget(Relation& relation) {
  PersistentItem* item = relation.item;
  if (item != nullptr && item->deleted()) {
    relation.item = nullptr;
    return nullptr;
  }
  if (item == nullptr) {
    if (relation.id == 0 || database() == nullptr) return nullptr;
    item = database()->Load(relation.id);
    if (item == nullptr) return nullptr;
    relation.item = item;
  }
  if (relation.type >= kRelationList && relation.type <= kRelationKeyed) {
    RelationCollection* collection = item->As<RelationCollection>();
    if (collection != nullptr && !collection->IsBound()) {
      collection->Bind(this, relation.name, relation.back_name, relation.type);
    }
  }
  return item;
}

PersistentItem* Object::GetRelation(std::string_view name, int32_t type) {
  int i = FindRelation(name);
  if (i < 0 || relations_[i].type != type) return nullptr;
  return LoadRelationTarget(relations_[i]);
}

PersistentItem* Object::GetRelation(std::string_view name) {
  int i = FindRelation(name);
  return i < 0 ? nullptr : LoadRelationTarget(relations_[i]);
}

PersistentItem* Object::OwnedCollection(std::string_view name, int32_t type,
                                        std::string_view back_name) {
  int i = FindRelation(name);
  if (i < 0 || relations_[i].type != type || !EqualsNoCase(relations_[i].back_name, back_name)) {
    return nullptr;
  }
  PersistentItem* item = LoadRelationTarget(relations_[i]);
  return item != nullptr && item->As<RelationCollection>() != nullptr ? item : nullptr;
}

bool Object::AddMirrorLink(std::string_view name, PersistentItem* target,
                           std::string_view back_name, int32_t type, const Value& key) {
  if (Id() == 0 || deleted() || target == nullptr || target->Id() == 0) return false;
  if (IsReservedName(name) || NameInUse(name)) return false;
  relations_.push_back(
      Relation{std::string(name), target->Id(), target, std::string(back_name), type, key});
  Touch();
  return true;
}

int Object::FindMirrorLink(std::string_view name, int32_t type, std::string_view back_name,
                           int32_t target_id) const {
  int i = FindRelation(name);
  if (i < 0) return -1;
  const Relation& r = relations_[i];
  if (r.type != type || !EqualsNoCase(r.back_name, back_name) || r.id != target_id) return -1;
  return i;
}

bool Object::RemoveMirrorLink(std::string_view name, int32_t type, std::string_view back_name,
                              int32_t target_id) {
  int i = FindMirrorLink(name, type, back_name, target_id);
  if (i < 0) return false;
  relations_.EraseAt(static_cast<size_t>(i));
  Touch();
  return true;
}

bool Object::SetMirrorKey(std::string_view name, std::string_view back_name, int32_t target_id,
                          const Value& key) {
  int i = FindMirrorLink(name, kRelationKeyedMember, back_name, target_id);
  if (i < 0) return false;
  relations_[i].key = key;
  Touch();
  return true;
}

bool Object::LinkOtherEnd(const Relation& relation, Object* target) {
  if (relation.type == kRelationOne) {
    return target->AddMirrorLink(relation.back_name, this, relation.name, kRelationOne, Value());
  }
  // Type 1: this object joins the target's type-2 collection; the collection must not
  // mirror the insertion back, since this end already holds its entry.
  PersistentItem* collection =
      target->OwnedCollection(relation.back_name, kRelationList, relation.name);
  if (collection == nullptr) return false;
  ListInterface* list = collection->As<ListInterface>();
  if (list == nullptr) return false;
  MirroringOff off(collection->As<RelationCollection>());
  return list->Add(this);
}

void Object::UnlinkOtherEnd(Relation& relation) {
  PersistentItem* other = LoadRelationTarget(relation);
  if (other == nullptr) return;
  switch (relation.type) {
    case kRelationOne:
      if (Object* o = other->As<Object>()) {
        o->RemoveMirrorLink(relation.back_name, kRelationOne, relation.name, Id());
      }
      break;
    case kRelationMemberOf:
    case kRelationKeyedMember: {
      Object* o = other->As<Object>();
      if (o == nullptr) break;
      bool keyed = relation.type == kRelationKeyedMember;
      PersistentItem* c = o->OwnedCollection(relation.back_name,
                                             keyed ? kRelationKeyed : kRelationList, relation.name);
      if (c == nullptr) break;
      MirroringOff off(c->As<RelationCollection>());
      if (keyed) {
        if (MapInterface* map = c->As<MapInterface>()) map->Remove(relation.key, Id());
      } else {
        if (ListInterface* list = c->As<ListInterface>()) list->RemoveMember(this);
      }
      break;
    }
    case kRelationList:
    case kRelationManyToMany:
    case kRelationKeyed:
      other->Delete();
      break;
    default:
      break;
  }
}

bool Object::SetRelation(std::string_view name, PersistentItem* target, std::string_view back_name,
                         int32_t type) {
  if (Id() == 0 || deleted() || database() == nullptr) return false;
  if (As(kKindRelationSet) != nullptr) return false;
  if (IsReservedName(name) || target == nullptr || target->database() != database()) return false;
  if (back_name.empty() || FindProperty(name) >= 0 || FindChild(name) >= 0) return false;
  int existing = FindRelation(name);

  if (type == kRelationOne || type == kRelationMemberOf) {
    Object* other = target->As<Object>();
    if (target->Id() == 0 || target->deleted() || other == nullptr) return false;
    if (target->As(kKindRelationSet) != nullptr) return false;
    if (existing >= 0) {
      if (relations_[existing].type != type) return false;
      Relation old = relations_[existing];
      UnlinkOtherEnd(old);
      existing = FindRelation(name);
    }
    if (existing < 0) {
      relations_.push_back(Relation{std::string(name), 0, nullptr, "", type, Value()});
      existing = static_cast<int>(relations_.size()) - 1;
    }
    Relation& entry = relations_[existing];
    entry.back_name.assign(back_name);
    entry.id = 0;
    entry.item = nullptr;
    entry.key.SetEmpty();
    Relation pending = entry;
    bool linked = LinkOtherEnd(pending, other);
    // Linking may have added entries to this very object (a relation to itself).
    int i = FindRelation(name);
    if (!linked) {
      if (i >= 0) relations_.EraseAt(static_cast<size_t>(i));
      Touch();
      return false;
    }
    relations_[i].id = target->Id();
    relations_[i].item = target;
    Touch();
    return true;
  }

  if (type == kRelationList || type == kRelationManyToMany || type == kRelationKeyed) {
    if (existing >= 0 || target->Id() != 0 || target->deleted()) return false;
    RelationCollection* collection = target->As<RelationCollection>();
    if (collection == nullptr || collection->IsBound()) return false;
    if (target->As(type == kRelationKeyed ? kKindMap : kKindList) == nullptr) return false;
    if (!collection->Bind(this, name, back_name, type) || !target->Attach()) return false;
    relations_.push_back(
        Relation{std::string(name), target->Id(), target, std::string(back_name), type, Value()});
    Touch();
    return true;
  }
  return false;
}

bool Object::RemoveRelation(std::string_view name) {
  int i = FindRelation(name);
  if (i < 0) return false;
  Relation relation = std::move(relations_[i]);
  relations_.EraseAt(static_cast<size_t>(i));
  UnlinkOtherEnd(relation);
  Touch();
  return true;
}

// ---- stored form ----

bool Object::Read(ByteReader& in) {
  children_.clear();
  relations_.clear();
  int32_t n;
  // Each list is sized once (its count is bounded by the bytes left) and filled in place;
  // stored names are short, so a few bytes each make room for most without a move. The
  // properties, read for every object loaded, are walked on the bytes themselves.
  if (!ReadCount(in, 8, &n)) {
    properties_.Reset(0, 0);
    return false;
  }
  properties_.Reset(static_cast<size_t>(n), kNameBytesGuess * static_cast<size_t>(n));
  const char* p = in.cursor();
  const char* const end = in.end();
  for (int32_t i = 0; i < n && p != nullptr; ++i) {
    int32_t length;
    if (end - p < 4) return in.ResumeAt(nullptr);
    std::memcpy(&length, p, 4);
    p += 4;
    if (length < 0 || length > end - p) return in.ResumeAt(nullptr);
    const std::string_view name(p, static_cast<size_t>(length));
    // A damaged record may name a property twice; the first one is found, as before.
    p = properties_.Append(name).ReadFrom(p + length, end);
  }
  // Most objects have neither children nor relations: two zero counts.
  if (p != nullptr && end - p >= 8) {
    int32_t counts[2];
    std::memcpy(counts, p, 8);
    if (counts[0] == 0 && counts[1] == 0) return in.ResumeAt(p + 8);
  }
  if (!in.ResumeAt(p)) return false;
  if (!ReadCount(in, 8, &n)) return false;
  children_.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    Child& c = children_.emplace_back();
    if (!in.GetText(&c.name) || !in.GetI32(&c.id)) return false;
  }
  if (!ReadCount(in, 20, &n)) return false;
  relations_.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    Relation& r = relations_.emplace_back();
    if (!in.GetText(&r.name) || !in.GetI32(&r.id) || !in.GetText(&r.back_name) ||
        !in.GetI32(&r.type) || !r.key.Read(in)) {
      return false;
    }
    if (r.type < kRelationOne || r.type > kRelationKeyedMember) return false;
  }
  return true;
}

void Object::Write(ByteWriter& out) const {
  out.PutI32(static_cast<int32_t>(properties_.size()));
  for (const Property p : properties_) {
    out.PutText(p.name);
    p.value.Write(out);
  }
  out.PutI32(static_cast<int32_t>(children_.size()));
  for (const Child& c : children_) {
    out.PutText(c.name);
    out.PutI32(c.id);
  }
  out.PutI32(static_cast<int32_t>(relations_.size()));
  for (const Relation& r : relations_) {
    out.PutText(r.name);
    out.PutI32(r.id);
    out.PutText(r.back_name);
    out.PutI32(r.type);
    r.key.Write(out);
  }
}

int64_t Object::SerializedSize() const {
  int64_t size = HeaderSize() + 12;
  for (const Property p : properties_) size += TextSize(p.name) + p.value.SerializedSize();
  for (const Child& c : children_) size += TextSize(c.name) + 4;
  for (const Relation& r : relations_) {
    size += TextSize(r.name) + 4 + TextSize(r.back_name) + 4 + r.key.SerializedSize();
  }
  return size;
}

// ---- Record ----

void* Record::As(InterfaceKind kind) {
  return kind == kKindRecord ? static_cast<Record*>(this) : Object::As(kind);
}

int Record::FindField(int32_t key) const {
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].first == key) return static_cast<int>(i);
  }
  return -1;
}

bool Record::SetField(int32_t key, const Value& value) {
  if (value.type() == ValueType::kObjectRef) return false;
  if (value.IsEmpty()) return RemoveField(key);
  int i = FindField(key);
  if (i >= 0) {
    fields_[i].second = value;
  } else {
    fields_.emplace_back(key, value);
  }
  Touch();
  return true;
}

bool Record::RemoveField(int32_t key) {
  int i = FindField(key);
  if (i < 0) return false;
  fields_.erase(fields_.begin() + i);
  Touch();
  return true;
}

void Record::RemoveAllFields() {
  if (fields_.empty()) return;
  fields_.clear();
  Touch();
}

const Value& Record::GetField(int32_t key) const {
  int i = FindField(key);
  return i < 0 ? Value::Null() : fields_[i].second;
}

bool Record::Read(ByteReader& in) {
  if (!Object::Read(in)) return false;
  fields_.clear();
  int32_t n;
  if (!ReadCount(in, 8, &n)) return false;
  for (int32_t i = 0; i < n; ++i) {
    int32_t key;
    Value value;
    if (!in.GetI32(&key) || !value.Read(in)) return false;
    // A duplicate key in a damaged record: the later value wins, one field per key.
    int at = FindField(key);
    if (at >= 0) {
      fields_[at].second = std::move(value);
    } else {
      fields_.emplace_back(key, std::move(value));
    }
  }
  return true;
}

void Record::Write(ByteWriter& out) const {
  Object::Write(out);
  out.PutI32(static_cast<int32_t>(fields_.size()));
  for (const auto& [key, value] : fields_) {
    out.PutI32(key);
    value.Write(out);
  }
}

int64_t Record::SerializedSize() const {
  int64_t size = Object::SerializedSize() + 4;
  for (const auto& field : fields_) size += 4 + field.second.SerializedSize();
  return size;
}

// ---- relation collections: the member side of mirroring ----

bool RelationCollection::Bind(Object* owner, std::string_view name, std::string_view back_name,
                              int32_t type) {
  if (owner_ != nullptr || owner == nullptr) return false;
  if (type < kRelationList || type > kRelationKeyed) return false;
  owner_ = owner;
  name_.assign(name);
  back_name_.assign(back_name);
  type_ = type;
  return true;
}

bool RelationCollection::MirrorInsert(PersistentItem* member, const Value& key) {
  if (!IsBound()) return false;
  if (!mirroring_) return true;
  if (member == nullptr || member->Id() == 0 || member->deleted()) return false;
  if (member->database() != owner_->database()) return false;
  Object* m = member->As<Object>();
  if (m == nullptr || member->As(kKindRelationSet) != nullptr) return false;
  switch (type_) {
    case kRelationList:
      return m->AddMirrorLink(back_name_, owner_, name_, kRelationMemberOf, Value());
    case kRelationManyToMany: {
      PersistentItem* c = m->OwnedCollection(back_name_, kRelationManyToMany, name_);
      ListInterface* list = c != nullptr ? c->As<ListInterface>() : nullptr;
      if (list == nullptr) return false;
      MirroringOff off(c->As<RelationCollection>());
      return list->Add(owner_);
    }
    case kRelationKeyed:
      return m->AddMirrorLink(back_name_, owner_, name_, kRelationKeyedMember, key);
    default:
      return false;
  }
}

bool RelationCollection::MirrorRemove(PersistentItem* member) {
  if (!IsBound()) return false;
  if (!mirroring_ || member == nullptr) return true;
  Object* m = member->As<Object>();
  if (m == nullptr) return true;
  // A member whose mirror link is already gone has nothing left to release.
  switch (type_) {
    case kRelationList:
      m->RemoveMirrorLink(back_name_, kRelationMemberOf, name_, owner_->Id());
      break;
    case kRelationManyToMany: {
      PersistentItem* c = m->OwnedCollection(back_name_, kRelationManyToMany, name_);
      ListInterface* list = c != nullptr ? c->As<ListInterface>() : nullptr;
      if (list == nullptr) break;
      MirroringOff off(c->As<RelationCollection>());
      list->RemoveMember(owner_);
      break;
    }
    case kRelationKeyed:
      m->RemoveMirrorLink(back_name_, kRelationKeyedMember, name_, owner_->Id());
      break;
    default:
      break;
  }
  return true;
}

bool RelationCollection::MirrorReKey(PersistentItem* member, const Value& key) {
  if (!IsBound() || type_ != kRelationKeyed) return false;
  if (!mirroring_) return true;
  Object* m = member != nullptr ? member->As<Object>() : nullptr;
  return m != nullptr && m->SetMirrorKey(back_name_, name_, owner_->Id(), key);
}

}  // namespace nimbex
