// The to-do classes, their stored forms and what templates see of them.
#include "modules/todo/todo_items.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "app/class_behaviour.h"
#include "app/system_object.h"
#include "base/text.h"
#include "modules/todo/open_items.h"
#include "odb/class_table.h"
#include "odb/collection_interfaces.h"
#include "odb/items.h"

namespace nimbex {

ToDoSort ParseToDoSort(std::string_view text) {
  if (EqualsNoCase(text, "limit")) return ToDoSort::kLimit;
  if (EqualsNoCase(text, "priority")) return ToDoSort::kPriority;
  return ToDoSort::kName;
}

// ---- ToDoItems ----

const Value& ToDoItems::GetProperty(std::string_view name) {
  return EqualsNoCase(name, "Sort") ? sort_ : List::GetProperty(name);
}

bool ToDoItems::SetValue(std::string_view name, const Value& value) {
  if (!EqualsNoCase(name, "Sort") || value.type() == ValueType::kObjectRef) return false;
  if (value.IsEmpty()) {
    sort_.SetEmpty();
  } else {
    sort_.SetString(value.ToText());
  }
  Touch();
  return true;
}

bool ToDoItems::RemoveProperty(std::string_view name) {
  if (!EqualsNoCase(name, "Sort") || sort_.type() == ValueType::kEmpty) return false;
  sort_.SetEmpty();
  Touch();
  return true;
}

bool ToDoItems::Read(ByteReader& in) {
  if (!List::Read(in)) return false;
  std::string text;
  if (!in.GetText(&text)) return false;
  if (text.empty()) {
    sort_.SetEmpty();
  } else {
    sort_.SetString(text);
  }
  return true;
}

void ToDoItems::Write(ByteWriter& out) const {
  List::Write(out);
  out.PutText(sort_.is_string() ? sort_.string_view() : "");
}

int64_t ToDoItems::SerializedSize() const {
  return List::SerializedSize() + 4 + (sort_.is_string() ? sort_.string_view().size() : 0);
}

namespace {

// ---- what templates see ----

bool IsFinished(PersistentItem* item) { return item->GetProperty("Finish").AsInteger() != 0; }

bool IsLate(SystemObject& system, PersistentItem* item) {
  const Value& limit = item->GetProperty("LimitDate");
  if (limit.type() != ValueType::kDate || !limit.date().IsValid()) return false;
  Date d = limit.date();
  Date t = system.today();
  return std::tie(t.year, t.month, t.day) > std::tie(d.year, d.month, d.day);
}

// An item standing for a shared item answers from the shared one, its computed
// properties included.
std::optional<Value> ItemProperty(SystemObject& system, PersistentItem* item,
                                  std::string_view name) {
  PersistentItem* source = item;
  if (ToDoItem* own = dynamic_cast<ToDoItem*>(item)) {
    if (PersistentItem* shared = own->SharedItem()) source = shared;
  }
  if (EqualsNoCase(name, "Late")) {
    return IsLate(system, source) ? Value::Integer(1) : Value();
  }
  bool finished = EqualsNoCase(name, "SSet") || EqualsNoCase(name, "SEnd");
  bool late = EqualsNoCase(name, "BSet") || EqualsNoCase(name, "BEnd");
  if (finished || late) {
    if (finished ? !IsFinished(source) : !IsLate(system, source)) return Value();
    bool start = EqualsNoCase(name.substr(1), "Set");
    const char* tag = finished ? (start ? "<s>" : "</s>") : (start ? "<b>" : "</b>");
    return Value::String(tag);
  }
  if (source != item) return source->GetProperty(name);
  return std::nullopt;
}

// The order of a page's walk: loaded members with a name, sorted as the list says. While a
// command runs the stored order holds, so commands see what they change in place.
struct SortRow {
  int32_t id;
  std::string category;
  std::string name;
  Date limit;  // invalid when the item has none
  int32_t priority;
};

Date LimitOf(PersistentItem* item) {
  const Value& v = item->GetProperty("LimitDate");
  return v.type() == ValueType::kDate && v.date().IsValid() ? v.date() : Date{};
}

// Dates first, earliest first; items without a valid date last.
int CompareLimits(const Date& a, const Date& b) {
  bool va = a.IsValid(), vb = b.IsValid();
  if (va != vb) return va ? -1 : 1;
  if (!va) return 0;
  auto ka = std::tie(a.year, a.month, a.day);
  auto kb = std::tie(b.year, b.month, b.day);
  return ka < kb ? -1 : (kb < ka ? 1 : 0);
}

// The user's category names, in their order.
std::vector<std::string> CategoriesOf(SystemObject& system) {
  std::vector<std::string> names;
  PersistentItem* user = system.current_user();
  PersistentItem* todo = user != nullptr ? user->GetObject("ToDo") : nullptr;
  PersistentItem* stored = todo != nullptr ? todo->GetObject("Categories") : nullptr;
  Items* list = stored != nullptr ? stored->As<Items>() : nullptr;
  if (list == nullptr) return names;
  for (const Value& v : list->values()) names.push_back(v.ToText());
  return names;
}

std::optional<std::vector<int32_t>> SortedMembers(SystemObject& system, PersistentItem* list) {
  if (system.command_has_run()) return std::nullopt;
  auto* items = static_cast<ToDoItems*>(list);
  std::vector<SortRow> rows;
  for (int i = 0; i < items->GetCount(); ++i) {
    PersistentItem* member = items->MemberAt(i);
    if (member == nullptr) continue;
    PersistentItem* source = member;
    if (ToDoItem* own = dynamic_cast<ToDoItem*>(member)) {
      if (PersistentItem* shared = own->SharedItem()) source = shared;
    }
    std::string name = source->GetProperty("Name").ToText();
    if (name.empty()) continue;
    rows.push_back({member->Id(), source->GetProperty("Category").ToText(), std::move(name),
                    LimitOf(source), source->GetProperty("Priority").AsInteger()});
  }
  ToDoSort sort = items->sort();
  std::vector<std::string> categories;
  if (sort == ToDoSort::kName) categories = CategoriesOf(system);
  auto rank = [&](const std::string& category) -> size_t {
    auto at = std::find(categories.begin(), categories.end(), category);
    return static_cast<size_t>(at - categories.begin());  // size() when not listed
  };
  auto before = [&](const SortRow& a, const SortRow& b) {
    switch (sort) {
      case ToDoSort::kName: {
        if (a.category != b.category) {
          if (a.category.empty() || b.category.empty()) return a.category.empty();
          size_t ra = rank(a.category), rb = rank(b.category);
          if (ra != rb) return ra < rb;
          return a.category < b.category;  // both unlisted
        }
        return a.name < b.name;
      }
      case ToDoSort::kLimit:
        if (int c = CompareLimits(a.limit, b.limit); c != 0) return c < 0;
        return a.priority > b.priority;
      case ToDoSort::kPriority:
        if (a.priority != b.priority) return a.priority > b.priority;
        return CompareLimits(a.limit, b.limit) < 0;
    }
    return false;
  };
  std::stable_sort(rows.begin(), rows.end(), before);
  std::vector<int32_t> ids;
  ids.reserve(rows.size());
  for (const SortRow& row : rows) ids.push_back(row.id);
  return ids;
}

// "Open" n: the first n open items in the top page's order (see open_items.h), with the
// figure "More". The logged-in user's own list is read through its index.
std::optional<Value> ItemsMethod(SystemObject& system, PersistentItem* list, std::string_view name,
                                 const std::vector<Value>& args) {
  if (!EqualsNoCase(name, "Open")) return std::nullopt;
  auto* items = static_cast<ToDoItems*>(list);
  PersistentItem* user = system.current_user();
  PersistentItem* todo = user != nullptr ? user->GetObject("ToDo") : nullptr;
  if (todo != nullptr && todo->GetObject("Items") != list) todo = nullptr;
  int32_t wanted = args.empty() ? 0 : args[0].AsInteger();
  FirstOpenItems(todo, items, wanted, items->open_result());
  return Value::Object(&items->open_result());
}

template <class T>
std::unique_ptr<PersistentItem> Make(Database* db, const char*) {
  return std::make_unique<T>(db);
}

[[maybe_unused]] const bool kRegistered =
    RegisterClass(kToDoItemsClass, Make<ToDoItems>) &&
    RegisterClass(kToDoItemClass, Make<ToDoItem>) &&
    RegisterClassBehaviour(
        {.class_name = kToDoItemsClass, .call = ItemsMethod, .member_ids = SortedMembers}) &&
    RegisterClassBehaviour({.class_name = kToDoItemClass, .property = ItemProperty});

}  // namespace
}  // namespace nimbex
