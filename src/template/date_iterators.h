// The date sequences of the calendar iterators "week", "month" and "year".
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "odb/value.h"

namespace nimbex {

// An iterator's start date: its own "Date" setting when that is a valid Date, else the
// scalar variable "Date" when it holds a valid Date, else today. For `year` the own
// setting is "Date", or "SetDate" when "Date" is unset.
Date IteratorStartDate(const Value& own_date, const Value& scalar_date, const Date& today);

// Seven consecutive days from `start`.
std::vector<Date> WeekDates(const Date& start);
// The name of the week's element at `position`: "Sunday" ... "Saturday" for 0-6, else "".
std::string_view WeekElementName(size_t position);

// The first day of each row of the month calendar around `start`, rows beginning on
// `week_start` (0 = Sunday; values outside 0-6 count as 0). Four to six rows.
std::vector<Date> MonthRowStarts(const Date& start, int week_start);

// Every sequence stops after this many months, whatever "Months" or "EndDate" ask for.
inline constexpr int kMaxYearMonths = 100;

struct YearSettings {
  Date start;
  std::optional<Date> end_date;  // cancels `months` and keeps `start` where it is
  int months = 12;
  bool daily = false;  // "step" is "Day": one date per day instead of one per month
  bool top = false;    // start in January
};

// The settings from the iterator's properties; blank properties keep their defaults.
// "EndDate" counts only when it holds a valid Date, "Top" only as a non-zero Integer.
YearSettings MakeYearSettings(const Date& start, const Value& end_date, const Value& months,
                              const Value& step, const Value& top);

std::vector<Date> YearDates(const YearSettings& settings);

}  // namespace nimbex
