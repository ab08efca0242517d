// Index records of calendar entries, the repeat-type table and the occurrence test.
//
// Stored forms (inside map nodes, after the entry's member id; never change them):
//   date  4 bytes: year (16-bit little-endian; -32768 = no date), month, day
//   time  4 bytes: hour, minute, second, hundredths (all 0xff = no time)
//   SpotNode key    (16 bytes): start date, start time, end date, end time
//   RegularNode key (32 bytes): start date (the first date), start time, end date (the
//       last date, or 32767-12-31 when unlimited, so rules sort by the day they end),
//       end time, first date, last date, type (32-bit), day (32-bit)
#pragma once

#include <cstdint>
#include <string_view>

#include "odb/map_tree.h"
#include "odb/value.h"

namespace nimbex {

// The "no time" of an absent start or end.
inline constexpr Time kNoTime{-1, -1, -1, -1};

// Orders dates and times field by field; an absent time sorts before every valid one.
// (Inline: listing a day compares every entry's dates and times a few times.)
inline int CompareDate(const Date& a, const Date& b) {
  if (a.year != b.year) return a.year < b.year ? -1 : 1;
  if (a.month != b.month) return a.month < b.month ? -1 : 1;
  return a.day < b.day ? -1 : (a.day > b.day ? 1 : 0);
}
inline int CompareTime(const Time& a, const Time& b) {
  if (a.hour != b.hour) return a.hour < b.hour ? -1 : 1;
  if (a.minute != b.minute) return a.minute < b.minute ? -1 : 1;
  if (a.second != b.second) return a.second < b.second ? -1 : 1;
  return a.hundredths < b.hundredths ? -1 : (a.hundredths > b.hundredths ? 1 : 0);
}

// One single entry's dates and times.
struct SpotRecord {
  Date start_date;
  Time start_time = kNoTime;
  Date end_date;
  Time end_time = kNoTime;
  friend bool operator==(const SpotRecord&, const SpotRecord&) = default;
};

// One repeat rule; its spot part holds the rule's times.
struct RuleRecord {
  SpotRecord spot;
  Date first;
  Date last;  // no date: unlimited
  int32_t type = 0;
  int32_t day = 0;
  bool HasLimit() const { return last.IsValid(); }
  friend bool operator==(const RuleRecord&, const RuleRecord&) = default;
};

// The repeat types; the index is what is stored.
inline constexpr int kRepeatTypeCount = 9;
inline constexpr std::string_view kRepeatTypeNames[kRepeatTypeCount] = {
    "day", "week", "twoweek", "1stweek", "2ndweek", "3rdweek", "4thweek", "lastweek", "month"};
inline constexpr int kRepeatMonth = 8;
// The index of a type name (without regard to case), or -1.
int RepeatTypeIndex(std::string_view name);
// The name of a stored type; empty outside the table.
std::string_view RepeatTypeName(int32_t type);
// Whether `day` is a day number the type accepts: a weekday for the weekly types, 0-31 for
// "month", anything for "day".
bool RepeatDayFits(int32_t type, int32_t day);

// Whether the rule's type and day select `d` (its weekday given; -1 when unknown). The
// caller checks the first and last dates and the exceptions.
bool RuleSelectsDay(const RuleRecord& rule, const Date& d, int weekday);

// The map keys holding the records: Strings of the packed bytes, ordered by the start date
// (SpotNode) or by the date the rule ends (RegularNode).
extern const MapKeyType kSpotKey;
extern const MapKeyType kRegularKey;
Value SpotKey(const SpotRecord& r);
Value RegularKey(const RuleRecord& r);
// False when the key does not hold a record of that kind.
bool ReadSpotKey(const Value& key, SpotRecord* r);
bool ReadRegularKey(const Value& key, RuleRecord* r);

}  // namespace nimbex
