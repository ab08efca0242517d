// The script's variables and name lookup: values, objects, member paths, token evaluation.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "odb/parameter_list.h"
#include "odb/value.h"
#include "template/object_view.h"
#include "template/script_host.h"

namespace nimbex {

// Scalar variables are the request parameter list itself; object variables are a second
// list of (name, object). Both compare names without regard to case, first match wins.
class ScriptContext {
 public:
  // REQUIRES: both outlive the context.
  ScriptContext(ParameterList& scalars, ScriptHost& host)
      : scalars_(&scalars), host_(&host), objects_(&host.objects()) {}

  void set_scalars(ParameterList& scalars) { scalars_ = &scalars; }
  void set_host(ScriptHost& host) {
    host_ = &host;
    objects_ = &host.objects();
    heads_.fill(HeadSlot{});  // what another host answered says nothing of this one
  }
  ParameterList& scalars() { return *scalars_; }
  // Whatever the host writes to the response follows the page text gathered before it:
  // the response takes that text first (PageSink).
  ScriptHost& host() { return *host_; }
  ObjectView& objects() { return *objects_; }
  bool csv_output() { return host_->csv_output(); }

  // Scalar variables: assignment replaces the first entry or appends one.
  const Value* FindScalar(std::string_view name) const;
  void SetScalar(std::string_view name, const Value& value);
  // The same for a call site that looks one name up repeatedly, keeping its place in
  // `hint`.
  const Value* FindScalar(std::string_view name, ParameterList::Hint& hint) {
    const Parameter* p = scalars_->Find(name, hint);
    return p != nullptr ? &p->value : nullptr;
  }
  void SetScalar(std::string_view name, const Value& value, ParameterList::Hint& hint);
  void RemoveScalar(std::string_view name);

  // Object variables.
  PersistentItem* FindObjectVariable(std::string_view name) const;
  void BindObjectVariable(std::string_view name, PersistentItem* object);
  void UnbindObjectVariable(std::string_view name);

  // The value a name (without "$") stands for; Empty when nothing answers.
  Value LookupValue(std::string_view name);
  // The head of an object path: "System", the system object's names, object variables.
  PersistentItem* LookupHead(std::string_view head) {
    if (head.empty() || head.size() > kMaxHeadSize) return LookupHeadUnkept(head);
    return LookupHead(head, RawPrefix(head));
  }
  // A "."-separated object path; null when any segment does not resolve.
  PersistentItem* ResolvePath(std::string_view path);
  Value MemberPath(PersistentItem* object, std::string_view path);
  Value Property(PersistentItem* object, std::string_view name);
  PersistentItem* Child(PersistentItem* object, std::string_view name);

  // The four token evaluations.
  Value EvalValue(std::string_view token);                                              // V
  Value EvalArgument(std::string_view token);                                           // A
  int32_t EvalInteger(std::string_view token) { return EvalValue(token).AsInteger(); }  // I
  PersistentItem* EvalObject(std::string_view token);                                   // O
  // Each `$name` reference replaced by the text of its value.
  std::string Interpolate(std::string_view token);

  // The truth of a value in a condition.
  static bool IsTrue(const Value& value);

 private:
  Value CompositeField(std::string_view name);
  Value StoredProperty(PersistentItem* object, std::string_view name);
  // The property names StoredProperty answers itself before the object is asked.
  enum class SpecialWord : uint8_t { kNone, kId, kHead, kCount, kIsEmpty };
  // By length: no two words have the same one.
  struct SpecialWordEntry {
    std::string_view text;
    SpecialWord word;
  };
  static constexpr SpecialWordEntry kSpecialWords[8] = {
      {"", SpecialWord::kNone}, {"", SpecialWord::kNone},          {"id", SpecialWord::kId},
      {"", SpecialWord::kNone}, {"head", SpecialWord::kHead},      {"count", SpecialWord::kCount},
      {"", SpecialWord::kNone}, {"isempty", SpecialWord::kIsEmpty}};
  static SpecialWord SpecialWordOf(std::string_view name) {
    // The first letter, lower-cased by | 0x20 (which makes no other byte a letter), turns
    // nearly every other name away.
    if (name.size() >= std::size(kSpecialWords)) return SpecialWord::kNone;
    const SpecialWordEntry& entry = kSpecialWords[name.size()];
    if (entry.word == SpecialWord::kNone || (name[0] | 0x20) != entry.text[0]) {
      return SpecialWord::kNone;
    }
    return SpecialWordOfSameStart(name);
  }
  // REQUIRES: the name has the length and first letter of one of the words.
  static SpecialWord SpecialWordOfSameStart(std::string_view name);
  // True for a property name that Property hands to the object as it stands: no "$"
  // selector, no hidden "_" name, none of the special words.
  static bool GoesToObject(std::string_view name);
  // The rarer halves of Property and StoredProperty, kept out of their way.
  Value SelectedProperty(PersistentItem* object, std::string_view name);
  Value SpecialProperty(PersistentItem* object, std::string_view name, SpecialWord word);
  PersistentItem* NamedChild(PersistentItem* object, std::string_view name);
  Value SystemProperty(std::string_view name);
  PersistentItem* LookupHeadUnkept(std::string_view head);

