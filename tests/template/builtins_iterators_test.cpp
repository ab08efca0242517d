// Tests of the date sequences behind the "week", "month" and "year" iterators.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "template/date_iterators.h"

namespace nimbex {
namespace {

Date D(int y, int m, int d) {
  return Date{static_cast<int16_t>(y), static_cast<int8_t>(m), static_cast<int8_t>(d)};
}

std::string Text(const std::vector<Date>& dates) {
  std::string out;
  for (const Date& d : dates) out += Value::OfDate(d).ToText() + " ";
  return out;
}

TEST(DateIteratorTest, StartDate) {
  const Date today = D(2001, 1, 2);
  const Value own = Value::OfDate(D(2000, 3, 4)), scalar = Value::OfDate(D(1999, 5, 6));
  EXPECT_EQ(IteratorStartDate(own, scalar, today), D(2000, 3, 4));
  EXPECT_EQ(IteratorStartDate(Value(), scalar, today), D(1999, 5, 6));
  EXPECT_EQ(IteratorStartDate(Value::OfDate(D(2000, 2, 30)), scalar, today), D(1999, 5, 6));
  EXPECT_EQ(IteratorStartDate(Value(), Value::String("da.2000.1.1"), today), today);
  EXPECT_EQ(IteratorStartDate(Value(), Value::OfDate(D(2000, 13, 1)), today), today);
  EXPECT_EQ(IteratorStartDate(Value(), Value(), today), today);
}

TEST(DateIteratorTest, WeekRunsOverTheLeapDay) {
  EXPECT_EQ(WeekDates(D(2000, 2, 27)),
            (std::vector<Date>{D(2000, 2, 27), D(2000, 2, 28), D(2000, 2, 29), D(2000, 3, 1),
                               D(2000, 3, 2), D(2000, 3, 3), D(2000, 3, 4)}));
  EXPECT_EQ(WeekDates(D(1999, 12, 29)).back(), D(2000, 1, 4));
  const char* const kNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(WeekElementName(i), kNames[i]);
  EXPECT_EQ(WeekElementName(7), "");
}

TEST(DateIteratorTest, MonthRows) {
  const struct {
    Date start;
    int day;
    std::vector<Date> want;
  } cases[] = {
      // March 2000 begins on a Wednesday: five Sunday rows, the first in February.
      {D(2000, 3, 20),
       0,
       {D(2000, 2, 27), D(2000, 3, 5), D(2000, 3, 12), D(2000, 3, 19), D(2000, 3, 26)}},
      {D(2000, 3, 1),
       1,
       {D(2000, 2, 28), D(2000, 3, 6), D(2000, 3, 13), D(2000, 3, 20), D(2000, 3, 27)}},
      // February 2009 begins on a Sunday and has 28 days: exactly four rows.
      {D(2009, 2, 14), 0, {D(2009, 2, 1), D(2009, 2, 8), D(2009, 2, 15), D(2009, 2, 22)}},
      // January 2000 begins on a Saturday: six rows.
      {D(2000, 1, 31),
       0,
       {D(1999, 12, 26), D(2000, 1, 2), D(2000, 1, 9), D(2000, 1, 16), D(2000, 1, 23),
        D(2000, 1, 30)}},
      // December 2000 begins on a Friday; the last row starts on the 31st.
      {D(2000, 12, 5),
       0,
       {D(2000, 11, 26), D(2000, 12, 3), D(2000, 12, 10), D(2000, 12, 17), D(2000, 12, 24),
        D(2000, 12, 31)}},
      // A week start outside 0-6 counts as Sunday.
      {D(2000, 3, 20),
       9,
       {D(2000, 2, 27), D(2000, 3, 5), D(2000, 3, 12), D(2000, 3, 19), D(2000, 3, 26)}},
      // Without a known weekday the rows start on the 1st.
      {D(1960, 3, 9),
       0,
       {D(1960, 3, 1), D(1960, 3, 8), D(1960, 3, 15), D(1960, 3, 22), D(1960, 3, 29)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MonthRowStarts(c.start, c.day), c.want)
        << Value::OfDate(c.start).ToText() << " got " << Text(MonthRowStarts(c.start, c.day));
  }
}

TEST(DateIteratorTest, YearMonthly) {
  YearSettings s;
  s.start = D(2000, 3, 15);
  std::vector<Date> dates = YearDates(s);
  ASSERT_EQ(dates.size(), 12u);
  EXPECT_EQ(dates.front(), D(2000, 3, 1));
  EXPECT_EQ(dates[10], D(2001, 1, 1));
  EXPECT_EQ(dates.back(), D(2001, 2, 1));

  s.top = true;
  dates = YearDates(s);
  ASSERT_EQ(dates.size(), 12u);
  EXPECT_EQ(dates.front(), D(2000, 1, 1));
  EXPECT_EQ(dates.back(), D(2000, 12, 1));

  s.top = false;
  s.months = 3;
  EXPECT_EQ(YearDates(s), (std::vector<Date>{D(2000, 3, 1), D(2000, 4, 1), D(2000, 5, 1)}));
  s.months = 0;
  EXPECT_TRUE(YearDates(s).empty());
  s.months = 250;  // more than the cap
  dates = YearDates(s);
  ASSERT_EQ(dates.size(), 100u);
  EXPECT_EQ(dates.back(), D(2008, 6, 1));
}

TEST(DateIteratorTest, YearDaily) {
  YearSettings s;
  s.start = D(2000, 2, 10);
  s.daily = true;
  s.months = 2;
  std::vector<Date> dates = YearDates(s);
  ASSERT_EQ(dates.size(), 29u + 31u);  // all of February 2000 and March
  EXPECT_EQ(dates.front(), D(2000, 2, 1));
  EXPECT_EQ(dates[28], D(2000, 2, 29));
  EXPECT_EQ(dates.back(), D(2000, 3, 31));
}

TEST(DateIteratorTest, YearWithEndDate) {
  YearSettings s;
  s.start = D(2000, 3, 15);
  s.top = true;  // an end date keeps the start where it is
  s.end_date = D(2000, 6, 1);
  EXPECT_EQ(YearDates(s),
            (std::vector<Date>{D(2000, 3, 15), D(2000, 4, 1), D(2000, 5, 1), D(2000, 6, 1)}));
  s.start = D(1999, 12, 30);
  s.end_date = D(2000, 1, 2);
  s.daily = true;
  s.months = 1;  // cancelled by the end date
  EXPECT_EQ(YearDates(s),
            (std::vector<Date>{D(1999, 12, 30), D(1999, 12, 31), D(2000, 1, 1), D(2000, 1, 2)}));
  s.end_date = D(1999, 12, 29);
  EXPECT_TRUE(YearDates(s).empty());
}

TEST(DateIteratorTest, FarEndDateIsCappedAtOneHundredMonths) {
  YearSettings s;
  s.start = D(2000, 1, 1);
  s.end_date = D(9999, 12, 31);
  s.daily = true;
  std::vector<Date> dates = YearDates(s);
  ASSERT_EQ(dates.size(), 3043u);  // 2000-01-01 through 2008-04-30
  EXPECT_EQ(dates.back(), D(2008, 4, 30));
  s.daily = false;
  dates = YearDates(s);
  ASSERT_EQ(dates.size(), 100u);
  EXPECT_EQ(dates.back(), D(2008, 4, 1));
}

TEST(DateIteratorTest, YearSettingsFromProperties) {
  const Date start = D(2000, 5, 5);
  YearSettings s = MakeYearSettings(start, Value(), Value(), Value(), Value());
  EXPECT_EQ(s.start, start);
  EXPECT_FALSE(s.end_date.has_value());
  EXPECT_EQ(s.months, 12);
  EXPECT_FALSE(s.daily);
  EXPECT_FALSE(s.top);

  s = MakeYearSettings(start, Value::OfDate(D(2001, 1, 1)), Value::Integer(500),
                       Value::String("dAY"), Value::Integer(1));
  EXPECT_EQ(s.end_date, D(2001, 1, 1));
  EXPECT_EQ(s.months, 100);
  EXPECT_TRUE(s.daily);
  EXPECT_TRUE(s.top);

  s = MakeYearSettings(start, Value::String("2001"), Value::Integer(6), Value::String("Days"),
                       Value::String("1"));
  EXPECT_FALSE(s.end_date.has_value());
  EXPECT_EQ(s.months, 6);
  EXPECT_FALSE(s.daily);
  EXPECT_FALSE(s.top);  // only an Integer switches "Top" on
  EXPECT_EQ(MakeYearSettings(start, Value(), Value::String(""), Value(), Value()).months, 12);
}

}  // namespace
}  // namespace nimbex
