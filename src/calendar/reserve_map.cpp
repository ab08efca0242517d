// The reservation calendar: times of a booking, the overlap check and booking itself.
#include "calendar/reserve_map.h"

#include <algorithm>
#include <memory>
#include <set>

#include "base/error_key.h"
#include "base/text.h"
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

// Whether a listed entry takes any time of `day`: one that ends at midnight is listed on
// the next day too, where it takes none.
bool TakesTimeOn(const CalendarEntry& e, const Date& day) {
  const SpotRecord& r = e.spot;
  if (!r.start_time.IsValid()) return false;
  return !(CompareDate(r.start_date, day) < 0 && CompareDate(r.end_date, day) == 0 &&
           r.end_time == Time{0, 0, 0, 0});
}

// The hours [first, last) that the reservations listed on `day` take, at least those of
// `grid`.
std::pair<int, int> HoursCovering(const std::vector<CalendarEntry>& entries, const Date& day,
                                  const DayGrid& grid) {
  int first = grid.start.hour, last = grid.end.hour;
  for (const CalendarEntry& e : entries) {
    if (!TakesTimeOn(e, day)) continue;
    const SpotRecord& r = e.spot;
    const int start = CompareDate(r.start_date, day) < 0 ? 0 : r.start_time.hour;
    int end = start + 1;
    if (CompareDate(r.end_date, day) > 0) {
      end = 24;
    } else if (r.end_time.IsValid()) {
      const Time& t = r.end_time;
      end = t.hour + (t.minute > 0 || t.second > 0 || t.hundredths > 0 ? 1 : 0);
    }
    first = std::min(first, start);
    last = std::max(last, std::min(end, 24));
  }
  return {first, last};
}

// Whether every entry that takes time of `day` gets a row of its own on `grid`.
bool EachHasARow(const std::vector<CalendarEntry>& entries, const Date& day,
                 const DayGrid& grid) {
  std::set<int> shown;
  for (const GridRow& row : LayOutDay(entries, day, grid)) {
    if (row.entry >= 0) shown.insert(row.entry);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (TakesTimeOn(entries[i], day) && shown.count(static_cast<int>(i)) == 0) return false;
  }
  return true;
}

}  // namespace

bool ReserveMap::SetValue(std::string_view name, const Value& value) {
  if (!EqualsNoCase(name, "CoverDay")) return CalendarMap::SetValue(name, value);
  if (value.type() != ValueType::kDate || !value.date().IsValid() || !grid().IsSet()) return true;
  const Date& day = value.date();
  const std::vector<CalendarEntry> entries = EntriesOfDay(day);
  const auto [first, last] = HoursCovering(entries, day, grid());
  if (first < grid().start.hour) CalendarMap::SetValue("SetHour", Value::Integer(first));
  if (last > grid().end.hour) CalendarMap::SetValue("EndHour", Value::Integer(last));
  for (int unit : {15, 10, 5}) {
    if (EachHasARow(entries, day, grid())) break;
    if (unit < grid().unit) CalendarMap::SetValue("Unit", Value::Integer(unit));
  }
  return true;
}

namespace {

std::unique_ptr<PersistentItem> MakeReserveMap(Database* db, const char*) {
  return std::make_unique<ReserveMap>(db);
}

[[maybe_unused]] const bool kRegistered = RegisterClass("ReserveMap", MakeReserveMap);

}  // namespace
}  // namespace nimbex
