// Users and groups: relations on both sides, main groups, and the comma-separated imports.
#include "modules/admin/user_admin.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/passwords.h"
#include "app/user_mails.h"
#include "base/csv_reader.h"
#include "base/error_key.h"
#include "base/href.h"
#include "base/text.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/map_tree.h"
#include "odb/name_index.h"
#include "odb/object.h"

namespace nimbex {
namespace {

// The stored names of the relations between users and groups.
constexpr std::string_view kMainGroup = "Group";  // user -> group, type 1
constexpr std::string_view kMainOf = "Tops";      // group -> users, type 2
constexpr std::string_view kMemberOf = "Groups";  // user -> groups, type 3
constexpr std::string_view kMembers = "Users";    // group -> users, type 3
constexpr std::string_view kRelationClass = "Relation";

// The contact fields an import line carries after the name, in order.
constexpr std::string_view kGroupFields[] = {"Mail", "URL", "Tel", "Fax"};
constexpr std::string_view kUserFields[] = {"Mail", "URL", "Tel"};

// The password field that keeps the stored password.
constexpr std::string_view kKeepPassword = "*";

ListInterface* ListOrThrow(PersistentItem* item) {
  ListInterface* list = item != nullptr ? item->As<ListInterface>() : nullptr;
  if (list == nullptr) ThrowError("ErrorObjectNotFound");
  return list;
}

PersistentItem* NewMemberOrThrow(PersistentItem* list_item, std::string_view class_name) {
  ListInterface* list = ListOrThrow(list_item);
  PersistentItem* item = NewItemLike(class_name, list_item);
  if (!list->Add(item)) ThrowError("ErrorObjectCreate");
  return item;
}

bool IsAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  const std::string_view kBlank = " \t";
  size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Names and contact fields hold no control bytes besides the tab (a quoted field may hold
// a line break, which no name can); a line that does is left alone.
bool LooksLikeText(const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    for (unsigned char c : field) {
      if (c < 0x20 && c != '\t') return false;
      if (c == 0x7f) return false;
    }
  }
  return true;
}

// Where an import line puts its data: an existing member (by id) or a new one, the name,
// and the index of the first field after the name. Nothing for a line to skip.
struct LineHead {
  PersistentItem* existing = nullptr;  // null: make a new member
  std::string_view name;
  size_t next = 0;
};

std::optional<LineHead> ReadLineHead(PersistentItem* list_item,
                                     const std::vector<std::string>& fields) {
  LineHead head;
  const std::string& first = fields[0];
  if (IsAllDigits(first)) {
    if (fields.size() < 2) return std::nullopt;
    // An id beyond the id range names no member.
    const int32_t id = DigitsValue(first).value_or(0);
    if (id != 0) head.existing = ListOrThrow(list_item)->Get(id);
    head.name = fields[1];
    head.next = 2;
  } else if (!first.empty()) {
    head.name = first;
    head.next = 1;
  } else {
    if (fields.size() < 2) return std::nullopt;
    head.name = fields[1];
    head.next = 2;
  }
  // A name is what makes a user or a group; a line that would leave it empty is skipped.
  if (head.name.empty()) return std::nullopt;
  return head;
}

void SetText(PersistentItem* item, std::string_view name, std::string_view text) {
  if (!item->SetValue(name, Value::String(text))) ThrowError("ErrorFail");
}

// Sets the fields from position `next` on; those the line does not reach are removed.
template <size_t N>
size_t SetContactFields(PersistentItem* item, const std::vector<std::string>& fields, size_t next,
                        const std::string_view (&names)[N]) {
  for (std::string_view name : names) {
    if (next < fields.size()) {
      SetText(item, name, fields[next]);
    } else {
      item->RemoveProperty(name);
    }
    ++next;
  }
  return next;
}

// Why a line is skipped, as the import report says it.
constexpr std::string_view kNotText = "not text";
constexpr std::string_view kBadQuote = "a quote out of place";
constexpr std::string_view kNoName = "no name";
constexpr std::string_view kEmptyLine = "an empty line";
constexpr std::string_view kLongPassword = "a password longer than 64 characters";
constexpr std::string_view kNoAddress = "no name or no address";
constexpr std::string_view kUnsafeAddress = "not a web, file-transfer or mail address";
constexpr std::string_view kDuplicateLink = "the link is there already";
constexpr std::string_view kMailTaken = "the mail address is another user's";

// The report of one import in progress: counts, and the line being read for skips.
struct LineReport {
  ImportCounts& counts;
  int line;
  void Skip(std::string_view reason) const {
    ++counts.skipped;
    counts.skipped_lines.push_back({line, reason});
  }
};

// Runs `line` on every record of `text` that reads cleanly as text; counts what happened.
// A record read around a quote out of place is skipped whole: its fields would be a
// guess, and a guess must not become a name.
template <class LineFn>
ImportCounts ForEachLine(std::string_view text, LineFn line) {
  ImportCounts counts;
  // No text file holds a NUL byte: a file that does is of another kind altogether.
  const bool binary = text.find('\0') != std::string_view::npos;
  CsvReader reader(text);
  std::vector<std::string> fields;
  while (reader.Next(&fields)) {
    const LineReport report{counts, reader.line()};
    if (binary || !LooksLikeText(fields)) {
      report.Skip(kNotText);
      continue;
    }
    if (reader.malformed()) {
      report.Skip(kBadQuote);
      continue;
    }
    line(fields, report);
  }
  return counts;
}

}  // namespace

std::string ImportCounts::SkippedText(size_t limit) const {
  std::string text;
  for (size_t i = 0; i < skipped_lines.size(); ++i) {
    if (i == limit) return text + "; ...";
    if (i > 0) text += "; ";
    if (!skipped_lines[i].file.empty()) text += std::string(skipped_lines[i].file) + " ";
    text += "line " + std::to_string(skipped_lines[i].line) + ": ";
    text += skipped_lines[i].reason;
  }
  return text;
}

void ImportCounts::Add(const ImportCounts& other, std::string_view file) {
  created += other.created;
  updated += other.updated;
  skipped += other.skipped;
  for (SkippedLine skip : other.skipped_lines) {
    skip.file = file;
    skipped_lines.push_back(skip);
  }
}

PersistentItem* UserGroupsOf(PersistentItem* user) {
  return GetRelated(user, kMemberOf, kRelationManyToMany, kMembers, kRelationClass);
}

PersistentItem* GroupUsersOf(PersistentItem* group) {
  return GetRelated(group, kMembers, kRelationManyToMany, kMemberOf, kRelationClass);
}

void SetMainGroupOrThrow(PersistentItem* user, PersistentItem* group) {
  Object* object = user != nullptr ? user->As<Object>() : nullptr;
  if (object == nullptr) ThrowError("ErrorObjectNotFound");
  if (group == nullptr) {
    if (object->GetRelation(kMainGroup) != nullptr && !object->RemoveRelation(kMainGroup)) {
      ThrowError("ErrorFail");
    }
    return;
  }
  GetRelated(group, kMainOf, kRelationList, kMainGroup, kRelationClass);
  if (object->GetRelation(kMainGroup, kRelationMemberOf) == group) return;
  if (!object->SetRelation(kMainGroup, group, kMainOf, kRelationMemberOf)) ThrowError("ErrorFail");
}

void SetMainGroupByIdOrThrow(PersistentItem* user, PersistentItem* groups, int32_t group_id) {
  SetMainGroupOrThrow(user, group_id == 0 ? nullptr : GetMember(groups, group_id, kKindObject));
}

void AddMembershipOrThrow(PersistentItem* user, PersistentItem* group) {
  GroupUsersOf(group);
  ListInterface* memberships = UserGroupsOf(user)->As<ListInterface>();
  if (memberships == nullptr) ThrowError("ErrorObjectNotFound");
  if (memberships->ContainsMember(group)) return;
  if (!memberships->Add(group)) ThrowError("ErrorFail");
}

PersistentItem* NewUserOrThrow(PersistentItem* users) {
  PersistentItem* user = NewMemberOrThrow(users, "User");
  UserGroupsOf(user);
  return user;
}

PersistentItem* NewGroupOrThrow(PersistentItem* groups) {
  PersistentItem* group = NewMemberOrThrow(groups, "Group");
  GroupUsersOf(group);
  return group;
}

namespace {

std::string NameOf(PersistentItem* item) { return item->GetProperty("Name").ToText(); }
std::string MailKeyOf(PersistentItem* item) { return MailKey(item->GetProperty("Mail").ToText()); }

// Each index kept beside a top-level list (by the list's class): its name, the key of a
// member, and whether a member with a blank key stays out of it.
struct IndexedList {
  std::string_view list;
  std::string_view index;
  std::string (*key_of)(PersistentItem* member);
  bool blank_left_out;
};
constexpr IndexedList kIndexedLists[] = {
    {"Users", "UserNames", NameOf, false},
    {"Groups", "GroupNames", NameOf, false},
    {"Users", kUserMailsIndex, MailKeyOf, true},
};
constexpr const char* kNameIndexClass = "NameIndex";

// The entry of the index called `index` beside `list`, or nullptr.
const IndexedList* IndexedListOf(PersistentItem* list, std::string_view index) {
  if (list == nullptr || list->database() == nullptr) return nullptr;
  for (const IndexedList& entry : kIndexedLists) {
    if (entry.list == list->ClassName() && entry.index == index) return &entry;
  }
  return nullptr;
}
// The name index beside `list`: "UserNames" or "GroupNames".
const IndexedList* NameIndexEntryOf(PersistentItem* list) {
  if (list == nullptr) return nullptr;
  for (const IndexedList& entry : kIndexedLists) {
    if (entry.list == list->ClassName() && entry.key_of == NameOf) {
      return IndexedListOf(list, entry.index);
    }
  }
  return nullptr;
}

bool Indexed(const IndexedList& entry, const std::string& key) {
  return !(entry.blank_left_out && key.empty());
}

NameIndex* StoredIndex(Database& database, std::string_view name) {
  return dynamic_cast<NameIndex*>(database.GetObject(name));
}

// A new index under `entry.index` holding every member of `list`; nullptr when refused.
NameIndex* BuildIndex(Database& database, const IndexedList& entry, PersistentItem* list) {
  ListInterface* members = list->As<ListInterface>();
  if (members == nullptr || !database.is_writable()) return nullptr;
  auto* index = dynamic_cast<NameIndex*>(database.NewItem(kNameIndexClass));
  if (index == nullptr || !database.SetObject(entry.index, index)) return nullptr;
  for (std::unique_ptr<ListIterator> it = members->Iterate(); it->HasNext();) {
    PersistentItem* member = members->Get(it->Next());
    if (member == nullptr) continue;
    const std::string key = entry.key_of(member);
    if (Indexed(entry, key) && !index->Insert(Value::String(key), member)) return nullptr;
  }
  return index;
}

NameIndex* IndexOrBuildOrThrow(PersistentItem* list, const IndexedList* entry) {
  if (entry == nullptr) return nullptr;
  if (NameIndex* index = StoredIndex(*list->database(), entry->index)) return index;
  NameIndex* index = BuildIndex(*list->database(), *entry, list);
  if (index == nullptr) ThrowError("ErrorObjectCreate");
  return index;
}

}  // namespace

NameIndex* NameIndexOf(PersistentItem* list) {
  const IndexedList* entry = NameIndexEntryOf(list);
  return entry != nullptr ? StoredIndex(*list->database(), entry->index) : nullptr;
}

NameIndex* NameIndexOrBuildOrThrow(PersistentItem* list) {
  return IndexOrBuildOrThrow(list, NameIndexEntryOf(list));
}

void IndexNameOrThrow(PersistentItem* list, PersistentItem* member, std::string_view old_name) {
  NameIndex* index = NameIndexOrBuildOrThrow(list);
  if (index == nullptr) return;
  if (!index->Rename(member, old_name, NameOf(member))) ThrowError("ErrorFail");
}

void UnindexName(PersistentItem* list, PersistentItem* member) {
  NameIndex* index = NameIndexOf(list);
  if (index == nullptr || member == nullptr) return;
  // The entry is under the member's name unless something renamed it behind our back;
  // then the leaves are searched for its id.
  if (!index->Remove(Value::String(NameOf(member)), member->Id())) index->RemoveItem(member->Id());
}

bool MailTakenByOther(PersistentItem* users, PersistentItem* user, std::string_view mail) {
  const std::string key = MailKey(mail);
  if (key.empty()) return false;
  NameIndex* index = IndexOrBuildOrThrow(users, IndexedListOf(users, kUserMailsIndex));
  if (index == nullptr) return false;
  const int32_t own = user != nullptr ? user->Id() : 0;
  const Value wanted = Value::String(key);
  MapCursor at(index);
  for (bool ok = at.SeekAtOrAfter(wanted); ok && at.key().ToText() == key; ok = at.Next()) {
    if (at.id() != own) return true;
  }
  return false;
}

void IndexMailOrThrow(PersistentItem* users, PersistentItem* user, std::string_view old_mail) {
  NameIndex* index = IndexOrBuildOrThrow(users, IndexedListOf(users, kUserMailsIndex));
  if (index == nullptr) return;
  const std::string old_key = MailKey(old_mail), key = MailKeyOf(user);
  if (MailTakenByOther(users, user, key)) ThrowError("ErrorValue");
  const bool held = !old_key.empty() && index->Contains(Value::String(old_key), user->Id());
  if (held && old_key == key) return;
  if (held && !index->Remove(Value::String(old_key), user->Id())) ThrowError("ErrorFail");
  if (!key.empty() && !index->Contains(Value::String(key), user->Id()) &&
      !index->Insert(Value::String(key), user)) {
    ThrowError("ErrorFail");
  }
}

void UnindexMail(PersistentItem* users, PersistentItem* user) {
  const IndexedList* entry = IndexedListOf(users, kUserMailsIndex);
  NameIndex* index = entry != nullptr ? StoredIndex(*users->database(), entry->index) : nullptr;
  if (index == nullptr || user == nullptr) return;
  if (!index->Remove(Value::String(MailKeyOf(user)), user->Id())) index->RemoveItem(user->Id());
}

void ClearIndexesOf(PersistentItem* list) {
  if (list == nullptr || list->database() == nullptr) return;
  for (const IndexedList& entry : kIndexedLists) {
    if (entry.list != list->ClassName()) continue;
    if (NameIndex* index = StoredIndex(*list->database(), entry.index)) index->RemoveAll();
  }
}

std::vector<std::string> BuildMissingNameIndexes(Database& database) {
  std::vector<std::string> built;
  for (const IndexedList& entry : kIndexedLists) {
    PersistentItem* list = database.GetObject(entry.list);
    if (list == nullptr || StoredIndex(database, entry.index) != nullptr) continue;
    if (database.GetObject(entry.index) != nullptr) continue;  // something else by that name
    if (BuildIndex(database, entry, list) != nullptr) built.emplace_back(entry.index);
  }
  return built;
}

std::vector<std::string> CheckNameIndexes(Database& database) {
  std::vector<std::string> problems;
  for (const IndexedList& entry : kIndexedLists) {
    PersistentItem* list_item = database.GetObject(entry.list);
    ListInterface* list = list_item != nullptr ? list_item->As<ListInterface>() : nullptr;
    if (list == nullptr) continue;
    const std::string where(entry.index);
    NameIndex* index = StoredIndex(database, entry.index);
    if (index == nullptr) {
      problems.push_back(where + " is missing (nimbexctl init builds it)");
      continue;
    }
    MapCursor cursor(index);
    for (bool ok = cursor.SeekFirst(); ok; ok = cursor.Next()) {
      const int32_t id = cursor.id();
      const std::string key = cursor.key().ToText();
      PersistentItem* member = list->Contains(id) ? list->Get(id) : nullptr;
      if (member == nullptr) {
        problems.push_back(where + ": \"" + key + "\" names " + std::to_string(id) +
                           ", which is not in " + std::string(entry.list));
      } else if (entry.key_of(member) != key) {
        problems.push_back(where + ": " + std::to_string(id) + " is under \"" + key +
                           "\" but has \"" + entry.key_of(member) + "\"");
      }
    }
    int32_t indexed = 0;
    for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
      const int32_t id = it->Next();
      PersistentItem* member = list->Get(id);
      const std::string key = member != nullptr ? entry.key_of(member) : std::string();
      if (member == nullptr || !Indexed(entry, key)) continue;
      ++indexed;
      if (!index->Contains(Value::String(key), id)) {
        problems.push_back(where + ": " + std::to_string(id) + " is not indexed");
      }
    }
    if (index->count() != indexed) {
      problems.push_back(where + " holds " + std::to_string(index->count()) + " entries for " +
                         std::to_string(indexed) + " members");
    }
  }
  return problems;
}

