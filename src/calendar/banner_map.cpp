// BannerMap: span checks on top of the date-keyed map tree.
#include "calendar/banner_map.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/error_key.h"
#include "base/text.h"
#include "calendar/repeat_rules.h"
#include "odb/class_table.h"
#include "odb/items.h"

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

// A banner as listed on a day of the window: "SetDate", "EndDate" and "Span", the rest the
// banner's own. In memory only.
class ListedBanner : public PersistentItem {
 public:
  ListedBanner(Database* db, PersistentItem* banner, Date first, Date last, Value span)
      : PersistentItem(db), banner_(banner), first_(first), last_(last), span_(std::move(span)) {}
  const char* ClassName() const override { return "BannerEntry"; }
  int32_t Id() const override { return banner_->Id(); }
  bool Attach() override { return false; }
  bool Delete() override { return false; }
  bool Read(ByteReader&) override { return false; }
  void Write(ByteWriter&) const override {}
  const Value& GetProperty(std::string_view name) override {
    if (EqualsNoCase(name, "SetDate")) return out_ = Value::OfDate(first_);
    if (EqualsNoCase(name, "EndDate")) return out_ = Value::OfDate(last_);
    if (EqualsNoCase(name, "Span")) return span_;
    return banner_->GetProperty(name);
  }
  PersistentItem* GetObject(std::string_view name) override { return banner_->GetObject(name); }

 private:
  PersistentItem* banner_;
  Date first_, last_;
  Value span_;
  Value out_;
};

// The window's banners, in order.
class BannerWindow : public PersistentItem, public ReadOnlyList {
 public:
  explicit BannerWindow(Database* db) : PersistentItem(db) {}
  const char* ClassName() const override { return "BannerWindow"; }
  void* As(InterfaceKind kind) override {
    return kind == kKindList ? static_cast<ListInterface*>(this) : PersistentItem::As(kind);
  }
  using PersistentItem::As;
  bool Attach() override { return false; }
  bool Delete() override { return false; }
  bool Read(ByteReader&) override { return false; }
  void Write(ByteWriter&) const override {}
  void Append(PersistentItem* item) { items_.push_back(item); }
  int32_t GetCount() override { return static_cast<int32_t>(items_.size()); }
  bool IsEmpty() override { return items_.empty(); }
  bool Contains(int32_t n) override { return n >= 1 && n <= GetCount(); }
  bool ContainsMember(PersistentItem*) override { return false; }
  PersistentItem* Get(int32_t n) override { return Contains(n) ? items_[n - 1] : nullptr; }
  PersistentItem* GetHead() override { return Get(1); }
  PersistentItem* GetTail() override { return Get(GetCount()); }
  std::unique_ptr<ListIterator> Iterate() override {
    struct Walk : ListIterator {
      int32_t next = 1, count = 0;
      bool HasNext() override { return next <= count; }
      int32_t Next() override { return next++; }
    };
    auto w = std::make_unique<Walk>();
    w->count = GetCount();
    return w;
  }

 private:
  std::vector<PersistentItem*> items_;
};

const Value& BannerMap::GetProperty(std::string_view name) {
  if (EqualsNoCase(name, "SetDate")) return window_start_;
  if (EqualsNoCase(name, "Days")) return window_days_;
  return KeyedMap::GetProperty(name);
}

bool BannerMap::SetValue(std::string_view name, const Value& value) {
  if (EqualsNoCase(name, "SetDate")) {
    // Only a date sets the window's first day.
    if (value.type() == ValueType::kDate) window_start_ = value;
    return true;
  }
  if (EqualsNoCase(name, "Days")) {
    window_days_ = Value::Integer(value.AsInteger());
    return true;
  }
  return KeyedMap::SetValue(name, value);
}

int32_t BannerMap::SpanInWindow(const Date& first, const Date& last) const {
  if (window_start_.type() != ValueType::kDate || !window_start_.date().IsValid()) return 0;
  const int64_t w0 = DayNumber(window_start_.date());
  const int64_t w1 = w0 + window_days_.AsInteger() - 1;
  const int64_t from = std::max<int64_t>(w0, DayNumber(first));
  const int64_t to = std::min<int64_t>(w1, DayNumber(last));
  return to >= from ? static_cast<int32_t>(to - from + 1) : 0;
}

