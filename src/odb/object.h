// Object, the stored property bag with child objects and two-way relations, and Record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "odb/item.h"
#include "odb/property_table.h"
#include "odb/sparse_list.h"
#include "odb/value.h"

namespace nimbex {

class RelationCollection;

// Relation types: what each end of a named relation holds.
inline constexpr int32_t kRelationOne = 0;          // one Object; it holds a type-0 back link
inline constexpr int32_t kRelationMemberOf = 1;     // one Object, member of its type-2 list
inline constexpr int32_t kRelationList = 2;         // own list; members hold type 1
inline constexpr int32_t kRelationManyToMany = 3;   // own list; members hold their own type 3
inline constexpr int32_t kRelationKeyed = 4;        // own keyed map; members hold type 5
inline constexpr int32_t kRelationKeyedMember = 5;  // one item, member under a key of type 4

// True for the names that cannot name a child or a relation: "", "Properties", "Objects"
// and "Relations" in any case.
bool IsReservedName(std::string_view name);

class Object : public PersistentItem {
 public:
  static constexpr InterfaceKind kKind = kKindObject;

  // One property as properties() yields it: name and value in place.
  using Property = PropertyTable::Entry;
  struct Child {
    std::string name;
    int32_t id = 0;
    PersistentItem* item = nullptr;  // once loaded
  };
  struct Relation {
    std::string name;
    int32_t id = 0;                  // the other end
    PersistentItem* item = nullptr;  // once loaded
    std::string back_name;
    int32_t type = 0;
    Value key;
  };

  explicit Object(Database* database) : PersistentItem(database) {}

  using PersistentItem::As;  // the typed As<T>()
  void* As(InterfaceKind kind) override;
  const Value& GetProperty(std::string_view name) override;
  bool SetString(std::string_view name, const char* bytes, int32_t length) override;
  bool SetDateTime(std::string_view name, DateTime value) override;
  bool SetTime(std::string_view name, Time value) override;
  bool SetDate(std::string_view name, Date value) override;
  bool SetTimeStamp(std::string_view name, int32_t seconds) override;
  bool SetFloat(std::string_view name, double value) override;
  bool SetInteger(std::string_view name, int32_t value) override;
  bool SetString(std::string_view name, const std::string& text) override;
  bool SetString(std::string_view name, const char* text) override;
  // An empty value removes the property; an ObjectRef is refused.
  bool SetValue(std::string_view name, const Value& value) override;
  bool RemoveProperty(std::string_view name) override;

  PersistentItem* GetObject(std::string_view name) override;
  // REQUIRES of the child: same database, new (id 0), not a relation collection.
  bool SetObject(std::string_view name, PersistentItem* child) override;
  bool RemoveObject(std::string_view name) override;

  const char* ClassName() const override { return "Object"; }
  bool Attach() override;
  bool Delete() override;
  bool Read(ByteReader& in) override;
  void Write(ByteWriter& out) const override;
  int64_t SerializedSize() const override;

  // The other end of relation `name` if that entry has `type`; nullptr otherwise.
  virtual PersistentItem* GetRelation(std::string_view name, int32_t type);
  virtual PersistentItem* GetRelation(std::string_view name);
  virtual bool SetRelation(std::string_view name, PersistentItem* target,
                           std::string_view back_name, int32_t type);
  virtual bool RemoveRelation(std::string_view name);
  // Finds or creates the property entry (touching the object); nullptr for the empty name
  // or a name used by a child or relation.
  virtual Value* PropertyEntry(std::string_view name);

  // The three lists, in insertion order (read-only views for tools and tests).
  const PropertyTable& properties() const { return properties_; }
  const std::vector<Child>& children() const { return children_.view(); }
  const std::vector<Relation>& relations() const { return relations_.view(); }

  // For relation collections: the member side of mirroring. Adds an entry that no other
  // list uses the name of; touches the object.
  bool AddMirrorLink(std::string_view name, PersistentItem* target, std::string_view back_name,
                     int32_t type, const Value& key);
  // The index of the entry `name` of `type` whose back-name is `back_name` and which points
  // at item `target_id`, or -1.
  int FindMirrorLink(std::string_view name, int32_t type, std::string_view back_name,
                     int32_t target_id) const;
  bool RemoveMirrorLink(std::string_view name, int32_t type, std::string_view back_name,
                        int32_t target_id);
  bool SetMirrorKey(std::string_view name, std::string_view back_name, int32_t target_id,
                    const Value& key);
  // The collection item of this object's relation `name` of `type` (2-4) whose back-name
  // is `back_name`, loaded and bound; nullptr when there is none.
  PersistentItem* OwnedCollection(std::string_view name, int32_t type, std::string_view back_name);

 protected:
  bool NameInUse(std::string_view name) const;

 private:
  int FindProperty(std::string_view name) const;
  int FindChild(std::string_view name) const;
  int FindRelation(std::string_view name) const;
  PersistentItem* LoadChild(Child& child);
  PersistentItem* LoadRelationTarget(Relation& relation);
  // Types 0 and 1: links the target's side; false when it refuses.
  bool LinkOtherEnd(const Relation& relation, Object* target);
  // Releases the other end of `relation`, which is no longer in this object's list.
  void UnlinkOtherEnd(Relation& relation);

  PropertyTable properties_;
  SparseList<Child> children_;
  SparseList<Relation> relations_;
  bool deleting_ = false;
};

// An Object with numbered fields, at most one per key.
class Record : public Object {
 public:
  static constexpr InterfaceKind kKind = kKindRecord;

  explicit Record(Database* database) : Object(database) {}

  using PersistentItem::As;  // the typed As<T>()
  void* As(InterfaceKind kind) override;
  const char* ClassName() const override { return "Record"; }
  bool Read(ByteReader& in) override;
  void Write(ByteWriter& out) const override;
  int64_t SerializedSize() const override;

  virtual int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  virtual bool HasNoFields() const { return fields_.empty(); }
  // An empty value removes the field (false when there is none); an ObjectRef is refused.
  virtual bool SetField(int32_t key, const Value& value);
  virtual bool RemoveField(int32_t key);
  virtual void RemoveAllFields();
  // The shared null value when absent.
  virtual const Value& GetField(int32_t key) const;

  const std::vector<std::pair<int32_t, Value>>& fields() const { return fields_; }

 private:
  int FindField(int32_t key) const;

  std::vector<std::pair<int32_t, Value>> fields_;
};

}  // namespace nimbex