  // Hints for lookups without one of their own, by the address of the name's text: most
  // names are tokens of the page tree, looked up from the same place every pass.
  ParameterList::Hint& RecentHint(std::string_view name) const {
    auto address = reinterpret_cast<uintptr_t>(name.data());
    return recent_hints_[(address ^ (address >> 7)) % recent_hints_.size()];
  }

  ParameterList* scalars_;
  mutable std::array<ParameterList::Hint, 64> recent_hints_{};
  ScriptHost* host_;
  ObjectView* objects_;  // host_->objects(), the same for the host's life
  // A page looks its object variables up at nearly every reference, most of them heads
  // that are no object variable at all: each keeps its name's FoldedPrefix, and while
  // there are few, a small open-addressed index from the prefix and length to positions
  // answers a lookup in a probe or two. Names are unique in the list.
  struct ObjectVariable {
    std::string name;
    uint64_t folded_prefix;
    PersistentItem* object;
  };
  static constexpr size_t kIndexSlots = 64;  // a power of two, used while at most half full
  static size_t IndexSlot(uint64_t folded_prefix, size_t size) {
    return static_cast<size_t>(((folded_prefix + size) * 0x9E3779B97F4A7C15ULL) >> 58);
  }
  bool indexed() const { return object_variables_.size() <= kIndexSlots / 2; }
  void IndexObjectVariable(size_t position);
  // The position of the variable of that name, or the count when there is none.
  size_t ObjectVariableIndex(std::string_view name) const;
  std::vector<ObjectVariable> object_variables_;
  std::array<uint8_t, kIndexSlots> index_{};  // position + 1; 0 for an empty slot
  // Grows whenever a variable is added or removed, i.e. whenever positions or the set of
  // names change; binding a bound name again changes neither.
  uint64_t variables_layout_ = 0;

  // What the heads of paths resolved to, kept by name for as long as each answer is sure
  // to hold: a page resolves the same few heads at nearly every reference, most of them
  // object variables that the host's top-level names must be asked about first. Heads of
  // up to eight bytes are kept, told apart by their RawPrefix and length (a head written
  // in other cases takes a slot of its own, with the same answers).
  struct HeadSlot {
    uint64_t raw_prefix = 0;
    // The head answered no top-level name while the host's top_level_stamp() is this; 0:
    // the host has to be asked.
    int64_t top_level_stamp = 0;
    // The position of the object variable of that name (the count when there is none)
    // while variables_layout_ is `layout`.
    uint64_t layout = UINT64_MAX;
    uint32_t variable = 0;
    uint8_t size = 0;  // 0: an empty slot
  };
  static constexpr size_t kMaxHeadSize = 8;
  static constexpr size_t kHeadSlots = 64;
  static size_t HeadSlotIndex(uint64_t raw_prefix, size_t size) {
    static_assert(kHeadSlots == 64);
    return ((raw_prefix + size) * 0x9E3779B97F4A7C15ULL) >> 58;
  }
  // LookupHead with the head's RawPrefix at hand. The common case is inline: an object
  // variable (or no object at all) whose name is no top-level name, kept from before.
  // REQUIRES: 0 < head.size() <= kMaxHeadSize.
  PersistentItem* LookupHead(std::string_view head, uint64_t raw_prefix) {
    HeadSlot& slot = heads_[HeadSlotIndex(raw_prefix, head.size())];
    if (slot.raw_prefix == raw_prefix && slot.size == head.size() &&
        slot.layout == variables_layout_ && slot.top_level_stamp != 0 &&
        slot.top_level_stamp == host_->top_level_stamp()) {
      return slot.variable < object_variables_.size() ? object_variables_[slot.variable].object
                                                      : nullptr;
    }
    return ResolveHead(head, raw_prefix, slot);
  }
  // LookupHeadUnkept's steps for the head, keeping in its slot what holds.
  PersistentItem* ResolveHead(std::string_view head, uint64_t raw_prefix, HeadSlot& slot);
  std::array<HeadSlot, kHeadSlots> heads_{};
};

}  // namespace nimbex
