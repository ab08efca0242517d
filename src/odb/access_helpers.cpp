// One-step object paths over the object model, each step checked and failing with its key.
#include "odb/access_helpers.h"

#include "base/error_key.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/object.h"

namespace nimbex {
namespace {

bool Answers(PersistentItem* item, InterfaceKind kind) {
  return kind == kKindAny || item->As(kind) != nullptr;
}

[[noreturn]] void NotFound() { ThrowError("ErrorObjectNotFound"); }
[[noreturn]] void NotCreated() { ThrowError("ErrorObjectCreate"); }

// A new child for `parent`: in its database, or through the root when it is the root.
PersistentItem* NewChildOrThrow(PersistentItem* parent, std::string_view name, InterfaceKind kind,
                                std::string_view class_name) {
  if (parent->database() == nullptr) {
    auto* root = dynamic_cast<TopLevelRoot*>(parent);
    if (root == nullptr) NotCreated();
    PersistentItem* item = root->NewTopLevel(name, class_name);
    if (item == nullptr || !Answers(item, kind)) NotCreated();
    return item;
  }
  PersistentItem* item = parent->database()->NewItem(class_name);
  if (item == nullptr || item->As(kKindRelationSet) != nullptr || !Answers(item, kind) ||
      !parent->SetObject(name, item)) {
    NotCreated();
  }
  return item;
}

}  // namespace

PersistentItem* GetChild(PersistentItem* parent, std::string_view name, InterfaceKind kind,
                         std::string_view class_name) {
  if (parent == nullptr) NotFound();
  if (PersistentItem* child = parent->GetObject(name)) {
    if (!Answers(child, kind)) NotFound();
    return child;
  }
  if (class_name.empty()) NotFound();
  return NewChildOrThrow(parent, name, kind, class_name);
}

PersistentItem* GetMember(PersistentItem* container, int32_t id, InterfaceKind kind) {
  ListInterface* list = container != nullptr ? container->As<ListInterface>() : nullptr;
  if (list == nullptr) NotFound();
  PersistentItem* member = list->Get(id);
  if (member == nullptr || !Answers(member, kind)) NotFound();
  return member;
}

PersistentItem* GetRelated(PersistentItem* object, std::string_view name, int32_t type,
                           std::string_view back_name, std::string_view class_name) {
  Object* owner = object != nullptr ? object->As<Object>() : nullptr;
  if (owner == nullptr) NotFound();
  if (PersistentItem* other = owner->GetRelation(name, type)) return other;
  bool owns_collection =
      type == kRelationList || type == kRelationManyToMany || type == kRelationKeyed;
  if (!owns_collection || back_name.empty() || class_name.empty()) NotFound();
  PersistentItem* collection = NewItemLike(class_name, object);
  if (!owner->SetRelation(name, collection, back_name, type)) NotCreated();
  return collection;
}

PersistentItem* GetUserOrGroup(PersistentItem* root, int32_t user_id, int32_t group_id) {
  bool group = group_id != 0 && user_id == 0;
  PersistentItem* list = GetChild(root, group ? "Groups" : "Users", kKindList);
  return GetMember(list, group ? group_id : user_id, kKindObject);
}

PersistentItem* NewItemLike(std::string_view class_name, PersistentItem* item) {
  if (item == nullptr || item->database() == nullptr) NotCreated();
  PersistentItem* created = item->database()->NewItem(class_name);
  if (created == nullptr) NotCreated();
  return created;
}

PersistentItem* CreateTopLevel(TopLevelRoot& root, std::string_view name,
                               std::string_view class_name) {
  PersistentItem* item = root.NewTopLevel(name, class_name);
  if (item == nullptr) NotCreated();
  return item;
}

}  // namespace nimbex
