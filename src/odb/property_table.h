// PropertyTable: an object's named values, with their names, in one allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

#include "base/text.h"
#include "odb/value.h"

namespace nimbex {

// The properties of one object in insertion order (the order they are stored in). Every
// loaded object has one and most pages read a few of its names, so the table is built for
// a cheap fill from a record and a cheap find by name:
//
//   one block: header | values (capacity) | name places (capacity) | name bytes
//
// An object holds a few properties, so a find walks them, comparing lengths first and the
// bytes of a name only when the length fits. The table owns the copies of its names, so it
// never depends on the record it was read from.
// An empty table holds no block. Values and names move when the table grows: a pointer
// to a value lasts until the next Append or Reset.
class PropertyTable {
 public:
  // What iteration yields: one property, in place.
  struct Entry {
    std::string_view name;
    const Value& value;
  };

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;
    Iterator(const PropertyTable* table, size_t i) : table_(table), i_(i) {}
    Entry operator*() const { return Entry{table_->name(i_), table_->value(i_)}; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++i_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    const PropertyTable* table_;
    size_t i_;
  };

  PropertyTable() = default;
  ~PropertyTable() { Free(); }
  PropertyTable(const PropertyTable&) = delete;
  PropertyTable& operator=(const PropertyTable&) = delete;

  size_t size() const { return block_ != nullptr ? block_->size : 0; }
  bool empty() const { return size() == 0; }
  // REQUIRES: i < size().
  std::string_view name(size_t i) const {
    const NameRef& ref = refs()[i];
    return std::string_view(name_bytes() + ref.offset, ref.length);
  }
  const Value& value(size_t i) const { return values()[i]; }
  Value& value(size_t i) { return values()[i]; }
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, size()); }

  // The value of the property named `name` (ASCII case ignored), or the shared null value.
  // Every page asks this many times of every object it shows: names of one to eight bytes
  // asked with their stored spelling are found without a call.
  const Value& Get(std::string_view name) const {
    const size_t size = name.size();
    if (block_ != nullptr && size - 1 < 8) {
      const NameRef* refs = this->refs();
      const char* names = name_bytes();
      const uint32_t n = block_->size;
      uint32_t i = 0;
      for (; i < n; ++i) {
        if (refs[i].length != size) continue;
        if (SameShortBytes(name, names + refs[i].offset)) return values()[i];
        break;  // a name of that size in another spelling may come first
      }
      // No name of that size: none in another spelling either.
      if (i == n) return Value::Null();
    }
    return GetOtherwise(name);
  }
  // The place of the property named `name` (ASCII case ignored), or -1.
  int Find(std::string_view name) const {
    if (block_ == nullptr) return -1;
    // The first name of that size that matches: exactly (the common case, in a few loads)
    // or with case folded.
    const NameRef* refs = this->refs();
    const char* names = name_bytes();
    const uint32_t n = block_->size;
    for (uint32_t i = 0; i < n; ++i) {
      if (refs[i].length != name.size()) continue;
      const char* stored = names + refs[i].offset;
      if (SameBytes(name, stored) || EqualsNoCaseSameSize(name, std::string_view(stored, name.size()))) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  // Drops every property and makes room for `count` of them with `name_bytes` bytes of
  // names in all (more only costs a move later).
  void Reset(size_t count, size_t name_bytes) {
    if (block_ != nullptr) Free();
    if (count > 0 || name_bytes > 0) block_ = NewBlock(count, name_bytes);
  }
  // Adds a property named `name` (copied) with an empty value at the end and returns the
  // value. Looks for no property of that name: the caller does (Find then finds the
  // first of equal names).
  Value& Append(std::string_view name) {
    if (block_ == nullptr || block_->size == block_->capacity ||
        name.size() > block_->names_capacity - block_->names_used) {
      MakeRoomFor(name.size());
    }
    const uint32_t n = block_->size;
    Value* slot = new (&values()[n]) Value();
    refs()[n] = NameRef{block_->names_used, static_cast<uint32_t>(name.size())};
    char* to = name_bytes() + block_->names_used;
    // Stored names are short: a few moves beat a call.
    if (name.size() <= 18) {
      Value::CopyShort(to, name.data(), name.size());
    } else {
      std::memcpy(to, name.data(), name.size());
    }
    block_->names_used += static_cast<uint32_t>(name.size());
    block_->size = n + 1;
    return *slot;
  }
  // Removes the property at `i`; the others keep their order. REQUIRES: i < size().
  void Erase(size_t i);

 private:
  // True when the `a.size()` bytes at `b` are those of `a`, in a few loads. REQUIRES: `a`
  // holds one to eight bytes.
  static bool SameShortBytes(std::string_view a, const char* b) {
    const size_t n = a.size();
    const char* p = a.data();
    if (n >= 4) {
      uint32_t a_low, a_high, b_low, b_high;
      std::memcpy(&a_low, p, 4);
      std::memcpy(&a_high, p + n - 4, 4);
      std::memcpy(&b_low, b, 4);
      std::memcpy(&b_high, b + n - 4, 4);
      return a_low == b_low && a_high == b_high;
    }
    // The first, middle and last byte cover every byte of one to three.
    return p[0] == b[0] && p[n / 2] == b[n / 2] && p[n - 1] == b[n - 1];
  }
  // True when the `a.size()` bytes at `b` are those of `a`.
  static bool SameBytes(std::string_view a, const char* b) {
    return a.empty() || (a.size() <= 8 ? SameShortBytes(a, b) : std::memcmp(a.data(), b, a.size()) == 0);
  }
  // Get for what its walk does not decide: a longer name, or one of that size in another
  // spelling.
  const Value& GetOtherwise(std::string_view name) const;

  struct Header {
    uint32_t size;
    uint32_t capacity;
    uint32_t names_used;
    uint32_t names_capacity;
  };
  struct NameRef {
    uint32_t offset;  // into the name bytes
    uint32_t length;
  };
  static_assert(sizeof(Header) % alignof(Value) == 0 && sizeof(Value) % alignof(NameRef) == 0);

  Value* values() const {
    return reinterpret_cast<Value*>(reinterpret_cast<char*>(block_) + sizeof(Header));
  }
  NameRef* refs() const { return reinterpret_cast<NameRef*>(values() + block_->capacity); }
  char* name_bytes() const { return reinterpret_cast<char*>(refs() + block_->capacity); }

  // An empty block for `capacity` properties and `names_capacity` name bytes.
  static Header* NewBlock(size_t capacity, size_t names_capacity) {
    if (capacity > UINT32_MAX || names_capacity > UINT32_MAX) throw std::bad_alloc();
    Header* block = static_cast<Header*>(::operator new(
        sizeof(Header) + capacity * (sizeof(Value) + sizeof(NameRef)) + names_capacity));
    *block = Header{0, static_cast<uint32_t>(capacity), 0, static_cast<uint32_t>(names_capacity)};
    return block;
  }
  // A block for `capacity` properties and `names_capacity` name bytes holding the present
  // properties, names packed.
  void Regrow(size_t capacity, size_t names_capacity);
  // Grows the block for one more property with a name of `name_size` bytes.
  void MakeRoomFor(size_t name_size);
  void Free();

  Header* block_ = nullptr;
};

}  // namespace nimbex
