// ReserveMap: a facility's calendar of reservations, in which no two reservations overlap.
//
// Stored form: that of a CalendarMap (calendar/calendar_map.h); reservations are single
// entries from a start date-time to an end date-time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "calendar/calendar_map.h"
#include "odb/value.h"

namespace nimbex {

// A reservation's start and end.
struct ReservationTimes {
  DateTime start;
  DateTime end;
};

// The start and end a form gives: each must be a date-time with a valid date and time
// ("ErrorTime"), and the start must come before the end ("ErrorInterval").
ReservationTimes ReservationTimesOrThrow(const Value& start, const Value& end);

class ReserveMap : public CalendarMap {
 public:
  explicit ReserveMap(Database* database) : CalendarMap(database, "ReserveMap") {}

  // The reservation that keeps `times` from being booked, ignoring the one of
  // `exclude_id` (0: none). Reservations that only touch the new one do not conflict; on
  // a day strictly between the new one's first and last day every reservation does.
  // Throws "ErrorDate" for a day that cannot be stepped to.
  std::optional<CalendarEntry> FindConflict(const ReservationTimes& times, int32_t exclude_id);

  // Books `times` for the new `reservation`. When another reservation is in the way,
  // nothing changes and that one is returned.
  std::optional<CalendarEntry> AddReservation(const ReservationTimes& times,
                                              PersistentItem* reservation);
  // Moves the reservation `id`, listed on `on`, to `times`, with the same check (the
  // reservation itself excluded); returns what is in the way as AddReservation does.
  // REQUIRES: FindEntry(on, id) found it.
  std::optional<CalendarEntry> MoveReservation(int32_t id, const Date& on,
                                               const ReservationTimes& times);

  // The grid attributes of a CalendarMap, and "CoverDay" (a date): the day grid set so far
  // grows to the hours of every reservation of that day, and its rows shrink until each of
  // them has a row of its own. A grid of office hours would otherwise hide an early or a
  // late booking, and a half-hour row two short ones.
  bool SetValue(std::string_view name, const Value& value) override;

 protected:
  // Reservations are listed under names of their own: the hooks of the schedule's
  // entries (its privacy masks) are not theirs.
  const char* ListedEntryClass() const override { return "ReservationEntry"; }
  const char* ListedRowClass() const override { return "ReservationRow"; }
};

// Whether a DateTime comes before another (dates, then times).
int CompareDateTime(const DateTime& a, const DateTime& b);

}  // namespace nimbex
