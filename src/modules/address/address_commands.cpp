// The command set "Address": cards of the shared and personal books, the item definitions,
// the list settings and the import of shared cards from a comma-separated file.
//
// Address database (data/address.odb), root object "Address":
//   Cards          AddressMap of AddressCards, keyed by display name
//   Companies      AddressRelation (relation type 4, back-name "Address"), keyed by company
//   Items          List of item definitions (Objects: Name, Necessary, Mail, URL, MultiLine)
//   ItemsPersonal  the same for every personal book
//   FirstName, MiddleName, Company, Mail   non-zero: that field is mandatory on shared cards
// A user's personal book is the user's child "Address" in the main database: its own Cards
// and Companies, and the list settings Lines, Com, View and ViewPersonal.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_sets.h"
#include "app/login.h"
#include "app/module_registry.h"
#include "app/site_builder.h"
#include "app/system_object.h"
#include "base/csv_reader.h"
#include "base/error_key.h"
#include "base/text.h"
#include "modules/address/address_import.h"
#include "modules/address/address_index.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/database.h"
#include "odb/object.h"

namespace nimbex {
namespace {

constexpr std::string_view kModule = "Address";
// The fixed fields that ItemFixed can make mandatory, in the order they are checked.
constexpr std::string_view kFixedFields[] = {"FirstName", "MiddleName", "Company", "Mail"};
constexpr std::string_view kItemFields[] = {"Name", "Necessary", "Mail", "URL", "MultiLine"};

const Value& Param(SystemObject& system, std::string_view name) {
  return system.parameters().Get(name);
}
std::string ParamText(SystemObject& system, std::string_view name) {
  return Param(system, name).ToText();
}
int32_t IntParam(SystemObject& system, std::string_view name) {
  return Param(system, name).AsInteger();
}

void RequireAdminOrThrow(SystemObject& system) {
  if (system.login().AdminStateNow() == Login::kNotAdmin) ThrowError("LoginAdmin");
}

PersistentItem* RootOrThrow(SystemObject& system) {
  return GetChild(&system, kModule, kKindObject);
}

PersistentItem* SharedItemsOrThrow(SystemObject& system) {
  return GetChild(RootOrThrow(system), "Items", kKindList);
}

// The book a card command works on. A personal book is always the logged-in user's own,
// whatever ids the request names.
struct Book {
  PersistentItem* root = nullptr;    // the module root (fixed-field settings)
  PersistentItem* holder = nullptr;  // the root or the user's child "Address"
  PersistentItem* cards = nullptr;
  PersistentItem* items = nullptr;
  bool personal = false;

