// The command set "Cabinet": documents with keywords, attached files and a change log, in a
// shared folder tree whose expanded folders are remembered per user.
//
// Cabinet database (data/cabinet.odb), root object "Cabinet":
//   Collection  CabinetCollection (a List) owning every folder and document but the root
//   Root        the root folder (CabinetFolder, empty subject), made on first use
// A folder holds the relation lists Folders and Documents (type 2, back-name "Parent"); a
// document (CabinetDocument) holds Keywords (Items), Files (List of file entries, stored under
// file/Cabinet/) and Logs (List of Objects: TimeStamp, UID, Name, Mail, Group, Text).
// A user's expanded folders are the Items "OpenFolders" of the user's child "Cabinet".
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/attachments.h"
#include "app/command_sets.h"
#include "app/file_helpers.h"
#include "app/module_registry.h"
#include "app/site_builder.h"
#include "app/system_object.h"
#include "base/error_key.h"
#include "base/text.h"
#include "modules/cabinet/cabinet_folder.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/items.h"
#include "odb/object.h"

namespace nimbex {
namespace {

constexpr std::string_view kModule = "Cabinet";

const Value& Param(SystemObject& system, std::string_view name) {
  return system.parameters().Get(name);
}
std::string ParamText(SystemObject& system, std::string_view name) {
  return Param(system, name).ToText();
}
int32_t IntParam(SystemObject& system, std::string_view name) {
  return Param(system, name).AsInteger();
}

// Every non-blank value of the repeated field `name`, in request order.
std::vector<std::string> RepeatedTexts(SystemObject& system, std::string_view name) {
  std::vector<std::string> texts;
  for (const Parameter& p : system.parameters().entries()) {
    if (!EqualsNoCase(p.name, name)) continue;
    std::string text = p.value.ToText();
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return texts;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) {
    if (!text.empty()) text += ", ";
    text += p;
  }
  return text;
}

PersistentItem* UserOrThrow(SystemObject& system) {
  PersistentItem* user = system.current_user();
  if (user == nullptr) ThrowError("ErrorNotLogin");
  return user;
}

PersistentItem* CabinetOrThrow(SystemObject& system) {
  return GetChild(&system, kModule, kKindObject);
}

ListInterface* CollectionOrThrow(SystemObject& system) {
  return GetChild(CabinetOrThrow(system), "Collection", kKindList, "CabinetCollection")
      ->As<ListInterface>();
}

// Gives a new folder its two relation lists.
void MakeFolderLists(PersistentItem* folder) {
  GetRelated(folder, "Folders", kRelationList, "Parent", "Relation");
  GetRelated(folder, "Documents", kRelationList, "Parent", "Relation");
}

CabinetFolder* RootOrThrow(SystemObject& system) {
  PersistentItem* cabinet = CabinetOrThrow(system);
  PersistentItem* root = cabinet->GetObject("Root");
  if (root == nullptr) {
    // The root is the cabinet's child; a stored item has one owner, so it is not also a
    // member of the collection.
    root = GetChild(cabinet, "Root", kKindObject, "CabinetFolder");
    root->SetString("Type", "Folder");
    MakeFolderLists(root);
  }
  if (std::string_view(root->ClassName()) != "CabinetFolder") ThrowError("ErrorObjectNotFound");
  auto* folder = static_cast<CabinetFolder*>(root);
  if (folder->Folders() == nullptr) MakeFolderLists(folder);
  return folder;
}

bool HasType(PersistentItem* item, std::string_view type) {
  return item != nullptr && EqualsNoCase(item->GetProperty("Type").ToText(), type);
}

// The member `id` of the collection, or null.
PersistentItem* Entry(SystemObject& system, int32_t id) {
  return id != 0 ? CollectionOrThrow(system)->Get(id) : nullptr;
}

// The folder `id` (0 or the root's own id: the root), else "ErrorObjectNotFound".
CabinetFolder* FolderOrThrow(SystemObject& system, int32_t id) {
  CabinetFolder* root = RootOrThrow(system);
  if (id == 0 || id == root->Id()) return root;
  PersistentItem* item = Entry(system, id);
  if (!HasType(item, "Folder") || std::string_view(item->ClassName()) != "CabinetFolder") {
    ThrowError("ErrorObjectNotFound");
  }
  return static_cast<CabinetFolder*>(item);
}

Object* DocumentOrThrow(SystemObject& system, int32_t id) {
  PersistentItem* item = Entry(system, id);
  if (!HasType(item, "Document") || item->As<Object>() == nullptr)
    ThrowError("ErrorObjectNotFound");
  return item->As<Object>();
}

CabinetFolder* ParentOf(Object* item) {
  PersistentItem* parent = item->GetRelation("Parent", kRelationMemberOf);
  return parent != nullptr && std::string_view(parent->ClassName()) == "CabinetFolder"
             ? static_cast<CabinetFolder*>(parent)
             : nullptr;
}

// The folder a change moves an entry to: none when the request sends no "PID" or an empty
// one, the top folder for 0 (as the forms' "top" choice sends it), else that folder or
// "ErrorObjectNotFound". None as well when it is where the entry already is.
CabinetFolder* MoveTargetOrThrow(SystemObject& system, Object* item) {
  if (ParamText(system, "PID").empty()) return nullptr;
  CabinetFolder* target = FolderOrThrow(system, IntParam(system, "PID"));
  return target != ParentOf(item) ? target : nullptr;
}

// Links `item` under `folder` in its list `list_name` ("Folders" or "Documents").
void LinkOrThrow(Object* item, CabinetFolder* folder, std::string_view list_name) {
  if (!item->SetRelation("Parent", folder, list_name, kRelationMemberOf)) ThrowError("ErrorFail");
}

void SetSubjectOrThrow(SystemObject& system, PersistentItem* item) {
  std::string subject = ParamText(system, "Subject");
  if (subject.empty()) ThrowError("ErrorNecessary");
  item->SetString("Subject", subject);
}

void ThrowIfBlankSubject(SystemObject& system) {
  if (ParamText(system, "Subject").empty()) ThrowError("ErrorNecessary");
}

// The user's UID, Name and Mail, and the request's Group, under the names `prefix` gives.
void StampPerson(SystemObject& system, PersistentItem* item, std::string_view prefix) {
  PersistentItem* user = system.current_user();
  std::string p(prefix);
  item->SetInteger(p + "UID", user->Id());
  item->SetValue(p + "Name", user->GetProperty("Name"));
  item->SetValue(p + "Mail", user->GetProperty("Mail"));
  item->SetValue(p + "Group", Param(system, "Group"));
}

// The change description, in the labels the template sends.
class LogText {
 public:
  explicit LogText(SystemObject& system) : system_(system) {
    std::string opening = ParamText(system, "Text");
    if (!opening.empty()) text_ = opening + "\n";
  }
  // label(item) label(change) ": " value
  void Line(std::string_view item, std::string_view change, const std::string& value) {
    text_ += Label(item) + Label(change) + ": " + value + "\n";
  }
  void Bare(std::string_view item, std::string_view change) {
    text_ += Label(item) + Label(change) + "\n";
  }
  const std::string& text() const { return text_; }

