// BannerMap: spans that never share a day, their last days, and the stored form.
#include "calendar/banner_map.h"

#include <string>

#include <gtest/gtest.h>

#include "common/test_files.h"
#include "odb/database.h"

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

}  // namespace
}  // namespace nimbex
