// Tests of the value fields: date and time parts, colours, check boxes, selection, numbers.
#include <climits>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "template/value_fields.h"

namespace nimbex {
namespace {

Date D(int y, int m, int d) {
  return Date{static_cast<int16_t>(y), static_cast<int8_t>(m), static_cast<int8_t>(d)};
}
Time T(int h, int m, int s = 0) {
  return Time{static_cast<int8_t>(h), static_cast<int8_t>(m), static_cast<int8_t>(s), 0};
}

// Same type and same content.
::testing::AssertionResult Same(const Value& got, const Value& want) {
  if (got.type() == want.type() && Value::Compare(got, want) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "got type " << static_cast<int>(got.type()) << " \"" << got.ToText() << "\", want type "
         << static_cast<int>(want.type()) << " \"" << want.ToText() << "\"";
}

FieldContext Context(Date today = D(2000, 3, 8)) {
  FieldContext ctx;
  ctx.today = today;
  return ctx;
}

TEST(ValueFieldTest, DateFieldsWithExactCaseNames) {
  const Value sunday = Value::OfDate(D(2000, 3, 5));
  const struct {
    const char* field;
    Value want;
  } cases[] = {
      {"Year", Value::Integer(2000)},
      {"YEAR", Value::Integer(2000)},
      {"year00", Value::String("2000")},
      {"month", Value::String("Mar")},
      {"MONTH", Value::String("March")},
      {"Month", Value::Integer(3)},
      {"MoNtH", Value::Integer(3)},
      {"Month00", Value::String("03")},
      {"Day", Value::Integer(5)},
      {"day00", Value::String("05")},
      {"wday", Value::String("Sun")},
      {"WDAY", Value::String("Sunday")},
      {"WDay", Value::String("\x93\xfa")},
      {"wDAY", Value::String("\x93\xfa")},
      {"Wday", Value::String("\x93\xfa")},
      {"LastDay", Value::Integer(31)},
      {"Hour", Value()},  // a date has no time
      {"Nonsense", Value()},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Same(ValueField(sunday, c.field, Context()), c.want)) << c.field;
  }
}

TEST(ValueFieldTest, MonthAndWeekdayNameTables) {
  const char* const kLong[] = {"January",    "February", "March",    "April",
                               "May",        "June",     "July",     "August",
                               "Septempber", "October",  "November", "December"};
  const char* const kShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) {
    const Value d = Value::OfDate(D(2001, m, 1));
    EXPECT_TRUE(Same(ValueField(d, "MONTH", Context()), Value::String(kLong[m - 1])));
    EXPECT_TRUE(Same(ValueField(d, "month", Context()), Value::String(kShort[m - 1])));
  }
  // 2000-03-05 is a Sunday.
  const char* const kJapanese[] = {"\x93\xfa", "\x8c\x8e", "\x89\xce", "\x90\x85",
                                   "\x96\xd8", "\x8b\xe0", "\x93\x79"};
  const char* const kWday[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const char* const kWDAY[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                               "Thursday", "Friday", "Saturday"};
  for (int i = 0; i < 7; ++i) {
    const Value d = Value::OfDate(D(2000, 3, 5 + i));
    EXPECT_TRUE(Same(ValueField(d, "WDay", Context()), Value::String(kJapanese[i])));
    EXPECT_TRUE(Same(ValueField(d, "wday", Context()), Value::String(kWday[i])));
    EXPECT_TRUE(Same(ValueField(d, "WDAY", Context()), Value::String(kWDAY[i])));
  }
}

TEST(ValueFieldTest, WeekdayNamesNeedAKnownWeekday) {
  // Weekdays are known for 1970-2037 only; the other fields still answer.
  const Value d = Value::OfDate(D(1960, 5, 1));
  EXPECT_TRUE(Same(ValueField(d, "wday", Context()), Value()));
  EXPECT_TRUE(Same(ValueField(d, "WDay", Context()), Value()));
  EXPECT_TRUE(Same(ValueField(d, "Year", Context()), Value::Integer(1960)));
  EXPECT_TRUE(Same(ValueField(d, "Color", Context()), Value::String("#ffffff")));
}

TEST(ValueFieldTest, CalendarColoursWithHolidays) {
  const Date kSaturday = D(2000, 3, 4), kSunday = D(2000, 3, 5), kMonday = D(2000, 3, 6);
  const Date kTuesday = D(2000, 3, 7);
  std::set<std::tuple<int, int, int>> holidays = {{2000, 3, 6}, {2000, 3, 4}};
  int lookups = 0;
  auto with_holidays = [&](bool on) {
    FieldContext ctx = Context();
    ctx.holiday_colouring = on;
    ctx.is_holiday = [&](const Date& d) {
      ++lookups;
      return holidays.count({d.year, d.month, d.day}) > 0;
    };
    return ctx;
  };
  const struct {
    Date date;
    bool switch_on;
    const char *color, *hd, *fg;
  } cases[] = {
      {kSunday, true, "#ffcccc", "#ffcccc", "#ff0000"},
      {kMonday, true, "#ffcccc", "#ffcccc", "#ff0000"},    // listed holiday
      {kSaturday, true, "#ffcccc", "#ffcccc", "#ff0000"},  // a holiday on a Saturday
      {kTuesday, true, "#ffffff", "#cccccc", "#000000"},
      {kMonday, false, "#ffffff", "#cccccc", "#000000"},  // switch off: no lookup
      {kSaturday, false, "#ccffff", "#ccffff", "#0000ff"},
      {kSunday, false, "#ffcccc", "#ffcccc", "#ff0000"},
  };
  for (const auto& c : cases) {
    const FieldContext ctx = with_holidays(c.switch_on);
    const Value v = Value::OfDate(c.date);
    EXPECT_TRUE(Same(ValueField(v, "Color", ctx), Value::String(c.color))) << int(c.date.day);
    EXPECT_TRUE(Same(ValueField(v, "hdcolor", ctx), Value::String(c.hd))) << int(c.date.day);
    EXPECT_TRUE(Same(ValueField(v, "FGColor", ctx), Value::String(c.fg))) << int(c.date.day);
  }
  lookups = 0;
  ValueField(Value::OfDate(kMonday), "Color", with_holidays(false));
  ValueField(Value::OfDate(kSunday), "Color", with_holidays(true));
  EXPECT_EQ(lookups, 0);  // neither an off switch nor a Sunday asks
  // No holiday source at all: plain weekday colours.
  EXPECT_TRUE(
      Same(ValueField(Value::OfDate(kSaturday), "Color", Context()), Value::String("#ccffff")));
}

TEST(ValueFieldTest, TodayMarks) {
  const FieldContext ctx = Context(D(2000, 3, 8));
  const Value today = Value::OfDate(D(2000, 3, 8)), other = Value::OfDate(D(2000, 3, 9));
  EXPECT_TRUE(Same(ValueField(today, "IsToday", ctx), Value::Integer(1)));
  EXPECT_TRUE(Same(ValueField(other, "IsToday", ctx), Value::Integer(0)));
  EXPECT_TRUE(Same(ValueField(today, "BSet", ctx), Value::String("<b>")));
  EXPECT_TRUE(Same(ValueField(today, "BEnd", ctx), Value::String("</b>")));
  EXPECT_TRUE(Same(ValueField(other, "BSet", ctx), Value()));
  EXPECT_TRUE(Same(ValueField(other, "BEnd", ctx), Value()));
}

TEST(ValueFieldTest, CalendarSteps) {
  const struct {
    Date from;
    const char* field;
    int week_start;
    Date want;
  } cases[] = {
      {D(1999, 12, 31), "NextDay", -1, D(2000, 1, 1)},
      {D(2000, 3, 1), "PrevDay", -1, D(2000, 2, 29)},
      {D(2000, 3, 5), "NextWeek", -1, D(2000, 3, 12)},
      {D(2000, 3, 5), "NextWeek", 1, D(2000, 3, 6)},   // on to the next Monday
      {D(2000, 3, 5), "PrevWeek", 1, D(2000, 2, 28)},  // back to the last Monday
      {D(2000, 3, 6), "NextWeek", 1, D(2000, 3, 13)},  // a Monday steps a whole week
      {D(2000, 12, 28), "PrevWeek", -1, D(2000, 12, 21)},
      {D(2000, 12, 15), "NextMonth", -1, D(2001, 1, 1)},
      {D(2000, 1, 31), "PrevMonth", -1, D(1999, 12, 1)},
      {D(2000, 6, 15), "NextYear", -1, D(2001, 1, 1)},
      {D(2000, 6, 15), "PrevYear", -1, D(1999, 12, 31)},
      {D(2000, 3, 15), "PrevFDay", -1, D(2000, 3, 1)},
      {D(2000, 3, 1), "PrevFDay", -1, D(2000, 2, 1)},
      {D(2000, 1, 1), "prevfday", -1, D(1999, 12, 1)},
  };
  for (const auto& c : cases) {
    FieldContext ctx = Context();
    ctx.week_start = c.week_start;
    EXPECT_TRUE(Same(ValueField(Value::OfDate(c.from), c.field, ctx), Value::OfDate(c.want)))
        << c.field << " from " << Value::OfDate(c.from).ToText();
  }
  EXPECT_TRUE(
      Same(ValueField(Value::OfDate(D(2000, 2, 10)), "LastDay", Context()), Value::Integer(29)));
  EXPECT_TRUE(
      Same(ValueField(Value::OfDate(D(1900, 2, 10)), "LastDay", Context()), Value::Integer(28)));
  // Stepping out of the year range gives the null date, not a wrapped year.
  const Value last = ValueField(Value::OfDate(D(32767, 6, 1)), "NextYear", Context());
  ASSERT_EQ(last.type(), ValueType::kDate);
  EXPECT_FALSE(last.date().IsValid());
}

TEST(ValueFieldTest, InvalidDatesAndTimesAnswerNothing) {
  for (const Value& v : {Value::OfDate(D(2000, 2, 30)), Value::OfDate(Date{}),
                         Value::OfDateTime(DateTime{D(2001, 13, 1), T(25, 0)})}) {
    for (const char* field : {"Year", "month", "Color", "NextDay", "Hour", "ampm"}) {
      EXPECT_TRUE(Same(ValueField(v, field, Context()), Value())) << v.ToText() << " " << field;
    }
  }
  EXPECT_TRUE(Same(ValueField(Value::OfTime(T(24, 1)), "Hour", Context()), Value()));
}

TEST(ValueFieldTest, TimeFields) {
  const struct {
    Time t;
    int hour;
    const char* hour00;
    int hour24;
    const char* ampm;
  } cases[] = {
      {T(0, 30), 0, "00", 0, "AM"},    {T(11, 59), 11, "11", 11, "AM"},
      {T(12, 0), 12, "12", 12, "PM"},  {T(13, 5), 1, "01", 13, "PM"},
      {T(23, 59), 11, "11", 23, "PM"}, {T(24, 0), 12, "12", 24, "AM"},
  };
  for (const auto& c : cases) {
    const Value v = Value::OfTime(c.t);
    const std::string at = v.ToText();
    EXPECT_TRUE(Same(ValueField(v, "hour", Context()), Value::Integer(c.hour))) << at;
    EXPECT_TRUE(Same(ValueField(v, "hour00", Context()), Value::String(c.hour00))) << at;
    EXPECT_TRUE(Same(ValueField(v, "Hour", Context()), Value::Integer(c.hour24))) << at;
    EXPECT_TRUE(Same(ValueField(v, "HOUR", Context()), Value::Integer(c.hour24))) << at;
    EXPECT_TRUE(Same(ValueField(v, "ampm", Context()), Value::String(c.ampm))) << at;
    EXPECT_TRUE(Same(ValueField(v, "AMPM", Context()), Value::String(c.ampm))) << at;
  }
  const Value v = Value::OfTime(T(9, 7, 3));
  EXPECT_TRUE(Same(ValueField(v, "Hour00", Context()), Value::String("09")));
  EXPECT_TRUE(Same(ValueField(v, "Minute", Context()), Value::Integer(7)));
  EXPECT_TRUE(Same(ValueField(v, "minute00", Context()), Value::String("07")));
  EXPECT_TRUE(Same(ValueField(v, "Second", Context()), Value::Integer(3)));
  EXPECT_TRUE(Same(ValueField(v, "Second00", Context()), Value::String("03")));
  EXPECT_TRUE(Same(ValueField(v, "Year", Context()), Value()));  // a time has no date
}

TEST(ValueFieldTest, TimeStampAndDateTimeAnswerBoth) {
  const std::optional<int32_t> seconds = TimeStampFromFields(2000, 3, 5, 14, 30, 15);
  ASSERT_TRUE(seconds.has_value());
  const Value stamp = Value::TimeStamp(*seconds);
  EXPECT_TRUE(Same(ValueField(stamp, "Date", Context()), Value::OfDate(D(2000, 3, 5))));
  EXPECT_TRUE(Same(ValueField(stamp, "Year", Context()), Value::Integer(2000)));
  EXPECT_TRUE(Same(ValueField(stamp, "WDAY", Context()), Value::String("Sunday")));
  EXPECT_TRUE(Same(ValueField(stamp, "hour", Context()), Value::Integer(2)));
  EXPECT_TRUE(Same(ValueField(stamp, "Second00", Context()), Value::String("15")));

  const Value dt = Value::OfDateTime(DateTime{D(2000, 3, 6), T(8, 5)});
  EXPECT_TRUE(Same(ValueField(dt, "date", Context()), Value::OfDate(D(2000, 3, 6))));
  EXPECT_TRUE(Same(ValueField(dt, "Day00", Context()), Value::String("06")));
  EXPECT_TRUE(Same(ValueField(dt, "Minute00", Context()), Value::String("05")));
  // Padding fills up to the width and never cuts a longer number.
  const Value early = Value::OfDate(D(987, 12, 25));
  EXPECT_TRUE(Same(ValueField(early, "Year00", Context()), Value::String("0987")));
  EXPECT_TRUE(Same(ValueField(early, "Month00", Context()), Value::String("12")));
  EXPECT_TRUE(Same(ValueField(Value::OfTime(T(0, 0)), "Hour00", Context()), Value::String("00")));
  // A plain Date has no "Date" field.
  EXPECT_TRUE(Same(ValueField(Value::OfDate(D(2000, 3, 6)), "Date", Context()), Value()));
}

TEST(ValueFieldTest, CheckBoxes) {
  const struct {
    Value v;
    bool checked;
    bool rchecked;
  } cases[] = {
      {Value(), false, true},
      {Value::String(""), false, true},
      {Value::Integer(0), false, true},
      {Value::Integer(1), true, false},
      {Value::Integer(-3), true, false},
  };
  for (const auto& c : cases) {
    const std::string what = c.v.ToText();
    EXPECT_TRUE(
        Same(ValueField(c.v, "checked", Context()), c.checked ? Value::String("checked") : Value()))
        << what;
    EXPECT_TRUE(Same(ValueField(c.v, "RChecked", Context()),
                     c.rchecked ? Value::String("checked") : Value()))
        << what;
  }
  // Neither applies to text or floats.
  for (const Value& v : {Value::String("1"), Value::Float(1.0)}) {
    EXPECT_TRUE(Same(ValueField(v, "checked", Context()), Value()));
    EXPECT_TRUE(Same(ValueField(v, "RChecked", Context()), Value()));
  }
}

TEST(ValueFieldTest, NumberGrouping) {
  const struct {
    int32_t n;
    const char* want;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {999999, "999,999"},
      {1000000, "1,000,000"},
      {1234567, "1,234,567"},
      {999999999, "999,999,999"},
      {1000000000, "1,000,000,000"},
      {INT_MAX, "2,147,483,647"},
      {-1, "-1"},
      {-1000, "-1,000"},
      {-1234567, "-1,234,567"},
      {INT_MIN, "-2,147,483,648"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Same(ValueField(Value::Integer(c.n), "number", Context()), Value::String(c.want)))
        << c.n;
  }
  EXPECT_TRUE(Same(ValueField(Value(), "Number", Context()), Value::String("0")));
  EXPECT_TRUE(Same(ValueField(Value::String("12"), "number", Context()), Value()));
}

TEST(ValueFieldTest, Selected) {
  const struct {
    Value v;
    const char* field;
    bool selected;
  } cases[] = {
      {Value::Integer(5), "Selected_5", true},
      {Value::Integer(5), "selected_05", true},  // the number counts, not the spelling
      {Value::Integer(5), "Selected_6", false},
      {Value::Integer(5), "Selected_5x", false},
      {Value::Integer(0), "Selected_", true},  // an empty suffix is the number 0
      {Value::Integer(-5), "Selected_-5", false},
      {Value::Integer(INT_MAX), "Selected_2147483647", true},
      {Value::Integer(INT_MAX), "Selected_99999999999999999999", false},
      {Value::String("05"), "Selected_5", false},
      {Value::String("05"), "Selected_05", true},
      {Value::String("abc"), "SELECTED_abc", true},
      {Value::String("abc"), "Selected_ABC", false},  // the text compares exactly
      {Value::String(""), "Selected_", true},
      {Value(), "Selected_", false},
      {Value::OfDate(D(2000, 1, 1)), "Selected_", false},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(
        Same(ValueField(c.v, c.field, Context()), c.selected ? Value::String("selected") : Value()))
        << c.v.ToText() << " " << c.field;
  }
}

TEST(ValueFieldTest, MailToEscapesWhatItWrapsInMarkup) {
  EXPECT_TRUE(Same(ValueField(Value::String("taro@example.jp"), "MailTo", Context()),
                   Value::String("<a href=\"mailto:taro@example.jp\">taro@example.jp</a>")));
  EXPECT_TRUE(Same(ValueField(Value::String("x\" onmouseover=\"f()\"<b>&"), "mailto", Context()),
                   Value::String("<a href=\"mailto:x%22%20onmouseover=%22f()%22%3Cb%3E&amp;\">"
                                 "x&quot; onmouseover=&quot;f()&quot;&lt;b&gt;&amp;</a>")));
  // A Shift_JIS display name stays readable in the text and is encoded in the address.
  EXPECT_TRUE(Same(ValueField(Value::String("\x93\xfa<a@b>"), "MailTo", Context()),
                   Value::String("<a href=\"mailto:%93%FA%3Ca@b%3E\">\x93\xfa&lt;a@b&gt;</a>")));
  EXPECT_TRUE(Same(ValueField(Value::Integer(1), "MailTo", Context()), Value()));
}

}  // namespace
}  // namespace nimbex
