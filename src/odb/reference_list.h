// Lists that only refer to items kept elsewhere: a stored one and an in-memory result list.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "odb/list.h"

namespace nimbex {

// Kind 5, stored like a List, but its members belong to another collection: adding takes
// an already attached item and attaches nothing, removing (and deleting the list) lets the
// member be. A member deleted elsewhere is passed over by iteration and lookups, as any
// entry whose member cannot be loaded.
class ReferenceList : public List {
 public:
  ReferenceList(Database* database, const char* class_name = "ReferenceList")
      : List(database, class_name) {}

 protected:
  bool Admit(PersistentItem* item) override;
  bool Release(PersistentItem* member) override;
};

// Kind 5, in memory only: the answer of a script method such as a page of articles. Holds
// loaded items of one database without owning them; it has no id and is never stored, and
// it keeps a few integer figures (the paging positions) as read-only properties.
// REQUIRES: the members outlive the list (their database stays open while it is used).
class ResultList : public PersistentItem, public ReadOnlyList {
 public:
  ResultList() : PersistentItem(nullptr) {}

  void* As(InterfaceKind kind) override;
  using PersistentItem::As;
  const char* ClassName() const override { return "ResultList"; }
  bool Read(ByteReader&) override { return false; }
  void Write(ByteWriter&) const override {}
  const Value& GetProperty(std::string_view name) override;

  // Filling, for the code that answers the method.
  void Clear();
  void Append(PersistentItem* item);
  void SetFigure(const std::string& name, int32_t value);

  int32_t GetCount() override { return static_cast<int32_t>(members_.size()); }
  bool IsEmpty() override { return members_.empty(); }
  bool Contains(int32_t id) override { return Get(id) != nullptr; }
  bool ContainsMember(PersistentItem* item) override;
  PersistentItem* Get(int32_t id) override;
  PersistentItem* GetHead() override { return members_.empty() ? nullptr : members_.front(); }
  PersistentItem* GetTail() override { return members_.empty() ? nullptr : members_.back(); }
  std::unique_ptr<ListIterator> Iterate() override;

  const std::vector<PersistentItem*>& members() const { return members_; }

 private:
  std::vector<PersistentItem*> members_;
  std::map<std::string, Value> figures_;
};

}  // namespace nimbex
