// The date sequences of the calendar iterators "week", "month" and "year".
#include "template/date_iterators.h"

#include <algorithm>
#include <tuple>

#include "base/text.h"

namespace nimbex {
namespace {

constexpr int kDaysPerWeek = 7;
constexpr std::string_view kWeekElementNames[kDaysPerWeek] = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// A month calendar never needs more rows: 6 rows of 7 days hold any 31 days.
constexpr int kMinMonthRows = 4;
constexpr int kMaxMonthRows = 6;

bool HoldsValidDate(const Value& v) { return v.type() == ValueType::kDate && v.date().IsValid(); }

bool IsAfter(const Date& a, const Date& b) {
  return std::tie(a.year, a.month, a.day) > std::tie(b.year, b.month, b.day);
}

Date AddWeek(Date d) {
  for (int i = 0; i < kDaysPerWeek; ++i) NextDay(d);
  return d;
}

}  // namespace

Date IteratorStartDate(const Value& own_date, const Value& scalar_date, const Date& today) {
  if (HoldsValidDate(own_date)) return own_date.date();
  if (HoldsValidDate(scalar_date)) return scalar_date.date();
  return today;
}

std::vector<Date> WeekDates(const Date& start) {
  std::vector<Date> out;
  Date d = start;
  for (int i = 0; i < kDaysPerWeek; ++i) {
    out.push_back(d);
    NextDay(d);
  }
  return out;
}

std::string_view WeekElementName(size_t position) {
  return position < kDaysPerWeek ? kWeekElementNames[position] : std::string_view();
}

std::vector<Date> MonthRowStarts(const Date& start, int week_start) {
  if (week_start < 0 || week_start >= kDaysPerWeek) week_start = 0;
  const Date first{start.year, start.month, 1};
  // Back to the row's first weekday; a date whose weekday is unknown keeps the 1st.
  Date row = first;
  Date probe = first;
  for (int back = 0; back < kDaysPerWeek; ++back) {
    if (Weekday(probe) == week_start) {
      row = probe;
      break;
    }
    PreviousDay(probe);
  }
  std::vector<Date> out;
  while (static_cast<int>(out.size()) < kMaxMonthRows) {
    out.push_back(row);
    row = AddWeek(row);
    const bool in_month = row.year == first.year && row.month == first.month;
    if (static_cast<int>(out.size()) >= kMinMonthRows && !in_month) break;
  }
  return out;
}

YearSettings MakeYearSettings(const Date& start, const Value& end_date, const Value& months,
                              const Value& step, const Value& top) {
  YearSettings s;
  s.start = start;
  if (HoldsValidDate(end_date)) s.end_date = end_date.date();
  if (!months.IsEmpty()) s.months = std::min(months.AsInteger(), kMaxYearMonths);
  s.daily = step.is_string() && EqualsNoCase(step.string_view(), "Day");
  s.top = top.type() == ValueType::kInteger && top.integer() != 0;
  return s;
}

std::vector<Date> YearDates(const YearSettings& s) {
  Date d = s.start;
  if (!s.end_date) {
    d.day = 1;
    if (s.top) d.month = 1;
  }
  const int months = std::min(s.months, kMaxYearMonths);
  int counted = 0;
  std::vector<Date> out;
  while (d.IsValid() && counted < kMaxYearMonths) {
    if (s.end_date ? IsAfter(d, *s.end_date) : counted >= months) break;
    out.push_back(d);
    if (s.daily) {
      NextDay(d);
      if (d.day == 1) ++counted;
    } else {
      NextMonth(d, 1);
      ++counted;
    }
  }
  return out;
}

}  // namespace nimbex
