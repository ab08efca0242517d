// The order of dates and times that index records and day lists sort by.
#include "calendar/repeat_rules.h"

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace nimbex {
namespace {

Date Dt(int y, int m, int d) {
  return Date{static_cast<int16_t>(y), static_cast<int8_t>(m), static_cast<int8_t>(d)};
}
Time Tm(int h, int m, int s, int hs) {
  return Time{static_cast<int8_t>(h), static_cast<int8_t>(m), static_cast<int8_t>(s),
              static_cast<int8_t>(hs)};
}

// Every pair of a list compares as its fields do one by one, from the first.
TEST(DateTimeOrderTest, ComparesFieldByField) {
  const std::vector<Date> dates = {
      Date(),          Dt(-32768, 12, 31), Dt(-1, 1, 1),     Dt(0, 0, 0),  Dt(1999, 12, 31),
      Dt(2024, 2, 29), Dt(2024, 3, 1),     Dt(2024, -1, 5),  Dt(2024, 3, -1),
      Dt(32767, 12, 31), Dt(32767, 127, 127), Dt(-32768, -128, -128)};
  for (const Date& a : dates) {
    for (const Date& b : dates) {
      auto x = std::tie(a.year, a.month, a.day);
      auto y = std::tie(b.year, b.month, b.day);
      EXPECT_EQ(CompareDate(a, b), x < y ? -1 : (y < x ? 1 : 0))
          << a.year << "-" << int{a.month} << "-" << int{a.day} << " against " << b.year << "-"
          << int{b.month} << "-" << int{b.day};
    }
  }
  const std::vector<Time> times = {kNoTime,        Tm(0, 0, 0, 0),   Tm(0, 0, 0, 1),
                                   Tm(0, 0, 1, 0), Tm(0, 1, 0, 0),   Tm(9, 59, 59, 99),
                                   Tm(10, 0, 0, 0), Tm(24, 0, 0, 0), Tm(127, 127, 127, 127),
                                   Tm(-128, 0, 0, 0), Tm(5, -1, 0, 0)};
  for (const Time& a : times) {
    for (const Time& b : times) {
      auto x = std::tie(a.hour, a.minute, a.second, a.hundredths);
      auto y = std::tie(b.hour, b.minute, b.second, b.hundredths);
      EXPECT_EQ(CompareTime(a, b), x < y ? -1 : (y < x ? 1 : 0))
          << int{a.hour} << ":" << int{a.minute} << " against " << int{b.hour} << ":"
          << int{b.minute};
    }
  }
}

// The absent time sorts before midnight: untimed entries come first in a day.
TEST(DateTimeOrderTest, NoTimeSortsFirst) {
  EXPECT_LT(CompareTime(kNoTime, Tm(0, 0, 0, 0)), 0);
  EXPECT_GT(CompareDate(Dt(2024, 1, 1), Date()), 0);
}

}  // namespace
}  // namespace nimbex
