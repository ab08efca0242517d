// Computed texts of reservations.
#include "modules/reserve/reserve_classes.h"

#include <memory>

#include "base/text.h"
#include "odb/class_table.h"
#include "odb/database.h"

namespace nimbex {
namespace {

// The stored members a title is made of, found in one pass over the reservation's
// properties (a page lists many titles); nullptr for each one absent.
struct TitleParts {
  const Value* name = nullptr;
  const Value* event = nullptr;
  const Value* detail = nullptr;
};

TitleParts FindTitleParts(const Object& r) {
  TitleParts parts;
  // The first property of a name is the one Object::GetProperty finds.
  for (const Object::Property& p : r.properties()) {
    const std::string_view n = p.name;
    if (n.size() == 4 && parts.name == nullptr && EqualsNoCaseSameSize(n, "Name")) {
      parts.name = &p.value;
    } else if (n.size() == 5 && parts.event == nullptr && EqualsNoCaseSameSize(n, "Event")) {
      parts.event = &p.value;
    } else if (n.size() == 6 && parts.detail == nullptr && EqualsNoCaseSameSize(n, "Detail")) {
      parts.detail = &p.value;
    }
  }
  return parts;
}

// Appends a stored member as text; false when it is absent or empty. Texts are appended as
// they are stored, without a copy of their own.
bool AppendStored(std::string& out, const Value* v) {
  if (v == nullptr) return false;
  const size_t before = out.size();
  if (v->is_string()) {
    out += v->string_view();
  } else {
    out += v->ToText();
  }
  return out.size() > before;
}

void AppendPurpose(std::string& out, const TitleParts& parts) {
  const size_t start = out.size();
  const bool event = AppendStored(out, parts.event);
  const size_t after_event = out.size();
  if (event) out += ':';
  if (AppendStored(out, parts.detail)) return;
  // No detail: no separator either, and "--" when there is nothing at all.
  out.resize(after_event);
  if (out.size() == start) out += "--";
}

// The setting lives in the root object of the reservation's own database. It is looked up
// for every title rather than remembered for the run: a request may change it (the settings
// form renders after saving) and a process may open another database at the same address.
std::string_view TitleSetting(PersistentItem* r) {
  Database* db = r->database();
  PersistentItem* root = db != nullptr ? db->GetObject("Reserve") : nullptr;
  if (root == nullptr) return {};
  const Value& setting = root->GetProperty("Title");
  return setting.is_string() ? setting.string_view() : std::string_view();
}

}  // namespace

void AppendReservationTitle(std::string& out, Object* r, std::string_view setting) {
  const TitleParts parts = FindTitleParts(*r);
  if (EqualsNoCase(setting, "Purpose")) return AppendPurpose(out, parts);
  if (!AppendStored(out, parts.name)) out += "--";
  if (EqualsNoCase(setting, "Both")) {
    out += '(';
    AppendPurpose(out, parts);
    out += ')';
  }
}

const Value& ReserveEvent::GetProperty(std::string_view name) {
  // A page lists many titles; they are built in one buffer, not a string each, and handed
  // out in one value.
  thread_local std::string text;
  thread_local Value computed;
  const bool title = EqualsNoCase(name, "Title");
  if (!title && !EqualsNoCase(name, "LineMemo")) return Object::GetProperty(name);
  text.clear();
  if (title) {
    AppendReservationTitle(text, this, TitleSetting(this));
    computed.SetString(text);
  } else {
    AppendStored(text, &Object::GetProperty("Memo"));
    computed.SetString(LineBreaksAsSpaces(text));
  }
  return computed;
}

namespace {

std::unique_ptr<PersistentItem> MakeReserveEvent(Database* db, const char*) {
  return std::make_unique<ReserveEvent>(db);
}

[[maybe_unused]] const bool kRegistered = RegisterClass("ReserveEvent", MakeReserveEvent);

}  // namespace
}  // namespace nimbex
