// RowSet: settings, page building with Prev and Next, and searches over a map's members.
#include "odb/row_set.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "odb/database.h"
#include "odb/map_tree.h"
#include "odb/object.h"

namespace nimbex {
namespace {

constexpr std::array<std::string_view, 8> kSettingNames = {
    "Rows", "Head", "Tail", "SearchText", "SearchNum", "SearchAND", "Prev", "Next"};

class IdWalk : public ListIterator {
 public:
  IdWalk(Database* db, std::vector<int32_t> ids) : db_(db), ids_(std::move(ids)) {}
  bool HasNext() override {
    while (position_ < ids_.size() && (db_ == nullptr || db_->Load(ids_[position_]) == nullptr)) {
      ++position_;
    }
    return position_ < ids_.size();
  }
  int32_t Next() override { return ids_[position_++]; }

 private:
  Database* db_;
  std::vector<int32_t> ids_;  // a copy: the page may be rebuilt while it is walked
  size_t position_ = 0;
};

// The value a search item names on `item`: a field number of a Record or a property.
const Value& ItemValue(PersistentItem* item, const Value& search_item) {
  if (search_item.type() == ValueType::kInteger) {
    Record* r = item->As<Record>();
    return r != nullptr ? r->GetField(search_item.integer()) : Value::Null();
  }
  return item->GetProperty(search_item.ToText());
}

bool ContainsText(const Value& v, std::string_view text) {
  return FindNoCase(v.ToText(), text) != std::string_view::npos;
}

}  // namespace

// Walking order of the page: forward in key order, or backward with "Reverse".
struct RowSet::Direction {
  bool back;
  bool Step(MapCursor& c) const { return back ? c.Prev() : c.Next(); }
  bool StepBack(MapCursor& c) const { return back ? c.Next() : c.Prev(); }
  bool SeekStart(MapCursor& c, const Value& key) const {
    return back ? c.SeekAtOrBefore(key) : c.SeekAtOrAfter(key);
  }
  bool SeekEdge(MapCursor& c) const { return back ? c.SeekLast() : c.SeekFirst(); }
};

RowSet::RowSet(KeyedMap* map) : IdRowList(map->database()), map_(map) {}

bool RowSet::IsSetting(std::string_view name) {
  for (std::string_view s : kSettingNames) {
    if (EqualsNoCase(name, s)) return true;
  }
  return false;
}

const Value& RowSet::GetProperty(std::string_view name) {
  if (EqualsNoCase(name, "Rows")) return rows_;
  if (EqualsNoCase(name, "Head")) return head_;
  if (EqualsNoCase(name, "Tail")) return tail_;
  if (EqualsNoCase(name, "SearchText")) return search_text_;
  if (EqualsNoCase(name, "SearchNum")) return search_num_;
  if (EqualsNoCase(name, "SearchAND")) return search_and_;
  if (EqualsNoCase(name, "Prev")) {
    Build();
    return prev_;
  }
  if (EqualsNoCase(name, "Next")) {
    Build();
    return next_;
  }
  return Value::Null();
}

bool RowSet::SetValue(std::string_view name, const Value& value) {
  Value* setting = nullptr;
  if (EqualsNoCase(name, "Rows")) setting = &rows_;
  if (EqualsNoCase(name, "Head")) setting = &head_;
  if (EqualsNoCase(name, "Tail")) setting = &tail_;
  if (EqualsNoCase(name, "SearchText")) setting = &search_text_;
  if (EqualsNoCase(name, "SearchNum")) setting = &search_num_;
  if (EqualsNoCase(name, "SearchAND")) setting = &search_and_;
  if (setting == nullptr || value.type() == ValueType::kObjectRef) return false;
  *setting = value;
  // Every setting changes what the list holds; it is built again when next asked.
  built_ = false;
  return true;
}

PersistentItem* RowSet::GetObject(std::string_view name) {
  if (EqualsNoCase(name, "SearchItems")) return &search_items_;
  if (EqualsNoCase(name, "SearchExpr")) return example_;
  return nullptr;
}

bool RowSet::SetObject(std::string_view name, PersistentItem* child) {
  if (!EqualsNoCase(name, "SearchExpr") || child == nullptr) return false;
  example_ = child;
  built_ = false;
  return true;
}

bool RowSet::RemoveObject(std::string_view name) {
  if (!EqualsNoCase(name, "SearchExpr") || example_ == nullptr) return false;
  example_ = nullptr;
  built_ = false;
  return true;
}

bool RowSet::searching() const {
  bool example = example_ != nullptr && !example_->deleted() && example_->database() != nullptr;
  return example || !search_text_.IsEmpty();
}

void RowSet::Build() {
  // Templates fill the search items after handing the list out, so they are compared too.
  const std::vector<Value>& items = search_items_.values();
  bool same_items =
      items.size() == built_items_.size() &&
      std::equal(items.begin(), items.end(), built_items_.begin(),
                 [](const Value& a, const Value& b) { return Value::Compare(a, b) == 0; });
  if (built_ && same_items && built_version_ == map_->version() &&
      built_reverse_ == map_->reverse()) {
    return;
  }
  built_items_ = items;
  ids_.clear();
  prev_.SetEmpty();
  next_.SetEmpty();
  built_ = true;
  built_version_ = map_->version();
  built_reverse_ = map_->reverse();
  if (searching()) {
    BuildSearch();
  } else {
    BuildPage();
  }
}

bool RowSet::BeyondTail(const Value& key, const Direction& dir) const {
  if (!map_->HasKeyType(tail_)) return false;
  int c = map_->key_type().compare(key, tail_);
  return dir.back ? c < 0 : c > 0;
}

void RowSet::BuildPage() {
  const int32_t rows = rows_.AsInteger();
  if (rows == 0) return;
  const Direction dir{map_->reverse()};
  const MapKeyType& kt = map_->key_type();
  Value head = map_->HasKeyType(head_) ? head_ : Value();
  MapCursor c(map_);
  bool ok = dir.SeekStart(c, head);
  if (!ok) return;

  if (rows < 0) {
    // Every member under the "Head" key (every member when there is no "Head").
    MapCursor before = c;
    if (dir.StepBack(before)) prev_ = before.key();
    while (ok && !BeyondTail(c.key(), dir) && (head.IsEmpty() || kt.compare(c.key(), head) == 0)) {
      if (c.Member() != nullptr) ids_.push_back(c.id());
      ok = dir.Step(c);
    }
    if (ok && !BeyondTail(c.key(), dir)) next_ = c.key();
    return;
  }

  FindPrev(c, rows, dir);
  Value first_key = c.key();
  Value last_key;
  int32_t run = 0;  // members at the end of the page that share last_key
  while (ok && !BeyondTail(c.key(), dir)) {
    bool same = !ids_.empty() && kt.compare(c.key(), last_key) == 0;
    if (static_cast<int32_t>(ids_.size()) >= rows) {
      if (!same) break;
      if (kt.compare(first_key, last_key) != 0) {
        // The run of equal keys would cross the page end: the next page starts with it.
        ids_.resize(ids_.size() - static_cast<size_t>(run));
        next_ = last_key;
        return;
      }
      // The page is one run longer than "Rows": it holds the whole run.
    }
    if (c.Member() != nullptr) {
      run = same ? run + 1 : 1;
      last_key = c.key();
      ids_.push_back(c.id());
    }
    ok = dir.Step(c);
  }
  if (ok && !BeyondTail(c.key(), dir)) next_ = c.key();
}

void RowSet::FindPrev(const MapCursor& start, int32_t rows, const Direction& dir) {
  const MapKeyType& kt = map_->key_type();
  MapCursor p = start;
  int32_t back = 0;
  bool ok = true;
  while (back < rows) {
    ok = dir.StepBack(p);
    if (!ok) break;
    ++back;  // entries, not loaded members: finding "Prev" loads no member
  }
  if (!ok) {
    // Fewer than "Rows" members before this page: the previous page is the first one.
    if (back == 0) return;
    MapCursor edge(map_);
    if (dir.SeekEdge(edge)) prev_ = edge.key();
    return;
  }
  Value key = p.key();
  MapCursor before = p;
  if (!dir.StepBack(before) || kt.compare(before.key(), key) != 0) {
    prev_ = key;  // a page from this key starts exactly here
    return;
  }
  // Inside a run of equal keys: a page from this key would start at the run's beginning
  // and stop short of this page. Start at the next key instead, unless that is this page.
  while (dir.Step(p) && kt.compare(p.key(), key) == 0) {
  }
  prev_ = p.valid() && kt.compare(p.key(), start.key()) != 0 ? p.key() : key;
}

void RowSet::BuildSearch() {
  if (search_items_.IsEmpty()) return;
  const Direction dir{map_->reverse()};
  const int32_t limit = search_num_.AsInteger();
  int32_t examined = 0;
  MapCursor c(map_);
  for (bool ok = dir.SeekEdge(c); ok && (limit <= 0 || examined < limit); ok = dir.Step(c)) {
    PersistentItem* member = c.Member();
    if (member == nullptr) continue;
    ++examined;
    if (Matches(member)) ids_.push_back(c.id());
  }
}

bool RowSet::Matches(PersistentItem* member) {
  const std::vector<Value>& items = search_items_.values();
  bool example = example_ != nullptr && !example_->deleted() && example_->database() != nullptr;
  if (!example) {
    std::string_view text = search_text_.string_view();
    std::string owned;
    if (!search_text_.is_string()) {
      owned = search_text_.ToText();
      text = owned;
    }
    for (const Value& item : items) {
      const Value& v = ItemValue(member, item);
      if (!v.IsEmpty()) {
        if (ContainsText(v, text)) return true;
        continue;
      }
      // An empty named property: search the member's value list of that name instead.
      if (item.type() == ValueType::kInteger) continue;
      PersistentItem* child = member->GetObject(item.ToText());
      Items* list = child != nullptr ? child->As<Items>() : nullptr;
      if (list == nullptr) continue;
      for (const Value& entry : list->values()) {
        if (ContainsText(entry, text)) return true;
      }
    }
    return false;
  }
  const bool all = search_and_.AsInteger() != 0;
  for (const Value& item : items) {
    const Value& v = ItemValue(member, item);
    const Value& e = ItemValue(example_, item);
    bool match = !v.IsEmpty() &&
                 (Value::Compare(v, e) == 0 || (e.is_string() && ContainsText(v, e.string_view())));
    if (match && !all) return true;
    if (!match && all) return false;
  }
  return all;
}

const std::vector<int32_t>& RowSet::ids() {
  Build();
  return ids_;
}

// ---- IdRowList ----

void* IdRowList::As(InterfaceKind kind) {
  return kind == kKindList ? static_cast<ListInterface*>(this) : PersistentItem::As(kind);
}

PersistentItem* IdRowList::Load(int32_t id) {
  return database() != nullptr ? database()->Load(id) : nullptr;
}

bool IdRowList::Contains(int32_t id) {
  const std::vector<int32_t>& v = ids();
  return std::find(v.begin(), v.end(), id) != v.end();
}

bool IdRowList::ContainsMember(PersistentItem* item) {
  return item != nullptr && item->Id() != 0 && item->database() == database() &&
         Contains(item->Id());
}

PersistentItem* IdRowList::Get(int32_t id) { return Contains(id) ? Load(id) : nullptr; }

PersistentItem* IdRowList::GetHead() {
  for (int32_t id : ids()) {
    if (PersistentItem* m = Load(id)) return m;
  }
  return nullptr;
}

PersistentItem* IdRowList::GetTail() {
  const std::vector<int32_t>& v = ids();
  for (auto it = v.rbegin(); it != v.rend(); ++it) {
    if (PersistentItem* m = Load(*it)) return m;
  }
  return nullptr;
}

std::unique_ptr<ListIterator> IdRowList::Iterate() {
  return std::make_unique<IdWalk>(database(), ids());
}

}  // namespace nimbex
