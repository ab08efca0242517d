// BannerMap: the date-span entries of a calendar, keyed by their first day, never two on one day.
//
// Stored form: that of the date-keyed maps (map_tree.cpp), with nodes of class "BannerNode"
// laid out as "DateNode"s: per entry the member's id and its first day. A member's last day
// is its own "EndDate" property; a member without a valid one covers its first day only.
#pragma once

#include <cstdint>

#include "odb/map_tree.h"
#include "odb/value.h"

namespace nimbex {

extern const MapKeyType kBannerKey;  // Date keys, nodes of class "BannerNode"

// Kind 7. Members are owned as in a plain map. Insert and ReKey refuse a key that is not a
// valid Date, a last day before the first, and any span that shares a day with another
// member of the map.
class BannerMap : public KeyedMap {
 public:
  BannerMap(Database* database, const char* class_name = "BannerMap")
      : KeyedMap(database, &kBannerKey, class_name) {}

  bool Insert(const Value& key, PersistentItem* item) override;
  bool ReKey(const Value& old_key, int32_t id, const Value& new_key) override;

  // The member whose span holds `day`, or nullptr.
  PersistentItem* Covering(const Date& day);

  // The last day of a member that starts on `first`: its valid "EndDate", else `first`.
  static Date LastDay(PersistentItem* member, const Date& first);

 private:
  // True when a member other than `except_id` shares a day with first..last.
  bool Overlaps(const Date& first, const Date& last, int32_t except_id);
  // The checks of a span starting at `key` for `item`; false when it may not be entered.
  bool SpanFits(const Value& key, PersistentItem* item, int32_t except_id);
};

}  // namespace nimbex
