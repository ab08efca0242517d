// The open-items index of a user's to-do list: its keys, building, upkeep and reading.
#include "modules/todo/open_items.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "modules/todo/todo_items.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/map_tree.h"
#include "odb/name_index.h"

namespace nimbex {
namespace {

constexpr char kSharedPrefix = '2';

std::string Padded(int64_t n, int width) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(n));
  return text;
}

std::string SharedEntryKey(int32_t id) { return kSharedPrefix + Padded(id, 10); }

// The place of an open item with the properties of `source` (the item itself, or the
// shared item it stands for) and the id `id`; nothing when it is finished or unnamed.
std::optional<std::string> PlaceOf(PersistentItem* source, int32_t id) {
  if (source->GetProperty("Name").IsEmpty()) return std::nullopt;
  if (source->GetProperty("Finish").AsInteger() != 0) return std::nullopt;
  const Value& limit = source->GetProperty("LimitDate");
  std::string key;
  if (limit.type() == ValueType::kDate && limit.date().IsValid()) {
    const Date& d = limit.date();
    key = "0" + Padded(d.year + 40000, 5) + Padded(d.month, 2) + Padded(d.day, 2);
  } else {
    key = "100000000";
  }
  int64_t priority = source->GetProperty("Priority").AsInteger();
  return key + Padded(int64_t{2147483647} - priority, 10) + Padded(id, 10);
}

PersistentItem* SharedItemOf(PersistentItem* member) {
  auto* own = dynamic_cast<ToDoItem*>(member);
  return own != nullptr ? own->SharedItem() : nullptr;
}

// The place of any member of a user's list as the top page orders it.
std::optional<std::string> DisplayPlace(PersistentItem* member) {
  PersistentItem* shared = SharedItemOf(member);
  return PlaceOf(shared != nullptr ? shared : member, member->Id());
}

using Placed = std::vector<std::pair<std::string, PersistentItem*>>;

void TakeFirst(Placed& placed, int32_t wanted, ResultList& out) {
  std::sort(placed.begin(), placed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < placed.size() && static_cast<int32_t>(i) < wanted; ++i) {
    out.Append(placed[i].second);
  }
  out.SetFigure("More", static_cast<int32_t>(placed.size()) > wanted ? 1 : 0);
}

// Every open member of the list, placed; the list is read whole.
Placed PlaceWholeList(PersistentItem* items) {
  Placed placed;
  ListInterface* list = items->As<ListInterface>();
  for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
    PersistentItem* member = list->Get(it->Next());
    if (member == nullptr) continue;
    if (std::optional<std::string> place = DisplayPlace(member)) {
      placed.emplace_back(std::move(*place), member);
    }
  }
  return placed;
}

// The first `wanted` + 1 own open items and every open item standing for a shared one,
// from the index; nothing when an entry does not match its item (changed outside the
// commands), so that the caller reads the list instead.
std::optional<Placed> PlaceFromIndex(NameIndex* index, int32_t wanted) {
  Placed placed;
  MapCursor cursor(index);
  int32_t own = 0;
  for (bool ok = cursor.SeekFirst(); ok && own <= wanted; ok = cursor.Next()) {
    std::string_view key = cursor.key().string_view();
    if (!key.empty() && key[0] == kSharedPrefix) break;
    PersistentItem* member = cursor.Member();
    if (member == nullptr || member->deleted()) return std::nullopt;
    std::optional<std::string> now = OpenKey(member);
    if (!now || *now != key) return std::nullopt;
    placed.emplace_back(std::string(key), member);
    ++own;
  }
  for (bool ok = cursor.SeekAtOrAfter(Value::String(std::string(1, kSharedPrefix))); ok;
       ok = cursor.Next()) {
    PersistentItem* member = cursor.Member();
    if (member == nullptr || member->deleted()) continue;
    PersistentItem* shared = SharedItemOf(member);
    if (shared == nullptr) continue;  // the shared item is gone
    if (std::optional<std::string> place = PlaceOf(shared, member->Id())) {
      placed.emplace_back(std::move(*place), member);
    }
  }
  return placed;
}

}  // namespace

std::optional<std::string> OpenKey(PersistentItem* item) {
  if (SharedItemOf(item) != nullptr) return SharedEntryKey(item->Id());
  return PlaceOf(item, item->Id());
}

NameIndex* OpenIndexOrBuild(PersistentItem* todo, PersistentItem* items) {
  if (auto* index = dynamic_cast<NameIndex*>(todo->GetObject("Open"))) return index;
  auto* index = dynamic_cast<NameIndex*>(GetChild(todo, "Open", kKindMap, "NameIndex"));
  if (index == nullptr) return nullptr;
  ListInterface* list = items->As<ListInterface>();
  for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
    PersistentItem* member = list->Get(it->Next());
    if (member == nullptr) continue;
    if (std::optional<std::string> key = OpenKey(member)) {
      index->Insert(Value::String(*key), member);
    }
  }
  return index;
}

void UpdateOpenEntry(NameIndex* index, PersistentItem* item,
                     const std::optional<std::string>& old_key) {
  if (index == nullptr) return;
  std::optional<std::string> key;
  if (!item->deleted()) key = OpenKey(item);
  if (old_key == key && (!key || index->Contains(Value::String(*key), item->Id()))) return;
  if (old_key && !index->Remove(Value::String(*old_key), item->Id())) {
    index->RemoveItem(item->Id());  // entered under another key: drop whatever it has
  }
  if (key && !index->Contains(Value::String(*key), item->Id())) {
    index->Insert(Value::String(*key), item);
  }
}

void FirstOpenItems(PersistentItem* todo, PersistentItem* items, int32_t wanted, ResultList& out) {
  out.Clear();
  if (wanted < 0) wanted = 0;
  auto* index = todo != nullptr ? dynamic_cast<NameIndex*>(todo->GetObject("Open")) : nullptr;
  std::optional<Placed> placed;
  if (index != nullptr) placed = PlaceFromIndex(index, wanted);
  if (!placed) placed = PlaceWholeList(items);
  TakeFirst(*placed, wanted, out);
}

}  // namespace nimbex
