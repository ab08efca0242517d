// CalendarMap: which entries fall on a day, in which order, and how their times read.
//
// Stored form of a "CalendarMap" (and of classes built on it): the id of its "SpotMap" of
// single entries, the id of its "RegularMap" of repeat rules (0 while none was needed) and
// the longest span of a single entry in days (32-bit each). Both maps are date-ordered
// trees (map_tree.h) whose keys are the entries' index records (repeat_rules.h) and whose
// members are the indexed event objects, owned by the map.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "calendar/repeat_rules.h"
#include "odb/collection_interfaces.h"
#include "odb/item.h"
#include "odb/map_tree.h"
#include "odb/value.h"

namespace nimbex {

// One entry as listed on a day. (The fields are in the order that packs them into 64
// bytes: a day's list of eight fits one small block.)
struct CalendarEntry {
  PersistentItem* event = nullptr;
  int32_t id = 0;
  bool regular = false;
  SpotRecord spot;  // a rule's occurrence: start and end date are the listed day
  RuleRecord rule;  // repeat rules only
};

// The day grid's settings; per request, never stored.
struct DayGrid {
  Time start = kNoTime;  // "SetHour"
  Time end = kNoTime;    // "EndHour"
  int unit = 30;         // "Unit": 5, 10, 15, 30 or 60 minutes
  bool show_end = true;  // "EndTime"
  bool IsSet() const { return start.IsValid() && end.IsValid(); }
};

// The first day a retention of `months` keeps: the same day of the month `months` months
// before `today`, at most that month's last day.
Date MonthsBefore(const Date& today, int months);

// The row length a "Unit" attribute asks for.
int GridUnitFor(int32_t requested);

// A short text built in place, without the heap: the times of every listed entry are
// written into one of these (a few strings per entry cost more than the lookups).
class ShortText {
 public:
  void Append(char c) {
    if (size_ < kCapacity) bytes_[size_++] = c;
  }
  void Append(std::string_view text) {
    // The size is kept in a local: a store of a char could otherwise be the size's, and
    // every byte would read it back.
    int size = size_;
    for (char c : text) {
      if (size == kCapacity) break;
      bytes_[size++] = c;
    }
    size_ = size;
  }
  // `n` in decimal; with a leading zero below 10 when `two_digits`.
  void AppendNumber(int n, bool two_digits) {
    // Hours, minutes, days and months: two digits at most.
    if (n < 0 || n >= 100 || size_ > kCapacity - 2) return AppendLongNumber(n, two_digits);
    int size = size_;
    if (n >= 10 || two_digits) bytes_[size++] = static_cast<char>('0' + n / 10);
    bytes_[size++] = static_cast<char>('0' + n % 10);
    size_ = size;
  }
  std::string_view view() const { return std::string_view(bytes_, size_); }

 private:
  void AppendLongNumber(int n, bool two_digits);

