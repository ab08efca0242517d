// Object operations of scripts forwarded to persistent items and their interfaces.
#include "template/item_object_view.h"

#include <memory>

#include "odb/collection_interfaces.h"
#include "odb/item.h"
#include "odb/items.h"
#include "odb/object.h"

namespace nimbex {
namespace {

// Runs `op` on the interface T of `x` when it has one, else gives `none`.
template <class T, class Op, class R>
R With(PersistentItem* x, R none, Op op) {
  T* it = x->As<T>();
  return it != nullptr ? op(*it) : none;
}

}  // namespace

bool PersistentItemView::Is(PersistentItem* x, InterfaceKind kind) {
  return x->As(kind) != nullptr;
}

int32_t PersistentItemView::Id(PersistentItem* x) { return x->Id(); }

void PersistentItemView::SetValue(PersistentItem* x, std::string_view name, const Value& value) {
  x->SetValue(name, value);
}

void PersistentItemView::RemoveProperty(PersistentItem* x, std::string_view name) {
  x->RemoveProperty(name);
}

PersistentItem* PersistentItemView::GetObject(PersistentItem* x, std::string_view name) {
  return x->GetObject(name);
}

PersistentItem* PersistentItemView::GetRelation(PersistentItem* x, std::string_view name) {
  return With<Object>(x, static_cast<PersistentItem*>(nullptr),
                      [name](Object& o) { return o.GetRelation(name); });
}

bool PersistentItemView::SetObject(PersistentItem* x, std::string_view name,
                                   PersistentItem* child) {
  return x->SetObject(name, child);
}

bool PersistentItemView::RemoveObject(PersistentItem* x, std::string_view name) {
  return x->RemoveObject(name);
}

int32_t PersistentItemView::ItemsCount(PersistentItem* x) {
  return With<Items>(x, 0, [](Items& i) { return i.GetCount(); });
}

Value PersistentItemView::ItemsAt(PersistentItem* x, int32_t index) {
  return With<Items>(x, Value(), [index](Items& i) { return i.GetAt(index); });
}

bool PersistentItemView::ItemsAppend(PersistentItem* x, const Value& value) {
  return With<Items>(x, false, [&](Items& i) { return i.Append(value); });
}

bool PersistentItemView::ItemsRemoveAt(PersistentItem* x, int32_t index) {
  return With<Items>(x, false, [index](Items& i) { return i.RemoveAt(index); });
}

void PersistentItemView::ItemsRemoveValue(PersistentItem* x, const Value& value) {
  With<Items>(x, false, [&](Items& i) { return i.RemoveValue(value); });
}

void PersistentItemView::ItemsRemoveAll(PersistentItem* x) {
  With<Items>(x, false, [](Items& i) {
    i.RemoveAll();
    return true;
  });
}

bool PersistentItemView::ItemsContains(PersistentItem* x, const Value& value) {
  return With<Items>(x, false, [&](Items& i) { return i.ContainsValue(value); });
}

Value PersistentItemView::RecordGetField(PersistentItem* x, int32_t number) {
  return With<Record>(x, Value(), [number](Record& r) { return r.GetField(number); });
}

bool PersistentItemView::RecordSetField(PersistentItem* x, int32_t number, const Value& value) {
  return With<Record>(x, false, [&](Record& r) { return r.SetField(number, value); });
}

bool PersistentItemView::RecordRemoveField(PersistentItem* x, int32_t number) {
  return With<Record>(x, false, [number](Record& r) { return r.RemoveField(number); });
}

void PersistentItemView::RecordRemoveAllFields(PersistentItem* x) {
  With<Record>(x, 0, [](Record& r) {
    r.RemoveAllFields();
    return 0;
  });
}

int32_t PersistentItemView::ListCount(PersistentItem* x) {
  return With<ListInterface>(x, 0, [](ListInterface& l) { return l.GetCount(); });
}

std::vector<int32_t> PersistentItemView::ListMemberIds(PersistentItem* x) {
  std::vector<int32_t> ids;
  if (ListInterface* list = x->As<ListInterface>()) {
    std::unique_ptr<ListIterator> it = list->Iterate();
    while (it != nullptr && it->HasNext()) ids.push_back(it->Next());
  }
  return ids;
}

PersistentItem* PersistentItemView::ListGet(PersistentItem* x, int32_t id) {
  return With<ListInterface>(x, static_cast<PersistentItem*>(nullptr),
                             [id](ListInterface& l) { return l.Get(id); });
}

PersistentItem* PersistentItemView::ListGetHead(PersistentItem* x) {
  return With<ListInterface>(x, static_cast<PersistentItem*>(nullptr),
                             [](ListInterface& l) { return l.GetHead(); });
}

PersistentItem* PersistentItemView::ListGetTail(PersistentItem* x) {
  return With<ListInterface>(x, static_cast<PersistentItem*>(nullptr),
                             [](ListInterface& l) { return l.GetTail(); });
}

bool PersistentItemView::ListAdd(PersistentItem* x, PersistentItem* member) {
  return With<ListInterface>(x, false, [member](ListInterface& l) { return l.Add(member); });
}

bool PersistentItemView::ListAddHead(PersistentItem* x, PersistentItem* member) {
  return With<ListInterface>(x, false, [member](ListInterface& l) { return l.AddHead(member); });
}

bool PersistentItemView::ListAddTail(PersistentItem* x, PersistentItem* member) {
  return With<ListInterface>(x, false, [member](ListInterface& l) { return l.AddTail(member); });
}

bool PersistentItemView::ListRemoveId(PersistentItem* x, int32_t id) {
  return With<ListInterface>(x, false, [id](ListInterface& l) { return l.RemoveId(id); });
}

bool PersistentItemView::ListRemoveHead(PersistentItem* x) {
  return With<ListInterface>(x, false, [](ListInterface& l) { return l.RemoveHead(); });
}

bool PersistentItemView::ListRemoveTail(PersistentItem* x) {
  return With<ListInterface>(x, false, [](ListInterface& l) { return l.RemoveTail(); });
}

void PersistentItemView::ListRemoveAll(PersistentItem* x) {
  With<ListInterface>(x, false, [](ListInterface& l) { return l.RemoveAll(); });
}

bool PersistentItemView::ListContains(PersistentItem* x, int32_t id) {
  return With<ListInterface>(x, false, [id](ListInterface& l) { return l.Contains(id); });
}

bool PersistentItemView::ListOrderUp(PersistentItem* x, int32_t id) {
  return With<ListInterface>(x, false, [id](ListInterface& l) { return l.OrderUp(id); });
}

bool PersistentItemView::ListOrderDown(PersistentItem* x, int32_t id) {
  return With<ListInterface>(x, false, [id](ListInterface& l) { return l.OrderDown(id); });
}

bool PersistentItemView::MapInsert(PersistentItem* x, const Value& key, PersistentItem* member) {
  return With<MapInterface>(x, false, [&](MapInterface& m) { return m.Insert(key, member); });
}

bool PersistentItemView::MapRemove(PersistentItem* x, const Value& key, int32_t id) {
  return With<MapInterface>(x, false, [&](MapInterface& m) { return m.Remove(key, id); });
}

bool PersistentItemView::MapRemoveItem(PersistentItem* x, int32_t id) {
  return With<MapInterface>(x, false, [id](MapInterface& m) { return m.RemoveItem(id); });
}

void PersistentItemView::MapRemoveAll(PersistentItem* x) {
  With<MapInterface>(x, false, [](MapInterface& m) { return m.RemoveAll(); });
}

PersistentItem* PersistentItemView::MapGetItem(PersistentItem* x, int32_t id) {
  return With<MapInterface>(x, static_cast<PersistentItem*>(nullptr),
                            [id](MapInterface& m) { return m.GetItem(id); });
}

bool PersistentItemView::MapReKey(PersistentItem* x, const Value& old_key, int32_t id,
                                  const Value& new_key) {
  return With<MapInterface>(x, false,
                            [&](MapInterface& m) { return m.ReKey(old_key, id, new_key); });
}

Value PersistentItemView::Call(PersistentItem* x, std::string_view method,
                               const std::vector<Value>& args) {
  // The list keeps only storable values, as every argument list of a named call does.
  Items list(nullptr);
  for (const Value& v : args) list.Append(v);
  return x->Call(method, list);
}

PersistentItem* PersistentItemView::CalendarMember(PersistentItem* x, const Value& selector) {
  return With<CalendarLookup>(
      x, static_cast<PersistentItem*>(nullptr),
      [&selector](CalendarLookup& c) { return c.CalendarMember(selector); });
}

}  // namespace nimbex
