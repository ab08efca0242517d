// The Schedule module's stored classes: events, banners and a person's calendar view.
//
// Stored forms: "ScheduleEvent" and "ScheduleBanner" are Objects (odb/object.h);
// "ScheduleMap" is a CalendarMap (calendar/calendar_map.h). "Private" holds the owner's
// user id, so a non-zero value is both the flag and whose it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "calendar/calendar_map.h"
#include "odb/object.h"

namespace nimbex {

// "Title", "LongTitle", "LineMemo" and "Shared" from the stored text members.
class ScheduleEvent : public Object {
 public:
  ScheduleEvent(Database* database, const char* class_name)
      : Object(database), class_name_(class_name) {}
  const char* ClassName() const override { return class_name_; }
  const Value& GetProperty(std::string_view name) override;

 private:
  const char* class_name_;
  Value computed_;
};

// The computed texts of an event's members (exposed for the tests).
std::string EventTitle(PersistentItem* event);
std::string EventLongTitle(PersistentItem* event);
std::string EventLineMemo(PersistentItem* event);

// A user's or group's calendar. With "UID" (a user id) and "Share" (the shared schedule's
// calendar) set, a day also lists the shared events whose "Users" hold that user.
class ScheduleMap : public CalendarMap {
 public:
  explicit ScheduleMap(Database* database) : CalendarMap(database, "ScheduleMap") {}
  const Value& GetProperty(std::string_view name) override;
  bool SetValue(std::string_view name, const Value& value) override;
  // "Share" takes a calendar map (kept in memory, never stored); anything else is refused.
  bool SetObject(std::string_view name, PersistentItem* child) override;
  PersistentItem* GetObject(std::string_view name) override;

 protected:
  void MergeDay(const Date& day, int weekday, std::vector<CalendarEntry>& list) override;

 private:
  int32_t uid_ = 0;
  ScheduleMap* share_ = nullptr;
  Value out_;
};

// Whether the event's "Users" list holds `user_id`.
bool EventHasParticipant(PersistentItem* event, int32_t user_id);

}  // namespace nimbex