  MapInterface* card_map() const { return cards->As<MapInterface>(); }
  // The company index; made on demand only when `create`.
  PersistentItem* Companies(bool create) const {
    return create ? GetRelated(holder, "Companies", kRelationKeyed, kModule, "AddressRelation")
                  : GetRelated(holder, "Companies", kRelationKeyed);
  }
};

Book ChooseBookOrThrow(SystemObject& system, bool create) {
  Book book;
  if (system.parameters().Contains("UID")) {
    PersistentItem* user = system.current_user();
    if (user == nullptr) ThrowError("ErrorNotLogin");
    book.root = RootOrThrow(system);
    book.personal = true;
    book.items = GetChild(book.root, "ItemsPersonal", kKindList);
    book.holder = create ? GetChild(user, kModule, kKindObject, "Object")
                         : GetChild(user, kModule, kKindObject);
    book.cards = create ? GetChild(book.holder, "Cards", kKindMap, "AddressMap")
                        : GetChild(book.holder, "Cards", kKindMap);
    return book;
  }
  book.root = RootOrThrow(system);
  book.holder = book.root;
  book.items = GetChild(book.root, "Items", kKindList);
  book.cards = GetChild(book.root, "Cards", kKindMap);
  return book;
}

std::string DisplayNameFromRequest(SystemObject& system) {
  return AddressDisplayName(ParamText(system, "LastName"), ParamText(system, "FirstName"),
                            ParamText(system, "MiddleName"));
}

// Sets the card's fields from the request; throws "ErrorNecessary" for a missing mandatory
// value (the request then commits nothing, so no half-filled card is stored).
void FillCardOrThrow(SystemObject& system, const Book& book, PersistentItem* card) {
  for (std::string_view field : {"LastName", "FirstName", "MiddleName", "Mail"}) {
    card->SetString(field, ParamText(system, field));
  }
  card->SetValue("Company", Param(system, "Company"));
  if (card->GetProperty("LastName").ToText().empty()) ThrowError("ErrorNecessary");
  if (!book.personal) {
    card->SetValue("GID", Param(system, "GID"));
    for (std::string_view field : kFixedFields) {
      if (card->GetProperty(field).ToText().empty() &&
          book.root->GetProperty(field).AsInteger() != 0) {
        ThrowError("ErrorNecessary");
      }
    }
  }
  Record* record = card->As<Record>();
  ListInterface* items = book.items->As<ListInterface>();
  for (std::unique_ptr<ListIterator> it = items->Iterate(); it->HasNext();) {
    int32_t id = it->Next();
    PersistentItem* item = items->Get(id);
    const Value& value = Param(system, std::to_string(id));
    if (value.IsEmpty()) {
      if (item != nullptr && item->GetProperty("Necessary").AsInteger() != 0) {
        ThrowError("ErrorNecessary");
      }
      record->RemoveField(id);
      continue;
    }
    record->SetField(id, value);
  }
  card->SetTimeStamp("TimeStamp", system.now());
}

// The card named by Com, CID and RID: a member of letter group CID of the name index (or the
// company index when Com is non-zero).
PersistentItem* LocateCardOrThrow(SystemObject& system, const Book& book) {
  PersistentItem* index = IntParam(system, "Com") != 0 ? book.Companies(false) : book.cards;
  MapInterface* map = index->As<MapInterface>();
  PersistentItem* selection = map != nullptr ? map->GetItem(IntParam(system, "CID")) : nullptr;
  ListInterface* list = selection != nullptr ? selection->As<ListInterface>() : nullptr;
  PersistentItem* card = list != nullptr ? list->Get(IntParam(system, "RID")) : nullptr;
  if (card == nullptr || card->As<Record>() == nullptr) ThrowError("ErrorObjectNotFound");
  return card;
}

void SetItemFields(SystemObject& system, PersistentItem* item) {
  for (std::string_view field : kItemFields) item->SetValue(field, Param(system, field));
  if (item->GetProperty("Name").ToText().empty()) ThrowError("ErrorNecessary");
}

// Copies the display switches of the fixed fields and of each item of `items` into `view`.
void CopyViewFields(SystemObject& system, PersistentItem* view, PersistentItem* items,
                    std::string_view suffix) {
  for (std::string_view field : {"FirstName", "MiddleName", "Mail"}) {
    view->SetValue(field, Param(system, std::string(field) + std::string(suffix)));
  }
  Record* record = view->As<Record>();
  ListInterface* list = items->As<ListInterface>();
  for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
    int32_t id = it->Next();
    const Value& value = Param(system, std::to_string(id));
    if (value.IsEmpty()) {
      record->RemoveField(id);
    } else {
      record->SetField(id, value);
    }
  }
}

// ---- the commands ----

Value Entry(SystemObject& system, const CommandArguments&) {
  Book book = ChooseBookOrThrow(system, true);
  std::string name = DisplayNameFromRequest(system);
  std::string company = ParamText(system, "Company");
  PersistentItem* companies = book.Companies(true);
  PersistentItem* card = NewItemLike("AddressCard", book.cards);
  if (!book.card_map()->Insert(Value::String(name), card)) ThrowError("ErrorObjectCreate");
  if (!company.empty() && !companies->As<MapInterface>()->Insert(Value::String(company), card)) {
    ThrowError("ErrorObjectCreate");
  }
  FillCardOrThrow(system, book, card);
  return Value::Integer(card->Id());
}

Value Modify(SystemObject& system, const CommandArguments&) {
  Book book = ChooseBookOrThrow(system, false);
  PersistentItem* card = LocateCardOrThrow(system, book);
  std::string new_name = DisplayNameFromRequest(system);
  std::string new_company = ParamText(system, "Company");
  std::string old_name = card->GetProperty("Name").ToText();
  std::string old_company = card->GetProperty("Company").ToText();
  FillCardOrThrow(system, book, card);
  if (!book.card_map()->ReKey(Value::String(old_name), card->Id(), Value::String(new_name))) {
    ThrowError("ErrorFail");
  }
  if (old_company.empty() && new_company.empty()) return Value();
  MapInterface* companies = book.Companies(false)->As<MapInterface>();
  bool ok = true;
  if (old_company.empty()) {
    ok = companies->Insert(Value::String(new_company), card);
  } else if (new_company.empty()) {
    ok = companies->Remove(Value::String(old_company), card->Id());
  } else {
    ok = companies->ReKey(Value::String(old_company), card->Id(), Value::String(new_company));
  }
  if (!ok) ThrowError("ErrorFail");
  return Value();
}

Value Delete(SystemObject& system, const CommandArguments&) {
  Book book = ChooseBookOrThrow(system, false);
  PersistentItem* card = LocateCardOrThrow(system, book);
  if (!book.card_map()->Remove(Value::String(card->GetProperty("Name").ToText()), card->Id())) {
    ThrowError("ErrorFail");
  }
  return Value();
}

Value DeleteAll(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* root = RootOrThrow(system);
  PersistentItem* cards = GetChild(root, "Cards", kKindMap);
  // A book that never had a card has no company index to empty.
  if (Object* holder = root->As<Object>()) {
    if (PersistentItem* companies = holder->GetRelation("Companies", kRelationKeyed)) {
      companies->As<MapInterface>()->RemoveAll();
    }
  }
  cards->As<MapInterface>()->RemoveAll();
  return Value();
}

Value ItemAdd(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  PersistentItem* items = SharedItemsOrThrow(system);
  PersistentItem* item = NewItemLike("Object", items);
  if (!items->As<ListInterface>()->Add(item)) ThrowError("ErrorObjectCreate");
  SetItemFields(system, item);
  return Value::Integer(item->Id());
}

Value ItemModify(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  SetItemFields(system, GetMember(SharedItemsOrThrow(system), IntParam(system, "ID"), kKindObject));
  return Value();
}

Value ItemDelete(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  if (!SharedItemsOrThrow(system)->As<ListInterface>()->RemoveId(IntParam(system, "ID"))) {
    ThrowError("ErrorObjectNotFound");
  }
  return Value();
}

Value ItemFixed(SystemObject& system, const CommandArguments&) {
  RequireAdminOrThrow(system);
  std::string field = ParamText(system, "Item");
  if (field.empty()) ThrowError("ErrorValue");
  // Only the fixed fields: any other name would set an arbitrary property of the root.
  const std::string_view* known = nullptr;
  for (const std::string_view& f : kFixedFields) {
    if (EqualsNoCase(f, field)) known = &f;
  }
  if (known == nullptr) ThrowError("ErrorValue");
  RootOrThrow(system)->SetValue(*known, Param(system, "Necessary"));
  return Value();
}

Value ItemView(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = system.current_user();
  if (user == nullptr) ThrowError("ErrorNotLogin");
  PersistentItem* root = RootOrThrow(system);
  PersistentItem* holder = GetChild(user, kModule, kKindObject, "Object");
  holder->SetValue("Lines", Param(system, "Lines"));
  holder->SetValue("Com", Param(system, "Com"));
  CopyViewFields(system, GetChild(holder, "View", kKindRecord, "Record"),
                 GetChild(root, "Items", kKindList), "");
  CopyViewFields(system, GetChild(holder, "ViewPersonal", kKindRecord, "Record"),
                 GetChild(root, "ItemsPersonal", kKindList), "Personal");
  return Value();
}

Value Import(SystemObject& system, const CommandArguments&) {
  const UploadedFile* file = nullptr;
  for (const UploadedFile& f : system.request().uploads.files) {
    if (EqualsNoCase(f.field_name, kModule)) {
      file = &f;
      break;
    }
  }
  if (file == nullptr) return Value();
  const std::string& body = system.request().uploads.body;
  std::string_view bytes;
  if (file->size() > 0) {
    bytes = std::string_view(body).substr(static_cast<size_t>(file->data_start),
                                          static_cast<size_t>(file->size()));
  }
  if (!IsTextFile(bytes)) ThrowError("AddressErrorImportFile");

  PersistentItem* root = RootOrThrow(system);
  MapInterface* cards = GetChild(root, "Cards", kKindMap)->As<MapInterface>();
  std::vector<int32_t> items;
  ListInterface* item_list = GetChild(root, "Items", kKindList)->As<ListInterface>();
  for (std::unique_ptr<ListIterator> it = item_list->Iterate(); it->HasNext();) {
    items.push_back(it->Next());
  }
  // Group names to ids, read once.
  std::map<std::string, int32_t, std::less<>> groups;
  if (PersistentItem* list = system.FindTopLevel("Groups")) {
    if (ListInterface* g = list->As<ListInterface>()) {
      for (std::unique_ptr<ListIterator> it = g->Iterate(); it->HasNext();) {
        int32_t id = it->Next();
        if (PersistentItem* group = g->Get(id))
          groups.emplace(group->GetProperty("Name").ToText(), id);
      }
    }
  }
  PersistentItem* companies = nullptr;

  ImportReport report;
  ReadImportLines(
      bytes, 6 + items.size(),
      [&](const std::vector<std::string>& f) {
        PersistentItem* card = NewItemLike("AddressCard", root);
        std::string name =
            AddressDisplayName(f[0], f.size() > 1 ? f[1] : "", f.size() > 2 ? f[2] : "");
        if (!cards->Insert(Value::String(name), card)) ThrowError("ErrorObjectCreate");
        card->SetString("LastName", f[0]);
        if (f.size() > 1 && !f[1].empty()) card->SetString("FirstName", f[1]);
        if (f.size() > 2 && !f[2].empty()) card->SetString("MiddleName", f[2]);
        if (f.size() > 3 && !f[3].empty()) {
          if (companies == nullptr) {
            companies = GetRelated(root, "Companies", kRelationKeyed, kModule, "AddressRelation");
          }
          if (!companies->As<MapInterface>()->Insert(Value::String(f[3]), card)) {
            ThrowError("ErrorObjectCreate");
          }
          card->SetString("Company", f[3]);
        }
        card->SetTimeStamp("TimeStamp", system.now());
        if (f.size() > 4) card->SetString("Mail", f[4]);
        size_t next = 5;
        for (size_t i = 0; i < items.size() && next < f.size(); ++i, ++next) {
          if (!f[next].empty()) card->As<Record>()->SetField(items[i], Value::String(f[next]));
        }
        if (next < f.size()) {
          auto group = groups.find(f[next]);
          if (group != groups.end()) card->SetInteger("GID", group->second);
        }
      },
      &report);
  // The page reports what was left out; the script reads it as a variable.
  system.parameters().Remove("ImportSkipped");
  system.parameters().Append("ImportSkipped", Value::String(report.SkippedText()));
  return Value::Integer(report.imported);
}

constexpr CommandEntry kCommands[] = {
    {"Entry", Entry},           {"Modify", Modify},       {"Delete", Delete},
    {"DeleteAll", DeleteAll},   {"ItemAdd", ItemAdd},     {"ItemModify", ItemModify},
    {"ItemDelete", ItemDelete}, {"ItemFixed", ItemFixed}, {"ItemView", ItemView},
    {"Import", Import},
};

// A new site's Address database: the shared index and both item lists.
void BuildAddressDatabase(SiteBuilder& b) {
  PersistentItem* root = b.database().GetObject(kModule);
  b.Child(root, "Cards", "AddressMap");
  b.Child(root, "Items", "List");
  b.Child(root, "ItemsPersonal", "List");
}

[[maybe_unused]] const bool kRegistered = RegisterModule({
    .name = kModule,
    .command_set = kModule,
    .commands = kCommands,
    .build_own = BuildAddressDatabase,
    .table_index = 5,
    .data = ModuleData::kOwnDatabase,
    .menu_column = MenuColumn::kRight,
    .menu_place = 4,
});

}  // namespace
}  // namespace nimbex
