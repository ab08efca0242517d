// The engine's object operations over the object database's persistent items.
#pragma once

#include "odb/item.h"
#include "template/object_view.h"

namespace nimbex {

// Forwards each operation to the item's own operation or to the interface of the kind
// (As(kind)); Call hands the item its arguments as a value list.
class PersistentItemView : public ObjectView {
 public:
  bool Is(PersistentItem* x, InterfaceKind kind) override;
  int32_t Id(PersistentItem* x) override;

  // Inline: the system object's view ends most property reads here.
  Value GetProperty(PersistentItem* x, std::string_view name) override {
    return x->GetProperty(name);
  }
  void SetValue(PersistentItem* x, std::string_view name, const Value& value) override;
  void RemoveProperty(PersistentItem* x, std::string_view name) override;
  PersistentItem* GetObject(PersistentItem* x, std::string_view name) override;
  PersistentItem* GetRelation(PersistentItem* x, std::string_view name) override;
  bool SetObject(PersistentItem* x, std::string_view name, PersistentItem* child) override;
  bool RemoveObject(PersistentItem* x, std::string_view name) override;
  Value Call(PersistentItem* x, std::string_view method, const std::vector<Value>& args) override;

  int32_t ItemsCount(PersistentItem* x) override;
  Value ItemsAt(PersistentItem* x, int32_t index) override;
  bool ItemsAppend(PersistentItem* x, const Value& value) override;
  bool ItemsRemoveAt(PersistentItem* x, int32_t index) override;
  void ItemsRemoveValue(PersistentItem* x, const Value& value) override;
  void ItemsRemoveAll(PersistentItem* x) override;
  bool ItemsContains(PersistentItem* x, const Value& value) override;

  Value RecordGetField(PersistentItem* x, int32_t number) override;
  bool RecordSetField(PersistentItem* x, int32_t number, const Value& value) override;
  bool RecordRemoveField(PersistentItem* x, int32_t number) override;
  void RecordRemoveAllFields(PersistentItem* x) override;

  int32_t ListCount(PersistentItem* x) override;
  std::vector<int32_t> ListMemberIds(PersistentItem* x) override;
  PersistentItem* ListGet(PersistentItem* x, int32_t id) override;
  PersistentItem* ListGetHead(PersistentItem* x) override;
  PersistentItem* ListGetTail(PersistentItem* x) override;
  bool ListAdd(PersistentItem* x, PersistentItem* member) override;
  bool ListAddHead(PersistentItem* x, PersistentItem* member) override;
  bool ListAddTail(PersistentItem* x, PersistentItem* member) override;
  bool ListRemoveId(PersistentItem* x, int32_t id) override;
  bool ListRemoveHead(PersistentItem* x) override;
  bool ListRemoveTail(PersistentItem* x) override;
  void ListRemoveAll(PersistentItem* x) override;
  bool ListContains(PersistentItem* x, int32_t id) override;
  bool ListOrderUp(PersistentItem* x, int32_t id) override;
  bool ListOrderDown(PersistentItem* x, int32_t id) override;

  bool MapInsert(PersistentItem* x, const Value& key, PersistentItem* member) override;
  bool MapRemove(PersistentItem* x, const Value& key, int32_t id) override;
  bool MapRemoveItem(PersistentItem* x, int32_t id) override;
  void MapRemoveAll(PersistentItem* x) override;
  PersistentItem* MapGetItem(PersistentItem* x, int32_t id) override;
  bool MapReKey(PersistentItem* x, const Value& old_key, int32_t id, const Value& new_key) override;

  PersistentItem* CalendarMember(PersistentItem* x, const Value& selector) override;
};

}  // namespace nimbex
