// CalendarMap: adding, changing and listing single entries and repeat rules.
#include "calendar/calendar_map.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/error_key.h"
#include "base/text.h"
#include "odb/class_table.h"
#include "odb/database.h"
#include "odb/items.h"

namespace nimbex {
namespace {

constexpr int kMinutesPerDay = 24 * 60;
// Ending a rule looks this far past its first date for an occurrence before giving up
// (and keeping the rule).
constexpr int kEndRuleProbeDays = 3660;

bool IsDate(const Value& v) { return v.type() == ValueType::kDate; }
bool IsTime(const Value& v) { return v.type() == ValueType::kTime; }

// A time that is valid, or the absent time.
Time StoredTime(const Time& t) { return t.IsValid() ? t : kNoTime; }

int Minutes(const Time& t) { return t.hour * 60 + t.minute; }
Time FromMinutes(int m) {
  return Time{static_cast<int8_t>(m / 60), static_cast<int8_t>(m % 60), 0, 0};
}

// The single entry's record after the checks of a new entry.
SpotRecord CheckedSpot(Date start_date, Time start_time, Date end_date, Time end_time) {
  if (!start_date.IsValid() || !end_date.IsValid()) ThrowError("ErrorDate");
  const bool start_ok = start_time.IsValid();
  const bool end_ok = end_time.IsValid();
  if (start_ok && end_ok) {
    int by_date = CompareDate(start_date, end_date);
    if (by_date > 0 || (by_date == 0 && CompareTime(start_time, end_time) > 0)) {
      ThrowError("ErrorInterval");
    }
  }
  if (!start_ok && end_ok) ThrowError("ErrorInterval");
  if (CompareDate(start_date, end_date) > 0) ThrowError("ErrorInterval");
  return SpotRecord{start_date, StoredTime(start_time), end_date, StoredTime(end_time)};
}

// A timed entry (date, start, end) or a span (start and end date-times).
SpotRecord SpotFromArguments(const std::vector<Value>& args) {
  if (args.size() >= 3) {
    if (!IsDate(args[0])) ThrowError("ErrorDate");
    if (!IsTime(args[1])) ThrowError("ErrorSetTime");
    if (!IsTime(args[2])) ThrowError("ErrorEndTime");
    Date d = args[0].date();
    return CheckedSpot(d, args[1].time(), d, args[2].time());
  }
  if (args[0].type() != ValueType::kDateTime) ThrowError("ErrorSetDateTime");
  if (args[1].type() != ValueType::kDateTime) ThrowError("ErrorEndDateTime");
  DateTime s = args[0].date_time(), e = args[1].date_time();
  return CheckedSpot(s.date, s.time, e.date, e.time);
}

// The day number of a rule argument: an Integer, or a text of decimal digits.
bool RuleDay(const Value& v, int32_t* day) {
  if (v.type() == ValueType::kInteger) {
    *day = v.integer();
    return true;
  }
  if (!v.is_string()) return false;
  std::optional<int32_t> n = DigitsValue(v.string_view());
  if (!n) return false;
  *day = *n;
  return true;
}

RuleRecord RuleFromArguments(const std::vector<Value>& args) {
  if (!IsDate(args[0])) ThrowError("ErrorSetDate");
  if (!IsTime(args[2])) ThrowError("ErrorSetTime");
  if (!IsTime(args[3])) ThrowError("ErrorEndTime");
  if (!args[4].is_string()) ThrowError("ErrorRepeatType");
  int32_t day = 0;
  if (!RuleDay(args[5], &day)) ThrowError("ErrorRepeatDay");
  RuleRecord r;
  r.first = args[0].date();
  if (IsDate(args[1])) r.last = args[1].date();
  // A rule needs the day it starts on.
  if (!r.first.IsValid()) ThrowError("ErrorDate");
  if (r.last.IsValid() && CompareDate(r.first, r.last) > 0) ThrowError("ErrorDate");
  if (!r.last.IsValid()) r.last = Date();
  Time t1 = args[2].time(), t2 = args[3].time();
  if (t1.IsValid() && t2.IsValid() && CompareTime(t1, t2) > 0) ThrowError("ErrorInterval");
  if (!t1.IsValid() && t2.IsValid()) ThrowError("ErrorInterval");
  r.type = RepeatTypeIndex(args[4].string_view());
  r.day = day;
  if (r.type < 0 || !RepeatDayFits(r.type, day)) ThrowError("ErrorDate");
  r.spot.start_time = StoredTime(t1);
  r.spot.end_time = StoredTime(t2);
  r.spot.start_date = r.first;
  r.spot.end_date = r.last;
  return r;
}

// A probe key: a record whose only meaningful field is its sort date.
Value SpotProbe(const Date& start) {
  SpotRecord r;
  r.start_date = start;
  return SpotKey(r);
}
Value RuleProbe(const Date& end) {
  RuleRecord r;
  r.last = end;
  return RegularKey(r);
}

// "a<sep>b", with `b` (and `a` when `both_two`) in two digits.
inline void AppendPair(ShortText& out, int a, char sep, int b, bool both_two) {
  out.AppendNumber(a, both_two);
  out.Append(sep);
  out.AppendNumber(b, true);
}

// "h:mm" in 24 hours or "h:mmAM" in 12.
inline void AppendClock(ShortText& out, const Time& t, bool twelve) {
  AppendPair(out, twelve && t.hour > 12 ? t.hour - 12 : t.hour, ':', t.minute, false);
  if (twelve) out.Append((t.hour < 12 || t.hour == 24) ? "AM" : "PM");
}
// "m/d" in the 24-hour texts, "dd/mm" in the 12-hour ones.
void AppendDay(ShortText& out, const Date& d, bool twelve) {
  if (twelve) return AppendPair(out, d.day, '/', d.month, true);
  out.AppendNumber(d.month, false);
  out.Append('/');
  out.AppendNumber(d.day, false);
}

}  // namespace

// ---- free functions ----

Date MonthsBefore(const Date& today, int months) {
  int y = today.year, m = today.month - months;
  while (m <= 0) {
    m += 12;
    --y;
  }
  Date d{static_cast<int16_t>(y), static_cast<int8_t>(m), today.day};
  if (d.day > DaysInMonth(y, m)) d.day = static_cast<int8_t>(DaysInMonth(y, m));
  return d;
}

int GridUnitFor(int32_t n) {
  if (n > 30) return 60;
  if (n >= 1 && n <= 5) return 5;
  if (n >= 6 && n <= 10) return 10;
  if (n >= 11 && n <= 15) return 15;
  return 30;
}

void ShortText::AppendLongNumber(int n, bool two_digits) {
  // Digits one at a time, each cut off once the text is full.
  if (n < 0) {
    Append('-');
    // Negated in 64 bits: the most negative int has no positive counterpart.
    const int64_t magnitude = -int64_t{n};
    if (magnitude >= 100) {
      AppendLongNumber(static_cast<int>(magnitude / 10), false);
      return Append(static_cast<char>('0' + magnitude % 10));
    }
    n = static_cast<int>(magnitude);
  } else if (n >= 100) {
    AppendLongNumber(n / 10, false);
    return Append(static_cast<char>('0' + n % 10));
  }
  if (n >= 10 || two_digits) Append(static_cast<char>('0' + n / 10));
  Append(static_cast<char>('0' + n % 10));
}

void AppendEntryTimeText(ShortText& out, const SpotRecord& r, const Date& day, bool show_end,
                         bool twelve) {
  if (!r.start_time.IsValid()) return out.Append("<li>");
  if (!r.end_time.IsValid()) return AppendClock(out, r.start_time, twelve);
  if (r.start_date == r.end_date) {
    AppendClock(out, r.start_time, twelve);
    if (!show_end) return;
    out.Append('-');
    return AppendClock(out, r.end_time, twelve);
  }
  if (r.start_date == day) {
    AppendClock(out, r.start_time, twelve);
    if (!show_end) return;
    out.Append('-');
    return AppendDay(out, r.end_date, twelve);
  }
  AppendDay(out, r.start_date, twelve);
  out.Append('-');
  if (!show_end) return;
  if (r.end_date == day) return AppendClock(out, r.end_time, twelve);
  AppendDay(out, r.end_date, twelve);
}

std::string EntryTimeText(const CalendarEntry& e, const Date& day, bool show_end, bool twelve) {
  ShortText text;
  AppendEntryTimeText(text, e, day, show_end, twelve);
  return std::string(text.view());
}

std::vector<GridRow> LayOutDay(const std::vector<CalendarEntry>& entries, const Date& day,
                               const DayGrid& grid) {
  const int unit = grid.unit;
  const int grid_end = Minutes(grid.end);
  int cursor = Minutes(grid.start);
  std::vector<GridRow> rows;
  auto empty_rows_to = [&](int until) {
    for (; cursor < until; cursor += unit) rows.push_back(GridRow{FromMinutes(cursor), 1, -1});
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const SpotRecord& r = entries[i].spot;
    if (!r.start_time.IsValid()) continue;
    int start = CompareDate(r.start_date, day) < 0 ? 0 : Minutes(r.start_time);
    int end = CompareDate(r.end_date, day) > 0 ? kMinutesPerDay
              : r.end_time.IsValid()           ? Minutes(r.end_time)
                                               : start;
    start -= start % unit;
    end -= end % unit;
    if (end <= start) end = start + unit;
    if (start >= grid_end) break;
    if (end <= cursor) continue;
    // A block starting inside the one before it begins where that one ends.
    start = std::max(start, cursor);
    end = std::min(end, grid_end);
    empty_rows_to(start);
    rows.push_back(GridRow{FromMinutes(start), (end - start) / unit, static_cast<int>(i)});
    cursor = end;
  }
  empty_rows_to(grid_end);
  return rows;
}

// ---- in-memory lists of a day ----

// A list (kind 5) of in-memory items it owns; members are numbered from 1 in order.
class ItemSequence : public PersistentItem, public ReadOnlyList {
 public:
  explicit ItemSequence(Database* db) : PersistentItem(db) {}
  const char* ClassName() const override { return "CalendarList"; }
  void* As(InterfaceKind kind) override {
    if (kind == kKindList) return static_cast<ListInterface*>(this);
    return PersistentItem::As(kind);
  }
  using PersistentItem::As;
  bool Attach() override { return false; }
  bool Delete() override { return false; }
  bool Read(ByteReader&) override { return false; }
  void Write(ByteWriter&) const override {}

