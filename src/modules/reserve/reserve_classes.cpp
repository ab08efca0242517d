// Computed texts of reservations.
#include "modules/reserve/reserve_classes.h"

#include <memory>

#include "base/text.h"
#include "odb/class_table.h"
#include "odb/database.h"

namespace nimbex {
namespace {

std::string Text(PersistentItem* item, std::string_view name) {
  return item->GetProperty(name).ToText();
}

std::string Purpose(PersistentItem* r) {
  const std::string event = Text(r, "Event"), detail = Text(r, "Detail");
  if (!event.empty() && !detail.empty()) return event + ":" + detail;
  if (!event.empty()) return event;
  return detail.empty() ? "--" : detail;
}

// The setting lives in the root object of the reservation's own database.
std::string TitleSetting(PersistentItem* r) {
  Database* db = r->database();
  PersistentItem* root = db != nullptr ? db->GetObject("Reserve") : nullptr;
  return root != nullptr ? root->GetProperty("Title").ToText() : std::string();
}

}  // namespace

std::string ReservationTitle(PersistentItem* r, std::string_view setting) {
  if (EqualsNoCase(setting, "Purpose")) return Purpose(r);
  std::string name = Text(r, "Name");
  if (name.empty()) name = "--";
  if (EqualsNoCase(setting, "Both")) return name + "(" + Purpose(r) + ")";
  return name;
}

const Value& ReserveEvent::GetProperty(std::string_view name) {
  if (EqualsNoCase(name, "Title")) {
    return computed_ = Value::String(ReservationTitle(this, TitleSetting(this)));
  }
  if (EqualsNoCase(name, "LineMemo")) {
    return computed_ = Value::String(LineBreaksAsSpaces(Text(this, "Memo")));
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
