// The command set "ToDo": entering, changing, finishing and deleting to-do items, the
// user's categories, and clearing out old shared items. Every command but GarbageCollect
// works on the logged-in user's own list only, whatever ids the request names.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_sets.h"
#include "app/module_registry.h"
#include "app/system_object.h"
#include "base/error_key.h"
#include "base/text.h"
#include "modules/todo/todo_items.h"
#include "odb/access_helpers.h"
#include "odb/collection_interfaces.h"
#include "odb/items.h"
#include "template/script_context.h"

namespace nimbex {
namespace {

// The fields a form sets on an item, read and checked once before anything changes.
struct ItemFields {
  std::optional<Value> name, category, priority, memo;  // nothing: the parameter is missing
  std::optional<Date> limit;                            // nothing: no limit date
};

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

// A whole number, perhaps negative; nothing for any other text.
std::optional<int32_t> WholeNumber(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::optional<int32_t> n = DigitsValue(text);
  if (!n) return std::nullopt;
  return negative ? -*n : *n;
}

std::optional<Value> OptionalParam(SystemObject& system, std::string_view name) {
  const Parameter* p = system.parameters().Find(name);
  if (p == nullptr) return std::nullopt;
  return p->value;
}

// True when the form sent no limit date: no date fields, or all of them blank.
bool NoLimitDate(SystemObject& system) {
  for (std::string_view field : {"LimitDate.Year", "LimitDate.Month", "LimitDate.Day"}) {
    const Parameter* p = system.parameters().Find(field);
    if (p != nullptr && !TrimSpaces(p->value.ToText()).empty()) return false;
  }
  return system.parameters().Find("LimitDate") == nullptr;
}

ItemFields ReadItemFieldsOrThrow(SystemObject& system) {
  ItemFields f;
  f.name = OptionalParam(system, "Name");
  f.category = OptionalParam(system, "Category");
  f.memo = OptionalParam(system, "Memo");
  if (std::optional<Value> priority = OptionalParam(system, "Priority")) {
    std::string text = priority->ToText();
    if (!TrimSpaces(text).empty()) {
      std::optional<int32_t> number = WholeNumber(TrimSpaces(text));
      if (!number) ThrowError("ErrorValue");
      f.priority = Value::Integer(*number);
    }
  }
  if (f.name == std::nullopt || f.name->IsEmpty()) ThrowError("ErrorNecessary");
  if (!NoLimitDate(system)) {
    Value limit = system.script().LookupValue("LimitDate");
    if (limit.type() != ValueType::kDate || !limit.date().IsValid()) ThrowError("ErrorDate");
    f.limit = limit.date();
  }
  return f;
}

void SetOrRemove(PersistentItem* item, std::string_view name, const std::optional<Value>& v) {
  bool ok = v && !v->IsEmpty() ? item->SetValue(name, *v) : (item->RemoveProperty(name), true);
  if (!ok) ThrowError("ErrorFail");
}

void ApplyItemFields(SystemObject& system, PersistentItem* item, const ItemFields& f) {
  SetOrRemove(item, "Name", f.name);
  SetOrRemove(item, "Category", f.category);
  SetOrRemove(item, "Priority", f.priority);
  SetOrRemove(item, "Memo", f.memo);
  if (f.limit) {
    item->SetDate("LimitDate", *f.limit);
  } else {
    item->RemoveProperty("LimitDate");
  }
  item->SetTimeStamp("TimeStamp", system.now());
}

PersistentItem* LoggedInUserOrThrow(SystemObject& system) {
  PersistentItem* user = system.current_user();
  if (user == nullptr) ThrowError("ErrorLogin");
  return user;
}

// The module's own object (top-level "ToDo").
PersistentItem* ModuleOrThrow(SystemObject& system) {
  return GetChild(&system, "ToDo", kKindObject);
}

bool SwitchOn(PersistentItem* module, std::string_view name) {
  return module->GetProperty(name).AsInteger() != 0;
}

ListInterface* ListOf(PersistentItem* items) { return items->As<ListInterface>(); }

// The user's "ToDo" and its "Items", created on first use.
PersistentItem* UserItems(PersistentItem* user) {
  PersistentItem* todo = GetChild(user, "ToDo", kKindObject, "Object");
  return GetChild(todo, "Items", kKindList, kToDoItemsClass);
}

PersistentItem* AppendNewItem(PersistentItem* items) {
  PersistentItem* item = NewItemLike(kToDoItemClass, items);
  if (item == nullptr || !ListOf(items)->AddTail(item)) ThrowError("ErrorObjectCreate");
  return item;
}

// A new item in the user's list: a link to `shared`, or the form's fields and, when entered
// for someone else, the creator's id.
PersistentItem* CreateItemFor(SystemObject& system, PersistentItem* user, const ItemFields& f,
                              int32_t creator, PersistentItem* shared) {
  PersistentItem* item = AppendNewItem(UserItems(user));
  if (shared != nullptr) {
    if (!item->As<Object>()->SetRelation("Share", shared, "Shared", kRelationMemberOf)) {
      ThrowError("ErrorFail");
    }
    return item;
  }
  ApplyItemFields(system, item, f);
  if (creator != 0) item->SetInteger("UID", creator);
  return item;
}

PersistentItem* HistoryOf(PersistentItem* user) {
  return GetChild(GetChild(user, "ToDo", kKindObject, "Object"), "History", kKindMap, "DateMap");
}

// Finishing or un-finishing one of the user's own items, with its copy in the history.
void SetOwnFinished(SystemObject& system, PersistentItem* user, PersistentItem* item, bool wanted) {
  bool finished = item->GetProperty("Finish").AsInteger() != 0;
  if (wanted == finished) return;
  Value today = Value::OfDate(system.today());
  MapInterface* history = HistoryOf(user)->As<MapInterface>();
  if (wanted) {
    PersistentItem* copy = NewItemLike(kToDoItemClass, item);
    if (copy == nullptr || !history->Insert(today, copy)) ThrowError("ErrorObjectCreate");
    for (std::string_view name : {"Name", "Category", "Priority", "LimitDate", "Memo"}) {
      const Value& v = item->GetProperty(name);
      if (!v.IsEmpty()) copy->SetValue(name, v);
    }
    copy->SetTimeStamp("TimeStamp", system.now());
    item->SetInteger("Finish", 1);
    item->SetDate("EndDate", system.today());
    item->SetInteger("HID", copy->Id());
  } else {
    int32_t hid = item->GetProperty("HID").AsInteger();
    if (hid != 0) history->Remove(item->GetProperty("EndDate"), hid);
    item->RemoveProperty("Finish");
    item->RemoveProperty("EndDate");
    item->RemoveProperty("HID");
  }
  item->SetTimeStamp("TimeStamp", system.now());
}

// The same for a shared item, which keeps no history.
void SetSharedFinished(SystemObject& system, PersistentItem* shared, bool wanted) {
  bool finished = shared->GetProperty("Finish").AsInteger() != 0;
  if (wanted == finished) return;
  if (wanted) {
    shared->SetInteger("Finish", 1);
    shared->SetDate("EndDate", system.today());
  } else {
    shared->RemoveProperty("Finish");
    shared->RemoveProperty("EndDate");
  }
  shared->SetTimeStamp("TimeStamp", system.now());
}

bool FinishedBefore(PersistentItem* item, const Date& today) {
  if (item->GetProperty("Finish").AsInteger() == 0) return false;
  const Value& end = item->GetProperty("EndDate");
  if (end.type() != ValueType::kDate || !end.date().IsValid()) return false;
  return Value::Compare(end, Value::OfDate(today)) < 0;
}

int32_t WantedState(const Parameter& p) { return p.value.AsInteger(); }

// ---- the commands ----

Value Entry(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = LoggedInUserOrThrow(system);
  ItemFields fields = ReadItemFieldsOrThrow(system);
  std::string to = system.parameters().Get("To").ToText();
  bool all = EqualsNoCase(to, "All");
  if (!all && !EqualsNoCase(to, "Group")) {
    return Value::Integer(CreateItemFor(system, user, fields, 0, nullptr)->Id());
  }

  PersistentItem* module = ModuleOrThrow(system);
  if (!SwitchOn(module, all ? "All" : "Group")) ThrowError("ErrorAccessDenied");
  std::vector<PersistentItem*> recipients;
  std::string label;
  PersistentItem* members = nullptr;
  if (all) {
    members = GetChild(&system, "Users", kKindList);
    label = system.parameters().Get("All").ToText();
  } else {
    int32_t gid = system.parameters().Get("GID").AsInteger();
    PersistentItem* group = GetMember(GetChild(&system, "Groups", kKindList), gid, kKindObject);
    members = GetRelated(group, "Users", kRelationManyToMany);
    label = group->GetProperty("Name").ToText();
  }
  ListInterface* list = ListOf(members);
  for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
    if (PersistentItem* member = list->Get(it->Next())) recipients.push_back(member);
  }

