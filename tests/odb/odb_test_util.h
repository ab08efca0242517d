// Shared helpers of the object database tests: bytes in files, a small relation list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/test_files.h"
#include "odb/collection_interfaces.h"
#include "odb/item.h"

namespace nimbex::testing {

int32_t I32At(const std::string& bytes, size_t offset);
void PutI32At(std::string& bytes, size_t offset, int32_t value);

// A minimal relation list ("TestRelationList"): enough of a kind-5/6 collection to
// exercise relation types 1-3 before the real collection classes exist. Stored form:
// count, then the member ids.
class TestRelationList : public PersistentItem, public ListInterface, public RelationCollection {
 public:
  explicit TestRelationList(Database* db) : PersistentItem(db) {}

  using PersistentItem::As;  // the typed As<T>()
  void* As(InterfaceKind kind) override;
  const char* ClassName() const override { return "TestRelationList"; }
  bool Delete() override;
  bool Read(ByteReader& in) override;
  void Write(ByteWriter& out) const override;
  int64_t SerializedSize() const override;

  int32_t GetCount() override { return static_cast<int32_t>(ids_.size()); }
  bool IsEmpty() override { return ids_.empty(); }
  bool Add(PersistentItem* item) override { return AddTail(item); }
  bool AddHead(PersistentItem*) override { return false; }
  bool AddTail(PersistentItem* item) override;
  bool RemoveId(int32_t id) override;
  bool RemoveMember(PersistentItem* item) override;
  bool RemoveHead() override { return false; }
  bool RemoveTail() override { return false; }
  bool RemoveAll() override;
  bool Contains(int32_t id) override;
  bool ContainsMember(PersistentItem* item) override { return item && Contains(item->Id()); }
  PersistentItem* Get(int32_t id) override;
  PersistentItem* GetHead() override { return nullptr; }
  PersistentItem* GetTail() override { return nullptr; }
  bool OrderUp(int32_t) override { return false; }
  bool OrderDown(int32_t) override { return false; }
  std::unique_ptr<ListIterator> Iterate() override { return nullptr; }

  const std::vector<int32_t>& ids() const { return ids_; }

 private:
  std::vector<int32_t> ids_;
};

// An Object ("TestHugeObject") that claims a stored form of `claimed_size` bytes.
class TestHugeObject;
void SetClaimedSize(PersistentItem* item, int64_t size);

}  // namespace nimbex::testing
