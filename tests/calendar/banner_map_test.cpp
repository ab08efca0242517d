// BannerMap: spans that never share a day, their last days, and the stored form.
#include "calendar/banner_map.h"

#include <string>

#include <gtest/gtest.h>

#include "common/test_files.h"
#include "common/thrown_key.h"
#include "odb/database.h"
#include "odb/items.h"

namespace nimbex {
namespace {

class BannerMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.Create(dir_.File("t.odb"), kModeReadWrite));
    map_ = dynamic_cast<BannerMap*>(db_.NewItem("BannerMap"));
    ASSERT_NE(map_, nullptr);
    ASSERT_TRUE(db_.SetObject("Banners", map_));
  }
  void TearDown() override { db_.Close(); }
  // Enters a banner from `first` to `last` (no EndDate when equal); its id, or 0.
  int32_t Add(Date first, Date last, const char* name = "b") {
    PersistentItem* event = db_.NewItem("Object");
    event->SetString("Name", name);
    if (!(first == last)) event->SetDate("EndDate", last);
    return map_->Insert(Value::OfDate(first), event) ? event->Id() : 0;
  }
  std::string NameOn(Date day) {
    PersistentItem* b = map_->Covering(day);
    return b != nullptr ? b->GetProperty("Name").ToText() : "-";
  }

  testing::TempDir dir_;
  Database db_;
  BannerMap* map_ = nullptr;
};

TEST_F(BannerMapTest, SpansMayTouchButNeverShareADay) {
  ASSERT_NE(Add({2024, 3, 10}, {2024, 3, 12}, "trip"), 0);
  EXPECT_EQ(Add({2024, 3, 12}, {2024, 3, 15}), 0) << "the 12th is taken";
  EXPECT_EQ(Add({2024, 3, 1}, {2024, 3, 10}), 0) << "the 10th is taken";
  EXPECT_EQ(Add({2024, 3, 11}, {2024, 3, 11}), 0);
  EXPECT_EQ(Add({2024, 3, 1}, {2024, 3, 31}), 0) << "wholly around it";
  EXPECT_NE(Add({2024, 3, 13}, {2024, 3, 13}, "one day"), 0);
  EXPECT_NE(Add({2024, 3, 1}, {2024, 3, 9}, "before"), 0);
  EXPECT_EQ(Add({2024, 3, 20}, {2024, 3, 19}), 0) << "ends before it starts";
  EXPECT_EQ(map_->count(), 3);
  EXPECT_EQ(NameOn({2024, 3, 9}), "before");
  EXPECT_EQ(NameOn({2024, 3, 11}), "trip");
  EXPECT_EQ(NameOn({2024, 3, 13}), "one day");
  EXPECT_EQ(NameOn({2024, 3, 14}), "-");
  PersistentItem* other = db_.NewItem("Object");
  EXPECT_FALSE(map_->Insert(Value::String("2024-03-20"), other)) << "keys are Dates";
  EXPECT_FALSE(map_->Insert(Value::OfDate(Date{2024, 2, 30}), other)) << "valid Dates";
}

TEST_F(BannerMapTest, ReKeyChecksTheNewSpanAgainstTheOthersOnly) {
  int32_t a = Add({2024, 5, 1}, {2024, 5, 3}, "a");
  ASSERT_NE(Add({2024, 5, 10}, {2024, 5, 10}, "b"), 0);
  EXPECT_TRUE(map_->ReKey(Value::OfDate(Date{2024, 5, 1}), a, Value::OfDate(Date{2024, 5, 2})))
      << "overlapping only itself";
  EXPECT_FALSE(map_->ReKey(Value::OfDate(Date{2024, 5, 2}), a, Value::OfDate(Date{2024, 5, 10})));
  EXPECT_EQ(NameOn({2024, 5, 2}), "a");
  EXPECT_EQ(NameOn({2024, 5, 1}), "-");
}

TEST_F(BannerMapTest, ManyBannersSurviveACommitAndAReopen) {
  // Enough one-day banners for the tree to split into several nodes.
  Date day{2024, 1, 1};
  for (int i = 0; i < 250; ++i) {
    ASSERT_NE(Add(day, day, std::to_string(i).c_str()), 0) << i;
    NextDay(day);
    NextDay(day);
  }
  ASSERT_TRUE(db_.Commit());
  db_.Close();
  ASSERT_TRUE(db_.Open(dir_.File("t.odb"), kModeReadOnly));
  map_ = dynamic_cast<BannerMap*>(db_.GetObject("Banners"));
  ASSERT_NE(map_, nullptr);
  EXPECT_EQ(map_->count(), 250);
  EXPECT_EQ(NameOn({2024, 1, 1}), "0");
  EXPECT_EQ(NameOn({2024, 1, 2}), "-");
  EXPECT_EQ(NameOn({2024, 1, 3}), "1");
  EXPECT_STREQ(map_->Root()->ClassName(), "BannerNode");
  EXPECT_GT(map_->Root()->level(), 0);
}

