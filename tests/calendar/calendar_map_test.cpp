// CalendarMap: repeat rules, validation, a day's order, time texts, the grid, exceptions,
// ending rules, purging, and the stored form across a reopen.
#include "calendar/calendar_map.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_files.h"
#include "common/thrown_key.h"
#include "odb/database.h"
#include "odb/items.h"

namespace nimbex {
namespace {

using testing::ThrownKey;

Value D(int y, int m, int d) {
  return Value::OfDate(
      Date{static_cast<int16_t>(y), static_cast<int8_t>(m), static_cast<int8_t>(d)});
}
Value T(int h, int m) {
  return Value::OfTime(Time{static_cast<int8_t>(h), static_cast<int8_t>(m), 0, 0});
}
Value NoT() { return Value::OfTime(kNoTime); }
Value DT(int y, int m, int d, int h, int mi) {
  return Value::OfDateTime(DateTime{D(y, m, d).date(), T(h, mi).time()});
}

class CalendarMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Create(dir_.File("c.odb"), kModeReadWrite));
    Reopen(false);
  }
  void TearDown() override { db_.Close(); }
  void Reopen(bool commit) {
    if (commit) {
      ASSERT_TRUE(db_.Commit());
      db_.Close();
      ASSERT_TRUE(db_.Open(dir_.File("c.odb"), kModeReadWrite));
      cal_ = dynamic_cast<CalendarMap*>(db_.GetObject("Cal"));
    } else {
      cal_ = dynamic_cast<CalendarMap*>(db_.NewItem("CalendarMap"));
      ASSERT_NE(cal_, nullptr);
      ASSERT_TRUE(db_.SetObject("Cal", cal_));
    }
    ASSERT_NE(cal_, nullptr);
  }
  // Adds an entry named `name`; its id.
  int32_t Add(std::vector<Value> args, const char* name = "e") {
    PersistentItem* event = db_.NewItem("Object");
    event->SetString("Name", name);
    EXPECT_TRUE(cal_->AddEntry(args, event));
    return event->Id();
  }
  int32_t AddRule(Value first, Value last, const char* type, int day, const char* name = "r",
                  Value t1 = T(9, 0), Value t2 = T(10, 0)) {
    return Add({first, last, t1, t2, Value::String(type), Value::Integer(day)}, name);
  }
  std::string Error(std::vector<Value> args) {
    PersistentItem* event = db_.NewItem("Object");
    return ThrownKey([&] { cal_->AddEntry(args, event); });
  }
  // The names listed on a day, in order, joined by spaces.
  std::string Day(int y, int m, int d) {
    std::string out;
    for (const CalendarEntry& e : cal_->EntriesOfDay(D(y, m, d).date())) {
      if (!out.empty()) out += ' ';
      out += e.event->GetProperty("Name").ToText();
    }
    return out;
  }
  // The days of a month (1-based) on which something is listed.
  std::vector<int> DaysListed(int y, int m) {
    std::vector<int> days;
    for (int d = 1; d <= DaysInMonth(y, m); ++d) {
      if (!Day(y, m, d).empty()) days.push_back(d);
    }
    return days;
  }

  ::nimbex::testing::TempDir dir_;
  Database db_;
  CalendarMap* cal_ = nullptr;
};

TEST_F(CalendarMapTest, RepeatTypesOccurOnTheirDays) {
  struct Case {
    const char* type;
    int day;
    int year, month;
    std::vector<int> days;
  } cases[] = {
      {"day", 0, 2024, 2, {}},  // every day: checked by count below
      {"week", 3, 2024, 5, {1, 8, 15, 22, 29}},
      {"WEEK", 3, 2024, 5, {1, 8, 15, 22, 29}},
      {"twoweek", 3, 2024, 5, {8, 22}},  // first date 2024-05-02: first Wednesday the 8th
      {"1stweek", 1, 2024, 4, {1}},
      {"2ndweek", 1, 2024, 4, {8}},
      {"3rdweek", 1, 2024, 4, {15}},
      {"4thweek", 1, 2024, 4, {22}},
      {"lastweek", 5, 2024, 11, {29}},  // 30 days: Fridays on the 24th-30th
      {"lastweek", 1, 2024, 4, {29}},
      {"month", 31, 2024, 4, {}},  // April has no 31st
      {"month", 31, 2024, 5, {31}},
      {"month", 0, 2024, 2, {29}},
      {"month", 0, 2023, 2, {28}},
      {"month", 15, 2024, 6, {15}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.day));
    db_.Close();
    ASSERT_TRUE(db_.Create(dir_.File("r" + std::to_string(++n) + ".odb"), kModeReadWrite));
    Reopen(false);
    const bool twoweek = std::string(c.type) == "twoweek";
    AddRule(twoweek ? D(2024, 5, 2) : D(2023, 1, 1), Value(), c.type, c.day);
    std::vector<int> got = DaysListed(c.year, c.month);
    if (std::string(c.type) == "day") {
      EXPECT_EQ(got.size(), 29u);
    } else {
      EXPECT_EQ(got, c.days);
    }
  }
}