PersistentItem* FindGroupByName(PersistentItem* groups, std::string_view name) {
  NameIndex* index =
      groups != nullptr && groups->database() != nullptr && groups->database()->is_writable()
          ? NameIndexOrBuildOrThrow(groups)
          : NameIndexOf(groups);
  if (index != nullptr) return index->Find(name);
  ListInterface* list = ListOrThrow(groups);
  for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
    PersistentItem* group = list->Get(it->Next());
    if (group == nullptr) continue;
    const Value& stored = group->GetProperty("Name");
    if (stored.ToText() == name) return group;
  }
  return nullptr;
}

PersistentItem* GroupByNameOrNew(PersistentItem* groups, std::string_view name) {
  if (PersistentItem* group = FindGroupByName(groups, name)) return group;
  PersistentItem* group = NewGroupOrThrow(groups);
  SetText(group, "Name", name);
  IndexNameOrThrow(groups, group, {});
  return group;
}

ImportCounts ImportGroups(PersistentItem* groups, std::string_view text) {
  return ForEachLine(text, [&](const std::vector<std::string>& fields, const LineReport& report) {
    ImportCounts& counts = report.counts;
    std::optional<LineHead> head = ReadLineHead(groups, fields);
    if (!head) {
      report.Skip(fields.size() == 1 && fields[0].empty() ? kEmptyLine : kNoName);
      return;
    }
    PersistentItem* group = head->existing;
    std::string old_name;
    if (group != nullptr) {
      old_name = NameOf(group);
      ++counts.updated;
    } else {
      group = NewGroupOrThrow(groups);
      ++counts.created;
    }
    SetText(group, "Name", head->name);
    IndexNameOrThrow(groups, group, old_name);
    SetContactFields(group, fields, head->next, kGroupFields);
  });
}

