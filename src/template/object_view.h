// The operations the script engine performs on objects, which it sees as opaque handles.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "odb/item.h"
#include "odb/value.h"

namespace nimbex {

// Every object reaches the engine as a PersistentItem pointer (the payload of an ObjectRef
// value) and is only ever handed back to this interface. The system object may be a handle
// that is not a stored item; it then answers false to Is(kPersistent).
// Lifetimes: handles stay valid while their database is open, i.e. for the whole request.
// REQUIRES (every operation): `x` is not null. Defaults answer nothing and change nothing,
// so an implementation overrides only the kinds it has.
class ObjectView {
 public:
  virtual ~ObjectView() = default;

  virtual bool Is(PersistentItem* x, InterfaceKind kind) { return false; }
  virtual int32_t Id(PersistentItem* x) { return 0; }

  // Properties, child objects and relations of an Object (or of the system object).
  virtual Value GetProperty(PersistentItem* x, std::string_view name) { return Value(); }
  // An empty value removes the property; an ObjectRef is refused.
  virtual void SetValue(PersistentItem* x, std::string_view name, const Value& value) {}
  virtual void RemoveProperty(PersistentItem* x, std::string_view name) {}
  virtual PersistentItem* GetObject(PersistentItem* x, std::string_view name) { return nullptr; }
  virtual PersistentItem* GetRelation(PersistentItem* x, std::string_view name) { return nullptr; }
  // Accepts only a new item; false when refused.
  virtual bool SetObject(PersistentItem* x, std::string_view name, PersistentItem* child) {
    return false;
  }
  virtual bool RemoveObject(PersistentItem* x, std::string_view name) { return false; }
  // A named method of the object itself, its arguments as a value list.
  virtual Value Call(PersistentItem* x, std::string_view method, const std::vector<Value>& args) {
    return Value();
  }

  // Items (kind 3): a list of values; indexes are 0-based.
  virtual int32_t ItemsCount(PersistentItem* x) { return 0; }
  // The null value when out of range.
  virtual Value ItemsAt(PersistentItem* x, int32_t index) { return Value(); }
  // What `$x.$i` reads for an Integer i: the element, unless the object names its
  // positions otherwise (the week's weekday names).
  virtual Value ItemsIndexed(PersistentItem* x, int32_t index) { return ItemsAt(x, index); }
  // Empty and ObjectRef values are refused.
  virtual bool ItemsAppend(PersistentItem* x, const Value& value) { return false; }
  virtual bool ItemsRemoveAt(PersistentItem* x, int32_t index) { return false; }
  virtual void ItemsRemoveValue(PersistentItem* x, const Value& value) {}
  virtual void ItemsRemoveAll(PersistentItem* x) {}
  virtual bool ItemsContains(PersistentItem* x, const Value& value) { return false; }

  // Record (kind 4): numbered fields.
  virtual Value RecordGetField(PersistentItem* x, int32_t number) { return Value(); }
  virtual bool RecordSetField(PersistentItem* x, int32_t number, const Value& value) {
    return false;
  }
  virtual bool RecordRemoveField(PersistentItem* x, int32_t number) { return false; }
  virtual void RecordRemoveAllFields(PersistentItem* x) {}

  // List (kind 5): ordered members referred to by id.
  virtual int32_t ListCount(PersistentItem* x) { return 0; }
  // The ids in order, skipping members that cannot be loaded.
  virtual std::vector<int32_t> ListMemberIds(PersistentItem* x) { return {}; }
  virtual PersistentItem* ListGet(PersistentItem* x, int32_t id) { return nullptr; }
  virtual PersistentItem* ListGetHead(PersistentItem* x) { return nullptr; }
  virtual PersistentItem* ListGetTail(PersistentItem* x) { return nullptr; }
  virtual bool ListAdd(PersistentItem* x, PersistentItem* member) { return false; }
  virtual bool ListAddHead(PersistentItem* x, PersistentItem* member) { return false; }
  virtual bool ListAddTail(PersistentItem* x, PersistentItem* member) { return false; }
  virtual bool ListRemoveId(PersistentItem* x, int32_t id) { return false; }
  virtual bool ListRemoveHead(PersistentItem* x) { return false; }
  virtual bool ListRemoveTail(PersistentItem* x) { return false; }
  virtual void ListRemoveAll(PersistentItem* x) {}
  virtual bool ListContains(PersistentItem* x, int32_t id) { return false; }
  virtual bool ListOrderUp(PersistentItem* x, int32_t id) { return false; }
  virtual bool ListOrderDown(PersistentItem* x, int32_t id) { return false; }

  // Map (kind 7): members sorted by a key.
  virtual bool MapInsert(PersistentItem* x, const Value& key, PersistentItem* member) {
    return false;
  }
  virtual bool MapRemove(PersistentItem* x, const Value& key, int32_t id) { return false; }
  virtual bool MapRemoveItem(PersistentItem* x, int32_t id) { return false; }
  virtual void MapRemoveAll(PersistentItem* x) {}
  virtual PersistentItem* MapGetItem(PersistentItem* x, int32_t id) { return nullptr; }
  virtual bool MapReKey(PersistentItem* x, const Value& old_key, int32_t id, const Value& new_key) {
    return false;
  }

  // Calendar map (kind 8): the member that a script's value selects.
  virtual PersistentItem* CalendarMember(PersistentItem* x, const Value& selector) {
    return nullptr;
  }
};

}  // namespace nimbex
