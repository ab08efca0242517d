// One-step object paths: child, member, related collection, user or group, new items.
#pragma once

#include <cstdint>
#include <string_view>

#include "odb/item.h"

namespace nimbex {

// The root of the top-level names: a handle that is not stored itself (no database) but
// finds the top-level containers through GetObject and makes new ones here.
class TopLevelRoot {
 public:
  // A new top-level item of the class under `name`, or nullptr when refused.
  virtual PersistentItem* NewTopLevel(std::string_view name, std::string_view class_name) = 0;

 protected:
  ~TopLevelRoot() = default;
};

// Every helper returns an item or throws its error key: "ErrorObjectNotFound" for what is
// missing or lacks the asked kind, "ErrorObjectCreate" for a refused creation.
// Kind kKindAny accepts any item; class_name empty means "do not create".

// The child `name` of `parent` (a stored item, or a TopLevelRoot handle). When missing and
// a class is given, a new item of the class is made in the parent's database and set as
// that child; it must answer `kind` and must not be a relation collection.
PersistentItem* GetChild(PersistentItem* parent, std::string_view name, InterfaceKind kind,
                         std::string_view class_name = {});

// The member `id` of the list `container` (kind 5), answering `kind`.
PersistentItem* GetMember(PersistentItem* container, int32_t id, InterfaceKind kind);

// The other end of the Object's relation `name` of `type`. Relations that own a collection
// (types 2-4) are created on first use when a back-name and a class are given.
PersistentItem* GetRelated(PersistentItem* object, std::string_view name, int32_t type,
                           std::string_view back_name = {}, std::string_view class_name = {});

// The User `user_id` of the top-level list "Users", or, when only a group id is given, the
// Group `group_id` of "Groups". `root` is the top-level root (the system object).
PersistentItem* GetUserOrGroup(PersistentItem* root, int32_t user_id, int32_t group_id);

// A new, unattached item of the class in the database of `item`.
PersistentItem* NewItemLike(std::string_view class_name, PersistentItem* item);

// A new top-level item made through the root.
PersistentItem* CreateTopLevel(TopLevelRoot& root, std::string_view name,
                               std::string_view class_name);

}  // namespace nimbex
