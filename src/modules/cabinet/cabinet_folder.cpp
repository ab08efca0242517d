// The cabinet's folder class, its paths, its open state for a user and the tree walk, with
// what templates see of folders.
#include "modules/cabinet/cabinet_folder.h"

#include <optional>
#include <unordered_set>

#include "app/class_behaviour.h"
#include "app/system_object.h"
#include "base/text.h"
#include "modules/posting/posting.h"
#include "odb/access_helpers.h"
#include "odb/class_table.h"
#include "odb/database.h"
#include "odb/items.h"
#include "odb/list.h"

namespace nimbex {
namespace {

class IdWalk : public ListIterator {
 public:
  explicit IdWalk(std::vector<int32_t> ids) : ids_(std::move(ids)) {}
  bool HasNext() override { return position_ < ids_.size(); }
  int32_t Next() override { return ids_[position_++]; }

 private:
  std::vector<int32_t> ids_;
  size_t position_ = 0;
};

ListInterface* RelationList(Object* folder, std::string_view name) {
  PersistentItem* list = folder->GetRelation(name, kRelationList);
  return list != nullptr ? list->As<ListInterface>() : nullptr;
}

std::vector<int32_t> MemberIds(ListInterface* list) {
  std::vector<int32_t> ids;
  if (list == nullptr) return ids;
  for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();)
    ids.push_back(it->Next());
  return ids;
}

CabinetFolder* AsFolder(PersistentItem* item) {
  return item != nullptr && std::string_view(item->ClassName()) == "CabinetFolder"
             ? static_cast<CabinetFolder*>(item)
             : nullptr;
}

void Walk(CabinetFolder* folder, int32_t depth, const std::function<bool(CabinetFolder*)>& is_open,
          std::unordered_set<int32_t>& seen, std::vector<CabinetFolder*>& out) {
  ListInterface* subs = folder->Folders();
  if (subs == nullptr) return;
  for (int32_t id : MemberIds(subs)) {
    CabinetFolder* sub = AsFolder(subs->Get(id));
    if (sub == nullptr || !seen.insert(id).second) continue;
    sub->set_rank(depth);
    out.push_back(sub);
    if (depth < kMaxWalkDepth && is_open(sub)) Walk(sub, depth + 1, is_open, seen, out);
  }
}

// "IsOpen" for the visitor: a walk's own state first, then every folder for a guest, else
// the user's expanded folders.
int32_t IsOpenFor(SystemObject& system, CabinetFolder* folder) {
  if (folder->walk_open()) return *folder->walk_open();
  PersistentItem* user = system.current_user();
  if (user == nullptr) return 1;
  Items* open = OpenFolders(user, false);
  return open != nullptr && open->ContainsValue(Value::Integer(folder->Id())) ? 1 : 0;
}

std::optional<Value> FolderProperty(SystemObject& system, PersistentItem* item,
                                    std::string_view name) {
  CabinetFolder* folder = AsFolder(item);
  if (folder == nullptr) return std::nullopt;
  if (EqualsNoCase(name, "IsOpen")) return Value::Integer(IsOpenFor(system, folder));
  if (EqualsNoCase(name, "Rank")) return Value::Integer(folder->rank());
  if (EqualsNoCase(name, "Path")) return Value::String(FolderPath(folder));
  return std::nullopt;
}

std::optional<std::vector<int32_t>> FolderWalk(SystemObject& system, PersistentItem* item) {
  CabinetFolder* start = AsFolder(item);
  if (start == nullptr) return std::nullopt;
  std::vector<int32_t> ids;
  for (CabinetFolder* f :
       WalkFolders(start, [&](CabinetFolder* f) { return IsOpenFor(system, f) != 0; })) {
    ids.push_back(f->Id());
  }
  return ids;
}

// "DocumentsPage" n [size]: a page of the folder's documents (size 20 unless given).
std::optional<Value> FolderMethod(SystemObject&, PersistentItem* item, std::string_view name,
                                  const std::vector<Value>& args) {
  CabinetFolder* folder = AsFolder(item);
  if (folder == nullptr || !EqualsNoCase(name, "DocumentsPage")) return std::nullopt;
  int32_t page, size;
  PageArguments(args, &page, &size);
  return Value::Object(&folder->DocumentsPage(page, size));
}

std::unique_ptr<PersistentItem> MakeFolder(Database* db, const char*) {
  return std::make_unique<CabinetFolder>(db);
}
std::unique_ptr<PersistentItem> MakeNamedObject(Database* db, const char* name) {
  struct Named : Object {
    Named(Database* d, const char* n) : Object(d), name(n) {}
    const char* ClassName() const override { return name; }
    const char* name;
  };
  return std::make_unique<Named>(db, name);
}
std::unique_ptr<PersistentItem> MakeCollection(Database* db, const char* name) {
  return std::make_unique<List>(db, name);
}

[[maybe_unused]] const bool kRegistered = RegisterClass("CabinetFolder", MakeFolder) &&
                                          RegisterClass("CabinetDocument", MakeNamedObject) &&
                                          RegisterClass("CabinetCollection", MakeCollection) &&
                                          RegisterClassBehaviour({.class_name = "CabinetFolder",
                                                                  .property = FolderProperty,
                                                                  .call = FolderMethod,
                                                                  .member_ids = FolderWalk});

}  // namespace

