// Users and groups of the main database: their relations, main groups and the imports.
//
// A User holds relation "Group" (type 1, back-name "Tops") to its main group and relation
// "Groups" (type 3, back-name "Users", a Relation) to the groups it belongs to. A Group
// holds "Users" (type 3, back-name "Groups") and "Tops" (type 2, back-name "Group").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "odb/item.h"

namespace nimbex {

class Database;
class NameIndex;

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

// Name indexes: the main database keeps "UserNames" beside "Users" and "GroupNames" beside
// "Groups", NameIndex maps from each member's "Name" to the member, so that pages list
// users and groups a page at a time in name order and a group is found by its name
// without walking the list. Every change of a member's name, every new and every removed
// member goes through the functions below.

// The index kept beside the top-level list `list` ("Users" or "Groups", by class), or
// nullptr when the list has none (its database holds no index under that name).
NameIndex* NameIndexOf(PersistentItem* list);
// The same, created and filled from the list when missing. Throws "ErrorObjectCreate".
NameIndex* NameIndexOrBuildOrThrow(PersistentItem* list);
// Enters the member under its current "Name", moving it from `old_name` when it was held
// there. Throws "ErrorFail" when the index refuses.
void IndexNameOrThrow(PersistentItem* list, PersistentItem* member, std::string_view old_name);
// Takes the member out of the index (before it is removed from the list).
void UnindexName(PersistentItem* list, PersistentItem* member);
// The mail index: the main database keeps "UserMails" beside "Users" (app/user_mails.h),
// each user with an address under its MailKey. An address belongs to one user at most, so
// that a person can log in by typing it.

// True when a user other than `user` (null: any user) has the address, in any case. Builds
// the index when it is missing (throws "ErrorObjectCreate" when it cannot).
bool MailTakenByOther(PersistentItem* users, PersistentItem* user, std::string_view mail);
// Moves the user's entry from `old_mail` to its current "Mail" (out of the index for a blank
// one). Throws "ErrorValue" when another user has that address, "ErrorFail" when the index
// refuses.
void IndexMailOrThrow(PersistentItem* users, PersistentItem* user, std::string_view old_mail);
// Takes the user out of the mail index (before the user is removed from the list).
void UnindexMail(PersistentItem* users, PersistentItem* user);
// Empties every index kept beside the list (after all its members were removed).
void ClearIndexesOf(PersistentItem* list);

// Builds the missing indexes of a main database from its lists; the names of those built.
std::vector<std::string> BuildMissingNameIndexes(Database& database);
// What is wrong with the indexes of a main database: an entry naming no member, a key
// that is not the member's name (or address), a member not indexed. Empty when they agree.
std::vector<std::string> CheckNameIndexes(Database& database);

// The first group whose "Name" is exactly `name`, or nullptr. Through the index when the
// groups have one; among equal names the lowest id, which is the oldest group.
PersistentItem* FindGroupByName(PersistentItem* groups, std::string_view name);
// That group, or a new one of that name.
PersistentItem* GroupByNameOrNew(PersistentItem* groups, std::string_view name);

// A line an import left out, and why (one of the fixed texts in user_admin.cpp).
struct SkippedLine {
  int line = 0;
  std::string_view reason;
  std::string_view file;  // which file, when a report covers several ("user file")
};

// What an import did, line by line.
struct ImportCounts {
  int created = 0;
  int updated = 0;
  int skipped = 0;
  std::vector<SkippedLine> skipped_lines;  // in file order, one per skipped line

  // "line 4: a quote out of place; line 9: no name", at most `limit` lines, then "...".
  std::string SkippedText(size_t limit = 20) const;
  // Adds another file's counts; its skipped lines are marked with `file`.
  void Add(const ImportCounts& other, std::string_view file);
};

// Imports group lines (id or name, name, Mail, URL, Tel, Fax) into `groups`.
ImportCounts ImportGroups(PersistentItem* groups, std::string_view text);
// Imports user lines (id or name, name, Mail, URL, Tel, password, main group, groups...).
ImportCounts ImportUsers(PersistentItem* users, PersistentItem* groups, std::string_view text);
// Imports link lines (name, address) into `links`, leaving out exact duplicates.
ImportCounts ImportLinks(PersistentItem* links, std::string_view text);

}  // namespace nimbex
