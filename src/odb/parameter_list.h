// Named values in arrival order: the request's parameters and the scripts' variables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "odb/value.h"

namespace nimbex {

// A request parameter: the name exactly as it arrived, the value typed by Value::FromText.
struct Parameter {
  std::string name;
  Value value;
};

// Ordered, duplicates kept; lookups compare names without regard to case, first match wins.
// A hash index from the case-folded name to its first position keeps lookups constant-time
// however long the list grows (scripts loop over repeated parameters); it is built on the
// first lookup, kept up to date by Append and rebuilt after a removal.
class ParameterList {
 public:
  // Where a lookup found its name, kept by a caller that looks the same name up again and
  // again (a reference in a loop body): while the list has had no removal since, the
  // position still holds the first match, and the next lookup of that name skips the
  // index. A hint used with another name is only a miss.
  struct Hint {
    uint64_t stamp = 0;  // the list's stamp when filled; never a list's stamp when empty
    uint32_t position = 0;
  };

  ParameterList() : stamp_(NewStamp()) {}
  ParameterList(const ParameterList& other);
  ParameterList(ParameterList&& other) noexcept;
  ParameterList& operator=(const ParameterList& other);
  ParameterList& operator=(ParameterList&& other) noexcept;

  void Append(std::string name, Value value);
  // The first parameter of that name, or null. The pointer lives until the list changes.
  // REQUIRES: the name is not changed through the pointer (the index depends on it).
  Parameter* Find(std::string_view name);
  const Parameter* Find(std::string_view name) const;
  // The same, trying and then remembering a match in `hint`.
  Parameter* Find(std::string_view name, Hint& hint) {
    // Inline for the common case: the hint of a name spelled the same way.
    if (hint.stamp == stamp_ && entries_[hint.position].name == name) {
      return &entries_[hint.position];
    }
    return FindAndHint(name, hint);
  }
  // The first match's value, or Value::Null().
  const Value& Get(std::string_view name) const;
  bool Contains(std::string_view name) const { return Find(name) != nullptr; }
  // Removes the first parameter of that name; false when there is none.
  bool Remove(std::string_view name);

  const std::vector<Parameter>& entries() const { return entries_; }
  // The value at a position, for changing it in place.
  Value& value_at(size_t index) { return entries_[index].value; }
  size_t size() const { return entries_.size(); }

 private:
  // One slot of the open-addressed index: the folded name's hash and position + 1
  // (0 marks an empty slot).
  struct Slot {
    uint32_t hash = 0;
    uint32_t position = 0;
  };

  // Stamps are unique over all lists, so that a hint filled for one list, or for this one
  // before a removal, never matches.
  static uint64_t NewStamp();
  static uint32_t HashNoCase(std::string_view name);
  Parameter* FindAndHint(std::string_view name, Hint& hint);
  // The slot holding `name`, or the empty slot where it would go. REQUIRES: an index.
  Slot& SlotFor(std::string_view name, uint32_t hash) const;
  // Records position `index` for its name unless an earlier one holds the name.
  void IndexPosition(size_t index) const;
  void BuildIndex() const;

  std::vector<Parameter> entries_;
  // Empty until the first lookup; capacity a power of two, at most half full.
  mutable std::vector<Slot> index_;
  uint64_t stamp_;  // renewed by every removal and whole-list assignment
};

}  // namespace nimbex