  void Reserve(size_t n) { items_.reserve(n); }
  void Append(std::unique_ptr<PersistentItem> item) { items_.push_back(std::move(item)); }
  int32_t GetCount() override { return static_cast<int32_t>(items_.size()); }
  bool IsEmpty() override { return items_.empty(); }
  bool Contains(int32_t n) override { return n >= 1 && n <= GetCount(); }
  bool ContainsMember(PersistentItem* item) override {
    for (auto& i : items_) {
      if (i.get() == item) return true;
    }
    return false;
  }
  PersistentItem* Get(int32_t n) override { return Contains(n) ? items_[n - 1].get() : nullptr; }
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
  std::vector<std::unique_ptr<PersistentItem>> items_;
};

// One row of the day grid: "Hour", "Minute", "Time", "Span", "Empty"; the rest is the
// entry's (none on an empty row).
class GridRowItem : public PersistentItem {
 public:
  GridRowItem(Database* db, const GridRow& row, ListedEntry* entry, const ListedDay* day)
      : PersistentItem(db), row_(row), entry_(entry), day_(day) {}
  const char* ClassName() const override { return day_->row_class; }
  int32_t Id() const override { return entry_ != nullptr ? entry_->Id() : 0; }
  bool Attach() override { return false; }
  bool Delete() override { return false; }
  bool Read(ByteReader&) override { return false; }
  void Write(ByteWriter&) const override {}
  const Value& GetProperty(std::string_view name) override {
    if (EqualsNoCase(name, "Hour")) return out_ = Value::Integer(row_.start.hour);
    if (EqualsNoCase(name, "Minute")) return out_ = Value::Integer(row_.start.minute);
    if (EqualsNoCase(name, "Time")) {
      ShortText text;
      AppendPair(text, row_.start.hour, ':', row_.start.minute, false);
      return out_ = Value::String(text.view());
    }
    if (EqualsNoCase(name, "Span")) return out_ = Value::Integer(row_.span);
    if (EqualsNoCase(name, "Empty")) return out_ = Value::Integer(entry_ == nullptr ? 1 : 0);
    return entry_ != nullptr ? entry_->GetProperty(name) : Value::Null();
  }
  PersistentItem* GetObject(std::string_view name) override {
    return entry_ != nullptr ? entry_->GetObject(name) : nullptr;
  }

