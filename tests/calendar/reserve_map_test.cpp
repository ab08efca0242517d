// ReserveMap: the times a booking needs, the overlap check (touching, inside, across days,
// a moved booking against itself) and the stored bookings across a reopen.
#include "calendar/reserve_map.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_files.h"
#include "common/thrown_key.h"
#include "odb/database.h"

namespace nimbex {
namespace {

using testing::ThrownKey;

Date D(int y, int m, int d) {
  return Date{static_cast<int16_t>(y), static_cast<int8_t>(m), static_cast<int8_t>(d)};
}
Value DT(int y, int m, int d, int h, int mi) {
  return Value::OfDateTime(
      DateTime{D(y, m, d), Time{static_cast<int8_t>(h), static_cast<int8_t>(mi), 0, 0}});
}

class ReserveMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Create(dir_.File("r.odb"), kModeReadWrite));
    map_ = dynamic_cast<ReserveMap*>(db_.NewItem("ReserveMap"));
    ASSERT_NE(map_, nullptr);
    ASSERT_TRUE(db_.SetObject("Cal", map_));
  }
  void TearDown() override { db_.Close(); }

  // Books [s, e) as `name`; the name of the booking in the way, or "" when booked.
  std::string Book(const Value& s, const Value& e, const char* name) {
    PersistentItem* r = db_.NewItem("Object");
    r->SetString("Name", name);
    std::optional<CalendarEntry> in_the_way =
        map_->AddReservation(ReservationTimesOrThrow(s, e), r);
    return in_the_way ? in_the_way->event->GetProperty("Name").ToText() : "";
  }
  int32_t IdOf(const Date& day, const char* name) {
    for (const CalendarEntry& e : map_->EntriesOfDay(day)) {
      if (e.event->GetProperty("Name").ToText() == name) return e.id;
    }
    return 0;
  }

  ::nimbex::testing::TempDir dir_;
  Database db_;
  ReserveMap* map_ = nullptr;
};

TEST_F(ReserveMapTest, TimesNeedADateAndATimeAndAStartBeforeTheEnd) {
  const Value date_only = Value::OfDate(D(2024, 3, 5));
  const Value time_only = Value::OfTime(Time{10, 0, 0, 0});
  const Value no_time = Value::OfDateTime(DateTime{D(2024, 3, 5), Time{-1, -1, -1, -1}});
  const Value bad_day = DT(2024, 2, 30, 10, 0);
  struct Case {
    Value s, e;
    const char* key;
  } cases[] = {
      {date_only, DT(2024, 3, 5, 11, 0), "ErrorTime"},
      {DT(2024, 3, 5, 10, 0), time_only, "ErrorTime"},
      {no_time, DT(2024, 3, 5, 11, 0), "ErrorTime"},
      {bad_day, DT(2024, 3, 5, 11, 0), "ErrorTime"},
      {Value(), DT(2024, 3, 5, 11, 0), "ErrorTime"},
      {DT(2024, 3, 5, 10, 0), DT(2024, 3, 5, 10, 0), "ErrorInterval"},
      {DT(2024, 3, 5, 10, 0), DT(2024, 3, 5, 9, 0), "ErrorInterval"},
      {DT(2024, 3, 6, 9, 0), DT(2024, 3, 5, 10, 0), "ErrorInterval"},
      {DT(2024, 3, 5, 10, 0), DT(2024, 3, 5, 10, 5), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThrownKey([&] { ReservationTimesOrThrow(c.s, c.e); }), c.key)
        << c.s.ToText() << " " << c.e.ToText();
  }
}

TEST_F(ReserveMapTest, OverlapsConflictAndTouchingDoesNot) {
  ASSERT_EQ(Book(DT(2024, 3, 5, 10, 0), DT(2024, 3, 5, 11, 0), "ten"), "");
  struct Case {
    Value s, e;
    bool conflicts;
  } cases[] = {
      {DT(2024, 3, 5, 10, 30), DT(2024, 3, 5, 10, 45), true},  // inside
      {DT(2024, 3, 5, 9, 0), DT(2024, 3, 5, 12, 0), true},     // around
      {DT(2024, 3, 5, 9, 30), DT(2024, 3, 5, 10, 1), true},    // over the start
      {DT(2024, 3, 5, 10, 59), DT(2024, 3, 5, 13, 0), true},   // over the end
      {DT(2024, 3, 4, 20, 0), DT(2024, 3, 5, 10, 30), true},   // from the day before
      {DT(2024, 3, 5, 10, 0), DT(2024, 3, 5, 11, 0), true},    // the same time
      {DT(2024, 3, 5, 11, 0), DT(2024, 3, 5, 12, 0), false},   // touches the end
      {DT(2024, 3, 5, 9, 0), DT(2024, 3, 5, 10, 0), false},    // touches the start
      {DT(2024, 3, 4, 9, 0), DT(2024, 3, 5, 10, 0), false},    // from the day before, touching
  };
  for (const Case& c : cases) {
    const std::string in_the_way = Book(c.s, c.e, "new");
    EXPECT_EQ(in_the_way, c.conflicts ? "ten" : "") << c.s.ToText() << " " << c.e.ToText();
    // Each case meets "ten" alone.
    if (in_the_way.empty()) {
      const Date& day = c.s.date_time().date;
      ASSERT_TRUE(map_->RemoveEntry(day, IdOf(day, "new")));
    }
  }
  ASSERT_EQ(map_->EntriesOfDay(D(2024, 3, 5)).size(), 1u);
  // Both touching bookings together: three in a row.
  EXPECT_EQ(Book(DT(2024, 3, 5, 9, 0), DT(2024, 3, 5, 10, 0), "nine"), "");
  EXPECT_EQ(Book(DT(2024, 3, 5, 11, 0), DT(2024, 3, 5, 12, 0), "eleven"), "");
  EXPECT_EQ(Book(DT(2024, 3, 5, 11, 30), DT(2024, 3, 5, 11, 45), "late"), "eleven");
  EXPECT_EQ(map_->EntriesOfDay(D(2024, 3, 5)).size(), 3u);
}

