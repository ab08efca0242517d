// PropertyTable: finding, adding and removing an object's properties in their one block.
#include "odb/property_table.h"

#include <cstring>
#include <new>
#include <utility>


namespace nimbex {

const Value& PropertyTable::GetOtherwise(std::string_view name) const {
  const int i = Find(name);
  return i < 0 ? Value::Null() : value(static_cast<size_t>(i));
}

void PropertyTable::Free() {
  if (block_ == nullptr) return;
  Value* v = values();
  for (uint32_t i = 0; i < block_->size; ++i) v[i].~Value();
  ::operator delete(block_);
  block_ = nullptr;
}

void PropertyTable::Regrow(size_t capacity, size_t names_capacity) {
  Header* fresh = NewBlock(capacity, names_capacity);
  Header* old = std::exchange(block_, fresh);
  if (old == nullptr) return;
  // The present properties move over in order, their names packed (a removed
  // property's name bytes stay behind).
  PropertyTable from;
  from.block_ = old;
  const uint32_t n = old->size;
  Value* values = this->values();
  NameRef* refs = this->refs();
  char* names = name_bytes();
  uint32_t used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    new (&values[i]) Value(std::move(from.values()[i]));
    const std::string_view name = from.name(i);
    if (!name.empty()) std::memcpy(names + used, name.data(), name.size());
    refs[i] = NameRef{used, static_cast<uint32_t>(name.size())};
    used += static_cast<uint32_t>(name.size());
  }
  fresh->size = n;
  fresh->names_used = used;
  // `from` frees the old block and the moved-from values it holds.
}

void PropertyTable::MakeRoomFor(size_t name_size) {
  const size_t capacity = block_ == nullptr ? 0 : block_->capacity;
  const size_t n = size();
  const size_t names = block_ == nullptr ? 0 : block_->names_capacity;
  const size_t needed = (block_ == nullptr ? 0 : block_->names_used) + name_size;
  Regrow(n == capacity ? capacity * 2 + 2 : capacity,
         needed > names ? names * 2 + name_size + 8 : names);
}

void PropertyTable::Erase(size_t i) {
  const uint32_t n = block_->size;
  Value* values = this->values();
  NameRef* refs = this->refs();
  for (size_t j = i; j + 1 < n; ++j) {
    values[j] = std::move(values[j + 1]);
    refs[j] = refs[j + 1];
  }
  values[n - 1].~Value();
  block_->size = n - 1;
}

}  // namespace nimbex
