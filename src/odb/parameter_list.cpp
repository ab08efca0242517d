// The parameter list's case-blind index and lookup hints.
#include "odb/parameter_list.h"

#include "base/text.h"

namespace nimbex {

namespace {

// EqualsNoCase, inline for the index: names mostly match byte for byte.
inline bool SameNameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

uint64_t ParameterList::NewStamp() {
  static uint64_t last = 0;  // one thread builds and reads the lists
  return ++last;
}

ParameterList::ParameterList(const ParameterList& other)
    : entries_(other.entries_), index_(other.index_), stamp_(NewStamp()) {}

ParameterList::ParameterList(ParameterList&& other) noexcept
    : entries_(std::move(other.entries_)), index_(std::move(other.index_)), stamp_(NewStamp()) {
  other.entries_.clear();
  other.index_.clear();
  other.stamp_ = NewStamp();
}

ParameterList& ParameterList::operator=(const ParameterList& other) {
  if (this != &other) {
    entries_ = other.entries_;
    index_ = other.index_;
    stamp_ = NewStamp();
  }
  return *this;
}

ParameterList& ParameterList::operator=(ParameterList&& other) noexcept {
  if (this != &other) {
    entries_ = std::move(other.entries_);
    index_ = std::move(other.index_);
    stamp_ = NewStamp();
    other.entries_.clear();
    other.index_.clear();
    other.stamp_ = NewStamp();
  }
  return *this;
}

void ParameterList::Append(std::string name, Value value) {
  entries_.push_back(Parameter{std::move(name), std::move(value)});
  if (!index_.empty()) IndexPosition(entries_.size() - 1);
}

// FNV-1a over the ASCII-folded bytes, so names equal without regard to case hash alike.
uint32_t ParameterList::HashNoCase(std::string_view name) {
  uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(ToLowerAscii(c));
    h *= 16777619u;
  }
  return h;
}

ParameterList::Slot& ParameterList::SlotFor(std::string_view name, uint32_t hash) const {
  size_t mask = index_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = index_[i];
    if (slot.position == 0) return slot;
    if (slot.hash == hash && SameNameNoCase(entries_[slot.position - 1].name, name)) return slot;
  }
}

void ParameterList::IndexPosition(size_t index) const {
  if ((entries_.size() + 1) * 2 > index_.size()) {
    BuildIndex();  // grows it; the rebuild covers `index` too
    return;
  }
  const std::string& name = entries_[index].name;
  uint32_t hash = HashNoCase(name);
  Slot& slot = SlotFor(name, hash);
  if (slot.position == 0) slot = Slot{hash, static_cast<uint32_t>(index + 1)};
}

void ParameterList::BuildIndex() const {
  size_t capacity = 16;
  while (capacity < (entries_.size() + 1) * 2) capacity *= 2;
  index_.assign(capacity, Slot{});
  // In list order, so that the first of several equal names keeps its slot.
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string& name = entries_[i].name;
    uint32_t hash = HashNoCase(name);
    Slot& slot = SlotFor(name, hash);
    if (slot.position == 0) slot = Slot{hash, static_cast<uint32_t>(i + 1)};
  }
}

Parameter* ParameterList::Find(std::string_view name) {
  if (entries_.empty()) return nullptr;
  if (index_.empty()) BuildIndex();
  const Slot& slot = SlotFor(name, HashNoCase(name));
  return slot.position != 0 ? &entries_[slot.position - 1] : nullptr;
}

Parameter* ParameterList::FindAndHint(std::string_view name, Hint& hint) {
  // A hint from a lookup of an equal name (the same name, or one equal without regard to
  // case) holds that name's first match; checking the name makes any other hint harmless.
  if (hint.stamp == stamp_ && SameNameNoCase(entries_[hint.position].name, name)) {
    return &entries_[hint.position];
  }
  Parameter* p = Find(name);
  if (p != nullptr) hint = Hint{stamp_, static_cast<uint32_t>(p - entries_.data())};
  return p;
}

const Parameter* ParameterList::Find(std::string_view name) const {
  return const_cast<ParameterList*>(this)->Find(name);
}

const Value& ParameterList::Get(std::string_view name) const {
  const Parameter* p = Find(name);
  return p ? p->value : Value::Null();
}

bool ParameterList::Remove(std::string_view name) {
  Parameter* p = Find(name);
  if (p == nullptr) return false;
  entries_.erase(entries_.begin() + (p - entries_.data()));
  // Later positions moved and a later duplicate may now be the first: index afresh on
  // the next lookup, and let no hint match.
  index_.clear();
  stamp_ = NewStamp();
  return true;
}

}  // namespace nimbex