  // Room for the longest entry time ("12:59PM-12:59PM"); more is cut off.
  static constexpr int kCapacity = 40;
  char bytes_[kCapacity];
  int size_ = 0;
};

// The "Time" (24-hour) and "Time12" texts of an entry listed on `day`.
void AppendEntryTimeText(ShortText& out, const SpotRecord& r, const Date& day, bool show_end,
                         bool twelve);
inline void AppendEntryTimeText(ShortText& out, const CalendarEntry& e, const Date& day,
                                bool show_end, bool twelve) {
  AppendEntryTimeText(out, e.spot, day, show_end, twelve);
}
std::string EntryTimeText(const CalendarEntry& e, const Date& day, bool show_end, bool twelve);

// One row of a day grid: an entry's block, or an empty row.
struct GridRow {
  Time start;
  int span = 1;    // rows covered
  int entry = -1;  // index into the day's list; -1 for an empty row
};
// Places the day's entries on the grid (REQUIRES: grid.IsSet()).
std::vector<GridRow> LayOutDay(const std::vector<CalendarEntry>& entries, const Date& day,
                               const DayGrid& grid);

// A map keyed by index records. Records that sort alike may still differ, so a member is
// given a new record by taking its entry out and putting it in again.
class RecordMap : public KeyedMap {
 public:
  using KeyedMap::KeyedMap;
  // False when (old_key, id) is not held or new_key is not a record of this map.
  bool Replace(const Value& old_key, int32_t id, const Value& new_key);
};
// The event object a rule or entry indexes is held by one of these two maps.
class SpotMap : public RecordMap {
 public:
  explicit SpotMap(Database* database) : RecordMap(database, &kSpotKey, "SpotMap") {}
};
class RegularMap : public RecordMap {
 public:
  explicit RegularMap(Database* database) : RecordMap(database, &kRegularKey, "RegularMap") {}
};

class DayListObject;

// What the entries listed on one day share: the day, the grid settings they were listed
// with, the class names they answer to (class hooks, such as the schedule's privacy
// masks, are registered by class name), the repeat rules of the listed occurrences and the
// value the entries hand out.
struct ListedDay {
  Date day;
  DayGrid grid;
  const char* entry_class = "CalendarEntry";
  const char* row_class = "CalendarRow";
  std::vector<RuleRecord> rules;
  // The computed property an entry of the day answered last: valid until the next
  // GetProperty of an entry of the same day (callers copy it at once). A day lists many
  // entries; one value for all keeps each entry small.
  Value out;
};

// Kinds 1 and 8.
class CalendarMap : public PersistentItem, public CalendarLookup {
 public:
  CalendarMap(Database* database, const char* class_name = "CalendarMap");
  ~CalendarMap() override;

  void* As(InterfaceKind kind) override;
  using PersistentItem::As;
  const char* ClassName() const override { return class_name_; }
  bool Delete() override;
  bool Read(ByteReader& in) override;
  void Write(ByteWriter& out) const override;
  int64_t SerializedSize() const override;

  // The grid attributes "SetHour", "EndHour", "Unit" and "EndTime" (kept in memory).
  const Value& GetProperty(std::string_view name) override;
  bool SetValue(std::string_view name, const Value& value) override;
  bool SetInteger(std::string_view name, int32_t value) override {
    return SetValue(name, Value::Integer(value));
  }

  // A Date selects that day's listed entries (a list, kind 5); anything else nothing.
  PersistentItem* CalendarMember(const Value& selector) override;
  // "Find" (date, event id): that entry as listed on the date, or Empty.
  Value Call(std::string_view method, const Items& args) override;

  // 1. Adds an entry for the new `event` from the argument list: six or more values make
  // a repeat rule, three to five a timed entry, two a span of date-times; fewer add
  // nothing (false). Throws the validation's error keys; nothing changes before the
  // checks pass.
  bool AddEntry(const std::vector<Value>& args, PersistentItem* event);
  // 2. New dates and times for the entry of `id` (found on `on`, or anywhere when `on` is
  // not a valid date). False when the id is indexed nowhere.
  bool ModifyEntry(int32_t id, const std::vector<Value>& args, const Date& on = Date());
  // 3. Makes `date` an exception of the rule of `id`; false when no such rule covers the
  // date or the date is already one.
  bool AddException(const Date& date, int32_t id);
  // 4. Ends the rule of `id` (covering `date`) on `last`, or deletes it when it has no
  // occurrence up to then.
  bool EndRuleBefore(const Date& date, int32_t id, const Date& last);
  // 5. The entries of a day, in day order; merged entries of subclasses included.
  std::vector<CalendarEntry> EntriesOfDay(const Date& day);
  // 6. The entry of `id` covering `day` (a rule must occur on it).
  std::optional<CalendarEntry> FindEntry(const Date& day, int32_t id);
  // 7. Removes (and deletes) the entry found as in 6.
  bool RemoveEntry(const Date& day, int32_t id);
  // 8. Deletes the single entries wholly before `day` and the rules that ended before it.
  void PurgeBefore(const Date& day);

  const DayGrid& grid() const { return grid_; }
  // The maps; nullptr while empty (or, for Spots/Rules, when damaged).
  RecordMap* Spots(bool create = false);
  RecordMap* Rules(bool create = false);

