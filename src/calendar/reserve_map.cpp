// The reservation calendar: times of a booking, the overlap check and booking itself.
#include "calendar/reserve_map.h"

#include <memory>

#include "base/error_key.h"
#include "odb/class_table.h"

namespace nimbex {
namespace {

bool IsBookableDateTime(const Value& v) {
  return v.type() == ValueType::kDateTime && v.date_time().date.IsValid() &&
         v.date_time().time.IsValid();
}

std::vector<Value> EntryArguments(const ReservationTimes& t) {
  return {Value::OfDateTime(t.start), Value::OfDateTime(t.end)};
}

}  // namespace

int CompareDateTime(const DateTime& a, const DateTime& b) {
  const int by_date = CompareDate(a.date, b.date);
  return by_date != 0 ? by_date : CompareTime(a.time, b.time);
}

ReservationTimes ReservationTimesOrThrow(const Value& start, const Value& end) {
  if (!IsBookableDateTime(start) || !IsBookableDateTime(end)) ThrowError("ErrorTime");
  ReservationTimes t{start.date_time(), end.date_time()};
  if (CompareDateTime(t.start, t.end) >= 0) ThrowError("ErrorInterval");
  return t;
}

std::optional<CalendarEntry> ReserveMap::FindConflict(const ReservationTimes& times,
                                                      int32_t exclude_id) {
  const Date& first = times.start.date;
  const Date& last = times.end.date;
  for (Date day = first;;) {
    const bool inside = CompareDate(day, first) > 0 && CompareDate(day, last) < 0;
    for (const CalendarEntry& e : EntriesOfDay(day)) {
      if (exclude_id != 0 && e.id == exclude_id) continue;
      if (inside) return e;
      const DateTime other_start{e.spot.start_date, e.spot.start_time};
      const DateTime other_end{e.spot.end_date, e.spot.end_time};
      if (!other_start.time.IsValid() || !other_end.time.IsValid()) continue;
      if (CompareDateTime(other_start, other_end) >= 0) continue;
      // Half-open intervals: touching at either end is no overlap.
      if (CompareDateTime(times.start, other_end) < 0 &&
          CompareDateTime(other_start, times.end) < 0) {
        return e;
      }
    }
    if (CompareDate(day, last) >= 0) break;
    if (!NextDay(day)) ThrowError("ErrorDate");
  }
  return std::nullopt;
}

std::optional<CalendarEntry> ReserveMap::AddReservation(const ReservationTimes& times,
                                                        PersistentItem* reservation) {
  if (std::optional<CalendarEntry> in_the_way = FindConflict(times, 0)) return in_the_way;
  if (!AddEntry(EntryArguments(times), reservation)) ThrowError("ErrorFail");
  return std::nullopt;
}

std::optional<CalendarEntry> ReserveMap::MoveReservation(int32_t id, const Date& on,
                                                         const ReservationTimes& times) {
  if (std::optional<CalendarEntry> in_the_way = FindConflict(times, id)) return in_the_way;
  if (!ModifyEntry(id, EntryArguments(times), on)) ThrowError("ErrorObjectNotFound");
  return std::nullopt;
}

namespace {

std::unique_ptr<PersistentItem> MakeReserveMap(Database* db, const char*) {
  return std::make_unique<ReserveMap>(db);
}

[[maybe_unused]] const bool kRegistered = RegisterClass("ReserveMap", MakeReserveMap);

}  // namespace
}  // namespace nimbex