void* CabinetFolder::As(InterfaceKind kind) {
  if (kind == kKindList) return static_cast<ListInterface*>(this);
  return Object::As(kind);
}

ListInterface* CabinetFolder::Folders() { return RelationList(this, "Folders"); }
ListInterface* CabinetFolder::Documents() { return RelationList(this, "Documents"); }
CabinetFolder* CabinetFolder::Parent() {
  return AsFolder(GetRelation("Parent", kRelationMemberOf));
}

PersistentItem* CabinetFolder::GetObject(std::string_view name) {
  if (PersistentItem* child = Object::GetObject(name)) return child;
  if (!EqualsNoCase(name, "AllFolders")) return nullptr;
  if (!all_folders_) all_folders_ = std::make_unique<FolderTreeList>(this);
  return all_folders_.get();
}

ResultList& CabinetFolder::DocumentsPage(int32_t page, int32_t size) {
  auto* documents = dynamic_cast<List*>(GetRelation("Documents", kRelationList));
  if (documents != nullptr) {
    FillPage(*documents, true, page, size, documents_page_);
  } else {
    documents_page_.Clear();
    for (const char* figure : {"Page", "Pages"}) documents_page_.SetFigure(figure, 1);
    documents_page_.SetFigure("Total", 0);
  }
  return documents_page_;
}

FolderTreeList::FolderTreeList(CabinetFolder* start)
    : IdRowList(start->database()), start_(start) {}

const std::vector<int32_t>& FolderTreeList::ids() {
  if (!built_) {
    built_ = true;
    for (CabinetFolder* f : WalkFolders(start_, [](CabinetFolder*) { return true; })) {
      ids_.push_back(f->Id());
    }
  }
  return ids_;
}

int32_t CabinetFolder::GetCount() {
  ListInterface* f = Folders();
  return f != nullptr ? f->GetCount() : 0;
}

bool CabinetFolder::Contains(int32_t id) { return Get(id) != nullptr; }

bool CabinetFolder::ContainsMember(PersistentItem* item) {
  return item != nullptr && item->database() == database() && Contains(item->Id());
}

PersistentItem* CabinetFolder::Get(int32_t id) {
  if (id == 0 || database() == nullptr) return nullptr;
  PersistentItem* item = database()->Load(id);
  if (item == nullptr) return nullptr;
  std::string_view class_name = item->ClassName();
  return class_name == "CabinetFolder" || class_name == "CabinetDocument" ? item : nullptr;
}

PersistentItem* CabinetFolder::GetHead() {
  ListInterface* f = Folders();
  return f != nullptr ? f->GetHead() : nullptr;
}

PersistentItem* CabinetFolder::GetTail() {
  ListInterface* f = Folders();
  return f != nullptr ? f->GetTail() : nullptr;
}

std::unique_ptr<ListIterator> CabinetFolder::Iterate() {
  return std::make_unique<IdWalk>(MemberIds(Folders()));
}

std::string FolderPath(CabinetFolder* folder) {
  std::vector<std::string> subjects;
  std::unordered_set<int32_t> seen;
  for (CabinetFolder* f = folder; f != nullptr && seen.insert(f->Id()).second; f = f->Parent()) {
    subjects.push_back(f->GetProperty("Subject").ToText());
  }
  std::string path;
  for (auto it = subjects.rbegin(); it != subjects.rend(); ++it) {
    if (!path.empty() || it != subjects.rbegin()) path += '/';
    path += *it;
  }
  return path;
}

bool IsWithin(CabinetFolder* folder, CabinetFolder* ancestor) {
  std::unordered_set<int32_t> seen;
  for (CabinetFolder* f = folder; f != nullptr && seen.insert(f->Id()).second; f = f->Parent()) {
    if (f == ancestor) return true;
  }
  return false;
}

Items* OpenFolders(PersistentItem* user, bool create) {
  if (user == nullptr) return nullptr;
  PersistentItem* state = user->GetObject("Cabinet");
  if (state == nullptr && create) state = GetChild(user, "Cabinet", kKindObject, "Object");
  if (state == nullptr) return nullptr;
  PersistentItem* open = state->GetObject("OpenFolders");
  if (open == nullptr && create) open = GetChild(state, "OpenFolders", kKindItemStore, "Items");
  return open != nullptr ? open->As<Items>() : nullptr;
}

std::vector<CabinetFolder*> WalkFolders(CabinetFolder* start,
                                        const std::function<bool(CabinetFolder*)>& is_open) {
  std::vector<CabinetFolder*> out;
  std::unordered_set<int32_t> seen{start->Id()};
  Walk(start, 1, is_open, seen, out);
  return out;
}

}  // namespace nimbex
