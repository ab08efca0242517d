// ReferenceList and ResultList: membership without ownership.
//
// Stored form of a ReferenceList: that of a List (count, then the member ids).
#include "odb/reference_list.h"

#include "odb/class_table.h"

namespace nimbex {
namespace {

class ResultWalk : public ListIterator {
 public:
  explicit ResultWalk(const std::vector<PersistentItem*>& members) : members_(members) {}
  bool HasNext() override {
    while (position_ < members_.size() && members_[position_]->deleted()) ++position_;
    return position_ < members_.size();
  }
  int32_t Next() override { return members_[position_++]->Id(); }

 private:
  const std::vector<PersistentItem*>& members_;
  size_t position_ = 0;
};

std::unique_ptr<PersistentItem> MakeReferenceList(Database* db, const char* name) {
  return std::make_unique<ReferenceList>(db, name);
}

[[maybe_unused]] const bool kRegistered = RegisterClass("ReferenceList", MakeReferenceList);

}  // namespace

bool ReferenceList::Admit(PersistentItem* item) { return item->Id() != 0; }

bool ReferenceList::Release(PersistentItem*) { return true; }

void* ResultList::As(InterfaceKind kind) {
  return kind == kKindList ? static_cast<ListInterface*>(this) : PersistentItem::As(kind);
}

const Value& ResultList::GetProperty(std::string_view name) {
  auto at = figures_.find(std::string(name));
  return at != figures_.end() ? at->second : PersistentItem::GetProperty(name);
}

void ResultList::Clear() {
  members_.clear();
  figures_.clear();
}

void ResultList::Append(PersistentItem* item) {
  if (item != nullptr && item->Id() != 0) members_.push_back(item);
}

void ResultList::SetFigure(const std::string& name, int32_t value) {
  figures_[name] = Value::Integer(value);
}

bool ResultList::ContainsMember(PersistentItem* item) {
  for (PersistentItem* member : members_) {
    if (member == item) return !item->deleted();
  }
  return false;
}

PersistentItem* ResultList::Get(int32_t id) {
  for (PersistentItem* member : members_) {
    if (member->Id() == id && !member->deleted()) return member;
  }
  return nullptr;
}

std::unique_ptr<ListIterator> ResultList::Iterate() {
  return std::make_unique<ResultWalk>(members_);
}

}  // namespace nimbex
