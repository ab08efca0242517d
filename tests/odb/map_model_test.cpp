// A randomized model test: maps against std::multimap through commits and re-opens.
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collection_fixture.h"
#include "odb/database_check.h"
#include "odb/map_tree.h"

namespace nimbex {
namespace {

struct ValueLess {
  bool operator()(const Value& a, const Value& b) const { return Value::Compare(a, b) < 0; }
};
// Equal keys keep insertion order in a std::multimap too.
using Model = std::multimap<Value, int32_t, ValueLess>;

struct ModelCase {
  const char* map_class;
  Value (*key)(std::mt19937& rng);
};

Value SmallInteger(std::mt19937& rng) {
  return Value::Integer(static_cast<int32_t>(rng() % 400) - 200);
}
Value ShortString(std::mt19937& rng) {
  std::string s;
  for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) s += static_cast<char>('a' + rng() % 6);
  return Value::String(s);
}
Value NearbyDate(std::mt19937& rng) {
  return Value::OfDate(Date{static_cast<int16_t>(1999 + rng() % 3),
                            static_cast<int8_t>(1 + rng() % 12),
                            static_cast<int8_t>(1 + rng() % 28)});
}

class MapModelTest : public testing::CollectionTest,
                     public ::testing::WithParamInterface<ModelCase> {
 protected:
  KeyedMap* map() { return dynamic_cast<KeyedMap*>(db_.GetObject("map")); }

  void ExpectSameAs(const Model& model) {
    KeyedMap* m = map();
    ASSERT_EQ(m->count(), static_cast<int32_t>(model.size()));
    std::vector<int32_t> expected, forward, backward;
    for (const auto& [key, id] : model) expected.push_back(id);
    MapWalk walk(m, false);
    while (walk.HasNext()) forward.push_back(walk.Next());
    MapWalk back(m, true);
    while (back.HasNext()) backward.push_back(back.Next());
    EXPECT_EQ(forward, expected);
    // Backwards reverses the key order; equal keys keep their insertion order reversed.
    EXPECT_EQ(backward, std::vector<int32_t>(expected.rbegin(), expected.rend()));
  }
};

TEST_P(MapModelTest, AgreesWithAMultimapThroughCommitsAndReopens) {
  std::mt19937 rng(20240611);
  Model model;
  ASSERT_TRUE(db_.SetObject("map", db_.NewItem(GetParam().map_class)));
  for (int step = 0; step < 30000; ++step) {
    KeyedMap* m = map();
    unsigned op = rng() % 100;
    if (op < 60 || model.empty()) {
      Value key = GetParam().key(rng);
      PersistentItem* item = db_.NewItem("Object");
      ASSERT_TRUE(m->Insert(key, item));
      model.emplace(key, item->Id());
    } else if (op < 85) {
      auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
      ASSERT_TRUE(m->Remove(it->first, it->second));
      EXPECT_FALSE(m->Contains(it->first, it->second));
      model.erase(it);
    } else if (op < 95) {
      auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
      Value new_key = GetParam().key(rng);
      int32_t id = it->second;
      ASSERT_TRUE(m->ReKey(it->first, id, new_key));
      if (Value::Compare(it->first, new_key) != 0) {
        model.erase(it);
        model.emplace(new_key, id);
      }
    } else {
      // Positioning agrees with lower_bound and upper_bound.
      Value key = GetParam().key(rng);
      MapCursor c(m);
      auto lower = model.lower_bound(key);
      ASSERT_EQ(c.SeekAtOrAfter(key), lower != model.end());
      if (lower != model.end()) {
        EXPECT_EQ(c.id(), lower->second);
      }
      auto upper = model.upper_bound(key);
      ASSERT_EQ(c.SeekAtOrBefore(key), upper != model.begin());
      if (upper != model.begin()) {
        EXPECT_EQ(c.id(), std::prev(upper)->second);
      }
    }
    if (step % 5000 == 4999) {
      ASSERT_TRUE(db_.Commit());
      db_.Close();
      ASSERT_TRUE(CheckDatabaseFile(path_).ok()) << CheckDatabaseFile(path_).ToText();
      ASSERT_TRUE(db_.Open(path_, kModeReadWrite));
      ExpectSameAs(model);
      if (HasFatalFailure()) return;
    }
  }
  ExpectSameAs(model);
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, MapModelTest,
                         ::testing::Values(ModelCase{"DWordMap", SmallInteger},
                                           ModelCase{"StringMap", ShortString},
                                           ModelCase{"DateMap", NearbyDate}),
                         [](const auto& info) { return std::string(info.param.map_class); });

}  // namespace
}  // namespace nimbex
