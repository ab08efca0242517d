// The persistent item's default operations, change tracking, attach and delete.
#include "odb/item.h"

#include <cstring>

#include "odb/database.h"

namespace nimbex {

void* PersistentItem::As(InterfaceKind kind) {
  return kind == kKindItem ? static_cast<PersistentItem*>(this) : nullptr;
}

const Value& PersistentItem::GetProperty(std::string_view) { return Value::Null(); }
bool PersistentItem::SetString(std::string_view, const char*, int32_t) { return false; }
bool PersistentItem::SetDateTime(std::string_view, DateTime) { return false; }
bool PersistentItem::SetTime(std::string_view, Time) { return false; }
bool PersistentItem::SetDate(std::string_view, Date) { return false; }
bool PersistentItem::SetTimeStamp(std::string_view, int32_t) { return false; }
bool PersistentItem::SetFloat(std::string_view, double) { return false; }
bool PersistentItem::SetInteger(std::string_view, int32_t) { return false; }
bool PersistentItem::SetString(std::string_view, const std::string&) { return false; }
bool PersistentItem::SetString(std::string_view, const char*) { return false; }
bool PersistentItem::SetValue(std::string_view, const Value&) { return false; }
bool PersistentItem::RemoveProperty(std::string_view) { return false; }
PersistentItem* PersistentItem::GetObject(std::string_view) { return nullptr; }
bool PersistentItem::SetObject(std::string_view, PersistentItem*) { return false; }
bool PersistentItem::RemoveObject(std::string_view) { return false; }
Value PersistentItem::Call(std::string_view, const Items&) { return Value(); }

int64_t PersistentItem::HeaderSize() const {
  return 4 + 4 + 4 + static_cast<int64_t>(std::strlen(ClassName()));
}

int64_t PersistentItem::SerializedSize() const { return HeaderSize(); }

void PersistentItem::Touch() {
  if (deleted_ || database_ == nullptr) return;
  // The list position, not the flag, says whether the item is on the changed list: an item
  // changed while still new must still be listed once it is attached.
  if (id_ != 0 && list_position_ < 0) database_->MarkChanged(this);
  changed_ = true;
}

bool PersistentItem::Attach() {
  if (id_ != 0 || deleted_ || database_ == nullptr) return false;
  int32_t id = database_->AddToIndex(this);
  if (id == 0) return false;
  id_ = id;
  record_address_ = 0;
  Touch();
  return true;
}

bool PersistentItem::Delete() {
  if (id_ == 0 || deleted_ || database_ == nullptr) return false;
  return database_->RemoveFromIndex(this);
}

}  // namespace nimbex
