// The address book's stored classes: the card, its two indexes and their row set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "odb/map_tree.h"
#include "odb/object.h"
#include "odb/row_set.h"

namespace nimbex {

// Orders two index keys: character by character, letters A-Z without regard to case, every
// letter before every other character, other characters (a Shift_JIS pair counts as one) by
// their unsigned bytes, and a prefix before the longer text.
int CompareAddressText(std::string_view a, std::string_view b);

// The key type of "AddressMap" and "AddressRelation": String keys in the order above, stored
// as StringMap keys are. Nodes are "AddressNode".
extern const MapKeyType kAddressKey;

// Letter groups: 1-26 for names starting with a-z (any case), 27 for everything else.
inline constexpr int32_t kLastLetterGroup = 27;
// The group of a display name; 0 for an empty one.
int32_t LetterGroupOf(std::string_view name);

// The paged view of an address index. Beside the common settings of a row set it has "First"
// (matching entries skipped before the page), "GID" (only cards of that group) and a letter
// group as "Head" (any value that is not a String). Pages by key (a String "Head", no "First"
// or "GID") are the common row set's; every other page is by position, and its "Prev" and
// "Next" are the "First" values of the pages before and after it (empty when there is none).
// With a search set, the search of the common row set picks the cards, and "GID", "First" and
// "Rows" page through what it found. A positional page with "Rows" of 0 or less is unlimited.
class AddressRowSet : public IdRowList {
 public:
  // REQUIRES: `map` outlives the row set.
  explicit AddressRowSet(KeyedMap* map);

  static bool IsSetting(std::string_view name);

  const Value& GetProperty(std::string_view name) override;
  bool SetValue(std::string_view name, const Value& value) override;
  PersistentItem* GetObject(std::string_view name) override { return plain_.GetObject(name); }
  bool SetObject(std::string_view name, PersistentItem* child) override {
    return plain_.SetObject(name, child);
  }
  bool RemoveObject(std::string_view name) override { return plain_.RemoveObject(name); }

  // The ids of the page, building it first.
  const std::vector<int32_t>& ids() override;
  // A whole letter group (the selection that locates a card) answers these from the card
  // and one lookup in the index, without building the group; any other page from its ids.
  bool Contains(int32_t id) override;
  PersistentItem* Get(int32_t id) override;
  // Entries of the index the last positional page stepped over (for measuring).
  int64_t entries_walked() const { return walked_; }

 private:
  bool ByKey() const;
  bool IsWholeLetterGroup();
  void BuildByPosition();
  void PageThrough(const std::vector<int32_t>& matches);
  bool PassesGroup(int32_t id);

  KeyedMap* map_;
  RowSet plain_;
  Value head_;
  Value rows_;
  Value first_;
  Value gid_;
  bool built_ = false;
  uint64_t built_version_ = 0;
  std::vector<int32_t> ids_;
  Value prev_;
  Value next_;
  int64_t walked_ = 0;
};

// Kind 7 (and 6 for the relation form) over kAddressKey, whose row set is an AddressRowSet and
// whose GetItem(g) is a new, unlimited page of letter group g.
template <class MapBase>
class AddressIndex : public MapBase {
 public:
  AddressIndex(Database* database, const char* class_name)
      : MapBase(database, &kAddressKey, class_name) {}

  const Value& GetProperty(std::string_view name) override {
    return AddressRowSet::IsSetting(name) ? rows()->GetProperty(name) : MapBase::GetProperty(name);
  }
  bool SetValue(std::string_view name, const Value& value) override {
    if (AddressRowSet::IsSetting(name)) return rows()->SetValue(name, value);
    return MapBase::SetValue(name, value);
  }
  PersistentItem* GetObject(std::string_view name) override {
    return EqualsNoCase(name, "RowSet") ? rows() : MapBase::GetObject(name);
  }
  // The cards of letter group `group`, all on one page. The row set lives as long as the map.
  PersistentItem* GetItem(int32_t group) override {
    auto selection = std::make_unique<AddressRowSet>(this);
    selection->SetValue("Head", Value::Integer(group));
    selection->SetValue("Rows", Value::Integer(-1));
    selections_.push_back(std::move(selection));
    return selections_.back().get();
  }

  AddressRowSet* rows() {
    if (!rows_) rows_ = std::make_unique<AddressRowSet>(this);
    return rows_.get();
  }

 private:
  std::unique_ptr<AddressRowSet> rows_;
  std::vector<std::unique_ptr<AddressRowSet>> selections_;
};

using AddressMap = AddressIndex<KeyedMap>;
using AddressRelation = AddressIndex<RelationMap>;

// A card: a Record whose "Name" is the display name "%s, %s %s" of LastName, FirstName and
// MiddleName, and whose "CID" is the letter group of that name.
class AddressCard : public Record {
 public:
  explicit AddressCard(Database* database) : Record(database) {}
  const char* ClassName() const override { return "AddressCard"; }
  const Value& GetProperty(std::string_view name) override;

 private:
  Value name_;
  Value cid_;
};

// The display name formed from the three name parts.
std::string AddressDisplayName(std::string_view last, std::string_view first,
                               std::string_view middle);

}  // namespace nimbex