TEST_F(CalendarMapTest, RulesKeepToTheirFirstAndLastDatesAndTheYearsOfWeekdays) {
  AddRule(D(2024, 5, 8), D(2024, 5, 22), "week", 3, "w");
  EXPECT_EQ(DaysListed(2024, 5), (std::vector<int>{8, 15, 22}));
  // Month and daily rules need no weekday; weekly ones never occur outside 1970-2037.
  AddRule(D(1960, 1, 1), Value(), "month", 10, "m");
  AddRule(D(1960, 1, 1), Value(), "week", 0, "old");
  EXPECT_EQ(Day(1965, 3, 10), "m");
  EXPECT_EQ(Day(1965, 3, 7), "");
  EXPECT_EQ(Day(2040, 7, 10), "m");
}

TEST_F(CalendarMapTest, ValidationThrowsEachKeyAndAddsNothing) {
  struct Case {
    std::vector<Value> args;
    const char* key;
  } cases[] = {
      {{Value::String("x"), Value(), T(9, 0), T(10, 0), Value::String("week"), Value::Integer(1)},
       "ErrorSetDate"},
      {{D(2024, 1, 1), Value(), Value::Integer(9), T(10, 0), Value::String("week"),
        Value::Integer(1)},
       "ErrorSetTime"},
      {{D(2024, 1, 1), Value(), T(9, 0), Value(), Value::String("week"), Value::Integer(1)},
       "ErrorEndTime"},
      {{D(2024, 1, 1), Value(), T(9, 0), T(10, 0), Value::Integer(1), Value::Integer(1)},
       "ErrorRepeatType"},
      {{D(2024, 1, 1), Value(), T(9, 0), T(10, 0), Value::String("week"), Value::String("x")},
       "ErrorRepeatDay"},
      {{D(2024, 1, 2), D(2024, 1, 1), T(9, 0), T(10, 0), Value::String("week"), Value::Integer(1)},
       "ErrorDate"},
      {{D(2024, 1, 1), Value(), T(11, 0), T(10, 0), Value::String("week"), Value::Integer(1)},
       "ErrorInterval"},
      {{D(2024, 1, 1), Value(), NoT(), T(10, 0), Value::String("week"), Value::Integer(1)},
       "ErrorInterval"},
      {{D(2024, 1, 1), Value(), T(9, 0), T(10, 0), Value::String("fortnight"), Value::Integer(1)},
       "ErrorDate"},
      {{D(2024, 1, 1), Value(), T(9, 0), T(10, 0), Value::String("week"), Value::Integer(7)},
       "ErrorDate"},
      {{D(2024, 1, 1), Value(), T(9, 0), T(10, 0), Value::String("month"), Value::Integer(32)},
       "ErrorDate"},
      {{D(2024, 2, 30), Value(), T(9, 0), T(10, 0), Value::String("day"), Value::Integer(0)},
       "ErrorDate"},
      {{Value::String("x"), T(9, 0), T(10, 0)}, "ErrorDate"},
      {{D(2024, 2, 30), T(9, 0), T(10, 0)}, "ErrorDate"},
      {{D(2024, 1, 1), Value(), T(10, 0)}, "ErrorSetTime"},
      {{D(2024, 1, 1), T(9, 0), Value()}, "ErrorEndTime"},
      {{D(2024, 1, 1), T(10, 0), T(9, 0)}, "ErrorInterval"},
      {{D(2024, 1, 1), NoT(), T(9, 0)}, "ErrorInterval"},
      {{T(9, 0), DT(2024, 1, 1, 9, 0)}, "ErrorSetDateTime"},
      {{DT(2024, 1, 1, 9, 0), D(2024, 1, 2)}, "ErrorEndDateTime"},
      {{DT(2024, 1, 2, 9, 0), DT(2024, 1, 1, 10, 0)}, "ErrorInterval"},
      {{DT(2024, 1, 1, 11, 0), DT(2024, 1, 1, 10, 0)}, "ErrorInterval"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(Error(c.args), c.key);
  }
  EXPECT_EQ(cal_->Spots(), nullptr) << "nothing was indexed";
  EXPECT_EQ(cal_->Rules(), nullptr);
  PersistentItem* event = db_.NewItem("Object");
  EXPECT_FALSE(cal_->AddEntry({D(2024, 1, 1)}, event)) << "one argument adds nothing";
}

TEST_F(CalendarMapTest, ADayListsContinuingEntriesFirstThenByStartAndEnd) {
  Add({D(2024, 3, 5), T(13, 0), T(14, 0)}, "c13");
  Add({D(2024, 3, 5), T(9, 0), T(12, 0)}, "b9-12");
  Add({D(2024, 3, 5), T(9, 0), T(10, 0)}, "a9-10");
  Add({D(2024, 3, 5), NoT(), NoT()}, "allday");
  Add({DT(2024, 3, 4, 20, 0), DT(2024, 3, 6, 8, 0)}, "trip");
  AddRule(D(2024, 1, 1), Value(), "week", 2, "weekly", T(9, 30), T(11, 0));  // Tuesdays
  EXPECT_EQ(Day(2024, 3, 5), "trip allday a9-10 b9-12 weekly c13");
  EXPECT_EQ(Day(2024, 3, 4), "trip");
  EXPECT_EQ(Day(2024, 3, 6), "trip");
  EXPECT_EQ(Day(2024, 3, 7), "");
}

// Equal times: a later entry goes before those that start with it and end no earlier, a
// rule after the day's single entries goes before its equals, and an entry that continues
// from the day before is passed over wherever its own start time would put it.
TEST_F(CalendarMapTest, ADayListsEqualTimesLatestFirst) {
  Add({D(2024, 3, 5), T(9, 0), T(10, 0)}, "x1");
  Add({D(2024, 3, 5), T(9, 0), T(10, 0)}, "x2");
  Add({D(2024, 3, 5), T(9, 0), T(9, 30)}, "y");
  Add({D(2024, 3, 5), NoT(), NoT()}, "allday");
  Add({DT(2024, 3, 4, 8, 0), DT(2024, 3, 6, 8, 0)}, "cont");
  Add({D(2024, 3, 5), T(11, 0), T(12, 0)}, "late");
  AddRule(D(2024, 1, 1), Value(), "week", 2, "weekly", T(9, 0), T(10, 0));  // Tuesdays
  AddRule(D(2024, 1, 1), Value(), "week", 2, "last", T(13, 0), T(14, 0));
  EXPECT_EQ(Day(2024, 3, 5), "cont allday y weekly x2 x1 late last");
}

TEST_F(CalendarMapTest, KeysPackTheirRecordsAsStored) {
  const SpotRecord spot{Date{2024, 3, 5}, Time{9, 30, 0, 0}, Date{2024, 3, 6}, kNoTime};
  const std::string spot_bytes("\xe8\x07\x03\x05\x09\x1e\x00\x00"
                               "\xe8\x07\x03\x06\xff\xff\xff\xff",
                               16);
  EXPECT_EQ(SpotKey(spot).string_view(), spot_bytes);
  SpotRecord spot_back;
  ASSERT_TRUE(ReadSpotKey(SpotKey(spot), &spot_back));
  EXPECT_EQ(spot_back, spot);

  RuleRecord rule;
  rule.spot.start_time = Time{14, 0, 0, 0};
  rule.spot.end_time = Time{15, 0, 0, 0};
  rule.first = Date{2024, 3, 1};
  rule.type = 1;
  rule.day = 3;
  // An unlimited rule sorts under the last date there is; its own last date stays null.
  const std::string rule_bytes("\xe8\x07\x03\x01\x0e\x00\x00\x00"
                               "\xff\x7f\x0c\x1f\x0f\x00\x00\x00"
                               "\xe8\x07\x03\x01\x00\x80\x00\x00"
                               "\x01\x00\x00\x00\x03\x00\x00\x00",
                               32);
  EXPECT_EQ(RegularKey(rule).string_view(), rule_bytes);
  RuleRecord rule_back;
  ASSERT_TRUE(ReadRegularKey(RegularKey(rule), &rule_back));
  EXPECT_EQ(rule_back.first, rule.first);
  EXPECT_FALSE(rule_back.HasLimit());
  EXPECT_EQ(rule_back.spot.start_time, rule.spot.start_time);
  EXPECT_EQ(rule_back.type, 1);
  EXPECT_EQ(rule_back.day, 3);
}

TEST_F(CalendarMapTest, TimeTextsOfEachSituation) {
  struct Case {
    SpotRecord r;
    int day;  // of March 2024
    bool show_end;
    const char* time;
    const char* time12;
  };
  auto t = [](int h, int m) { return Time{static_cast<int8_t>(h), static_cast<int8_t>(m), 0, 0}; };
  Date d4{2024, 3, 4}, d5{2024, 3, 5}, d6{2024, 3, 6};
  Case cases[] = {
      {{d5, kNoTime, d5, kNoTime}, 5, true, "<li>", "<li>"},
      {{d5, t(9, 5), d5, kNoTime}, 5, true, "9:05", "9:05AM"},
      {{d5, t(9, 5), d5, t(13, 30)}, 5, true, "9:05-13:30", "9:05AM-1:30PM"},
      {{d5, t(9, 5), d5, t(13, 30)}, 5, false, "9:05", "9:05AM"},
      {{d5, t(0, 5), d5, t(24, 0)}, 5, true, "0:05-24:00", "0:05AM-12:00AM"},
      {{d5, t(12, 0), d5, t(12, 0)}, 5, true, "12:00-12:00", "12:00PM-12:00PM"},
      {{d4, t(20, 0), d6, t(8, 0)}, 4, true, "20:00-3/6", "8:00PM-06/03"},
      {{d4, t(20, 0), d6, t(8, 0)}, 4, false, "20:00", "8:00PM"},
      {{d4, t(20, 0), d6, t(8, 0)}, 6, true, "3/4-8:00", "04/03-8:00AM"},
      {{d4, t(20, 0), d6, t(8, 0)}, 5, true, "3/4-3/6", "04/03-06/03"},
      {{d4, t(20, 0), d6, t(8, 0)}, 5, false, "3/4-", "04/03-"},
      {{d4, t(20, 0), d6, t(8, 0)}, 6, false, "3/4-", "04/03-"},
  };
  for (const Case& c : cases) {
    CalendarEntry e;
    e.spot = c.r;
    Date day{2024, 3, static_cast<int8_t>(c.day)};
    EXPECT_EQ(EntryTimeText(e, day, c.show_end, false), c.time);
    EXPECT_EQ(EntryTimeText(e, day, c.show_end, true), c.time12);
  }
}

TEST_F(CalendarMapTest, ListedEntriesThroughTheCalendarMember) {
  int32_t id = Add({D(2024, 3, 5), T(9, 0), T(10, 30)}, "meeting");
  AddRule(D(2024, 3, 1), D(2024, 6, 30), "month", 5, "monthly", T(14, 0), T(15, 0));
  PersistentItem* day = cal_->CalendarMember(D(2024, 3, 5));
  ASSERT_NE(day, nullptr);
  ListInterface* list = day->As<ListInterface>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 2);
  PersistentItem* single = list->Get(1);
  EXPECT_EQ(single->Id(), id);
  EXPECT_EQ(single->GetProperty("time").ToText(), "9:00-10:30");
  EXPECT_EQ(single->GetProperty("Critical").AsInteger(), 1);
  EXPECT_EQ(single->GetProperty("Name").ToText(), "meeting");
  EXPECT_TRUE(single->GetProperty("Regular").IsEmpty());
  PersistentItem* rule = list->Get(2);
  EXPECT_EQ(rule->GetProperty("Regular").ToText(), "*");
  EXPECT_EQ(rule->GetProperty("Type").ToText(), "month");
  EXPECT_EQ(rule->GetProperty("Day").AsInteger(), 5);
  EXPECT_EQ(rule->GetProperty("Limit").AsInteger(), 1);
  EXPECT_EQ(rule->GetProperty("LimitDate").ToText(), "da.2024.6.30");
  EXPECT_EQ(rule->GetProperty("SetDate").ToText(), "da.2024.3.1");
  cal_->SetValue("EndTime", Value::Integer(0));
  day = cal_->CalendarMember(D(2024, 3, 5));
  EXPECT_EQ(day->As<ListInterface>()->Get(1)->GetProperty("Time").ToText(), "9:00");
  EXPECT_EQ(cal_->CalendarMember(Value::String("2024-03-05")), nullptr);
}

