// Items: the value list's operations and its stored form.
//
// Stored form (after the object record header; never change):
//   count   4
//   values  count Values in their binary form
#include "odb/items.h"

#include "odb/class_table.h"

namespace nimbex {
namespace {

class ItemsIterator : public ValueIterator {
 public:
  explicit ItemsIterator(Items* items) : items_(items) {}
  bool HasNext() override { return position_ < items_->GetCount(); }
  const Value& Next() override { return items_->GetAt(position_++); }

 private:
  Items* items_;
  int32_t position_ = 0;
};

[[maybe_unused]] const bool kRegistered =
    RegisterClass("Items", [](Database* db, const char*) -> std::unique_ptr<PersistentItem> {
      return std::make_unique<Items>(db);
    });

}  // namespace

Items Items::Of(std::initializer_list<Value> values) {
  Items items(nullptr);
  for (const Value& v : values) items.Append(v);
  return items;
}

Items::Items(Items&& other) noexcept
    : PersistentItem(other.database()), values_(std::move(other.values_)) {}

void* Items::As(InterfaceKind kind) {
  return kind == kKindItemStore ? static_cast<Items*>(this) : PersistentItem::As(kind);
}

bool Items::Storable(const Value& value) {
  return value.type() != ValueType::kEmpty && value.type() != ValueType::kObjectRef;
}

bool Items::InsertAt(int32_t index, const Value& value) {
  if (!Storable(value)) return false;
  if (index < 0 || index >= GetCount()) {
    values_.push_back(value);
  } else {
    values_.insert(values_.begin() + index, value);
  }
  Touch();
  return true;
}

bool Items::Append(const Value& value) { return InsertAt(-1, value); }

bool Items::SetAt(int32_t index, const Value& value) {
  if (!Storable(value) || index < 0 || index >= GetCount()) return false;
  values_[index] = value;
  Touch();
  return true;
}

bool Items::RemoveAt(int32_t index) {
  if (index < 0 || index >= GetCount()) return false;
  values_.erase(values_.begin() + index);
  Touch();
  return true;
}

bool Items::RemoveValue(const Value& value) {
  size_t before = values_.size();
  std::erase_if(values_, [&](const Value& v) { return Value::Compare(v, value) == 0; });
  if (values_.size() == before) return false;
  Touch();
  return true;
}

void Items::RemoveAll() {
  if (values_.empty()) return;
  values_.clear();
  Touch();
}

int32_t Items::IndexOf(const Value& value) const {
  for (size_t i = 0; i < values_.size(); ++i) {
    if (Value::Compare(values_[i], value) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

const Value& Items::GetAt(int32_t index) const {
  return index >= 0 && index < GetCount() ? values_[index] : Value::Null();
}

std::unique_ptr<ValueIterator> Items::Iterate() { return std::make_unique<ItemsIterator>(this); }

bool Items::Read(ByteReader& in) {
  values_.clear();
  int32_t n;
  // Every stored value takes at least its 4-byte type code.
  if (!in.GetI32(&n) || n < 0 || static_cast<size_t>(n) > in.remaining() / 4) return false;
  values_.resize(static_cast<size_t>(n));
  for (Value& v : values_) {
    if (!v.Read(in)) return false;
  }
  return true;
}

void Items::Write(ByteWriter& out) const {
  out.PutI32(static_cast<int32_t>(values_.size()));
  for (const Value& v : values_) v.Write(out);
}

int64_t Items::SerializedSize() const {
  int64_t size = HeaderSize() + 4;
  for (const Value& v : values_) size += v.SerializedSize();
  return size;
}

}  // namespace nimbex
