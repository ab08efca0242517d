// List and Relation: ordered collections of item references, owned or mirrored.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "odb/collection_interfaces.h"
#include "odb/item.h"

namespace nimbex {

// Kind 5. Owns its members: adding attaches a new item, removing deletes it, and deleting
// the list deletes them all. Keeps ids; a member is loaded on first use.
class List : public PersistentItem, public ListInterface {
 public:
  List(Database* database, const char* class_name = "List")
      : PersistentItem(database), class_name_(class_name) {}

  void* As(InterfaceKind kind) override;
  using PersistentItem::As;
  const char* ClassName() const override { return class_name_; }
  bool Delete() override;
  bool Read(ByteReader& in) override;
  void Write(ByteWriter& out) const override;
  int64_t SerializedSize() const override;

  int32_t GetCount() override { return Count(); }
  bool IsEmpty() override { return Count() == 0; }
  bool Add(PersistentItem* item) override { return AddTail(item); }
  bool AddHead(PersistentItem* item) override { return Insert(item, true); }
  bool AddTail(PersistentItem* item) override { return Insert(item, false); }
  bool RemoveId(int32_t id) override { return RemoveAt(Find(id)); }
  bool RemoveMember(PersistentItem* item) override;
  bool RemoveHead() override { return RemoveAt(0); }
  bool RemoveTail() override { return RemoveAt(GetCount() - 1); }
  bool RemoveAll() override;
  bool Contains(int32_t id) override { return Find(id) >= 0; }
  bool ContainsMember(PersistentItem* item) override;
  PersistentItem* Get(int32_t id) override { return MemberAt(Find(id)); }
  PersistentItem* GetHead() override { return MemberAt(0); }
  PersistentItem* GetTail() override { return MemberAt(GetCount() - 1); }
  bool OrderUp(int32_t id) override { return Swap(Find(id), -1); }
  bool OrderDown(int32_t id) override { return Swap(Find(id), 1); }
  std::unique_ptr<ListIterator> Iterate() override;

  // The member at `index`, loaded; nullptr when out of range or it cannot be loaded.
  PersistentItem* MemberAt(int index);
  // The member ids in list order. A list still read in place copies them first.
  std::span<const int32_t> ids() const {
    Own();
    return ids_;
  }
  // The id at `index`. REQUIRES: 0 <= index < GetCount().
  int32_t IdAt(int index) const {
    if (stored_ == nullptr) return ids_[static_cast<size_t>(index)];
    int32_t id;
    std::memcpy(&id, stored_ + 4 * static_cast<size_t>(index), 4);
    return id;
  }

 protected:
  // Makes `item` a member: a List attaches the new item. False refuses it.
  virtual bool Admit(PersistentItem* item);
  // Lets go of a member that is leaving: a List deletes it. False keeps the entry.
  virtual bool Release(PersistentItem* member);

 private:
  int Find(int32_t id) const;
  // The place of `id` found by halves, as if the ids rose; -1 when the search misses it.
  int SearchByHalves(int32_t id) const;
  bool Insert(PersistentItem* item, bool at_head);
  bool RemoveAt(int index);
  bool Swap(int index, int step);
  int32_t Count() const {
    return stored_ != nullptr ? stored_count_ : static_cast<int32_t>(ids_.size());
  }
  // Copies ids still read in place into ids_: before any change, and before the list is
  // written (its old record may then be reused).
  void Own() const;

  // True while the ids rise strictly from first to last, as they do in a list that only
  // ever had members appended: a miss by halves is then a true miss. Worked out on the
  // first miss, as most lists read are only walked at one end or asked for members.
  bool Ascending() const;

  const char* class_name_;
  // Grows a vector without zeroing what is about to be overwritten (the ids read from a
  // record).
  template <class T>
  struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = UninitializedAllocator<U>;
    };
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      if constexpr (sizeof...(Args) == 0) {
        ::new (static_cast<void*>(p)) U;
      } else {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
      }
    }
  };

  // The ids, and the members loaded so far by id (ids are unique in a list). A list read
  // from the database file's mapping reads its ids there (stored_, stored_count_ of them,
  // perhaps unaligned) until it first changes or is written: the Users list is read on
  // every logged-in request for the one member it looks up.
  mutable std::vector<int32_t, UninitializedAllocator<int32_t>> ids_;
  mutable const char* stored_ = nullptr;
  mutable int32_t stored_count_ = 0;
  std::unordered_map<int32_t, PersistentItem*> items_;
  enum class Order : int8_t { kUnknown, kAscending, kOther };
  mutable Order order_ = Order::kAscending;
  bool deleting_ = false;  // a damaged file can make a list its own member
};

// Kinds 5 and 6: a list bound to its owner through a relation of type 2 or 3. It links
// attached Objects without owning them and keeps their mirror links up to date.
class Relation : public List, public RelationCollection {
 public:
  Relation(Database* database, const char* class_name = "Relation") : List(database, class_name) {}

  void* As(InterfaceKind kind) override;
  using PersistentItem::As;

 protected:
  bool Admit(PersistentItem* item) override;
  bool Release(PersistentItem* member) override;
};

}  // namespace nimbex