TEST_F(CalendarMapTest, AWeekOfDaysListsEachEntryOnEveryDayItCovers) {
  // The week of Sunday 3 March 2024, asked day by day as a week grid does.
  Add({DT(2024, 2, 28, 20, 0), DT(2024, 3, 4, 10, 0)}, "from-before");
  Add({D(2024, 3, 4), T(8, 0), T(9, 0)}, "early");
  Add({D(2024, 3, 5), T(9, 0), T(10, 0)}, "timed");
  Add({DT(2024, 3, 6, 23, 0), DT(2024, 3, 7, 0, 0)}, "to-midnight");
  Add({DT(2024, 3, 8, 22, 0), DT(2024, 3, 11, 1, 0)}, "past-the-end");
  Add({D(2024, 3, 2), T(9, 0), T(10, 0)}, "day-before");
  Add({D(2024, 3, 10), T(9, 0), T(10, 0)}, "day-after");
  AddRule(D(2024, 3, 1), D(2024, 6, 30), "week", 3, "wednesdays", T(14, 0), T(15, 0));
  const char* expected[] = {
      "from-before 2/28-3/4",                         // Sunday 3
      "from-before 2/28-10:00|early 8:00-9:00",       // Monday 4
      "timed 9:00-10:00",                             // Tuesday 5
      "wednesdays 14:00-15:00|to-midnight 23:00-3/7",  // Wednesday 6
      "to-midnight 3/6-0:00",                         // Thursday 7
      "past-the-end 22:00-3/11",                      // Friday 8
      "past-the-end 3/8-3/11",                        // Saturday 9
  };
  for (int i = 0; i < 7; ++i) {
    const Value day = D(2024, 3, 3 + i);
    ListInterface* list = cal_->CalendarMember(day)->As<ListInterface>();
    ASSERT_NE(list, nullptr);
    std::string listed;
    for (int32_t n = 1; n <= list->GetCount(); ++n) {
      if (!listed.empty()) listed += '|';
      PersistentItem* e = list->Get(n);
      listed += e->GetProperty("Name").ToText() + " " + e->GetProperty("Time").ToText();
    }
    EXPECT_EQ(listed, expected[i]) << day.ToText();
    EXPECT_EQ(cal_->CalendarMember(day), cal_->CalendarMember(day)) << "a day is listed once";
  }
}