TEST_F(BannerMapTest, AddBannerThrowsItsKeysAndStoresBothDays) {
  auto add = [&](Value s, Value e) {
    return testing::ThrownKey([&] { map_->AddBanner(s, e, db_.NewItem("Object")); });
  };
  auto d = [](int m, int day) {
    return Value::OfDate(Date{2024, static_cast<int8_t>(m), static_cast<int8_t>(day)});
  };
  EXPECT_EQ(add(d(3, 10), d(3, 12)), "");
  EXPECT_EQ(add(d(3, 12), d(3, 15)), "ErrorDateConflict");
  EXPECT_EQ(add(d(3, 20), d(3, 19)), "ErrorInterval");
  EXPECT_EQ(add(d(2, 30), d(3, 1)), "ErrorDate");
  EXPECT_EQ(add(Value::String("x"), d(3, 1)), "ErrorDate");
  EXPECT_EQ(add(d(3, 13), d(3, 13)), "") << "one day";
  EXPECT_EQ(map_->count(), 2);
  PersistentItem* trip = map_->Find(Date{2024, 3, 11});
  ASSERT_NE(trip, nullptr);
  EXPECT_EQ(trip->GetProperty("EndDate").ToText(), "da.2024.3.12");
  EXPECT_EQ(map_->Find(Date{2024, 3, 11}, trip->Id() + 1), nullptr) << "another id";
}

TEST_F(BannerMapTest, WindowListsSpansFromTheirFirstDrawnCell) {
  int32_t a = Add({2024, 3, 5}, {2024, 3, 10}, "a");
  ASSERT_NE(Add({2024, 3, 12}, {2024, 3, 20}, "b"), 0);
  ASSERT_NE(Add({2024, 3, 30}, {2024, 3, 30}, "after"), 0);
  map_->SetValue("SetDate", Value::OfDate(Date{2024, 3, 8}));
  map_->SetValue("Days", Value::Integer(7));
  auto find = [&](int day) {
    Value v =
        map_->Call("Find", Items::Of({Value::OfDate(Date{2024, 3, static_cast<int8_t>(day)})}));
    return v.type() == ValueType::kObjectRef ? v.AsObject() : nullptr;
  };
  ASSERT_NE(find(8), nullptr);
  EXPECT_EQ(find(8)->GetProperty("Span").AsInteger(), 3) << "the 8th to the 10th";
  EXPECT_TRUE(find(9)->GetProperty("Span").IsEmpty());
  EXPECT_EQ(find(9)->Id(), a);
  EXPECT_EQ(find(12)->GetProperty("Span").AsInteger(), 3) << "the 12th to the 14th";
  EXPECT_EQ(find(11), nullptr);
  ListInterface* window = map_->GetObject("Window")->As<ListInterface>();
  ASSERT_EQ(window->GetCount(), 2);
  EXPECT_EQ(window->Get(1)->GetProperty("Name").ToText(), "a");
  EXPECT_EQ(window->Get(1)->GetProperty("Span").AsInteger(), 3);
  EXPECT_EQ(window->Get(2)->GetProperty("SetDate").ToText(), "da.2024.3.12");
}

TEST_F(BannerMapTest, ModifyAndRemoveFindTheBannerByADayItCovers) {
  auto d = [](int day) { return Value::OfDate(Date{2024, 4, static_cast<int8_t>(day)}); };
  PersistentItem* e = db_.NewItem("Object");
  ASSERT_TRUE(map_->AddBanner(d(1), d(3), e));
  ASSERT_TRUE(map_->AddBanner(d(10), d(12), db_.NewItem("Object")));
  const int32_t id = e->Id();
  EXPECT_TRUE(map_->ModifyBanner(id, Date{2024, 4, 2}, d(1), d(3))) << "same dates";
  EXPECT_EQ(testing::ThrownKey([&] {
              map_->ModifyBanner(id, Date{2024, 4, 2}, d(2), d(10));
            }),
            "ErrorDateConflict");
  EXPECT_TRUE(map_->ModifyBanner(id, Date{2024, 4, 2}, d(4), d(6)));
  EXPECT_EQ(map_->Find(Date{2024, 4, 1}), nullptr);
  EXPECT_EQ(map_->Find(Date{2024, 4, 6}), e);
  EXPECT_FALSE(map_->ModifyBanner(id, Date{2024, 4, 2}, d(4), d(6))) << "no longer there";
  EXPECT_FALSE(map_->RemoveBanner(Date{2024, 4, 11}, id));
  EXPECT_TRUE(map_->RemoveBanner(Date{2024, 4, 5}, id));
  EXPECT_TRUE(e->deleted());
  EXPECT_EQ(map_->count(), 1);
}

}  // namespace
}  // namespace nimbex
