// Computed texts of reservations.
#include "modules/reserve/reserve_classes.h"

#include <memory>

#include "base/text.h"
#include "odb/class_table.h"
#include "odb/database.h"

namespace nimbex {
namespace {

// Appends the stored member `name` of a reservation as text (never a computed one); false
// when it is empty. Texts are appended as they are stored, without a copy of their own.
bool AppendStored(std::string& out, Object* r, std::string_view name) {
  const Value& v = r->Object::GetProperty(name);
  const size_t before = out.size();
  if (v.is_string()) {
    out += v.string_view();
  } else {
    out += v.ToText();
  }
  return out.size() > before;
}

void AppendPurpose(std::string& out, Object* r) {
  const size_t start = out.size();
  const bool event = AppendStored(out, r, "Event");
  const size_t after_event = out.size();
  if (event) out += ':';
  if (AppendStored(out, r, "Detail")) return;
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
  if (EqualsNoCase(setting, "Purpose")) return AppendPurpose(out, r);
  if (!AppendStored(out, r, "Name")) out += "--";
  if (EqualsNoCase(setting, "Both")) {
    out += '(';
    AppendPurpose(out, r);
    out += ')';
  }
}

const Value& ReserveEvent::GetProperty(std::string_view name) {
  // A page lists many titles; they are built in one buffer, not a string each.
  thread_local std::string text;
  text.clear();
  if (EqualsNoCase(name, "Title")) {
    AppendReservationTitle(text, this, TitleSetting(this));
    return computed_ = Value::String(text);
  }
  if (EqualsNoCase(name, "LineMemo")) {
    AppendStored(text, this, "Memo");
    return computed_ = Value::String(LineBreaksAsSpaces(text));
  }
  return Object::GetProperty(name);
}

namespace {

std::unique_ptr<PersistentItem> MakeReserveEvent(Database* db, const char*) {
  return std::make_unique<ReserveEvent>(db);
}

[[maybe_unused]] const bool kRegistered = RegisterClass("ReserveEvent", MakeReserveEvent);

}  // namespace
}  // namespace nimbex