 private:
  GridRow row_;
  ListedEntry* entry_;
  const ListedDay* day_;
  Value out_;
};

// A day's listed entries; its children "Grid" (the day grid's rows, when the grid is set)
// and "Untimed" (the entries the grid leaves apart). Those two are made when first asked
// for: a week's view lists many days and reads neither.
class DayListObject : public ItemSequence {
 public:
  DayListObject(Database* db, ListedDay day) : ItemSequence(db), day_(std::move(day)) {}
  const Date& day() const { return day_.day; }
  ListedDay* listed_day() { return &day_; }
  PersistentItem* GetObject(std::string_view name) override {
    if (EqualsNoCase(name, "Grid")) return &grid_rows();
    if (EqualsNoCase(name, "Untimed")) return &untimed();
    return nullptr;
  }
  ItemSequence& grid_rows() { return Made(grid_rows_); }
  ItemSequence& untimed() { return Made(untimed_); }

 private:
  ItemSequence& Made(std::unique_ptr<ItemSequence>& list) {
    if (list == nullptr) list = std::make_unique<ItemSequence>(database());
    return *list;
  }

  ListedDay day_;
  std::unique_ptr<ItemSequence> grid_rows_;
  std::unique_ptr<ItemSequence> untimed_;
};

// ---- RecordMap ----

bool RecordMap::Replace(const Value& old_key, int32_t id, const Value& new_key) {
  if (!HasKeyType(new_key) || new_key.string_view().size() != key_type().size(new_key)) {
    return false;
  }
  MapCursor at(this);
  if (!Locate(old_key, id, &at)) return false;
  PersistentItem* member = at.Member();
  RemoveEntry(at);
  InsertEntry(new_key, id, member);
  Touch();
  return true;
}

// ---- ListedEntry ----

namespace {

// The names a listed entry computes itself. A page asks every entry for a few of them and
// for the event's own properties, so a name is told apart by its length first and then
// compared with the few names of that length.
enum class Listed { kTime, kTime12, kSetTime, kEndTime, kCritical, kSpan, kRegular, kSetDate,
                    kEndDate, kLimitDate, kLimit, kType, kDay, kEvent };

Listed ListedNameOf(std::string_view name) {
  auto is = [name](std::string_view listed) { return EqualsNoCaseSameSize(name, listed); };
  switch (name.size()) {
    case 3:
      return is("Day") ? Listed::kDay : Listed::kEvent;
    case 4:
      if (is("Time")) return Listed::kTime;
      if (is("Span")) return Listed::kSpan;
      return is("Type") ? Listed::kType : Listed::kEvent;
    case 5:
      return is("Limit") ? Listed::kLimit : Listed::kEvent;
    case 6:
      return is("Time12") ? Listed::kTime12 : Listed::kEvent;
    case 7:
      if (is("SetTime")) return Listed::kSetTime;
      if (is("EndTime")) return Listed::kEndTime;
      if (is("Regular")) return Listed::kRegular;
      if (is("SetDate")) return Listed::kSetDate;
      return is("EndDate") ? Listed::kEndDate : Listed::kEvent;
    case 8:
      return is("Critical") ? Listed::kCritical : Listed::kEvent;
    case 9:
      return is("LimitDate") ? Listed::kLimitDate : Listed::kEvent;
    default:
      return Listed::kEvent;
  }
}

}  // namespace

ListedEntry::ListedEntry(Database* database, const CalendarEntry& entry, ListedDay* day)
    : PersistentItem(database), day_(day) {
  listing_.event = entry.event;
  listing_.spot = entry.spot;
  listing_.id = entry.id;
  if (entry.regular) {
    listing_.rule = static_cast<int32_t>(day->rules.size());
    day->rules.push_back(entry.rule);
  }
}

std::unique_ptr<ListedEntry> ListedEntry::Copy() const {
  Listing listing = listing_;
  listing.span = -1;
  return std::unique_ptr<ListedEntry>(new ListedEntry(database(), listing, day_));
}

void* ListedEntry::As(InterfaceKind kind) { return PersistentItem::As(kind); }

const Value& ListedEntry::GetProperty(std::string_view name) {
  const Listing& e = listing_;
  Value& out = day_->out;
  const Listed what = ListedNameOf(name);
  switch (what) {
    case Listed::kTime:
    case Listed::kTime12: {
      ShortText text;
      AppendEntryTimeText(text, e.spot, day_->day, day_->grid.show_end, what == Listed::kTime12);
      out.SetString(text.view());
      return out;
    }
    case Listed::kSetTime:
      return out = e.spot.start_time.IsValid() ? Value::OfTime(e.spot.start_time) : Value();
    case Listed::kEndTime:
      return out = e.spot.end_time.IsValid() ? Value::OfTime(e.spot.end_time) : Value();
    case Listed::kCritical:
      return out = Value::Integer(e.spot.start_time.IsValid() ? 1 : 0);
    case Listed::kSpan:
      return out = e.span >= 0 ? Value::Integer(e.span) : Value();
    default:
      break;
  }
  if (e.rule >= 0) {
    const RuleRecord& r = day_->rules[e.rule];
    switch (what) {
      case Listed::kRegular:
        out.SetString("*");
        return out;
      case Listed::kSetDate:
        return out = Value::OfDate(r.first);
      case Listed::kEndDate:
      case Listed::kLimitDate:
        return out = r.HasLimit() ? Value::OfDate(r.last) : Value();
      case Listed::kLimit:
        return out = Value::Integer(r.HasLimit() ? 1 : 0);
      case Listed::kType: {
        std::string_view type = RepeatTypeName(r.type);
        return out = type.empty() ? Value() : Value::String(type);
      }
      case Listed::kDay:
        return out = Value::Integer(r.day);
      default:
        break;
    }
  } else if (e.event != nullptr && (what == Listed::kSetDate || what == Listed::kEndDate)) {
    // A single entry's dates are its index record's unless its event has its own.
    const Value& own = e.event->GetProperty(name);
    if (!own.IsEmpty()) return own;
    return out = Value::OfDate(what == Listed::kSetDate ? e.spot.start_date : e.spot.end_date);
  }
  return e.event != nullptr ? e.event->GetProperty(name) : Value::Null();
}

PersistentItem* ListedEntry::GetObject(std::string_view name) {
  return listing_.event != nullptr ? listing_.event->GetObject(name) : nullptr;
}

// ---- CalendarMap ----

CalendarMap::CalendarMap(Database* database, const char* class_name)
    : PersistentItem(database), class_name_(class_name) {}

CalendarMap::~CalendarMap() = default;

void CalendarMap::ForgetDays() { day_lists_.clear(); }

void* CalendarMap::As(InterfaceKind kind) {
  if (kind == kKindCalendarMap) return static_cast<CalendarLookup*>(this);
  return PersistentItem::As(kind);
}

bool CalendarMap::Delete() {
  if (Id() == 0 || deleted() || database() == nullptr) return false;
  if (KeyedMap* s = Spots()) s->Delete();
  if (KeyedMap* r = Rules()) r->Delete();
  return PersistentItem::Delete();
}

bool CalendarMap::Read(ByteReader& in) {
  spots_ = rules_ = nullptr;
  return in.GetI32(&spot_id_) && in.GetI32(&regular_id_) && in.GetI32(&longest_span_) &&
         spot_id_ >= 0 && regular_id_ >= 0 && longest_span_ >= 0;
}

void CalendarMap::Write(ByteWriter& out) const {
  out.PutI32(spot_id_);
  out.PutI32(regular_id_);
  out.PutI32(longest_span_);
}

int64_t CalendarMap::SerializedSize() const { return HeaderSize() + 12; }

const Value& CalendarMap::GetProperty(std::string_view name) {
  if (EqualsNoCase(name, "SetHour")) {
    return grid_value_ = grid_.start.IsValid() ? Value::Integer(grid_.start.hour) : Value();
  }
  if (EqualsNoCase(name, "EndHour")) {
    return grid_value_ = grid_.end.IsValid() ? Value::Integer(grid_.end.hour) : Value();
  }
  if (EqualsNoCase(name, "Unit")) return grid_value_ = Value::Integer(grid_.unit);
  if (EqualsNoCase(name, "EndTime")) return grid_value_ = Value::Integer(grid_.show_end ? 1 : 0);
  return Value::Null();
}

bool CalendarMap::SetValue(std::string_view name, const Value& value) {
  auto hour = [](int32_t n) { return Time{static_cast<int8_t>(n), 0, 0, 0}; };
  const int32_t n = value.AsInteger();
  if (EqualsNoCase(name, "SetHour")) {
    grid_.start = n >= 0 && n <= 24 ? hour(n) : kNoTime;
    if (!grid_.end.IsValid()) grid_.end = hour(20);
  } else if (EqualsNoCase(name, "EndHour")) {
    grid_.end = n >= 0 && n <= 24 ? hour(n) : kNoTime;
    if (!grid_.start.IsValid()) grid_.start = hour(8);
  } else if (EqualsNoCase(name, "Unit")) {
    grid_.unit = GridUnitFor(n);
  } else if (EqualsNoCase(name, "EndTime")) {
    grid_.show_end = n != 0;
  } else {
    return false;
  }
  day_lists_.clear();
  return true;
}

RecordMap* CalendarMap::LoadMap(int32_t id, const char* class_name) {
  if (id == 0 || database() == nullptr) return nullptr;
  PersistentItem* item = database()->Load(id);
  if (item == nullptr || std::string_view(item->ClassName()) != class_name) {
    ThrowError("ErrorNotSupported");
  }
  return static_cast<RecordMap*>(item);
}

RecordMap* CalendarMap::CreateMap(int32_t* id, const char* class_name) {
  if (Id() == 0 || database() == nullptr) return nullptr;
  PersistentItem* item = database()->NewItem(class_name);
  if (item == nullptr || !item->Attach()) ThrowError("ErrorNotSupported");
  *id = item->Id();
  Touch();
  return static_cast<RecordMap*>(item);
}

RecordMap* CalendarMap::Spots(bool create) {
  if (spots_ == nullptr) spots_ = LoadMap(spot_id_, "SpotMap");
  if (spots_ == nullptr && create) spots_ = CreateMap(&spot_id_, "SpotMap");
  return spots_;
}

RecordMap* CalendarMap::Rules(bool create) {
  if (rules_ == nullptr) rules_ = LoadMap(regular_id_, "RegularMap");
  if (rules_ == nullptr && create) rules_ = CreateMap(&regular_id_, "RegularMap");
  return rules_;
}

void CalendarMap::NoteSpan(const SpotRecord& r) {
  int64_t days = DayNumber(r.end_date) - DayNumber(r.start_date);
  if (days > longest_span_) {
    longest_span_ = static_cast<int32_t>(days);
    Touch();
  }
}

bool CalendarMap::AddEntry(const std::vector<Value>& args, PersistentItem* event) {
  if (args.size() < 2) return false;
  if (args.size() >= 6) {
    RuleRecord rule = RuleFromArguments(args);
    RecordMap* rules = Rules(true);
    if (rules == nullptr || !rules->Insert(RegularKey(rule), event)) return false;
  } else {
    SpotRecord spot = SpotFromArguments(args);
    RecordMap* spots = Spots(true);
    if (spots == nullptr || !spots->Insert(SpotKey(spot), event)) return false;
    NoteSpan(spot);
  }
  day_lists_.clear();
  return true;
}

bool CalendarMap::LocateSpot(int32_t id, const Date& day, MapCursor* cursor) {
  RecordMap* spots = Spots();
  if (spots == nullptr) return false;
  if (!day.IsValid()) {
    Value key;
    return spots->FindKey(id, &key) && cursor->SeekExact(key, id);
  }
  // Entries covering the day started at most the longest span before it.
  const int64_t today = DayNumber(day);
  for (bool at = cursor->SeekAtOrBefore(SpotProbe(day)); at; at = cursor->Prev()) {
    SpotRecord r;
    if (!ReadSpotKey(cursor->key(), &r)) continue;
    if (DayNumber(r.start_date) < today - longest_span_) break;
    if (cursor->id() == id && CompareDate(r.end_date, day) >= 0) return true;
  }
  return false;
}

bool CalendarMap::LocateRule(int32_t id, const Date& day, MapCursor* cursor) {
  RecordMap* rules = Rules();
  if (rules == nullptr) return false;
  if (!day.IsValid()) {
    Value key;
    return rules->FindKey(id, &key) && cursor->SeekExact(key, id);
  }
  for (bool at = cursor->SeekAtOrAfter(RuleProbe(day)); at; at = cursor->Next()) {
    RuleRecord r;
    if (cursor->id() != id || !ReadRegularKey(cursor->key(), &r)) continue;
    if (CompareDate(r.first, day) <= 0) return true;
  }
  return false;
}

bool CalendarMap::ModifyEntry(int32_t id, const std::vector<Value>& args, const Date& on) {
  if (RecordMap* spots = Spots()) {
    MapCursor at(spots);
    if (LocateSpot(id, on, &at)) {
      if (args.size() < 2) return false;
      Value old_key = at.key();
      SpotRecord spot = SpotFromArguments(args);
      Value new_key = SpotKey(spot);
      if (old_key.string_view() == new_key.string_view()) return true;
      if (!spots->Replace(old_key, id, new_key)) return false;
      NoteSpan(spot);
      day_lists_.clear();
      return true;
    }
  }
  RecordMap* rules = Rules();
  if (rules == nullptr) return false;
  MapCursor at(rules);
  if (!LocateRule(id, on, &at)) return false;
  if (args.size() < 6) return false;
  Value old_key = at.key();
  Value new_key = RegularKey(RuleFromArguments(args));
  if (old_key.string_view() == new_key.string_view()) return true;
  if (!rules->Replace(old_key, id, new_key)) return false;
  day_lists_.clear();
  return true;
}

bool CalendarMap::AddException(const Date& date, int32_t id) {
  if (!date.IsValid()) ThrowError("ErrorDate");
  RecordMap* rules = Rules();
  if (rules == nullptr) return false;
  MapCursor at(rules);
  if (!LocateRule(id, date, &at)) return false;
  PersistentItem* event = at.Member();
  if (event == nullptr) return false;
  PersistentItem* set = event->GetObject("Exception");
  if (set == nullptr) {
    set = database()->NewItem("Items");
    if (set == nullptr || !event->SetObject("Exception", set)) ThrowError("ErrorFail");
  }
  Items* dates = set->As<Items>();
  if (dates == nullptr) ThrowError("ErrorFail");
  const Value day = Value::OfDate(date);
  if (dates->ContainsValue(day)) return false;
  if (!dates->Append(day)) ThrowError("ErrorFail");
  day_lists_.clear();
  return true;
}

bool CalendarMap::RuleOccurs(const RuleRecord& rule, PersistentItem* event, const Date& day,
                             int weekday) {
  if (CompareDate(rule.first, day) > 0) return false;
  if (rule.HasLimit() && CompareDate(day, rule.last) > 0) return false;
  if (!RuleSelectsDay(rule, day, weekday)) return false;
  if (event == nullptr) return true;
  PersistentItem* set = event->GetObject("Exception");
  Items* dates = set != nullptr ? set->As<Items>() : nullptr;
  return dates == nullptr || !dates->ContainsValue(Value::OfDate(day));
}

bool CalendarMap::EndRuleBefore(const Date& date, int32_t id, const Date& last) {
  if (!date.IsValid() || !last.IsValid()) ThrowError("ErrorDate");
  RecordMap* rules = Rules();
  if (rules == nullptr) return false;
  MapCursor at(rules);
  if (!LocateRule(id, date, &at)) return false;
  RuleRecord rule;
  if (!ReadRegularKey(at.key(), &rule)) return false;
  Value old_key = at.key();
  PersistentItem* event = at.Member();
  bool occurs = false;
  Date d = rule.first;
  for (int i = 0; i < kEndRuleProbeDays && d.IsValid(); ++i, NextDay(d)) {
    if (CompareDate(d, last) > 0) break;
    if (RuleOccurs(rule, event, d, Weekday(d))) {
      occurs = true;
      break;
    }
    // Past the probe without reaching the new last date: keep the rule.
    if (i + 1 == kEndRuleProbeDays) occurs = true;
  }
  day_lists_.clear();
  if (!occurs) return rules->Remove(old_key, id);
  rule.last = last;
  return rules->Replace(old_key, id, RegularKey(rule));
}

namespace {

// Whether `e` goes before `listed` in a day's list: `listed` is of the day (not a single
// entry that began earlier, which is passed over) and starts later than `e`, or at the same
// time and ends no earlier.
bool GoesBefore(const CalendarEntry& e, const CalendarEntry& listed, const Date& day) {
  if (!listed.regular && CompareDate(listed.spot.start_date, day) < 0) return false;
  const int by_start = CompareTime(listed.spot.start_time, e.spot.start_time);
  return by_start > 0 || (by_start == 0 && CompareTime(listed.spot.end_time, e.spot.end_time) >= 0);
}

// Where `e` goes among [begin, end) of a day's list in day order: before the first entry it
// goes before, else at the end.
// REQUIRES: [begin, end) is in day order (as built here), so that its entries of the day run
// by start and end time.
std::vector<CalendarEntry>::iterator DayOrderPosition(std::vector<CalendarEntry>::iterator begin,
                                                      std::vector<CalendarEntry>::iterator end,
                                                      const CalendarEntry& e, const Date& day) {
  // Entries mostly come in day order: one that starts or ends after the last of the day
  // goes after every other.
  if (begin != end) {
    const CalendarEntry& last = *(end - 1);
    const bool of_the_day = last.regular || CompareDate(last.spot.start_date, day) >= 0;
    if (of_the_day && !GoesBefore(e, last, day)) return end;
  }
  for (auto it = begin; it != end; ++it) {
    if (GoesBefore(e, *it, day)) return it;
  }
  return end;
}

}  // namespace

void CalendarMap::InsertInDayOrder(std::vector<CalendarEntry>& list, const CalendarEntry& e,
                                   const Date& day) {
  list.insert(DayOrderPosition(list.begin(), list.end(), e, day), e);
}

std::vector<CalendarEntry> CalendarMap::OwnEntriesOfDay(const Date& day, int weekday) {
  std::vector<CalendarEntry> list;
  if (!day.IsValid()) return list;
  if (RecordMap* spots = Spots()) {
    // Eight entries of 64 bytes: the largest small block.
    list.reserve(8);
    // Entries covering the day started at most the longest span before it (the day itself
    // while no entry spans days, as with bookings by the hour).
    const Date earliest =
        longest_span_ == 0 ? day : DateOfDayNumber(DayNumber(day) - longest_span_);
    MapCursor at(spots);
    for (bool ok = at.SeekAtOrBefore(SpotProbe(day)); ok; ok = at.Prev()) {
      CalendarEntry e;
      if (!ReadSpotKey(at.key(), &e.spot)) continue;
      if (CompareDate(e.spot.start_date, earliest) < 0) break;
      if (CompareDate(e.spot.end_date, day) < 0) continue;
      e.id = at.id();
      e.event = at.Member();
      list.push_back(e);
    }
    // Found from the latest start back; put in day order as if inserted earliest first,
    // in place.
    std::reverse(list.begin(), list.end());
    for (auto it = list.begin(); it != list.end(); ++it) {
      auto to = DayOrderPosition(list.begin(), it, *it, day);
      if (to != it) std::rotate(to, it, it + 1);
    }
  }
  if (RecordMap* rules = Rules()) {
    if (weekday < 0) weekday = Weekday(day);
    MapCursor at(rules);
    for (bool ok = at.SeekAtOrAfter(RuleProbe(day)); ok; ok = at.Next()) {
      CalendarEntry e;
      e.regular = true;
      if (!ReadRegularKey(at.key(), &e.rule)) continue;
      // The type and day first: most rules are out without loading their event.
      if (CompareDate(e.rule.first, day) > 0 || !RuleSelectsDay(e.rule, day, weekday)) continue;
      e.id = at.id();
      e.event = at.Member();
      if (!RuleOccurs(e.rule, e.event, day, weekday)) continue;
      e.spot = e.rule.spot;
      e.spot.start_date = e.spot.end_date = day;
      InsertInDayOrder(list, e, day);
    }
  }
  return list;
}

std::vector<CalendarEntry> CalendarMap::EntriesOfDay(const Date& day) {
  // The weekday goes through the local calendar; it is worked out only for repeat rules.
  const int weekday = Rules() != nullptr ? Weekday(day) : -1;
  std::vector<CalendarEntry> list = OwnEntriesOfDay(day, weekday);
  if (day.IsValid()) MergeDay(day, weekday, list);
  return list;
}

std::optional<CalendarEntry> CalendarMap::FindEntry(const Date& day, int32_t id) {
  if (!day.IsValid()) return std::nullopt;
  if (RecordMap* spots = Spots()) {
    MapCursor at(spots);
    if (LocateSpot(id, day, &at)) {
      CalendarEntry e;
      ReadSpotKey(at.key(), &e.spot);
      e.id = id;
      e.event = at.Member();
      return e;
    }
  }
  if (RecordMap* rules = Rules()) {
    MapCursor at(rules);
    if (LocateRule(id, day, &at)) {
      CalendarEntry e;
      e.regular = true;
      ReadRegularKey(at.key(), &e.rule);
      e.id = id;
      e.event = at.Member();
      if (!RuleOccurs(e.rule, e.event, day, Weekday(day))) return std::nullopt;
      e.spot = e.rule.spot;
      e.spot.start_date = e.spot.end_date = day;
      return e;
    }
  }
  return std::nullopt;
}

bool CalendarMap::RemoveEntry(const Date& day, int32_t id) {
  std::optional<CalendarEntry> e = FindEntry(day, id);
  if (!e) return false;
  day_lists_.clear();
  if (e->regular) return Rules()->Remove(RegularKey(e->rule), id);
  return Spots()->Remove(SpotKey(e->spot), id);
}

void CalendarMap::PurgeBefore(const Date& day) {
  if (!day.IsValid()) return;
  struct Doomed {
    Value key;
    int32_t id;
  };
  auto purge = [](KeyedMap* map, const std::vector<Doomed>& doomed) {
    for (const Doomed& d : doomed) map->Remove(d.key, d.id);
  };
  if (RecordMap* spots = Spots()) {
    // Spots start in order; those that start before the day may end before it.
    std::vector<Doomed> doomed;
    MapCursor at(spots);
    for (bool ok = at.SeekFirst(); ok; ok = at.Next()) {
      SpotRecord r;
      if (!ReadSpotKey(at.key(), &r)) continue;
      if (CompareDate(r.start_date, day) >= 0) break;
      if (CompareDate(r.end_date, day) < 0) doomed.push_back({at.key(), at.id()});
    }
    purge(spots, doomed);
  }
  if (RecordMap* rules = Rules()) {
    // Rules sort by the day they end; unlimited ones come last.
    std::vector<Doomed> doomed;
    MapCursor at(rules);
    for (bool ok = at.SeekFirst(); ok; ok = at.Next()) {
      RuleRecord r;
      if (!ReadRegularKey(at.key(), &r)) continue;
      if (!r.HasLimit() || CompareDate(r.last, day) >= 0) break;
      doomed.push_back({at.key(), at.id()});
    }
    purge(rules, doomed);
  }
  day_lists_.clear();
}

Value CalendarMap::Call(std::string_view method, const Items& args) {
  if (!EqualsNoCase(method, "Find") || args.GetCount() < 2) return Value();
  PersistentItem* day = CalendarMember(args.GetAt(0));
  ListInterface* list = day != nullptr ? day->As<ListInterface>() : nullptr;
  const int32_t id = args.GetAt(1).AsInteger();
  for (int32_t n = 1; list != nullptr && n <= list->GetCount(); ++n) {
    if (list->Get(n)->Id() == id) return Value::Object(list->Get(n));
  }
  return Value();
}

PersistentItem* CalendarMap::CalendarMember(const Value& selector) {
  if (selector.type() != ValueType::kDate || !selector.date().IsValid()) return nullptr;
  const Date day = selector.date();
  for (auto& list : day_lists_) {
    if (list->day() == day) return list.get();
  }
  auto list = std::make_unique<DayListObject>(
      database(), ListedDay{day, grid_, ListedEntryClass(), ListedRowClass(), {}, {}});
  ListedDay* listed_day = list->listed_day();
  const std::vector<CalendarEntry> entries = EntriesOfDay(day);
  list->Reserve(entries.size());
  for (const CalendarEntry& e : entries) {
    list->Append(std::make_unique<ListedEntry>(database(), e, listed_day));
  }
  if (grid_.IsSet()) {
    for (const GridRow& row : LayOutDay(entries, day, grid_)) {
      // Members are numbered from 1.
      auto* entry = row.entry >= 0 ? static_cast<ListedEntry*>(list->Get(row.entry + 1)) : nullptr;
      if (entry != nullptr) entry->set_span(row.span);
      list->grid_rows().Append(
          std::make_unique<GridRowItem>(database(), row, entry, listed_day));
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].spot.start_time.IsValid()) continue;
      list->untimed().Append(static_cast<ListedEntry*>(list->Get(static_cast<int32_t>(i) + 1))->Copy());
    }
  }
  day_lists_.push_back(std::move(list));
  return day_lists_.back().get();
}

namespace {

template <class T>
std::unique_ptr<PersistentItem> Make(Database* db, const char*) {
  return std::make_unique<T>(db);
}
std::unique_ptr<PersistentItem> MakeCalendarMap(Database* db, const char* name) {
  return std::make_unique<CalendarMap>(db, name);
}
std::unique_ptr<PersistentItem> MakeSpotNode(Database* db, const char*) {
  return std::make_unique<MapNode>(db, &kSpotKey);
}
std::unique_ptr<PersistentItem> MakeRegularNode(Database* db, const char*) {
  return std::make_unique<MapNode>(db, &kRegularKey);
}

[[maybe_unused]] const bool kRegistered =
    RegisterClass("CalendarMap", MakeCalendarMap) && RegisterClass("SpotMap", Make<SpotMap>) &&
    RegisterClass("RegularMap", Make<RegularMap>) && RegisterClass("SpotNode", MakeSpotNode) &&
    RegisterClass("RegularNode", MakeRegularNode);

}  // namespace
}  // namespace nimbex
