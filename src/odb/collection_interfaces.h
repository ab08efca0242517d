// The list, map and relation-collection interfaces (kinds 5, 6 and 7) of stored collections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "odb/item.h"
#include "odb/value.h"

namespace nimbex {

class Object;

// Walks the members of a list; entries whose member cannot be loaded are skipped.
class ListIterator {
 public:
  virtual ~ListIterator() = default;
  virtual bool HasNext() = 0;
  // REQUIRES: HasNext(). The member's id; advances.
  virtual int32_t Next() = 0;
};

// Kind 5: an ordered list of item references. Operations taking an id name a member.
class ListInterface {
 public:
  static constexpr InterfaceKind kKind = kKindList;

  virtual int32_t GetCount() = 0;
  virtual bool IsEmpty() = 0;
  virtual bool Add(PersistentItem* item) = 0;  // same as AddTail
  virtual bool AddHead(PersistentItem* item) = 0;
  virtual bool AddTail(PersistentItem* item) = 0;
  virtual bool RemoveId(int32_t id) = 0;
  virtual bool RemoveMember(PersistentItem* item) = 0;
  virtual bool RemoveHead() = 0;
  virtual bool RemoveTail() = 0;
  virtual bool RemoveAll() = 0;
  virtual bool Contains(int32_t id) = 0;
  virtual bool ContainsMember(PersistentItem* item) = 0;
  virtual PersistentItem* Get(int32_t id) = 0;
  virtual PersistentItem* GetHead() = 0;
  virtual PersistentItem* GetTail() = 0;
  virtual bool OrderUp(int32_t id) = 0;
  virtual bool OrderDown(int32_t id) = 0;
  virtual std::unique_ptr<ListIterator> Iterate() = 0;

 protected:
  ~ListInterface() = default;
};

// A list that is only ever read (a result, a view over stored members): every change is
// refused.
class ReadOnlyList : public ListInterface {
 public:
  bool Add(PersistentItem*) override { return false; }
  bool AddHead(PersistentItem*) override { return false; }
  bool AddTail(PersistentItem*) override { return false; }
  bool RemoveId(int32_t) override { return false; }
  bool RemoveMember(PersistentItem*) override { return false; }
  bool RemoveHead() override { return false; }
  bool RemoveTail() override { return false; }
  bool RemoveAll() override { return false; }
  bool OrderUp(int32_t) override { return false; }
  bool OrderDown(int32_t) override { return false; }

 protected:
  ~ReadOnlyList() = default;
};

// Kind 7: a sorted map from a key Value to items; equal keys keep their insertion order.
class MapInterface {
 public:
  static constexpr InterfaceKind kKind = kKindMap;

  virtual bool Insert(const Value& key, PersistentItem* item) = 0;
  virtual bool Remove(const Value& key, int32_t id) = 0;
  virtual bool RemoveItem(int32_t id) = 0;
  virtual bool RemoveAll() = 0;
  virtual bool Contains(const Value& key, int32_t id) = 0;
  virtual bool ContainsItem(int32_t id) = 0;
  virtual PersistentItem* Get(const Value& key, int32_t id) = 0;
  virtual PersistentItem* GetItem(int32_t id) = 0;
  virtual bool ReKey(const Value& old_key, int32_t id, const Value& new_key) = 0;

 protected:
  ~MapInterface() = default;
};

// Kind 8: a calendar, whose members scripts select by a value (a day's entries by a Date).
class CalendarLookup {
 public:
  static constexpr InterfaceKind kKind = kKindCalendarMap;

  // What `selector` selects, owned by the calendar for as long as its database is open;
  // nullptr for nothing.
  virtual PersistentItem* CalendarMember(const Value& selector) = 0;

 protected:
  ~CalendarLookup() = default;
};

// Kind 6: a collection owned by an Object through a relation entry of type 2, 3 or 4. It is
// bound to its owner once; while mirroring is on, the collection class calls the Mirror*
// hooks before it inserts, removes or re-keys a member, and the hooks keep the member's
// side of the relation up to date (they do nothing while mirroring is off).
//
// A class deriving from this must, when it is deleted, first release every member's mirror
// link (as removing all its members would), so no stored object keeps pointing at it.
class RelationCollection {
 public:
  static constexpr InterfaceKind kKind = kKindRelationSet;

  // Binds to the owner's relation entry `name` (back-name, type 2-4). Once only.
  bool Bind(Object* owner, std::string_view name, std::string_view back_name, int32_t type);
  bool IsBound() const { return owner_ != nullptr; }
  Object* owner() const { return owner_; }
  const std::string& relation_name() const { return name_; }
  const std::string& back_name() const { return back_name_; }
  int32_t relation_type() const { return type_; }

  bool mirroring() const { return mirroring_; }
  void SetMirroring(bool on) { mirroring_ = on; }

  // The member's side of an insertion: type 2 gives it a type-1 entry, type 3 puts the
  // owner into the member's own type-3 collection, type 4 gives it a type-5 entry with
  // `key`. False (change nothing) when the member is not an attached Object or refuses.
  bool MirrorInsert(PersistentItem* member, const Value& key);
  // The member's side of a removal. A member without a matching mirror link has nothing
  // to release; only an unbound collection answers false.
  bool MirrorRemove(PersistentItem* member);
  // Type 4: replaces the key on the member's type-5 entry.
  bool MirrorReKey(PersistentItem* member, const Value& key);

 protected:
  ~RelationCollection() = default;

 private:
  Object* owner_ = nullptr;
  std::string name_;
  std::string back_name_;
  int32_t type_ = 0;
  bool mirroring_ = true;
};

// Switches a collection's mirroring off for one scope and restores it afterwards.
class MirroringOff {
 public:
  explicit MirroringOff(RelationCollection* c) : c_(c), saved_(c->mirroring()) {
    c->SetMirroring(false);
  }
  ~MirroringOff() { c_->SetMirroring(saved_); }
  MirroringOff(const MirroringOff&) = delete;
  MirroringOff& operator=(const MirroringOff&) = delete;

 private:
  RelationCollection* c_;
  bool saved_;
};

}  // namespace nimbex