PersistentItem* BannerMap::Listed(PersistentItem* member, const Date& first, const Date& day) {
  const Date last = LastDay(member, first);
  Value span;
  const bool window_first = window_start_.type() == ValueType::kDate && window_start_.date() == day;
  if (window_first || day == first) span = Value::Integer(SpanInWindow(first, last));
  listed_.push_back(std::make_unique<ListedBanner>(database(), member, first, last, span));
  return listed_.back().get();
}

PersistentItem* BannerMap::Find(const Date& day, int32_t id) {
  MapCursor cursor(this);
  if (!day.IsValid() || !cursor.SeekAtOrBefore(Value::OfDate(day))) return nullptr;
  PersistentItem* member = cursor.Member();
  if (member == nullptr || (id != 0 && cursor.id() != id)) return nullptr;
  return CompareDates(LastDay(member, cursor.key().date()), day) >= 0 ? member : nullptr;
}

Value BannerMap::Call(std::string_view method, const Items& args) {
  if (!EqualsNoCase(method, "Find") || args.GetCount() < 1) return Value();
  const Value& day = args.GetAt(0);
  if (day.type() != ValueType::kDate) return Value();
  PersistentItem* member = Find(day.date(), args.GetAt(1).AsInteger());
  if (member == nullptr) return Value();
  const Value& first = member->GetProperty("SetDate");
  Date start = first.type() == ValueType::kDate ? first.date() : day.date();
  MapCursor cursor(this);
  if (cursor.SeekAtOrBefore(day)) start = cursor.key().date();
  return Value::Object(Listed(member, start, day.date()));
}

PersistentItem* BannerMap::GetObject(std::string_view name) {
  if (!EqualsNoCase(name, "Window")) return KeyedMap::GetObject(name);
  auto window = std::make_unique<BannerWindow>(database());
  if (window_start_.type() == ValueType::kDate && window_start_.date().IsValid()) {
    const Date w0 = window_start_.date();
    std::vector<PersistentItem*> found;
    MapCursor cursor(this);
    // The banner reaching into the window from before it, then those starting inside.
    bool at = cursor.SeekAtOrBefore(window_start_) || cursor.SeekFirst();
    for (; at; at = cursor.Next()) {
      Date first = cursor.key().date();
      PersistentItem* member = cursor.Member();
      if (member == nullptr) continue;
      Date last = LastDay(member, first);
      if (CompareDates(last, w0) < 0) continue;
      if (SpanInWindow(first, last) == 0) break;
      found.push_back(Listed(member, first, CompareDates(first, w0) < 0 ? w0 : first));
    }
    if (reverse()) std::reverse(found.begin(), found.end());
    for (PersistentItem* item : found) window->Append(item);
  }
  listed_.push_back(std::move(window));
  return listed_.back().get();
}

void BannerMap::CheckSpanOrThrow(const Value& start, const Value& end, int32_t except_id) {
  if (start.type() != ValueType::kDate || end.type() != ValueType::kDate ||
      !start.date().IsValid() || !end.date().IsValid()) {
    ThrowError("ErrorDate");
  }
  if (CompareDates(start.date(), end.date()) > 0) ThrowError("ErrorInterval");
  if (Overlaps(start.date(), end.date(), except_id)) ThrowError("ErrorDateConflict");
}

bool BannerMap::AddBanner(const Value& start, const Value& end, PersistentItem* event) {
  CheckSpanOrThrow(start, end, 0);
  if (event == nullptr || event->database() != database() || event->Id() != 0) return false;
  event->SetValue("SetDate", start);
  event->SetValue("EndDate", end);
  return Insert(start, event);
}

bool BannerMap::ModifyBanner(int32_t id, const Date& on, const Value& start, const Value& end) {
  PersistentItem* member = Find(on, id);
  if (member == nullptr) return false;
  MapCursor cursor(this);
  cursor.SeekAtOrBefore(Value::OfDate(on));
  const Value old_key = cursor.key();
  CheckSpanOrThrow(start, end, id);
  if (old_key.date() == start.date() && LastDay(member, old_key.date()) == end.date()) return true;
  member->SetValue("SetDate", start);
  member->SetValue("EndDate", end);
  return KeyedMap::ReKey(old_key, id, start);
}

bool BannerMap::RemoveBanner(const Date& day, int32_t id) {
  if (Find(day, id) == nullptr) return false;
  MapCursor cursor(this);
  cursor.SeekAtOrBefore(Value::OfDate(day));
  return Remove(cursor.key(), id);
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
