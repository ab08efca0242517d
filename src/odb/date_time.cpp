// Calendar helpers on dates and time stamps, and the validity rules of Date and Time.
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "odb/value.h"

namespace nimbex {
namespace {

// Time stamps exist only for these years: they must fit in signed 32 bits everywhere.
constexpr int kFirstYear = 1970;
constexpr int kLastYear = 2037;

// Stores a stepped year; one that leaves the 16-bit range becomes the null year.
void SetYear(Date& d, int year) {
  d.year = (year > INT16_MIN && year <= INT16_MAX) ? static_cast<int16_t>(year) : Date::kNullYear;
}

// Converts local calendar fields with daylight saving off. Returns false when the
// conversion fails; `*fields` is then normalised by the library (weekday filled in).
bool LocalFieldsToTime(int year, int month, int day, int hour, int minute, int second,
                       std::tm* fields, time_t* out) {
  *fields = std::tm{};
  fields->tm_year = year - 1900;
  fields->tm_mon = month - 1;
  fields->tm_mday = day;
  fields->tm_hour = hour;
  fields->tm_min = minute;
  fields->tm_sec = second;
  fields->tm_isdst = 0;
  fields->tm_wday = -1;  // stays -1 only when mktime fails; -1 itself is a valid result
  *out = std::mktime(fields);
  return !(*out == static_cast<time_t>(-1) && fields->tm_wday == -1);
}

}  // namespace

bool Date::IsValid() const {
  return year != kNullYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

bool Time::IsValid() const {
  if (hour == 24) return minute == 0 && second == 0 && hundredths == 0;
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 &&
         hundredths >= 0 && hundredths <= 99;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

bool NextDay(Date& d) {
  if (d.year == Date::kNullYear) return false;
  int day = d.day + 1;
  if (day > DaysInMonth(d.year, d.month)) {
    day = 1;
    int month = d.month + 1;
    if (month > 12) {
      month = 1;
      SetYear(d, d.year + 1);
    }
    d.month = static_cast<int8_t>(month);
  }
  d.day = static_cast<int8_t>(day);
  return d.IsValid();
}

bool PreviousDay(Date& d) {
  if (d.year == Date::kNullYear) return false;
  int day = d.day - 1;
  if (day < 1) {
    int month = d.month - 1;
    if (month < 1) {
      month = 12;
      SetYear(d, d.year - 1);
    }
    d.month = static_cast<int8_t>(month);
    day = DaysInMonth(d.year, month);
  }
  d.day = static_cast<int8_t>(day);
  return d.IsValid();
}

void NextMonth(Date& d, int day) {
  int month = d.month + 1;
  if (month > 12) {
    month = 1;
    SetYear(d, d.year + 1);
  }
  d.month = static_cast<int8_t>(month);
  d.day = static_cast<int8_t>(day != 0 ? day : 1);
}

void PreviousMonth(Date& d, int day) {
  int month = d.month - 1;
  if (month < 1) {
    month = 12;
    SetYear(d, d.year - 1);
  }
  d.month = static_cast<int8_t>(month);
  d.day = static_cast<int8_t>(day != 0 ? day : DaysInMonth(d.year, month));
}

void NextWeekday(Date& d, int weekday) {
  for (int i = 0; i < 7; ++i) {
    NextDay(d);
    if (weekday != -1 && Weekday(d) == weekday) return;
  }
}

void PreviousWeekday(Date& d, int weekday) {
  for (int i = 0; i < 7; ++i) {
    PreviousDay(d);
    if (weekday != -1 && Weekday(d) == weekday) return;
  }
}

// The civil-calendar day count in 400-year eras, shifted so that years start in March and
// the leap day is the last day of a year.
int32_t DayNumber(const Date& d) {
  int y = d.year - (d.month <= 2 ? 1 : 0);
  int era = (y >= 0 ? y : y - 399) / 400;
  int year_of_era = y - era * 400;
  int month = d.month + (d.month > 2 ? -3 : 9);
  int day_of_year = (153 * month + 2) / 5 + d.day - 1;
  int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

Date DateOfDayNumber(int32_t days) {
  int32_t z = days + 719468;
  int32_t era = (z >= 0 ? z : z - 146096) / 146097;
  int32_t day_of_era = z - era * 146097;
  int32_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int32_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int32_t mp = (5 * day_of_year + 2) / 153;
  int day = day_of_year - (153 * mp + 2) / 5 + 1;
  int month = mp < 10 ? mp + 3 : mp - 9;
  Date d;
  SetYear(d, year_of_era + era * 400 + (month <= 2 ? 1 : 0));
  d.month = static_cast<int8_t>(month);
  d.day = static_cast<int8_t>(day);
  return d;
}

int Weekday(const Date& d) {
  if (!d.IsValid() || d.year < kFirstYear || d.year > kLastYear) return -1;
  // The calendar's own arithmetic: 1970-01-01 was a Thursday. (The local clock's
  // conversion, which calendar pages paid for on every day they coloured, gives the same.)
  return (DayNumber(d) + 4) % 7;
}

Date Today() {
  DateTime now;
  const time_t t = std::time(nullptr);
  if (t > INT32_MAX || t < INT32_MIN) return Date{};
  return DateTimeFromTimeStamp(static_cast<int32_t>(t), &now) ? now.date : Date{};
}

std::optional<int32_t> TimeStampFromFields(int year, int month, int day, int hour, int minute,
                                           int second) {
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  if (hour == 24 && minute == 0 && second == 0) {
    Date next{static_cast<int16_t>(year), static_cast<int8_t>(month), static_cast<int8_t>(day)};
    NextDay(next);
    if (next.year > kLastYear) return std::nullopt;
    year = next.year;
    month = next.month;
    day = next.day;
    hour = 0;
  } else if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  std::tm fields;
  time_t t;
  if (!LocalFieldsToTime(year, month, day, hour, minute, second, &fields, &t)) {
    return std::nullopt;
  }
  if (t > INT32_MAX || t < INT32_MIN) return std::nullopt;
  return static_cast<int32_t>(t);
}

bool DateTimeFromTimeStamp(int32_t seconds, DateTime* out) {
  // The last conversion, kept with the TZ it was made under: a page writes several fields
  // of one time stamp (year, month, day, hour, minute), each converting it.
  struct Last {
    bool valid = false;
    int32_t seconds = 0;
    bool has_tz = false;
    std::string tz;
    DateTime local;
    bool ok = false;
  };
  thread_local Last last;
  const char* tz = std::getenv("TZ");
  if (last.valid && last.seconds == seconds && last.has_tz == (tz != nullptr) &&
      (tz == nullptr || last.tz == tz)) {
    *out = last.local;
    return last.ok;
  }
  // localtime_r need not look at TZ again; tzset makes a changed TZ take effect.
  tzset();
  const time_t t = seconds;
  std::tm fields;
  if (localtime_r(&t, &fields) == nullptr) return false;
  out->date = Date{static_cast<int16_t>(fields.tm_year + 1900),
                   static_cast<int8_t>(fields.tm_mon + 1), static_cast<int8_t>(fields.tm_mday)};
  out->time = Time{static_cast<int8_t>(fields.tm_hour), static_cast<int8_t>(fields.tm_min),
                   static_cast<int8_t>(fields.tm_sec), 0};
  const bool ok = out->date.IsValid() && out->time.IsValid();
  last.valid = true;
  last.seconds = seconds;
  last.has_tz = tz != nullptr;
  last.tz = tz != nullptr ? tz : "";
  last.local = *out;
  last.ok = ok;
  return ok;
}

}  // namespace nimbex
