// Users and groups of the main database: their relations, main groups and the imports.
//
// A User holds relation "Group" (type 1, back-name "Tops") to its main group and relation
// "Groups" (type 3, back-name "Users", a Relation) to the groups it belongs to. A Group
// holds "Users" (type 3, back-name "Groups") and "Tops" (type 2, back-name "Group").
#pragma once

#include <cstdint>
#include <string_view>

#include "odb/item.h"

namespace nimbex {

// The user's "Groups" relation collection, created when missing. Throws as GetRelated.
PersistentItem* UserGroupsOf(PersistentItem* user);
// The group's "Users" relation collection, created when missing. Throws as GetRelated.
PersistentItem* GroupUsersOf(PersistentItem* group);

// Makes `group` the user's main group; null removes the main group. Throws "ErrorFail"
// when a relation refuses.
void SetMainGroupOrThrow(PersistentItem* user, PersistentItem* group);
// The same for the member `group_id` of `groups`; 0 removes the main group. Throws
// "ErrorObjectNotFound" for an id that is not a group.
void SetMainGroupByIdOrThrow(PersistentItem* user, PersistentItem* groups, int32_t group_id);

// Adds the user to the group on both sides; throws "ErrorFail" when refused. A user who is
// a member already stays one.
void AddMembershipOrThrow(PersistentItem* user, PersistentItem* group);

// A new User appended to the list `users`. Throws "ErrorObjectCreate".
PersistentItem* NewUserOrThrow(PersistentItem* users);
// A new Group appended to `groups`, with its "Users" relation. Throws "ErrorObjectCreate".
PersistentItem* NewGroupOrThrow(PersistentItem* groups);

// The first group whose "Name" is exactly `name`, or nullptr.
PersistentItem* FindGroupByName(PersistentItem* groups, std::string_view name);
// That group, or a new one of that name.
PersistentItem* GroupByNameOrNew(PersistentItem* groups, std::string_view name);

// What an import did, line by line.
struct ImportCounts {
  int created = 0;
  int updated = 0;
  int skipped = 0;
};

// Imports group lines (id or name, name, Mail, URL, Tel, Fax) into `groups`.
ImportCounts ImportGroups(PersistentItem* groups, std::string_view text);
// Imports user lines (id or name, name, Mail, URL, Tel, password, main group, groups...).
ImportCounts ImportUsers(PersistentItem* users, PersistentItem* groups, std::string_view text);
// Imports link lines (name, address) into `links`, leaving out exact duplicates.
ImportCounts ImportLinks(PersistentItem* links, std::string_view text);

}  // namespace nimbex