ImportCounts ImportUsers(PersistentItem* users, PersistentItem* groups, std::string_view text) {
  return ForEachLine(text, [&](const std::vector<std::string>& fields, const LineReport& report) {
    ImportCounts& counts = report.counts;
    std::optional<LineHead> head = ReadLineHead(users, fields);
    if (!head) {
      report.Skip(fields.size() == 1 && fields[0].empty() ? kEmptyLine : kNoName);
      return;
    }
    // Everything that can refuse the line is checked before anything is written.
    size_t password_at = head->next + std::size(kUserFields);
    std::optional<std::string_view> password;
    if (password_at < fields.size()) {
      if (fields[password_at] != kKeepPassword) password = fields[password_at];
    } else {
      password = std::string_view();  // no password field: no password
    }
    if (password && password->size() > kMaxPasswordLength) {
      report.Skip(kLongPassword);
      return;
    }
    // The address is the first contact field; one address belongs to one user.
    const std::string_view mail =
        head->next < fields.size() ? std::string_view(fields[head->next]) : std::string_view();
    if (MailTakenByOther(users, head->existing, mail)) {
      report.Skip(kMailTaken);
      return;
    }

    PersistentItem* user = head->existing;
    std::string old_name, old_mail;
    if (user != nullptr) {
      old_name = NameOf(user);
      old_mail = user->GetProperty("Mail").ToText();
      ++counts.updated;
    } else {
      user = NewUserOrThrow(users);
      ++counts.created;
    }
    SetText(user, "Name", head->name);
    IndexNameOrThrow(users, user, old_name);
    SetContactFields(user, fields, head->next, kUserFields);
    IndexMailOrThrow(users, user, old_mail);
    if (password) SetUserPassword(user, *password, *password);

    size_t main_at = password_at + 1;
    if (main_at >= fields.size()) return;  // memberships stay as they were
    std::string_view main_name = Trimmed(fields[main_at]);
    SetMainGroupOrThrow(user, main_name.empty() ? nullptr : GroupByNameOrNew(groups, main_name));
    ListInterface* memberships = UserGroupsOf(user)->As<ListInterface>();
    if (memberships == nullptr || !memberships->RemoveAll()) ThrowError("ErrorFail");
    for (size_t i = main_at + 1; i < fields.size(); ++i) {
      std::string_view name = Trimmed(fields[i]);
      if (!name.empty()) AddMembershipOrThrow(user, GroupByNameOrNew(groups, name));
    }
  });
}

ImportCounts ImportLinks(PersistentItem* links, std::string_view text) {
  ListInterface* list = ListOrThrow(links);
  return ForEachLine(text, [&](const std::vector<std::string>& fields, const LineReport& report) {
    ImportCounts& counts = report.counts;
    // A link needs both a name to show and an address to go to.
    if (fields.size() < 2 || fields[0].empty() || fields[1].empty()) {
      report.Skip(kNoAddress);
      return;
    }
    if (!IsSafeLinkAddress(fields[1])) {
      report.Skip(kUnsafeAddress);
      return;
    }
    for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
      PersistentItem* link = list->Get(it->Next());
      if (link != nullptr && link->GetProperty("Name").ToText() == fields[0] &&
          link->GetProperty("URL").ToText() == fields[1]) {
        report.Skip(kDuplicateLink);
        return;
      }
    }
    PersistentItem* link = NewMemberOrThrow(links, "Object");
    SetText(link, "Name", fields[0]);
    SetText(link, "URL", fields[1]);
    ++counts.created;
  });
}

}  // namespace nimbex
