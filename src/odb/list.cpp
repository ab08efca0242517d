// List and Relation: insertion, removal, reordering, iteration and the stored form.
//
// Stored form of a List or Relation (after the object record header; never change):
//   count       4
//   member ids  count x 4
#include "odb/list.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "odb/class_table.h"
#include "odb/database.h"

namespace nimbex {
namespace {

class ListWalk : public ListIterator {
 public:
  explicit ListWalk(List* list) : list_(list) {}
  bool HasNext() override {
    // Members that cannot be loaded are passed over.
    while (position_ < list_->GetCount() && list_->MemberAt(position_) == nullptr) ++position_;
    return position_ < list_->GetCount();
  }
  int32_t Next() override { return list_->IdAt(position_++); }

 private:
  List* list_;
  int position_ = 0;
};

template <class T>
std::unique_ptr<PersistentItem> Make(Database* db, const char* name) {
  return std::make_unique<T>(db, name);
}

[[maybe_unused]] const bool kRegistered =
    RegisterClass("List", Make<List>) && RegisterClass("Relation", Make<Relation>);

}  // namespace

void* List::As(InterfaceKind kind) {
  return kind == kKindList ? static_cast<ListInterface*>(this) : PersistentItem::As(kind);
}

void List::Own() const {
  if (stored_ == nullptr) return;
  ids_.resize(static_cast<size_t>(stored_count_));
  if (stored_count_ > 0) std::memcpy(ids_.data(), stored_, static_cast<size_t>(stored_count_) * 4);
  stored_ = nullptr;
  stored_count_ = 0;
}

bool List::Ascending() const {
  if (order_ == Order::kUnknown) {
    bool rising = true;
    for (int i = 1, n = Count(); i < n && rising; ++i) rising = IdAt(i - 1) < IdAt(i);
    order_ = rising ? Order::kAscending : Order::kOther;
  }
  return order_ == Order::kAscending;
}

int List::SearchByHalves(int32_t id) const {
  int low = 0;
  int high = Count();
  while (low < high) {
    int middle = low + (high - low) / 2;
    if (IdAt(middle) < id) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low < Count() && IdAt(low) == id ? low : -1;
}

int List::Find(int32_t id) const {
  // Searching by halves is tried before the order is known: ids are unique, so a hit is the
  // member's place whatever the order, and a list read from its record (the Users list on
  // every logged-in request) is not walked to find one. Only a miss needs the order.
  if (order_ != Order::kOther) {
    int at = SearchByHalves(id);
    if (at >= 0 || Ascending()) return at;
  }
  for (int i = 0, n = Count(); i < n; ++i) {
    if (IdAt(i) == id) return i;
  }
  return -1;
}

PersistentItem* List::MemberAt(int index) {
  if (index < 0 || index >= GetCount() || database() == nullptr) return nullptr;
  int32_t id = IdAt(index);
  auto at = items_.find(id);
  if (at != items_.end() && !at->second->deleted()) return at->second;
  PersistentItem* item = database()->Load(id);
  if (item == nullptr) {
    if (at != items_.end()) items_.erase(at);
    return nullptr;
  }
  items_[id] = item;
  return item;
}

bool List::Admit(PersistentItem* item) { return item->Id() == 0 && item->Attach(); }

bool List::Release(PersistentItem* member) {
  // A member that is already gone has nothing left to delete.
  return member == nullptr || member->deleted() || member->Delete();
}

bool List::Insert(PersistentItem* item, bool at_head) {
  if (Id() == 0 || deleted() || item == nullptr || item == this) return false;
  if (item->database() != database() || item->deleted()) return false;
  if (item->Id() != 0 && Contains(item->Id())) return false;
  if (!Admit(item)) return false;
  Own();
  int32_t id = item->Id();
  bool rising = Ascending() && (ids_.empty() || (at_head ? id < ids_.front() : id > ids_.back()));
  order_ = rising ? Order::kAscending : Order::kOther;
  if (at_head) {
    ids_.insert(ids_.begin(), id);
  } else {
    ids_.push_back(id);
  }
  items_[id] = item;
  Touch();
  return true;
}

bool List::RemoveAt(int index) {
  if (index < 0 || index >= GetCount()) return false;
  int32_t id = IdAt(index);
  if (!Release(MemberAt(index))) return false;
  // Releasing may have changed the list (a mirror removal reaching back); find it again.
  int at = Find(id);
  if (at >= 0) {
    Own();
    ids_.erase(ids_.begin() + at);
    items_.erase(id);
  }
  Touch();
  return true;
}

bool List::RemoveMember(PersistentItem* item) {
  if (item == nullptr || item->Id() == 0 || item->database() != database()) return false;
  return RemoveId(item->Id());
}

bool List::ContainsMember(PersistentItem* item) {
  return item != nullptr && item->Id() != 0 && item->database() == database() &&
         Contains(item->Id());
}

bool List::RemoveAll() {
  bool all = true;
  // From the end, so a member that refuses to leave does not stop the others.
  for (int i = GetCount() - 1; i >= 0; --i) {
    if (i < GetCount() && !RemoveAt(i)) all = false;
  }
  return all;
}

bool List::Swap(int index, int step) {
  int other = index + step;
  if (index < 0 || other < 0 || other >= GetCount()) return false;
  Own();
  std::swap(ids_[index], ids_[other]);
  order_ = Order::kOther;
  Touch();
  return true;
}

std::unique_ptr<ListIterator> List::Iterate() { return std::make_unique<ListWalk>(this); }

bool List::Delete() {
  if (Id() == 0 || deleted() || deleting_ || database() == nullptr) return false;
  deleting_ = true;
  RemoveAll();
  deleting_ = false;
  return PersistentItem::Delete();
}

bool List::Read(ByteReader& in) {
  ids_.clear();
  stored_ = nullptr;
  stored_count_ = 0;
  items_.clear();
  order_ = Order::kUnknown;
  int32_t n;
  if (!in.GetI32(&n) || n < 0 || static_cast<size_t>(n) > in.remaining() / 4) return false;
  // The ids in one piece: a list of every user is read on every request that looks one up.
  const char* ids = in.GetSpan(static_cast<size_t>(n) * 4);
  if (ids == nullptr) return false;
  if (database() != nullptr && database()->InMapping(ids, static_cast<size_t>(n) * 4)) {
    stored_ = ids;
    stored_count_ = n;
    return true;
  }
  ids_.resize(static_cast<size_t>(n));
  if (n > 0) std::memcpy(ids_.data(), ids, static_cast<size_t>(n) * 4);
  return true;
}

void List::Write(ByteWriter& out) const {
  Own();
  out.PutI32(static_cast<int32_t>(ids_.size()));
  for (int32_t id : ids_) out.PutI32(id);
}

int64_t List::SerializedSize() const {
  return HeaderSize() + 4 + 4 * static_cast<int64_t>(Count());
}

// ---- Relation ----

void* Relation::As(InterfaceKind kind) {
  return kind == kKindRelationSet ? static_cast<RelationCollection*>(this) : List::As(kind);
}

bool Relation::Admit(PersistentItem* item) {
  // Mirroring may be off (the other end already holds its link), but a member must still
  // be an attached item for its id to mean anything.
  return IsBound() && item->Id() != 0 && MirrorInsert(item, Value());
}

bool Relation::Release(PersistentItem* member) { return MirrorRemove(member); }

}  // namespace nimbex