TEST_F(ReserveMapTest, ADayStrictlyInsideAManyDayBookingTakesAnyReservation) {
  // Tuesday holds a short booking; Monday 18:00 to Wednesday 09:00 runs over all of it.
  ASSERT_EQ(Book(DT(2024, 3, 5, 15, 0), DT(2024, 3, 5, 16, 0), "tuesday"), "");
  EXPECT_EQ(Book(DT(2024, 3, 4, 18, 0), DT(2024, 3, 6, 9, 0), "long"), "tuesday");
  // The first and last days compare times: early Monday and late Wednesday stay free.
  ASSERT_EQ(Book(DT(2024, 3, 4, 8, 0), DT(2024, 3, 4, 18, 0), "monday"), "");
  ASSERT_EQ(Book(DT(2024, 3, 6, 9, 0), DT(2024, 3, 6, 10, 0), "wednesday"), "");
  EXPECT_EQ(Book(DT(2024, 3, 6, 12, 0), DT(2024, 3, 8, 9, 0), "later"), "");
  // A booking inside a day that a many-day booking covers wholly.
  EXPECT_EQ(Book(DT(2024, 3, 7, 1, 0), DT(2024, 3, 7, 2, 0), "inside"), "later");
  EXPECT_EQ(Book(DT(2024, 3, 8, 8, 0), DT(2024, 3, 8, 8, 30), "end day"), "later");
  EXPECT_EQ(Book(DT(2024, 3, 8, 9, 0), DT(2024, 3, 8, 9, 30), "after"), "");
}

TEST_F(ReserveMapTest, AMovedBookingIsCheckedWithoutItself) {
  ASSERT_EQ(Book(DT(2024, 3, 5, 10, 0), DT(2024, 3, 5, 11, 0), "a"), "");
  ASSERT_EQ(Book(DT(2024, 3, 5, 13, 0), DT(2024, 3, 5, 14, 0), "b"), "");
  const int32_t a = IdOf(D(2024, 3, 5), "a");
  ASSERT_NE(a, 0);
  // Longer, over its own old time: fine.
  EXPECT_FALSE(map_->MoveReservation(
      a, D(2024, 3, 5), ReservationTimesOrThrow(DT(2024, 3, 5, 9, 30), DT(2024, 3, 5, 13, 0))));
  // Into b: refused, and a keeps its time.
  std::optional<CalendarEntry> in_the_way = map_->MoveReservation(
      a, D(2024, 3, 5), ReservationTimesOrThrow(DT(2024, 3, 5, 12, 0), DT(2024, 3, 5, 13, 30)));
  ASSERT_TRUE(in_the_way);
  EXPECT_EQ(in_the_way->event->GetProperty("Name").ToText(), "b");
  std::optional<CalendarEntry> kept = map_->FindEntry(D(2024, 3, 5), a);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->spot.start_time.hour, 9);
  EXPECT_EQ(kept->spot.end_time.hour, 13);
  // To another day, across a reopen.
  EXPECT_FALSE(map_->MoveReservation(
      a, D(2024, 3, 5), ReservationTimesOrThrow(DT(2024, 3, 6, 10, 0), DT(2024, 3, 6, 11, 0))));
  ASSERT_TRUE(db_.Commit());
  db_.Close();
  ASSERT_TRUE(db_.Open(dir_.File("r.odb"), kModeReadWrite));
  map_ = dynamic_cast<ReserveMap*>(db_.GetObject("Cal"));
  ASSERT_NE(map_, nullptr);
  EXPECT_EQ(IdOf(D(2024, 3, 5), "a"), 0);
  EXPECT_EQ(IdOf(D(2024, 3, 6), "a"), a);
  EXPECT_EQ(Book(DT(2024, 3, 6, 10, 30), DT(2024, 3, 6, 12, 0), "c"), "a");
}

}  // namespace
}  // namespace nimbex
