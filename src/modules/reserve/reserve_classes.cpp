// Computed texts of reservations.
#include "modules/reserve/reserve_classes.h"

#include <memory>

#include "base/text.h"
#include "odb/class_table.h"
#include "odb/database.h"

namespace nimbex {
namespace {

// The stored member `name` of a reservation as text (never a computed one).
std::string Stored(Object* r, std::string_view name) {
  return r->Object::GetProperty(name).ToText();
}

void AppendPurpose(std::string& out, Object* r) {
  const std::string event = Stored(r, "Event"), detail = Stored(r, "Detail");
  if (!event.empty()) out += event;
  if (!event.empty() && !detail.empty()) out += ':';
  if (!detail.empty()) out += detail;
  if (event.empty() && detail.empty()) out += "--";
}

// The setting lives in the root object of the reservation's own database; it is read once
// per run, since a page lists many reservations of one database.
std::string_view TitleSetting(PersistentItem* r) {
  static const Database* read_from = nullptr;
  static std::string setting;
  Database* db = r->database();
  if (db != read_from) {
    PersistentItem* root = db != nullptr ? db->GetObject("Reserve") : nullptr;
    setting = root != nullptr ? root->GetProperty("Title").ToText() : std::string();
    read_from = db;
  }
  return setting;
}

}  // namespace

std::string ReservationTitle(Object* r, std::string_view setting) {
  std::string title;
  if (EqualsNoCase(setting, "Purpose")) {
    AppendPurpose(title, r);
    return title;
  }
  title = Stored(r, "Name");
  if (title.empty()) title = "--";
  if (EqualsNoCase(setting, "Both")) {
    title += '(';
    AppendPurpose(title, r);
    title += ')';
  }
  return title;
}

const Value& ReserveEvent::GetProperty(std::string_view name) {
  if (EqualsNoCase(name, "Title")) {
    return computed_ = Value::String(ReservationTitle(this, TitleSetting(this)));
  }
  if (EqualsNoCase(name, "LineMemo")) {
    return computed_ = Value::String(LineBreaksAsSpaces(Stored(this, "Memo")));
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
