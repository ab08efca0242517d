// The fields a scalar value answers after ".": dates, times, colours, check boxes, numbers.
#include "template/value_fields.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>

#include "base/text.h"
#include "template/formatters.h"

namespace nimbex {
namespace {

// "Septempber" is the system's own spelling; pages may compare against it.
constexpr std::string_view kMonthShort[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kMonthLong[12] = {"January",    "February", "March",    "April",
                                             "May",        "June",     "July",     "August",
                                             "Septempber", "October",  "November", "December"};
constexpr std::string_view kWeekdayShort[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kWeekdayLong[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
// One Shift_JIS character each: Sunday through Saturday.
constexpr std::string_view kWeekdayJapanese[7] = {"\x93\xfa", "\x8c\x8e", "\x89\xce", "\x90\x85",
                                                  "\x96\xd8", "\x8b\xe0", "\x93\x79"};

constexpr int kSunday = 0;
constexpr int kSaturday = 6;

// The three calendar colours: a Sunday or holiday, a Saturday, any other day.
struct CalendarColour {
  uint32_t holiday;
  uint32_t saturday;
  uint32_t base;
};
constexpr CalendarColour kBackground{0xffcccc, 0xccffff, 0xffffff};
constexpr CalendarColour kHeader{0xffcccc, 0xccffff, 0xcccccc};
constexpr CalendarColour kText{0xff0000, 0x0000ff, 0x000000};

// "%0*d": written out by hand for the usual case, since a listed item writes several.
Value Padded(int n, int width) {
  char buf[16];
  if (n < 0 || width > 10) {
    std::snprintf(buf, sizeof buf, "%0*d", width, n);
    return Value::String(buf);
  }
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (end - p < width) *--p = '0';
  return Value::String(std::string_view(p, static_cast<size_t>(end - p)));
}

// A date from fields that may leave the 16-bit year range; out of range gives the null date.
Date MakeDate(int year, int month, int day) {
  if (year <= Date::kNullYear || year > INT16_MAX) return Date{};
  return Date{static_cast<int16_t>(year), static_cast<int8_t>(month), static_cast<int8_t>(day)};
}

Value WeekdayName(const Date& d, const std::string_view (&names)[7]) {
  const int w = Weekday(d);
  return w < 0 ? Value() : Value::String(names[w]);
}

Value Colour(const Date& d, const FieldContext& ctx, const CalendarColour& colour) {
  int w = Weekday(d);
  if (w != kSunday && ctx.holiday_colouring && ctx.is_holiday && ctx.is_holiday(d)) w = kSunday;
  const uint32_t rgb = w == kSunday     ? colour.holiday
                       : w == kSaturday ? colour.saturday
                                        : colour.base;
  // "#rrggbb" in small hexadecimal digits.
  static constexpr char kHexDigits[] = "0123456789abcdef";
  char text[7] = {'#'};
  for (int i = 0; i < 6; ++i) text[1 + i] = kHexDigits[(rgb >> (20 - 4 * i)) & 0xf];
  return Value::String(std::string_view(text, sizeof text));
}

using DateFieldFn = Value (*)(Date d, const FieldContext& ctx);
struct DateField {
  std::string_view name;
  bool exact;  // the name must match case-sensitively
  DateFieldFn answer;
};

// Tried in this order, so the exact "month" and "MONTH" come before the general "Month".
constexpr DateField kDateFields[] = {
    {"Year", false, [](Date d, const FieldContext&) { return Value::Integer(d.year); }},
    {"Year00", false, [](Date d, const FieldContext&) { return Padded(d.year, 4); }},
    {"month", true,
     [](Date d, const FieldContext&) { return Value::String(kMonthShort[d.month - 1]); }},
    {"MONTH", true,
     [](Date d, const FieldContext&) { return Value::String(kMonthLong[d.month - 1]); }},
    {"Month", false, [](Date d, const FieldContext&) { return Value::Integer(d.month); }},
    {"Month00", false, [](Date d, const FieldContext&) { return Padded(d.month, 2); }},
    {"Day", false, [](Date d, const FieldContext&) { return Value::Integer(d.day); }},
    {"Day00", false, [](Date d, const FieldContext&) { return Padded(d.day, 2); }},
    {"wday", true, [](Date d, const FieldContext&) { return WeekdayName(d, kWeekdayShort); }},
    {"WDAY", true, [](Date d, const FieldContext&) { return WeekdayName(d, kWeekdayLong); }},
    {"WDay", false, [](Date d, const FieldContext&) { return WeekdayName(d, kWeekdayJapanese); }},
    {"Color", false, [](Date d, const FieldContext& c) { return Colour(d, c, kBackground); }},
    {"HDColor", false, [](Date d, const FieldContext& c) { return Colour(d, c, kHeader); }},
    {"FGColor", false, [](Date d, const FieldContext& c) { return Colour(d, c, kText); }},
    {"IsToday", false,
     [](Date d, const FieldContext& c) { return Value::Integer(d == c.today ? 1 : 0); }},
    {"BSet", false,
     [](Date d, const FieldContext& c) { return d == c.today ? Value::String("<b>") : Value(); }},
    {"BEnd", false,
     [](Date d, const FieldContext& c) { return d == c.today ? Value::String("</b>") : Value(); }},
    {"NextDay", false,
     [](Date d, const FieldContext&) {
       NextDay(d);
       return Value::OfDate(d);
     }},
    {"PrevDay", false,
     [](Date d, const FieldContext&) {
       PreviousDay(d);
       return Value::OfDate(d);
     }},
    {"NextWeek", false,
     [](Date d, const FieldContext& c) {
       NextWeekday(d, c.week_start);
       return Value::OfDate(d);
     }},
    {"PrevWeek", false,
     [](Date d, const FieldContext& c) {
       PreviousWeekday(d, c.week_start);
       return Value::OfDate(d);
     }},
    {"NextMonth", false,
     [](Date d, const FieldContext&) {
       NextMonth(d, 1);
       return Value::OfDate(d);
     }},
    {"PrevMonth", false,
     [](Date d, const FieldContext&) {
       PreviousMonth(d, 1);
       return Value::OfDate(d);
     }},
    {"NextYear", false,
     [](Date d, const FieldContext&) { return Value::OfDate(MakeDate(d.year + 1, 1, 1)); }},
    {"PrevYear", false,
     [](Date d, const FieldContext&) { return Value::OfDate(MakeDate(d.year - 1, 12, 31)); }},
    {"LastDay", false,
     [](Date d, const FieldContext&) { return Value::Integer(DaysInMonth(d.year, d.month)); }},
    {"PrevFDay", false,
     [](Date d, const FieldContext&) {
       if (d.day == 1) {
         PreviousMonth(d, 1);
       } else {
         d.day = 1;
       }
       return Value::OfDate(d);
     }},
};

using TimeFieldFn = Value (*)(Time t);
struct TimeField {
  std::string_view name;
  bool exact;
  TimeFieldFn answer;
};

// 13-24 become 1-12; 0 stays 0 and 12 stays 12.
int TwelveHour(int hour) { return hour > 12 ? hour - 12 : hour; }

constexpr TimeField kTimeFields[] = {
    {"hour", true, [](Time t) { return Value::Integer(TwelveHour(t.hour)); }},
    {"hour00", true, [](Time t) { return Padded(TwelveHour(t.hour), 2); }},
    {"Hour", false, [](Time t) { return Value::Integer(t.hour); }},
    {"Hour00", false, [](Time t) { return Padded(t.hour, 2); }},
    {"Minute", false, [](Time t) { return Value::Integer(t.minute); }},
    {"Minute00", false, [](Time t) { return Padded(t.minute, 2); }},
    {"Second", false, [](Time t) { return Value::Integer(t.second); }},
    {"Second00", false, [](Time t) { return Padded(t.second, 2); }},
    // 24:00 is the midnight that ends a day, so it counts as morning.
    {"ampm", false,
     [](Time t) { return Value::String(t.hour < 12 || t.hour == 24 ? "AM" : "PM"); }},
};

bool NameMatches(std::string_view field, std::string_view name, bool exact) {
  return exact ? field == name : EqualsNoCase(field, name);
}

// A field name can only match the entries of its own length: each table's positions by
// name length, in table order (so the exact spellings still come first), ending at kEnd.
constexpr size_t kLongestField = 9;
constexpr uint8_t kEnd = 0xff;
template <typename Entry, size_t kCount>
constexpr auto PositionsByLength(const Entry (&table)[kCount]) {
  std::array<std::array<uint8_t, kCount + 1>, kLongestField + 1> positions{};
  for (auto& row : positions) row.fill(kEnd);
  std::array<size_t, kLongestField + 1> filled{};
  for (size_t i = 0; i < kCount; ++i) {
    const size_t length = table[i].name.size();
    positions[length][filled[length]++] = static_cast<uint8_t>(i);
  }
  return positions;
}
constexpr auto kDateFieldsByLength = PositionsByLength(kDateFields);
constexpr auto kTimeFieldsByLength = PositionsByLength(kTimeFields);
static_assert(std::size(kDateFields) < kEnd && std::size(kTimeFields) < kEnd);

template <typename Entry, size_t kCount, typename Positions>
const Entry* FindField(const Entry (&table)[kCount], const Positions& by_length,
                       std::string_view field) {
  if (field.size() > kLongestField) return nullptr;
  for (uint8_t i : by_length[field.size()]) {
    if (i == kEnd) break;
    if (NameMatches(field, table[i].name, table[i].exact)) return &table[i];
  }
  return nullptr;
}

// The date and time a value carries, each only when valid.
struct DateAndTime {
  std::optional<Date> date;
  std::optional<Time> time;
};

DateAndTime Calendar(const Value& v) {
  DateAndTime out;
  switch (v.type()) {
    case ValueType::kTimeStamp: {
      DateTime local;
      if (DateTimeFromTimeStamp(v.timestamp(), &local)) {
        out.date = local.date;
        out.time = local.time;
      }
      break;
    }
    case ValueType::kDate:
      if (v.date().IsValid()) out.date = v.date();
      break;
    case ValueType::kTime:
      if (v.time().IsValid()) out.time = v.time();
      break;
    case ValueType::kDateTime:
      if (v.date().IsValid()) out.date = v.date();
      if (v.time().IsValid()) out.time = v.time();
      break;
    default:
      break;
  }
  return out;
}

// The part of a mail address that goes into the href: bytes that could end the attribute
// or the tag, and every control or non-ASCII byte, are percent-encoded; "&" becomes an
// entity. The "mailto:" in front keeps any other scheme out.
void AppendMailHref(std::string& out, std::string_view address) {
  std::string encoded;
  for (const char ch : address) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f || std::string_view("\"'<>`").find(ch) != std::string_view::npos) {
      AppendPercentEscape(encoded, c);
    } else {
      encoded += ch;
    }
  }
  AppendMarkupEscaped(out, encoded);
}

Value MailTo(std::string_view address) {
  std::string out = "<a href=\"mailto:";
  AppendMailHref(out, address);
  out += "\">";
  AppendMarkupEscaped(out, address);
  out += "</a>";
  return Value::String(out);
}

// "selected" when `suffix` is all digits (or empty) and names the same number.
Value SelectedInteger(int32_t value, std::string_view suffix) {
  // A number beyond the 32-bit range can equal no value.
  const std::optional<int32_t> n = DigitsValue(suffix);
  return n && *n == value ? Value::String("selected") : Value();
}

constexpr std::string_view kSelectedPrefix = "Selected_";

// The fields of Integer, String and blank values.
Value OtherField(const Value& v, std::string_view field) {
  const bool number_like = v.type() == ValueType::kInteger || v.IsEmpty();
  if (v.is_string() && EqualsNoCase(field, "MailTo")) return MailTo(v.string_view());
  if (number_like && EqualsNoCase(field, "checked")) {
    return v.AsInteger() != 0 ? Value::String("checked") : Value();
  }
  if (number_like && EqualsNoCase(field, "RChecked")) {
    return v.AsInteger() == 0 ? Value::String("checked") : Value();
  }
  if (number_like && EqualsNoCase(field, "number")) {
    return Value::String(GroupThousands(v.AsInteger()));
  }
  if (StartsWithNoCase(field, kSelectedPrefix)) {
    const std::string_view suffix = field.substr(kSelectedPrefix.size());
    if (v.type() == ValueType::kInteger) return SelectedInteger(v.integer(), suffix);
    if (v.is_string()) return suffix == v.string_view() ? Value::String("selected") : Value();
  }
  return Value();
}

}  // namespace

std::string GroupThousands(int32_t n) {
  // Widened first, so that the absolute value of INT32_MIN exists.
  const int64_t magnitude = n < 0 ? -static_cast<int64_t>(n) : n;
  const std::string digits = std::to_string(magnitude);
  std::string out = n < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

Value ValueField(const Value& v, std::string_view field, const FieldContext& ctx) {
  const bool has_date_part = v.type() == ValueType::kTimeStamp || v.type() == ValueType::kDateTime;
  if (has_date_part && EqualsNoCase(field, "Date")) {
    if (v.type() == ValueType::kDateTime) return Value::OfDate(v.date());
    DateTime local;
    return DateTimeFromTimeStamp(v.timestamp(), &local) ? Value::OfDate(local.date) : Value();
  }
  const DateAndTime parts = Calendar(v);
  if (parts.date) {
    const DateField* f = FindField(kDateFields, kDateFieldsByLength, field);
    if (f != nullptr) return f->answer(*parts.date, ctx);
  }
  if (parts.time) {
    const TimeField* f = FindField(kTimeFields, kTimeFieldsByLength, field);
    if (f != nullptr) return f->answer(*parts.time);
  }
  return OtherField(v, field);
}

}  // namespace nimbex
