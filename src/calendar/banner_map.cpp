// BannerMap: span checks on top of the date-keyed map tree.
#include "calendar/banner_map.h"

#include <memory>

#include "odb/class_table.h"

namespace nimbex {
namespace {

int CompareDates(const Date& a, const Date& b) {
  return Value::Compare(Value::OfDate(a), Value::OfDate(b));
}

}  // namespace

const MapKeyType kBannerKey{"BannerNode",   kDateKey.value_type, kDateKey.compare,
                            kDateKey.write, kDateKey.read,       kDateKey.size};

Date BannerMap::LastDay(PersistentItem* member, const Date& first) {
  if (member == nullptr) return first;
  const Value& end = member->GetProperty("EndDate");
  if (end.type() == ValueType::kDate && end.date().IsValid()) return end.date();
  return first;
}

bool BannerMap::Overlaps(const Date& first, const Date& last, int32_t except_id) {
  // Members never overlap, so their last days rise with their first days: only the last
  // members starting on or before `last` can reach back into the span.
  MapCursor cursor(this);
  for (bool at = cursor.SeekAtOrBefore(Value::OfDate(last)); at; at = cursor.Prev()) {
    if (cursor.id() == except_id) continue;
    Date start = cursor.key().date();
    return CompareDates(LastDay(cursor.Member(), start), first) >= 0;
  }
  return false;
}

bool BannerMap::SpanFits(const Value& key, PersistentItem* item, int32_t except_id) {
  if (key.type() != ValueType::kDate || !key.date().IsValid()) return false;
  Date first = key.date();
  Date last = LastDay(item, first);
  if (CompareDates(last, first) < 0) return false;
  return !Overlaps(first, last, except_id);
}

bool BannerMap::Insert(const Value& key, PersistentItem* item) {
  if (!SpanFits(key, item, 0)) return false;
  return KeyedMap::Insert(key, item);
}

bool BannerMap::ReKey(const Value& old_key, int32_t id, const Value& new_key) {
  if (!SpanFits(new_key, Get(old_key, id), id)) return false;
  return KeyedMap::ReKey(old_key, id, new_key);
}

PersistentItem* BannerMap::Covering(const Date& day) {
  MapCursor cursor(this);
  if (!cursor.SeekAtOrBefore(Value::OfDate(day))) return nullptr;
  PersistentItem* member = cursor.Member();
  Date start = cursor.key().date();
  return CompareDates(LastDay(member, start), day) >= 0 ? member : nullptr;
}

namespace {

std::unique_ptr<PersistentItem> MakeBannerMap(Database* db, const char* name) {
  return std::make_unique<BannerMap>(db, name);
}
std::unique_ptr<PersistentItem> MakeBannerNode(Database* db, const char*) {
  return std::make_unique<MapNode>(db, &kBannerKey);
}

[[maybe_unused]] const bool kRegistered =
    RegisterClass("BannerMap", MakeBannerMap) && RegisterClass("BannerNode", MakeBannerNode);

}  // namespace
}  // namespace nimbex