  // Whether the rule occurs on `day` (dates, type, day and the event's exceptions).
  static bool RuleOccurs(const RuleRecord& rule, PersistentItem* event, const Date& day,
                         int weekday);
  // Inserts `e` into a day's list by the day order.
  static void InsertInDayOrder(std::vector<CalendarEntry>& list, const CalendarEntry& e,
                               const Date& day);

 protected:
  // The calendar's own entries of a day, in day order. `weekday` is the day's, or -1 while
  // not worked out (it is, when there are repeat rules).
  std::vector<CalendarEntry> OwnEntriesOfDay(const Date& day, int weekday);
  // Adds entries from elsewhere to a day's list (a schedule's shared events); `weekday` as
  // for OwnEntriesOfDay.
  virtual void MergeDay(const Date& day, int weekday, std::vector<CalendarEntry>& list) {}
  // Drops the days listed so far, after a change of what a day lists.
  void ForgetDays();
  // The class names of a listed entry and of a grid row of this calendar.
  virtual const char* ListedEntryClass() const { return "CalendarEntry"; }
  virtual const char* ListedRowClass() const { return "CalendarRow"; }

 private:
  RecordMap* LoadMap(int32_t id, const char* class_name);
  RecordMap* CreateMap(int32_t* id, const char* class_name);
  // The cursor on the single entry of `id` covering `day` (or anywhere when `day` is not
  // valid); false when there is none.
  bool LocateSpot(int32_t id, const Date& day, MapCursor* cursor);
  bool LocateRule(int32_t id, const Date& day, MapCursor* cursor);
  void NoteSpan(const SpotRecord& r);

  const char* class_name_;
  int32_t spot_id_ = 0;
  int32_t regular_id_ = 0;
  int32_t longest_span_ = 0;  // days from start to end date of the longest single entry
  RecordMap* spots_ = nullptr;
  RecordMap* rules_ = nullptr;
  DayGrid grid_;
  Value grid_value_;  // what GetProperty hands out
  // A week's view lists seven days of each calendar: a vector, not a deque (whose first
  // chunk takes half a kilobyte).
  std::vector<std::unique_ptr<DayListObject>> day_lists_;
};

// A listed entry: a member of a day's list, answering the listing's own properties (its
// times, span and rule) and reading the rest from the event. In memory only; it belongs to
// its calendar's database and is never attached. A week's view makes hundreds of these, so
// an entry keeps only what its properties read (80 bytes): the rule of a repeat entry and
// the handed-out value are its day's.
class ListedEntry : public PersistentItem {
 public:
  // `day` outlives the entry (it belongs to the day's list that holds the entry); a repeat
  // entry's rule is kept there.
  ListedEntry(Database* database, const CalendarEntry& entry, ListedDay* day);

  const char* ClassName() const override { return day_->entry_class; }
  int32_t Id() const override { return listing_.id; }
  void* As(InterfaceKind kind) override;
  using PersistentItem::As;
  bool Attach() override { return false; }
  bool Delete() override { return false; }
  bool Read(ByteReader&) override { return false; }
  void Write(ByteWriter&) const override {}
  // The reference is valid until the next GetProperty of an entry of the same day.
  const Value& GetProperty(std::string_view name) override;
  PersistentItem* GetObject(std::string_view name) override;

  void set_span(int span) { listing_.span = span; }
  // The same entry listed a second time (a day's untimed entries), without a span.
  std::unique_ptr<ListedEntry> Copy() const;

 private:
  struct Listing {
    PersistentItem* event = nullptr;
    SpotRecord spot;
    int32_t id = 0;
    // Rows in the day grid once laid out (at most a day of 5-minute rows); -1 before.
    int32_t span : 11 = -1;
    // The index of a repeat entry's rule in its day's rules; -1 for a single entry.
    int32_t rule : 21 = -1;
  };
  ListedEntry(Database* database, const Listing& listing, ListedDay* day)
      : PersistentItem(database), listing_(listing), day_(day) {}

  Listing listing_;
  ListedDay* day_;
};

}  // namespace nimbex
