// The Where class, its line for the board and the colour of its time.
#include "modules/where/where_board.h"

#include <memory>
#include <optional>

#include "app/class_behaviour.h"
#include "app/system_object.h"
#include "base/text.h"
#include "odb/class_table.h"
#include "odb/object.h"

namespace nimbex {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string WhereView(std::string_view place, std::string_view detail, std::string_view until,
                      std::string_view unit) {
  if (place.empty() && detail.empty()) return {};
  std::string view(place);
  if (!place.empty() && !detail.empty()) view += " : ";
  view += detail;
  if (!unit.empty()) {
    view += " (until ";
    view += until;
    view += unit;
    view += ')';
  }
  return std::string(TrimBlanks(view));
}

std::string_view WhereTimeColor(const Value& stamp, const Date& today) {
  DateTime local;
  if (stamp.type() == ValueType::kTimeStamp && DateTimeFromTimeStamp(stamp.AsInteger(), &local) &&
      local.date.year == today.year && local.date.month == today.month &&
      local.date.day == today.day) {
    return "black";
  }
  return "red";
}

namespace {

class WhereObject : public Object {
 public:
  explicit WhereObject(Database* database) : Object(database) {}
  const char* ClassName() const override { return kWhereClass; }
};

std::optional<Value> WhereProperty(SystemObject& system, PersistentItem* item,
                                   std::string_view name) {
  if (EqualsNoCase(name, "View")) {
    auto text = [&](std::string_view field) { return item->GetProperty(field).ToText(); };
    return Value::String(WhereView(text("Place"), text("Detail"), text("Until"), text("Unit")));
  }
  if (EqualsNoCase(name, "TimeColor")) {
    return Value::String(WhereTimeColor(item->GetProperty("TimeStamp"), system.today()));
  }
  return std::nullopt;
}

std::unique_ptr<PersistentItem> MakeWhere(Database* db, const char*) {
  return std::make_unique<WhereObject>(db);
}

[[maybe_unused]] const bool kRegistered =
    RegisterClass(kWhereClass, MakeWhere) &&
    RegisterClassBehaviour({.class_name = kWhereClass, .property = WhereProperty});

}  // namespace
}  // namespace nimbex
