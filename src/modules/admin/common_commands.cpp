// The command set "Common": users, groups, menus, holidays, imports, the administrator
// password, profiles and backups. Every command but the profile edit is the administrator's
// and checks that itself, whatever page runs it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/command_sets.h"
#include "app/file_helpers.h"
#include "app/module_registry.h"
#include "app/module_table.h"
#include "app/passwords.h"
#include "app/system_object.h"
#include "base/error_key.h"
#include "base/text.h"
#include "calendar/banner_map.h"
#include "modules/admin/user_admin.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/name_index.h"
#include "odb/object.h"
#include "platform/atomic_file.h"
#include "template/script_context.h"

namespace nimbex {
namespace {

constexpr std::string_view kBackupFolder = "file/Nimbex/backup/";

// Profile images are stored under this module name.
constexpr std::string_view kProfileModule = "UserList";

// The menu entry that can never be hidden.
constexpr std::string_view kSettingMenu = "Setting";

// The contact fields of the forms, as the parameters name them.
constexpr std::string_view kUserFormFields[] = {"Name", "Mail", "URL", "Tel"};
constexpr std::string_view kGroupFormFields[] = {"Name", "Mail", "URL", "Tel", "Fax"};

void RequireAdminOrThrow(SystemObject& system) {
  if (system.login().AdminStateNow() == Login::kNotAdmin) ThrowError("LoginAdmin");
}

const Value& Param(SystemObject& system, std::string_view name) {
  return system.parameters().Get(name);
}
int32_t IntParam(SystemObject& system, std::string_view name) {
  return Param(system, name).AsInteger();
}

PersistentItem* TopLevelOrThrow(SystemObject& system, std::string_view name) {
  return GetChild(&system, name, kKindList);
}
PersistentItem* UsersOrThrow(SystemObject& system) { return TopLevelOrThrow(system, "Users"); }
PersistentItem* GroupsOrThrow(SystemObject& system) { return TopLevelOrThrow(system, "Groups"); }

PersistentItem* UserOrThrow(SystemObject& system, int32_t id) {
  return GetMember(UsersOrThrow(system), id, kKindObject);
}
PersistentItem* GroupOrThrow(SystemObject& system, int32_t id) {
  return GetMember(GroupsOrThrow(system), id, kKindObject);
}

void SetParamValue(SystemObject& system, PersistentItem* item, std::string_view name) {
  if (!item->SetValue(name, Param(system, name))) ThrowError("ErrorFail");
}

void RequireNameOrThrow(PersistentItem* item) {
  if (item->GetProperty("Name").IsEmpty()) ThrowError("ErrorNecessary");
}

// Name, Mail, URL and Tel from the form, then its password entry; the name index follows.
void SetUserFieldsOrThrow(SystemObject& system, PersistentItem* user) {
  const std::string old_name = user->GetProperty("Name").ToText();
  for (std::string_view field : kUserFormFields) SetParamValue(system, user, field);
  const Parameter* password = system.parameters().Find("Password");
  const Parameter* retype = system.parameters().Find("Retype");
  if (password == nullptr || retype == nullptr || !password->value.is_string() ||
      !retype->value.is_string()) {
    ThrowError("ErrorValue");
  }
  SetUserPassword(user, password->value.string_view(), retype->value.string_view());
  RequireNameOrThrow(user);
  IndexNameOrThrow(UsersOrThrow(system), user, old_name);
}

void SetGroupFieldsOrThrow(SystemObject& system, PersistentItem* group) {
  const std::string old_name = group->GetProperty("Name").ToText();
  for (std::string_view field : kGroupFormFields) SetParamValue(system, group, field);
  RequireNameOrThrow(group);
  IndexNameOrThrow(GroupsOrThrow(system), group, old_name);
}

// The upload sent in the form field `field`, or null.
UploadedFile* UploadNamed(SystemObject& system, std::string_view field) {
  for (UploadedFile& file : system.request().uploads.files) {
    if (EqualsNoCase(file.field_name, field)) return &file;
  }
  return nullptr;
}

// Lists the stored files of the user's profile images for deletion at commit.
void RemoveProfileFiles(SystemObject& system, PersistentItem* user) {
  RemoveFiles(system, user->GetObject("UserList"), kProfileModule);
}

// ---- the commands ----

Value UserAdd(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* groups = GroupsOrThrow(system);
  PersistentItem* user = NewUserOrThrow(UsersOrThrow(system));
  SetUserFieldsOrThrow(system, user);
  if (int32_t gid = IntParam(system, "GID"); gid != 0) SetMainGroupByIdOrThrow(user, groups, gid);
  ListInterface* list = groups->As<ListInterface>();
  for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
    int32_t id = it->Next();
    if (IntParam(system, std::to_string(id)) == 0) continue;
    AddMembershipOrThrow(user, list->Get(id));
  }
  return Value::Integer(user->Id());
}

Value UserModify(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* groups = GroupsOrThrow(system);
  PersistentItem* user = UserOrThrow(system, IntParam(system, "ID"));
  SetUserFieldsOrThrow(system, user);
  SetMainGroupByIdOrThrow(user, groups, IntParam(system, "GID"));
  return Value();
}

Value UserGroupAdd(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* user = UserOrThrow(system, IntParam(system, "ID"));
  UserGroupsOf(user);
  PersistentItem* group = GroupOrThrow(system, IntParam(system, "AID"));
  ListInterface* members = GetRelated(group, "Users", kRelationManyToMany)->As<ListInterface>();
  if (members == nullptr) ThrowError("ErrorObjectNotFound");
  if (members->ContainsMember(user)) return Value();
  if (!members->Add(user)) ThrowError("ErrorFail");
  return Value();
}

Value UserGroupRemove(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* group = GroupOrThrow(system, IntParam(system, "RID"));
  ListInterface* members = GetRelated(group, "Users", kRelationManyToMany)->As<ListInterface>();
  if (members == nullptr) ThrowError("ErrorObjectNotFound");
  if (!members->RemoveId(IntParam(system, "ID"))) ThrowError("ErrorFail");
  return Value();
}

Value UserDelete(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  int32_t id = IntParam(system, "ID");
  PersistentItem* user = UserOrThrow(system, id);
  RemoveProfileFiles(system, user);
  UnindexName(UsersOrThrow(system), user);
  if (!UsersOrThrow(system)->As<ListInterface>()->RemoveId(id)) ThrowError("ErrorFail");
  for (const ModuleDescriptor* module : TableModulesWith(ModuleData::kPerUserDatabase)) {
    system.databases().DeleteUserDatabase(module->name, id);
  }
  return Value();
}

Value UserDeleteAll(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  ListInterface* users = UsersOrThrow(system)->As<ListInterface>();
  for (std::unique_ptr<ListIterator> it = users->Iterate(); it->HasNext();) {
    if (PersistentItem* user = users->Get(it->Next())) RemoveProfileFiles(system, user);
  }
  if (!users->RemoveAll()) ThrowError("ErrorFail");
  if (MapInterface* index = NameIndexOf(UsersOrThrow(system))) index->RemoveAll();
  for (const ModuleDescriptor* module : TableModulesWith(ModuleData::kPerUserDatabase)) {
    system.databases().DeleteModuleDirectory(module->name);
  }
  return Value();
}

Value GroupAdd(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* group = NewGroupOrThrow(GroupsOrThrow(system));
  SetGroupFieldsOrThrow(system, group);
  return Value::Integer(group->Id());
}

Value GroupModify(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  SetGroupFieldsOrThrow(system, GroupOrThrow(system, IntParam(system, "ID")));
  return Value();
}

Value MenuHide(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* top = GetChild(&system, "TopPage", kKindObject);
  PersistentItem* starts = GetChild(top, "StartMenus", kKindList);
  PersistentItem* entry = GetMember(starts, IntParam(system, "ID"), kKindObject);
  std::string label = entry->GetProperty("Label").ToText();
  if (EqualsNoCase(label, kSettingMenu)) return Value();
  PersistentItem* menus = GetChild(top, "Menus", kKindObject);
  PersistentItem* module = menus->GetObject(label);
  if (module == nullptr) return Value();
  std::optional<Value> available = system.ModuleEntryProperty(module, "Available");
  if (!available || available->AsInteger() == 0) return Value();
  bool hidden = entry->GetProperty("Hide").AsInteger() != 0;
  if (!entry->SetInteger("Hide", hidden ? 0 : 1)) ThrowError("ErrorFail");
  return Value();
}

Value MenuForbid(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* menus = GetChild(GetChild(&system, "TopPage", kKindObject), "Menus", kKindObject);
  for (const Parameter& p : system.parameters().entries()) {
    if (!EqualsNoCase(p.name, "Label")) continue;
    std::string label = p.value.ToText();
    PersistentItem* module = menus->GetObject(label);
    if (module == nullptr) continue;
    bool allowed = IntParam(system, label) != 0;
    if (!module->SetInteger("Forbid", allowed ? 0 : 1)) ThrowError("ErrorFail");
  }
  return Value();
}

Value Holiday(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* holidays = system.FindTopLevel("Holidays");
  if (holidays == nullptr) holidays = CreateTopLevel(system, "Holidays", "BannerMap");
  MapInterface* map = holidays->As<MapInterface>();
  if (map == nullptr) ThrowError("ErrorObjectCreate");
  if (system.parameters().Contains("Delete")) {
    for (const Parameter& p : system.parameters().entries()) {
      if (EqualsNoCase(p.name, "Item")) map->RemoveItem(p.value.AsInteger());
    }
    return Value();
  }
  PersistentItem* holiday = NewItemLike("Object", holidays);
  Value day = system.script().LookupValue("HDate");
  if (!map->Insert(day, holiday)) ThrowError("ErrorObjectCreate");
  SetParamValue(system, holiday, "Name");
  // The day as a listed banner answers it, so that pages can show it.
  if (!holiday->SetValue("SetDate", day)) ThrowError("ErrorFail");
  return Value();
}

// The report of the last import, kept for the page the import redirects to: the object
// "Import" under the top-level "Nimbex", with "Kind" ("users" or "links"), "Files" (how
// many files were sent), "Added", "Changed", "Skipped" and "Lines" (the skipped lines and
// why, at most 20).
void RecordImportReport(SystemObject& system, std::string_view kind, int files,
                        const ImportCounts& counts) {
  PersistentItem* report =
      GetChild(GetChild(&system, "Nimbex", kKindObject, "Object"), "Import", kKindObject, "Object");
  if (!report->SetValue("Kind", Value::String(kind)) || !report->SetInteger("Files", files) ||
      !report->SetInteger("Added", counts.created) ||
      !report->SetInteger("Changed", counts.updated) ||
      !report->SetInteger("Skipped", counts.skipped) ||
      !report->SetValue("Lines", Value::String(counts.SkippedText())) ||
      !report->SetValue("TimeStamp", Value::TimeStamp(system.now()))) {
    ThrowError("ErrorFail");
  }
}

Value Import(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* users = UsersOrThrow(system);
  PersistentItem* groups = GroupsOrThrow(system);
  const UploadStore& store = system.request().uploads;
  ImportCounts total;
  int files = 0;
  if (UploadedFile* file = UploadNamed(system, "Group")) {
    ++files;
    total.Add(ImportGroups(groups, store.Bytes(*file)), "group file");
  }
  if (UploadedFile* file = UploadNamed(system, "User")) {
    ++files;
    total.Add(ImportUsers(users, groups, store.Bytes(*file)), "user file");
  }
  RecordImportReport(system, "users", files, total);
  return Value();
}

Value ImportLink(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* links = TopLevelOrThrow(system, "Links");
  ImportCounts counts;
  int files = 0;
  if (UploadedFile* file = UploadNamed(system, "Link")) {
    ++files;
    counts = ImportLinks(links, system.request().uploads.Bytes(*file));
  }
  RecordImportReport(system, "links", files, counts);
  return Value();
}

Value AdminPassword(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  const Parameter* password = system.parameters().Find("Password");
  const Parameter* retype = system.parameters().Find("Retype");
  if (password == nullptr || retype == nullptr) ThrowError("ErrorValue");
  system.login().SetAdminPassword(password->value.ToText(), retype->value.ToText());
  return Value();
}

// One image item of a profile: replaces or removes the stored picture.
void UpdateProfileImage(SystemObject& system, Record* record, int32_t item_id, const Value& v) {
  if (v.IsEmpty()) return;
  UploadedFile* upload = nullptr;
  if (!EqualsNoCase(v.ToText(), "Delete")) {
    upload = UploadNamed(system, std::to_string(item_id));
    if (upload == nullptr) return;
    upload->SplitContentType();
    if (!EqualsNoCase(upload->major_type, "Image")) return;
    if (static_cast<uint64_t>(upload->size()) > system.request().limits.max_photo_bytes) {
      ThrowError("ErrorRequestSize");
    }
  }
  PersistentItem* files_item = GetChild(record, "Files", kKindList, "List");
  ListInterface* files = files_item->As<ListInterface>();
  int32_t old_id = record->GetField(item_id).AsInteger();
  if (PersistentItem* old = old_id != 0 ? files->Get(old_id) : nullptr) {
    system.attachments().AddDelete(
        DatedAttachmentPath(kProfileModule, old->GetProperty("Date").AsDate(), old_id));
    if (!files->RemoveId(old_id)) ThrowError("ErrorFail");
  }
  if (upload == nullptr) {
    record->RemoveField(item_id);
    return;
  }
  PersistentItem* entry = AttachUpload(system, files_item, *upload, kProfileModule, true);
  if (!record->SetField(item_id, Value::Integer(entry->Id()))) ThrowError("ErrorFail");
}

Value UserListModify(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = UserOrThrow(system, IntParam(system, "ID"));
  if (IntParam(system, "Admin") != 0) {
    // An edit in the administrator's name is the administrator's alone.
    RequireAdminOrThrow(system);
    const std::string old_name = user->GetProperty("Name").ToText();
    SetParamValue(system, user, "Name");
    RequireNameOrThrow(user);
    IndexNameOrThrow(UsersOrThrow(system), user, old_name);
  } else {
    if (system.current_user() == nullptr) ThrowError("ErrorNotLogin");
    if (system.current_user() != user) ThrowError("ErrorAccessDenied");
  }
  for (std::string_view field : {"Mail", "URL", "Tel"}) SetParamValue(system, user, field);

  Record* record = GetChild(user, "UserList", kKindRecord, "Record")->As<Record>();
  PersistentItem* definitions =
      GetChild(GetChild(&system, "UserList", kKindObject), "Items", kKindList);
  ListInterface* items = definitions->As<ListInterface>();
  for (std::unique_ptr<ListIterator> it = items->Iterate(); it->HasNext();) {
    int32_t id = it->Next();
    PersistentItem* item = items->Get(id);
    if (item == nullptr) continue;
    const Value& v = Param(system, std::to_string(id));
    if (EqualsNoCase(item->GetProperty("Type").ToText(), "Image")) {
      UpdateProfileImage(system, record, id, v);
    } else if (v.IsEmpty()) {
      record->RemoveField(id);
    } else if (!record->SetField(id, v)) {
      ThrowError("ErrorFail");
    }
  }
  if (system.parameters().Contains("Group")) {
    SetMainGroupByIdOrThrow(user, GroupsOrThrow(system), IntParam(system, "Group"));
  }
  return Value();
}

// Copies data/<name>.odb over its backup copy; a missing database is left out.
void BackUpDatabaseOrThrow(SystemObject& system, std::string_view name) {
  namespace fs = std::filesystem;
  // Having the database open keeps writers out while it is copied.
  if (EqualsNoCase(name, "Nimbex")) {
    system.databases().Main();
  } else {
    system.databases().Module(name);
  }
  std::string file = ToLowerAscii(name) + ".odb";
  fs::path source = system.base_directory() + "data/" + file;
  std::error_code ec;
  if (!fs::exists(source, ec)) return;
  fs::path folder = system.base_directory() + std::string(kBackupFolder);
  fs::create_directories(folder, ec);
  // A copy that fails half-way, or a crash, never replaces the previous backup.
  if (!platform::ReplaceFileByCopy(source.string(), (folder / file).string())) {
    ThrowError("ErrorFail");
  }
}

Value Backup(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  bool all = system.parameters().Contains("all");
  // The main database first, then each module's own database in table order.
  std::vector<std::string_view> names = {kMainDatabaseName};
  for (const ModuleDescriptor* module : TableModulesWith(ModuleData::kOwnDatabase)) {
    if (module->backed_up) names.push_back(module->name);
  }
  for (std::string_view name : names) {
    if (all || system.parameters().Contains(name)) BackUpDatabaseOrThrow(system, name);
  }
  return Value();
}

// Compared in this order.
constexpr CommandEntry kCommonCommands[] = {
    {"UserAdd", UserAdd},
    {"UserModify", UserModify},
    {"UserGroupAdd", UserGroupAdd},
    {"UserGroupRemove", UserGroupRemove},
    {"UserDelete", UserDelete},
    {"UserDeleteAll", UserDeleteAll},
    {"GroupAdd", GroupAdd},
    {"GroupModify", GroupModify},
    {"MenuHide", MenuHide},
    {"MenuForbid", MenuForbid},
    {"Holiday", Holiday},
    {"Import", Import},
    {"ImportLink", ImportLink},
    {"AdminPassword", AdminPassword},
    {"UserListModify", UserListModify},
    {"Backup", Backup},
};

// The administration is a module without a place in the module table: it brings only
// its command set, which the pages reach as "Common".
[[maybe_unused]] const bool kRegistered =
    RegisterModule({.name = "Admin", .command_set = "Common", .commands = kCommonCommands});

}  // namespace
}  // namespace nimbex