TEST_F(CalendarMapTest, UnitAttributeAndTheDayGrid) {
  struct UnitCase {
    int asked, unit;
  } units[] = {{20, 30}, {45, 60}, {0, 30}, {-3, 30}, {1, 5}, {7, 10}, {15, 15}, {30, 30}};
  for (const UnitCase& u : units) {
    cal_->SetValue("Unit", Value::Integer(u.asked));
    EXPECT_EQ(cal_->GetProperty("Unit").AsInteger(), u.unit) << u.asked;
  }
  cal_->SetValue("Unit", Value::Integer(30));
  cal_->SetValue("SetHour", Value::Integer(9));
  EXPECT_EQ(cal_->GetProperty("EndHour").AsInteger(), 20) << "the end follows the start";
  cal_->SetValue("EndHour", Value::Integer(13));
  Add({D(2024, 3, 5), T(9, 40), T(10, 50)}, "a");     // rounded 9:30-10:30
  Add({D(2024, 3, 5), T(10, 0), T(10, 10)}, "in-a");  // ends inside a: left out
  Add({D(2024, 3, 5), T(11, 0), T(11, 0)}, "b");      // no length: one row
  Add({D(2024, 3, 5), T(14, 0), T(15, 0)}, "late");   // after the grid
  Add({D(2024, 3, 5), NoT(), NoT()}, "allday");
  AddRule(D(2024, 1, 1), Value(), "week", 2, "tuesdays", NoT(), NoT());
  PersistentItem* day = cal_->CalendarMember(D(2024, 3, 5));
  ListInterface* grid = day->GetObject("Grid")->As<ListInterface>();
  std::string rows;
  for (int i = 1; i <= grid->GetCount(); ++i) {
    PersistentItem* row = grid->Get(i);
    rows += row->GetProperty("Time").ToText() + "=" +
            (row->GetProperty("Empty").AsInteger() ? std::string("-")
                                                   : row->GetProperty("Name").ToText()) +
            "/" + row->GetProperty("Span").ToText() + " ";
  }
  EXPECT_EQ(rows, "9:00=-/1 9:30=a/2 10:30=-/1 11:00=b/1 11:30=-/1 12:00=-/1 12:30=-/1 ");
  ListInterface* untimed = day->GetObject("Untimed")->As<ListInterface>();
  // The rule goes before the single entry of equal (absent) times; listed again, it keeps
  // its rule.
  ASSERT_EQ(untimed->GetCount(), 2);
  EXPECT_EQ(untimed->Get(2)->GetProperty("Name").ToText(), "allday");
  EXPECT_TRUE(untimed->Get(2)->GetProperty("Regular").IsEmpty());
  PersistentItem* rule = untimed->Get(1);
  EXPECT_EQ(rule->GetProperty("Name").ToText(), "tuesdays");
  EXPECT_EQ(rule->GetProperty("Regular").ToText(), "*");
  EXPECT_EQ(rule->GetProperty("Type").ToText(), "week");
  EXPECT_EQ(rule->GetProperty("Day").AsInteger(), 2);
  EXPECT_EQ(rule->GetProperty("SetDate").ToText(), "da.2024.1.1");
  EXPECT_TRUE(rule->GetProperty("Span").IsEmpty());
  EXPECT_EQ(day->As<ListInterface>()->Get(3)->GetProperty("Span").AsInteger(), 2);
}

