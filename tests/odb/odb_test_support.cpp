// Helpers of the object database tests: file bytes, test classes.
#include <algorithm>
#include <cstring>

#include "odb/class_table.h"
#include "odb/database.h"
#include "odb/object.h"
#include "odb_test_util.h"

namespace nimbex::testing {

int32_t I32At(const std::string& bytes, size_t offset) {
  int32_t v = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

void PutI32At(std::string& bytes, size_t offset, int32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
}

// ---- TestRelationList ----

void* TestRelationList::As(InterfaceKind kind) {
  if (kind == kKindList) return static_cast<ListInterface*>(this);
  if (kind == kKindRelationSet) return static_cast<RelationCollection*>(this);
  return PersistentItem::As(kind);
}

bool TestRelationList::AddTail(PersistentItem* item) {
  if (Id() == 0 || item == nullptr || item->database() != database() || !IsBound()) {
    return false;
  }
  if (Contains(item->Id())) return false;
  if (!MirrorInsert(item, Value())) return false;
  ids_.push_back(item->Id());
  Touch();
  return true;
}

bool TestRelationList::RemoveId(int32_t id) {
  auto it = std::find(ids_.begin(), ids_.end(), id);
  if (it == ids_.end()) return false;
  if (!MirrorRemove(database()->Load(id))) return false;
  ids_.erase(std::find(ids_.begin(), ids_.end(), id));
  Touch();
  return true;
}

bool TestRelationList::RemoveMember(PersistentItem* item) {
  return item != nullptr && RemoveId(item->Id());
}

bool TestRelationList::RemoveAll() {
  while (!ids_.empty()) {
    if (!RemoveId(ids_.front())) return false;
  }
  return true;
}

bool TestRelationList::Contains(int32_t id) {
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

PersistentItem* TestRelationList::Get(int32_t id) {
  return Contains(id) ? database()->Load(id) : nullptr;
}

bool TestRelationList::Delete() {
  if (Id() == 0 || deleted()) return false;
  RemoveAll();
  return PersistentItem::Delete();
}

bool TestRelationList::Read(ByteReader& in) {
  int32_t n;
  if (!in.GetI32(&n) || n < 0 || static_cast<size_t>(n) > in.remaining() / 4) return false;
  ids_.resize(static_cast<size_t>(n));
  for (int32_t& id : ids_) {
    if (!in.GetI32(&id)) return false;
  }
  return true;
}

void TestRelationList::Write(ByteWriter& out) const {
  out.PutI32(static_cast<int32_t>(ids_.size()));
  for (int32_t id : ids_) out.PutI32(id);
}

int64_t TestRelationList::SerializedSize() const {
  return HeaderSize() + 4 + 4 * static_cast<int64_t>(ids_.size());
}

// ---- TestHugeObject ----

class TestHugeObject : public Object {
 public:
  explicit TestHugeObject(Database* db) : Object(db) {}
  const char* ClassName() const override { return "TestHugeObject"; }
  int64_t SerializedSize() const override {
    return claimed_ > 0 ? claimed_ : Object::SerializedSize();
  }
  int64_t claimed_ = 0;
};

void SetClaimedSize(PersistentItem* item, int64_t size) {
  static_cast<TestHugeObject*>(item)->claimed_ = size;
}

namespace {

[[maybe_unused]] const bool kRegistered =
    RegisterClass("TestRelationList",
                  [](Database* db, const char*) -> std::unique_ptr<PersistentItem> {
                    return std::make_unique<TestRelationList>(db);
                  }) &&
    RegisterClass("TestHugeObject",
                  [](Database* db, const char*) -> std::unique_ptr<PersistentItem> {
                    return std::make_unique<TestHugeObject>(db);
                  });

}  // namespace
}  // namespace nimbex::testing
