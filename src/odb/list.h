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
  void OwnStoredBytes() override { ids_.Own(); }

  int32_t GetCount() override { return static_cast<int32_t>(ids_.size()); }
  bool IsEmpty() override { return ids_.empty(); }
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
  // The member ids in list order (copied out of the record, if read in place, first).
  std::span<const int32_t> ids() const {
    const IdVector& owned = ids_.Own();
    return {owned.data(), owned.size()};
  }
  // The member id at `index`. REQUIRES: 0 <= index < GetCount().
  int32_t IdAt(int index) const { return ids_[static_cast<size_t>(index)]; }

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

  // True while the ids rise strictly from first to last, as they do in a list that only
  // ever had members appended: a miss by halves is then a true miss. Worked out on the
  // first miss, as most lists read are only walked at one end or asked for members.
  bool Ascending() const;

  const char* class_name_;
  // Grows a vector without zeroing what is about to be overwritten (the ids copied from a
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
  using IdVector = std::vector<int32_t, UninitializedAllocator<int32_t>>;

  // The member ids: read in place from the list's record in the file's mapping (a long
  // list costs no copy of its ids and no pages of its own) until the list changes or its
  // database lets go of that record (OwnStoredBytes), owned from then on. Ids in place
  // need not be aligned (the record's class name comes before them): they are read
  // through copies.
  class Ids {
   public:
    size_t size() const { return in_place_ != nullptr ? in_place_size_ : owned_.size(); }
    bool empty() const { return size() == 0; }
    // REQUIRES: i < size().
    int32_t operator[](size_t i) const {
      if (in_place_ == nullptr) return owned_[i];
      int32_t id;
      std::memcpy(&id, in_place_ + 4 * i, 4);
      return id;
    }
    // The owned ids, copied from the record first when read in place.
    IdVector& Own() {
      if (in_place_ != nullptr) {
        owned_.resize(in_place_size_);
        if (in_place_size_ > 0) std::memcpy(owned_.data(), in_place_, 4 * in_place_size_);
        in_place_ = nullptr;
        in_place_size_ = 0;
      }
      return owned_;
    }
    // REQUIRES: the `n` ids at `bytes` stay valid and unchanged until Own is called.
    void UseInPlace(const char* bytes, size_t n) {
      owned_.clear();
      in_place_ = bytes;
      in_place_size_ = n;
    }

   private:
    IdVector owned_;
    const char* in_place_ = nullptr;
    size_t in_place_size_ = 0;
  };

  // The ids as stored, and the members loaded so far by id (ids are unique in a list): a
  // long list is read without copying its ids, whatever few members a page then loads.
  // Mutable for ids(), which hands out an array and so owns the ids first.
  mutable Ids ids_;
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
