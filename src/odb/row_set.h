// RowSet: the paged, optionally filtered view of a map that templates iterate.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "odb/collection_interfaces.h"
#include "odb/item.h"
#include "odb/items.h"
#include "odb/value.h"

namespace nimbex {

class KeyedMap;
class MapCursor;

// The read-only list interface (kind 5) of a view that holds the ids of its current page:
// every row set answers these the same way once it knows its ids. Such a view is never
// stored and cannot be changed through the list interface.
class IdRowList : public PersistentItem, public ReadOnlyList {
 public:
  explicit IdRowList(Database* database) : PersistentItem(database) {}

  void* As(InterfaceKind kind) override;
  using PersistentItem::As;
  const char* ClassName() const override { return "RowSet"; }
  bool Attach() override { return false; }
  bool Delete() override { return false; }
  bool Read(ByteReader&) override { return true; }
  void Write(ByteWriter&) const override {}

  int32_t GetCount() override { return static_cast<int32_t>(ids().size()); }
  bool IsEmpty() override { return ids().empty(); }
  bool Contains(int32_t id) override;
  bool ContainsMember(PersistentItem* item) override;
  PersistentItem* Get(int32_t id) override;
  PersistentItem* GetHead() override;
  PersistentItem* GetTail() override;
  // Walks a copy of the ids, passing over members that can no longer be loaded.
  std::unique_ptr<ListIterator> Iterate() override;

  // The ids of the current page, building it first.
  virtual const std::vector<int32_t>& ids() = 0;

 protected:
  // The member `id` of this view's database; nullptr when it cannot be loaded.
  PersistentItem* Load(int32_t id);
};

// A map's child "RowSet": settings live in memory for the current request and are never
// stored. Through the list interface (kind 5) it holds the current page or, when a search
// is set, the members that pass the filter; it is built when first asked after a change.
//
// Paging: a page starts at the first member whose key is >= "Head" (<= with the map's
// "Reverse") and holds up to "Rows" members. A page never ends inside a run of equal keys:
// it stops before such a run, so that "Next" (the key where the following page starts)
// names the run and nothing is skipped or shown twice; only a page that begins with a run
// longer than "Rows" holds that whole run. "Prev" is the key "Rows" members back from the
// page start, moved past a run of equal keys there so that its page reaches this one.
class RowSet : public IdRowList {
 public:
  // REQUIRES: `map` outlives the row set (the map owns it).
  explicit RowSet(KeyedMap* map);

  // True for the setting names a map passes on to its row set.
  static bool IsSetting(std::string_view name);

  // "Rows", "Head", "Tail", "SearchText", "SearchNum", "SearchAND", "Prev", "Next".
  const Value& GetProperty(std::string_view name) override;
  // The settings; "Prev" and "Next" cannot be set.
  bool SetValue(std::string_view name, const Value& value) override;
  // "SearchItems" (the Items list of search items) and "SearchExpr" (the example).
  PersistentItem* GetObject(std::string_view name) override;
  bool SetObject(std::string_view name, PersistentItem* child) override;
  bool RemoveObject(std::string_view name) override;

  // The ids of the current page or search result, building it first.
  const std::vector<int32_t>& ids() override;
  bool searching() const;

 private:
  struct Direction;
  void Build();
  void BuildPage();
  void BuildSearch();
  void FindPrev(const MapCursor& start, int32_t rows, const Direction& dir);
  bool BeyondTail(const Value& key, const Direction& dir) const;
  bool Matches(PersistentItem* member);

  KeyedMap* map_;
  Value rows_;
  Value head_;
  Value tail_;
  Value search_text_;
  Value search_num_;
  Value search_and_;
  Items search_items_{nullptr};
  PersistentItem* example_ = nullptr;

  bool built_ = false;
  uint64_t built_version_ = 0;
  bool built_reverse_ = false;
  std::vector<Value> built_items_;
  std::vector<int32_t> ids_;
  Value prev_;
  Value next_;
};

}  // namespace nimbex
