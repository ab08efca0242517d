// BannerMap: the date-span entries of a calendar, keyed by their first day, never two on one day.
//
// Stored form: that of the date-keyed maps (map_tree.cpp), with nodes of class "BannerNode"
// laid out as "DateNode"s: per entry the member's id and its first day. A member's last day
// is its own "EndDate" property; a member without a valid one covers its first day only.
// (Kept in the member rather than the node: the map's keys stay plain Dates, which the
// holidays' map operations use, and every check needs at most the one member before a day.)
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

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
  // The window attributes "SetDate" and "Days" (in memory), then the map's own.
  const Value& GetProperty(std::string_view name) override;
  bool SetValue(std::string_view name, const Value& value) override;
  // "Window": the banners covering any day of the window, listed from their first day in
  // it (reversed under "Reverse").
  PersistentItem* GetObject(std::string_view name) override;
  // "Find" (date[, id]): the banner covering the date, listed on that date.
  Value Call(std::string_view method, const Items& args) override;

  // Enters the new `event` from `start` to `end` (both Date values), setting its "SetDate"
  // and "EndDate". Throws "ErrorDate", "ErrorInterval" or "ErrorDateConflict"; false when
  // the event cannot be a member (another database, already attached).
  bool AddBanner(const Value& start, const Value& end, PersistentItem* event);
  // New dates for the banner of `id` covering `on` (same checks, itself left out of the
  // conflict test); equal dates change nothing. False when no such banner.
  bool ModifyBanner(int32_t id, const Date& on, const Value& start, const Value& end);
  // Removes (and deletes) the banner of `id` covering `day`; false when none.
  bool RemoveBanner(const Date& day, int32_t id);
  // The banner covering `day` (of that id, when `id` is not 0), or nullptr.
  PersistentItem* Find(const Date& day, int32_t id = 0);
  // Days of the window from its first day over "Days" days that lie in first..last.
  int32_t SpanInWindow(const Date& first, const Date& last) const;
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
  // The checked dates of a banner; throws the error keys of AddBanner.
  void CheckSpanOrThrow(const Value& start, const Value& end, int32_t except_id);
  PersistentItem* Listed(PersistentItem* member, const Date& first, const Date& day);

  Value window_start_;
  Value window_days_;
  Value out_;
  std::deque<std::unique_ptr<PersistentItem>> listed_;  // what scripts were handed
};

}  // namespace nimbex