  PersistentItem* shared = nullptr;
  if (system.parameters().Get("Share").AsInteger() != 0) {
    if (!SwitchOn(module, "Share")) ThrowError("ErrorAccessDenied");
    shared = AppendNewItem(GetChild(module, "Items", kKindList, kToDoItemsClass));
    ApplyItemFields(system, shared, fields);
    shared->SetInteger("UID", user->Id());
    shared->SetString("Group", label);
    PersistentItem* links = NewItemLike("Relation", shared);
    if (links == nullptr ||
        !shared->As<Object>()->SetRelation("Shared", links, "Share", kRelationList)) {
      ThrowError("ErrorFail");
    }
  }
  for (PersistentItem* recipient : recipients) {
    PersistentItem* item = CreateItemFor(system, recipient, fields, user->Id(), shared);
    if (shared == nullptr) item->SetString("Group", label);
  }
  return Value();
}

Value Modify(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = LoggedInUserOrThrow(system);
  PersistentItem* items = UserItems(user);
  auto* item = dynamic_cast<ToDoItem*>(
      GetMember(items, system.parameters().Get("TID").AsInteger(), kKindObject));
  if (item == nullptr) ThrowError("ErrorObjectNotFound");
  PersistentItem* shared = item->SharedItem();
  bool wanted = system.parameters().Get("Finish").AsInteger() != 0;

  if (system.parameters().Find("Delete") != nullptr) {
    if (shared != nullptr) {
      // Deleting the shared item unlinks every recipient's copy of it.
      PersistentItem* module_items = GetChild(ModuleOrThrow(system), "Items", kKindList);
      if (!ListOf(module_items)->RemoveMember(shared)) ThrowError("ErrorFail");
    } else if (!item->GetProperty("Name").IsEmpty()) {
      if (item->GetProperty("Finish").AsInteger() != 0) {
        if (int32_t hid = item->GetProperty("HID").AsInteger(); hid != 0) {
          HistoryOf(user)->As<MapInterface>()->Remove(item->GetProperty("EndDate"), hid);
        }
      }
      ListOf(items)->RemoveMember(item);
    }
    return Value();
  }
  if (shared != nullptr) {
    ApplyItemFields(system, shared, ReadItemFieldsOrThrow(system));
    SetSharedFinished(system, shared, wanted);
  } else if (!item->GetProperty("Name").IsEmpty()) {
    ApplyItemFields(system, item, ReadItemFieldsOrThrow(system));
    SetOwnFinished(system, user, item, wanted);
  }
  return Value();
}

Value Finish(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = LoggedInUserOrThrow(system);
  PersistentItem* items = UserItems(user);
  ListInterface* list = ListOf(items);
  std::vector<PersistentItem*> named;
  std::vector<PersistentItem*> removals;
  for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
    int32_t id = it->Next();
    const Parameter* p = system.parameters().Find(std::to_string(id));
    if (p == nullptr || p->value.IsEmpty()) continue;
    auto* item = dynamic_cast<ToDoItem*>(list->Get(id));
    if (item == nullptr) continue;
    bool wanted = WantedState(*p) != 0;
    if (PersistentItem* shared = item->SharedItem()) {
      SetSharedFinished(system, shared, wanted);
    } else if (item->GetProperty("Name").IsEmpty()) {
      removals.push_back(item);  // its shared item is gone
      continue;
    } else {
      SetOwnFinished(system, user, item, wanted);
    }
    named.push_back(item);
  }
  // Items named here that were finished before today leave the list (their history stays).
  for (PersistentItem* item : named) {
    PersistentItem* shared = static_cast<ToDoItem*>(item)->SharedItem();
    if (FinishedBefore(shared != nullptr ? shared : item, system.today())) removals.push_back(item);
  }
  for (PersistentItem* item : removals) list->RemoveMember(item);
  return Value();
}