TEST_F(CalendarMapTest, ExceptionsSkipDaysOnceEach) {
  int32_t id = AddRule(D(2024, 5, 1), Value(), "week", 3, "w");
  EXPECT_TRUE(cal_->AddException(D(2024, 5, 15).date(), id));
  EXPECT_FALSE(cal_->AddException(D(2024, 5, 15).date(), id)) << "already an exception";
  EXPECT_FALSE(cal_->AddException(D(2024, 4, 24).date(), id)) << "before the rule";
  EXPECT_FALSE(cal_->AddException(D(2024, 5, 15).date(), id + 100)) << "no such rule";
  EXPECT_EQ(ThrownKey([&] { cal_->AddException(Date{2024, 2, 30}, id); }), "ErrorDate");
  EXPECT_EQ(DaysListed(2024, 5), (std::vector<int>{1, 8, 22, 29}));
  EXPECT_FALSE(cal_->FindEntry(D(2024, 5, 15).date(), id));
  EXPECT_TRUE(cal_->FindEntry(D(2024, 5, 22).date(), id));
  Reopen(true);
  EXPECT_EQ(DaysListed(2024, 5), (std::vector<int>{1, 8, 22, 29}));
}

TEST_F(CalendarMapTest, EndingARuleKeepsItsPastOrDeletesItWhenNothingIsLeft) {
  int32_t kept = AddRule(D(2024, 5, 1), Value(), "week", 3, "kept");
  EXPECT_TRUE(cal_->EndRuleBefore(D(2024, 5, 15).date(), kept, D(2024, 5, 14).date()));
  EXPECT_EQ(DaysListed(2024, 5), (std::vector<int>{1, 8}));
  // Ended on the day before its first occurrence: nothing is left, the rule goes.
  int32_t gone = AddRule(D(2024, 6, 1), Value(), "week", 3, "gone");  // first Wed: June 5
  PersistentItem* event = cal_->FindEntry(D(2024, 6, 5).date(), gone)->event;
  EXPECT_TRUE(cal_->EndRuleBefore(D(2024, 6, 5).date(), gone, D(2024, 6, 4).date()));
  EXPECT_TRUE(event->deleted());
  EXPECT_TRUE(DaysListed(2024, 6).empty());
  EXPECT_EQ(ThrownKey([&] {
              cal_->EndRuleBefore(Date{2024, 6, 31}, kept, Date{2024, 6, 1});
            }),
            "ErrorDate");
}

