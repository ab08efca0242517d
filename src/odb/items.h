// Items: a stored list of plain values, also the argument list of named method calls.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "odb/item.h"
#include "odb/value.h"

namespace nimbex {

// Walks the values of an Items list in order.
class ValueIterator {
 public:
  virtual ~ValueIterator() = default;
  virtual bool HasNext() = 0;
  // REQUIRES: HasNext(). The value; advances.
  virtual const Value& Next() = 0;
};

// Kind 3. Indexes are 0-based. Empty and ObjectRef values are never stored. An Items
// made without a database (a call's argument list) lives in memory only.
class Items : public PersistentItem {
 public:
  static constexpr InterfaceKind kKind = kKindItemStore;

  explicit Items(Database* database) : PersistentItem(database) {}
  // An argument list of the given values (Empty and ObjectRef values are skipped).
  static Items Of(std::initializer_list<Value> values);
  Items(Items&& other) noexcept;

  void* As(InterfaceKind kind) override;
  using PersistentItem::As;
  const char* ClassName() const override { return "Items"; }
  bool Read(ByteReader& in) override;
  void Write(ByteWriter& out) const override;
  int64_t SerializedSize() const override;

  // The operations of kind 3, in their slot order.
  virtual int32_t GetCount() const { return static_cast<int32_t>(values_.size()); }
  virtual bool IsEmpty() const { return values_.empty(); }
  // Before index `index`; a negative index or one past the end appends.
  virtual bool InsertAt(int32_t index, const Value& value);
  virtual bool Append(const Value& value);
  virtual bool SetAt(int32_t index, const Value& value);
  virtual bool RemoveAt(int32_t index);
  // Removes every entry equal to `value`; false when there was none.
  virtual bool RemoveValue(const Value& value);
  virtual void RemoveAll();
  virtual bool ContainsValue(const Value& value) const { return IndexOf(value) >= 0; }
  // The first equal entry, or -1.
  virtual int32_t IndexOf(const Value& value) const;
  // The shared null value when out of range.
  virtual const Value& GetAt(int32_t index) const;
  virtual const Value& Lookup(int32_t index) const { return GetAt(index); }
  virtual std::unique_ptr<ValueIterator> Iterate();

  const std::vector<Value>& values() const { return values_; }

 private:
  static bool Storable(const Value& value);

  std::vector<Value> values_;
};

}  // namespace nimbex