Value Categories(SystemObject& system, const CommandArguments&) {
  PersistentItem* user = LoggedInUserOrThrow(system);
  PersistentItem* todo = GetChild(user, "ToDo", kKindObject, "Object");
  auto* list = GetChild(todo, "Categories", kKindItemStore, "Items")->As<Items>();
  list->RemoveAll();
  std::string text = system.parameters().Get("Categories").ToText();
  for (std::string_view rest = text; !rest.empty();) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) list->Append(Value::String(line));
  }
  return Value();
}

Value GarbageCollect(SystemObject& system, const CommandArguments&) {
  PersistentItem* module = ModuleOrThrow(system);
  PersistentItem* items = module->GetObject("Items");
  if (items == nullptr) return Value();
  ListInterface* list = ListOf(items);
  if (list == nullptr) ThrowError("ErrorObjectNotFound");
  std::vector<PersistentItem*> old;
  for (std::unique_ptr<ListIterator> it = list->Iterate(); it->HasNext();) {
    PersistentItem* shared = list->Get(it->Next());
    if (shared != nullptr && FinishedBefore(shared, system.today())) old.push_back(shared);
  }
  for (PersistentItem* shared : old) list->RemoveMember(shared);
  return Value();
}

constexpr CommandEntry kCommands[] = {
    {"Finish", Finish},
    {"Entry", Entry},
    {"Modify", Modify},
    {"Categories", Categories},
    {"GarbageCollect", GarbageCollect},
};

[[maybe_unused]] const bool kRegistered = RegisterModule({.name = "ToDo",
                                                          .command_set = "ToDo",
                                                          .commands = kCommands,
                                                          .table_index = 6,
                                                          .data = ModuleData::kMainDatabase,
                                                          .menu_column = MenuColumn::kLeft,
                                                          .menu_place = 2});

}  // namespace
}  // namespace nimbex