TEST_F(CalendarMapTest, ModifyReindexesOnlyWhatChanged) {
  int32_t single = Add({D(2024, 3, 5), T(9, 0), T(10, 0)}, "s");
  int32_t rule = AddRule(D(2024, 3, 1), Value(), "week", 2, "r");
  EXPECT_TRUE(cal_->ModifyEntry(single, {D(2024, 3, 5), T(9, 0), T(10, 0)}, D(2024, 3, 5).date()));
  EXPECT_TRUE(cal_->ModifyEntry(single, {D(2024, 3, 7), T(8, 0), T(9, 0)}, D(2024, 3, 5).date()));
  EXPECT_EQ(Day(2024, 3, 5), "r");
  EXPECT_EQ(Day(2024, 3, 7), "s");
  EXPECT_EQ(ThrownKey([&] {
              cal_->ModifyEntry(single, {D(2024, 3, 7), T(9, 0), T(8, 0)}, D(2024, 3, 7).date());
            }),
            "ErrorInterval");
  EXPECT_EQ(Day(2024, 3, 7), "s") << "a refused change keeps the entry";
  EXPECT_TRUE(cal_->ModifyEntry(
      rule, {D(2024, 3, 1), Value(), T(9, 0), T(10, 0), Value::String("week"), Value::Integer(4)},
      D(2024, 3, 12).date()));
  EXPECT_EQ(Day(2024, 3, 12), "");
  EXPECT_EQ(Day(2024, 3, 14), "r");
  EXPECT_FALSE(cal_->ModifyEntry(single + 500, {D(2024, 3, 7), T(9, 0), T(10, 0)}));
  // Without a day the entry is found by its id.
  EXPECT_TRUE(cal_->ModifyEntry(single, {D(2024, 3, 8), T(8, 0), T(9, 0)}));
  EXPECT_EQ(Day(2024, 3, 8), "s");
}

