// Computed properties of events and the merging of shared events into a person's days.
#include "modules/schedule/schedule_classes.h"

#include <memory>

#include "base/text.h"
#include "odb/class_table.h"
#include "odb/items.h"

namespace nimbex {
namespace {

std::string Text(PersistentItem* event, std::string_view name) {
  return event->GetProperty(name).ToText();
}

}  // namespace

std::string EventTitle(PersistentItem* e) {
  const std::string event = Text(e, "Event"), detail = Text(e, "Detail");
  if (event.empty()) {
    for (std::string_view name : {"Detail", "Place", "Other"}) {
      std::string text = Text(e, name);
      if (!text.empty()) return text;
    }
    return "--";
  }
  return detail.empty() ? event : event + ":" + detail;
}

std::string EventLongTitle(PersistentItem* e) {
  const std::string event = Text(e, "Event"), detail = Text(e, "Detail");
  const std::string place = Text(e, "Place"), other = Text(e, "Other");
  std::string out = event;
  if (!event.empty() && !detail.empty()) out += " : ";
  out += detail;
  if (!place.empty() || !other.empty()) {
    out += " (" + place;
    if (!place.empty() && !other.empty()) out += " : ";
    out += other + ")";
  }
  return out.empty() ? "--" : out;
}

std::string EventLineMemo(PersistentItem* e) { return LineBreaksAsSpaces(Text(e, "Memo")); }

bool EventHasParticipant(PersistentItem* event, int32_t user_id) {
  PersistentItem* users = event != nullptr ? event->GetObject("Users") : nullptr;
  Items* ids = users != nullptr ? users->As<Items>() : nullptr;
  return ids != nullptr && ids->ContainsValue(Value::Integer(user_id));
}

const Value& ScheduleEvent::GetProperty(std::string_view name) {
  if (EqualsNoCase(name, "Title")) return computed_ = Value::String(EventTitle(this));
  if (EqualsNoCase(name, "LongTitle")) return computed_ = Value::String(EventLongTitle(this));
  if (EqualsNoCase(name, "LineMemo")) return computed_ = Value::String(EventLineMemo(this));
  if (EqualsNoCase(name, "Shared")) {
    return computed_ = Value::String(GetObject("Users") != nullptr ? "+" : "");
  }
  return Object::GetProperty(name);
}

const Value& ScheduleMap::GetProperty(std::string_view name) {
  if (EqualsNoCase(name, "UID")) return out_ = uid_ != 0 ? Value::Integer(uid_) : Value();
  return CalendarMap::GetProperty(name);
}

bool ScheduleMap::SetValue(std::string_view name, const Value& value) {
  if (EqualsNoCase(name, "UID")) {
    uid_ = value.AsInteger();
    ForgetDays();
    return true;
  }
  return CalendarMap::SetValue(name, value);
}

bool ScheduleMap::SetObject(std::string_view name, PersistentItem* child) {
  if (!EqualsNoCase(name, "Share")) return false;
  auto* share = dynamic_cast<ScheduleMap*>(child);
  if (share == nullptr || share == this) return false;
  share_ = share;
  ForgetDays();
  return true;
}

PersistentItem* ScheduleMap::GetObject(std::string_view name) {
  if (EqualsNoCase(name, "Share")) return share_;
  return CalendarMap::GetObject(name);
}

void ScheduleMap::MergeDay(const Date& day, int weekday, std::vector<CalendarEntry>& list) {
  if (uid_ == 0 || share_ == nullptr) return;
  for (const CalendarEntry& e : share_->OwnEntriesOfDay(day, weekday)) {
    if (EventHasParticipant(e.event, uid_)) InsertInDayOrder(list, e, day);
  }
}

namespace {

std::unique_ptr<PersistentItem> MakeEvent(Database* db, const char* name) {
  return std::make_unique<ScheduleEvent>(db, name);
}
std::unique_ptr<PersistentItem> MakeScheduleMap(Database* db, const char*) {
  return std::make_unique<ScheduleMap>(db);
}

[[maybe_unused]] const bool kRegistered = RegisterClass("ScheduleEvent", MakeEvent) &&
                                          RegisterClass("ScheduleBanner", MakeEvent) &&
                                          RegisterClass("ScheduleMap", MakeScheduleMap);

}  // namespace
}  // namespace nimbex