 private:
  std::string Label(std::string_view name) const {
    return name.empty() ? std::string() : ParamText(system_, name);
  }
  SystemObject& system_;
  std::string text_;
};

void AppendLogOrThrow(SystemObject& system, Object* document, const std::string& text) {
  PersistentItem* logs = GetChild(document, "Logs", kKindList, "List");
  PersistentItem* entry = NewItemLike("Object", logs);
  if (!logs->As<ListInterface>()->Add(entry)) ThrowError("ErrorObjectCreate");
  entry->SetTimeStamp("TimeStamp", system.now());
  StampPerson(system, entry, "");
  entry->SetString("Text", text);
}

std::vector<std::string> KeywordsOf(PersistentItem* document) {
  std::vector<std::string> words;
  PersistentItem* keywords = document->GetObject("Keywords");
  Items* items = keywords != nullptr ? keywords->As<Items>() : nullptr;
  if (items == nullptr) return words;
  for (const Value& v : items->values()) words.push_back(v.ToText());
  return words;
}

void StoreKeywords(PersistentItem* document, const std::vector<std::string>& words) {
  Items* items = GetChild(document, "Keywords", kKindItemStore, "Items")->As<Items>();
  items->RemoveAll();
  for (const std::string& w : words) items->Append(Value::String(w));
}

bool Contains(const std::vector<std::string>& list, const std::string& s) {
  for (const std::string& x : list) {
    if (x == s) return true;
  }
  return false;
}

ListInterface* FilesOf(PersistentItem* document) {
  PersistentItem* files = document->GetObject("Files");
  return files != nullptr ? files->As<ListInterface>() : nullptr;
}

std::vector<std::string> FileNames(PersistentItem* document) {
  std::vector<std::string> names;
  ListInterface* files = FilesOf(document);
  if (files == nullptr) return names;
  for (auto it = files->Iterate(); it->HasNext();) {
    if (PersistentItem* f = files->Get(it->Next()))
      names.push_back(f->GetProperty("FileName").ToText());
  }
  return names;
}

// Puts the stored file of attachment `id` on the delete list and removes its entry.
void DropAttachment(SystemObject& system, ListInterface* files, int32_t id) {
  PersistentItem* entry = files->Get(id);
  system.attachments().AddDelete(
      DatedAttachmentPath(kModule, entry->GetProperty("Date").AsDate(), id));
  files->RemoveId(id);
}

Items* OpenFoldersOrThrow(SystemObject& system) { return OpenFolders(UserOrThrow(system), true); }

void AddOpen(Items* open, int32_t id) {
  if (!open->ContainsValue(Value::Integer(id))) open->Append(Value::Integer(id));
}

// ---- the commands ----

Value DocAdd(SystemObject& system, const CommandArguments&) {
  UserOrThrow(system);
  CabinetFolder* folder = FolderOrThrow(system, IntParam(system, "ID"));
  ThrowIfBlankSubject(system);
  PersistentItem* item = NewItemLike("CabinetDocument", folder);
  if (!CollectionOrThrow(system)->Add(item)) ThrowError("ErrorObjectCreate");
  Object* doc = item->As<Object>();
  doc->SetTimeStamp("CTime", system.now());
  doc->SetTimeStamp("TimeStamp", system.now());
  StampPerson(system, doc, "");
  SetSubjectOrThrow(system, doc);
  doc->SetValue("Memo", Param(system, "Memo"));
  doc->SetString("Type", "Document");
  std::vector<std::string> keywords = RepeatedTexts(system, "Keyword");
  StoreKeywords(doc, keywords);
  AttachFiles(system, doc, kModule, true);

  LogText log(system);
  log.Line("LogSubject", "", ParamText(system, "Subject"));
  log.Line("LogPosition", "", FolderPath(folder));
  if (!keywords.empty()) log.Line("LogKeyword", "", Joined(keywords));
  if (std::vector<std::string> names = FileNames(doc); !names.empty()) {
    log.Line("LogFile", "", Joined(names));
  }
  AppendLogOrThrow(system, doc, log.text());
  LinkOrThrow(doc, folder, "Documents");
  return Value::Integer(doc->Id());
}

Value DocModify(SystemObject& system, const CommandArguments&) {
  UserOrThrow(system);
  Object* doc = DocumentOrThrow(system, IntParam(system, "ID"));
  ThrowIfBlankSubject(system);
  LogText log(system);

  std::string subject = ParamText(system, "Subject");
  if (subject != doc->GetProperty("Subject").ToText()) {
    doc->SetString("Subject", subject);
    log.Line("LogSubject", "LogModify", subject);
  }
  if (CabinetFolder* target = MoveTargetOrThrow(system, doc)) {
    LinkOrThrow(doc, target, "Documents");
    log.Line("LogPosition", "LogModify", FolderPath(target));
  }
  std::vector<std::string> old_words = KeywordsOf(doc);
  std::vector<std::string> new_words = RepeatedTexts(system, "Keyword");
  StoreKeywords(doc, new_words);
  std::vector<std::string> removed, added;
  for (const std::string& w : old_words) {
    if (!Contains(new_words, w)) removed.push_back(w);
  }
  for (const std::string& w : new_words) {
    if (!Contains(old_words, w)) added.push_back(w);
  }
  if (!removed.empty()) log.Line("LogKeyword", "LogDelete", Joined(removed));
  if (!added.empty()) log.Line("LogKeyword", "LogAdd", Joined(added));
  if (ParamText(system, "Memo") != doc->GetProperty("Memo").ToText()) {
    doc->SetValue("Memo", Param(system, "Memo"));
    log.Bare("LogMemo", "LogModify");
  }

  std::vector<std::string> names_before = FileNames(doc);
  ListInterface* files = FilesOf(doc);
  std::vector<std::string> deleted, replaced, attached;
  if (files != nullptr) {
    for (const Parameter& p : system.parameters().entries()) {
      if (!EqualsNoCase(p.name, "Delete")) continue;
      int32_t id = p.value.AsInteger();
      if (id == 0 || files->Get(id) == nullptr) continue;
      deleted.push_back(files->Get(id)->GetProperty("FileName").ToText());
      DropAttachment(system, files, id);
    }
    for (const UploadedFile& upload : system.request().uploads.files) {
      std::string name = upload.file_name.ToText();
      for (auto it = files->Iterate(); it->HasNext();) {
        int32_t id = it->Next();
        if (files->Get(id)->GetProperty("FileName").ToText() != name) continue;
        replaced.push_back(name);
        DropAttachment(system, files, id);
        break;
      }
    }
  }
  for (const UploadedFile& upload : system.request().uploads.files) {
    std::string name = upload.file_name.ToText();
    if (!Contains(names_before, name)) attached.push_back(name);
  }
  AttachFiles(system, doc, kModule, true);
  if (!deleted.empty()) log.Line("LogFile", "LogDelete", Joined(deleted));
  if (!replaced.empty()) log.Line("LogFile", "LogUpdate", Joined(replaced));
  if (!attached.empty()) log.Line("LogFile", "LogAdd", Joined(attached));

  if (!log.text().empty()) {
    AppendLogOrThrow(system, doc, log.text());
    doc->SetTimeStamp("TimeStamp", system.now());
    StampPerson(system, doc, "Modifier");
  }
  return Value();
}

Value DocDelete(SystemObject& system, const CommandArguments&) {
  UserOrThrow(system);
  int32_t id = IntParam(system, "ID");
  PersistentItem* item = Entry(system, id);
  if (!HasType(item, "Document")) ThrowError("ErrorAccessDenied");
  RemoveFiles(system, item, kModule);
  if (!CollectionOrThrow(system)->RemoveId(id)) ThrowError("ErrorFail");
  return Value();
}

Value FolderAdd(SystemObject& system, const CommandArguments&) {
  UserOrThrow(system);
  CabinetFolder* parent = FolderOrThrow(system, IntParam(system, "ID"));
  ThrowIfBlankSubject(system);
  PersistentItem* item = NewItemLike("CabinetFolder", parent);
  if (!CollectionOrThrow(system)->Add(item)) ThrowError("ErrorObjectCreate");
  SetSubjectOrThrow(system, item);
  item->SetString("Type", "Folder");
  MakeFolderLists(item);
  LinkOrThrow(item->As<Object>(), parent, "Folders");
  return Value::Integer(item->Id());
}

Value FolderModify(SystemObject& system, const CommandArguments&) {
  UserOrThrow(system);
  CabinetFolder* folder = FolderOrThrow(system, IntParam(system, "ID"));
  CabinetFolder* root = RootOrThrow(system);
  // The top folder keeps its empty subject (every path starts with "/") and its place.
  if (folder == root) ThrowError("ErrorAccessDenied");
  ThrowIfBlankSubject(system);
  CabinetFolder* target = MoveTargetOrThrow(system, folder);
  // No folder moves into itself or below itself: that would cut it and its sub-folders
  // off the tree.
  if (target != nullptr && IsWithin(target, folder)) ThrowError("ErrorAccessDenied");
  SetSubjectOrThrow(system, folder);
  if (target == nullptr) return Value();
  LinkOrThrow(folder, target, "Folders");
  Items* open = OpenFoldersOrThrow(system);
  for (CabinetFolder* f = target; f != nullptr && f != folder; f = f->Parent()) {
    AddOpen(open, f->Id());
    if (f == root) break;
  }
  return Value();
}

Value FolderOrder(SystemObject& system, const CommandArguments&) {
  UserOrThrow(system);
  CabinetFolder* folder = FolderOrThrow(system, IntParam(system, "ID"));
  struct Button {
    std::string_view name;
    std::string_view id_field;
    bool folders;
    bool up;
  };
  static constexpr Button kButtons[] = {
      {"FolderUp", "FID", true, true},
      {"FolderDown", "FID", true, false},
      {"DocUp", "DID", false, true},
      {"DocDown", "DID", false, false},
  };
  for (const Button& b : kButtons) {
    if (!system.parameters().Contains(b.name)) continue;
    int32_t id = IntParam(system, b.id_field);
    if (id == 0) continue;
    ListInterface* list = b.folders ? folder->Folders() : folder->Documents();
    if (list == nullptr || !list->Contains(id)) ThrowError("ErrorObjectNotFound");
    if (b.up) {
      list->OrderUp(id);
    } else {
      list->OrderDown(id);
    }
    break;
  }
  return Value();
}

Value FolderDelete(SystemObject& system, const CommandArguments&) {
  UserOrThrow(system);
  int32_t id = IntParam(system, "ID");
  PersistentItem* item = Entry(system, id);
  if (!HasType(item, "Folder") || std::string_view(item->ClassName()) != "CabinetFolder") {
    ThrowError("ErrorAccessDenied");
  }
  auto* folder = static_cast<CabinetFolder*>(item);
  bool empty = (folder->Folders() == nullptr || folder->Folders()->IsEmpty()) &&
               (folder->Documents() == nullptr || folder->Documents()->IsEmpty());
  if (!empty) ThrowError("ErrorAccessDenied");
  if (!CollectionOrThrow(system)->RemoveId(id)) ThrowError("ErrorFail");
  return Value();
}

// The number after `word` in a button field name such as "Plus12" or "Plus12.x".
std::optional<int32_t> ButtonNumber(std::string_view name, std::string_view word) {
  if (!StartsWithNoCase(name, word)) return std::nullopt;
  std::string_view rest = name.substr(word.size());
  rest = rest.substr(0, rest.find('.'));
  return DigitsValue(rest);
}

Value FolderOpen(SystemObject& system, const CommandArguments&) {
  UserOrThrow(system);
  const Value& current = Param(system, "ID");
  Items* open = OpenFoldersOrThrow(system);
  if (system.parameters().Contains("Plus")) {
    open->RemoveAll();
    for (CabinetFolder* f : WalkFolders(RootOrThrow(system), [](CabinetFolder*) { return true; })) {
      if (f->GetCount() > 0) open->Append(Value::Integer(f->Id()));
    }
    if (RootOrThrow(system)->GetCount() > 0) AddOpen(open, RootOrThrow(system)->Id());
    return current;
  }
  if (system.parameters().Contains("Minus")) {
    open->RemoveAll();
    return Value();
  }
  static constexpr std::string_view kWords[] = {"Plus", "Minus", "Open", "Extract"};
  for (const Parameter& p : system.parameters().entries()) {
    for (std::string_view word : kWords) {
      std::optional<int32_t> n = ButtonNumber(p.name, word);
      if (!n) continue;
      if (word == "Plus") {
        AddOpen(open, *n);
        return current;
      }
      if (word == "Minus") {
        open->RemoveValue(Value::Integer(*n));
        return Value::Integer(*n);
      }
      if (word == "Open") {
        AddOpen(open, current.AsInteger());
        return Value::Integer(*n);
      }
      CabinetFolder* folder = FolderOrThrow(system, *n);
      CabinetFolder* root = RootOrThrow(system);
      for (CabinetFolder* f = folder->Parent(); f != nullptr; f = f->Parent()) {
        AddOpen(open, f->Id());
        if (f == root) break;
      }
      return Value::Integer(*n);
    }
  }
  return current;
}

constexpr CommandEntry kCommands[] = {
    {"DocAdd", DocAdd},
    {"DocModify", DocModify},
    {"DocDelete", DocDelete},
    {"FolderAdd", FolderAdd},
    {"FolderModify", FolderModify},
    {"FolderOrder", FolderOrder},
    {"FolderDelete", FolderDelete},
    {"FolderOpen", FolderOpen},
};

// A new site's cabinet: the collection and an empty root folder, so that pages find the
// tree before the first folder is made (its lists are made with the first entry).
void BuildCabinetDatabase(SiteBuilder& b) {
  PersistentItem* cabinet = b.database().GetObject(kModule);
  b.Child(cabinet, "Collection", "CabinetCollection");
  b.Text(b.Child(cabinet, "Root", "CabinetFolder"), "Type", "Folder");
}

[[maybe_unused]] const bool kRegistered = RegisterModule({
    .name = kModule,
    .command_set = kModule,
    .commands = kCommands,
    .build_own = BuildCabinetDatabase,
    .table_index = 9,
    .data = ModuleData::kOwnDatabase,
    .menu_column = MenuColumn::kRight,
    .menu_place = 2,
});

}  // namespace
}  // namespace nimbex