TEST_F(CalendarMapTest, PurgeDeletesOnlyWhatEndedBefore) {
  Add({D(2024, 1, 10), T(9, 0), T(10, 0)}, "old");
  Add({DT(2024, 1, 30, 9, 0), DT(2024, 2, 2, 9, 0)}, "straddles");
  Add({D(2024, 2, 5), T(9, 0), T(10, 0)}, "new");
  AddRule(D(2023, 1, 1), D(2024, 1, 31), "day", 0, "ended");
  AddRule(D(2023, 1, 1), Value(), "month", 20, "open");
  AddRule(D(2023, 1, 1), D(2024, 3, 1), "month", 21, "running");
  cal_->PurgeBefore(D(2024, 2, 1).date());
  EXPECT_EQ(Day(2024, 1, 10), "");
  EXPECT_EQ(Day(2024, 1, 31), "straddles");
  EXPECT_EQ(Day(2024, 2, 5), "new");
  EXPECT_EQ(Day(2024, 1, 20), "open");
  EXPECT_EQ(Day(2024, 2, 21), "running");
  EXPECT_EQ(cal_->Spots()->count(), 2);
  EXPECT_EQ(cal_->Rules()->count(), 2);
}

TEST_F(CalendarMapTest, ManyEntriesSurviveAReopenAndADayDescendsTheTree) {
  Date d{2020, 1, 1};
  for (int i = 0; i < 1500; ++i) {
    Add({Value::OfDate(d), T(9, 0), T(10, 0)}, ("s" + std::to_string(i)).c_str());
    NextDay(d);
  }
  AddRule(D(2020, 1, 1), Value(), "week", 1, "mondays");
  Reopen(true);
  EXPECT_EQ(cal_->Spots()->count(), 1500);
  EXPECT_STREQ(cal_->Spots()->Root()->ClassName(), "SpotNode");
  EXPECT_GT(cal_->Spots()->Root()->level(), 0);
  // Alike in start and end, the one entered later goes first.
  EXPECT_EQ(Day(2020, 1, 6), "mondays s5");
  const int64_t loaded_before = cal_->Spots()->members_loaded();
  EXPECT_EQ(Day(2023, 6, 1), "s1247");
  EXPECT_LE(cal_->Spots()->members_loaded() - loaded_before, 2) << "one day loads its own";
}

}  // namespace
}  // namespace nimbex
