// Packing of the calendar's index records, the repeat-type table and the occurrence test.
#include "calendar/repeat_rules.h"

#include <cstring>
#include <tuple>

#include "base/text.h"

namespace nimbex {
namespace {

constexpr size_t kDateBytes = 4;
constexpr size_t kSpotBytes = 16;
constexpr size_t kRuleBytes = 32;
// The end date under which an unlimited rule sorts: after every real date.
constexpr Date kEndOfTime{32767, 12, 31};

// The bytes of one key, packed in place as a ByteWriter would (a probe key is made for
// every day a page lists).
class KeyBytes {
 public:
  void PutU8(uint8_t v) { bytes_[size_++] = static_cast<char>(v); }
  void PutI16(int16_t v) { PutRaw(&v, 2); }
  void PutI32(int32_t v) { PutRaw(&v, 4); }
  std::string_view view() const { return std::string_view(bytes_, size_); }

 private:
  void PutRaw(const void* p, size_t n) {
    std::memcpy(bytes_ + size_, p, n);
    size_ += n;
  }
  char bytes_[kRuleBytes];
  size_t size_ = 0;
};

void PutDate(KeyBytes& out, const Date& d) {
  out.PutI16(d.year);
  out.PutU8(static_cast<uint8_t>(d.month));
  out.PutU8(static_cast<uint8_t>(d.day));
}
void PutTime(KeyBytes& out, const Time& t) {
  out.PutU8(static_cast<uint8_t>(t.hour));
  out.PutU8(static_cast<uint8_t>(t.minute));
  out.PutU8(static_cast<uint8_t>(t.second));
  out.PutU8(static_cast<uint8_t>(t.hundredths));
}
void PutSpot(KeyBytes& out, const SpotRecord& r) {
  PutDate(out, r.start_date);
  PutTime(out, r.start_time);
  PutDate(out, r.end_date);
  PutTime(out, r.end_time);
}

Date DateAt(const char* p) {
  Date d;
  std::memcpy(&d.year, p, 2);
  d.month = static_cast<int8_t>(p[2]);
  d.day = static_cast<int8_t>(p[3]);
  return d;
}
Time TimeAt(const char* p) {
  return Time{static_cast<int8_t>(p[0]), static_cast<int8_t>(p[1]), static_cast<int8_t>(p[2]),
              static_cast<int8_t>(p[3])};
}
int32_t IntAt(const char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
SpotRecord SpotAt(const char* p) {
  return SpotRecord{DateAt(p), TimeAt(p + 4), DateAt(p + 8), TimeAt(p + 12)};
}

// Keys of either kind order by the date at `offset` of their bytes.
template <size_t kSize, size_t kOffset>
int CompareRecordKeys(const Value& a, const Value& b) {
  std::string_view x = a.string_view(), y = b.string_view();
  if (x.size() < kSize || y.size() < kSize)
    return static_cast<int>(x.size()) - static_cast<int>(y.size());
  return CompareDate(DateAt(x.data() + kOffset), DateAt(y.data() + kOffset));
}
template <size_t kSize>
void WriteRecordKey(ByteWriter& out, const Value& key) {
  std::string_view bytes = key.string_view();
  std::string padded(kSize, '\0');
  bytes.copy(padded.data(), std::min(bytes.size(), kSize));
  out.PutBytes(padded);
}
template <size_t kSize>
bool ReadRecordKey(ByteReader& in, Value* key) {
  const char* p = in.GetSpan(kSize);
  if (p == nullptr) return false;
  key->SetString(std::string_view(p, kSize));
  return true;
}
template <size_t kSize>
int32_t RecordKeySize(const Value&) {
  return static_cast<int32_t>(kSize);
}

// Weekday arithmetic needs only the day number: 1970-01-01 was a Thursday.
int WeekdayOfNumber(int64_t n) { return static_cast<int>(((n + 4) % 7 + 7) % 7); }

}  // namespace

int RepeatTypeIndex(std::string_view name) {
  for (int i = 0; i < kRepeatTypeCount; ++i) {
    if (EqualsNoCase(kRepeatTypeNames[i], name)) return i;
  }
  return -1;
}

std::string_view RepeatTypeName(int32_t type) {
  return type >= 0 && type < kRepeatTypeCount ? kRepeatTypeNames[type] : std::string_view();
}

bool RepeatDayFits(int32_t type, int32_t day) {
  if (type == 0) return true;
  if (type == kRepeatMonth) return day >= 0 && day <= 31;
  return type > 0 && type < kRepeatMonth && day >= 0 && day <= 6;
}

bool RuleSelectsDay(const RuleRecord& rule, const Date& d, int weekday) {
  // Per type: the day-of-month window a weekly type needs (1-based, inclusive), or a
  // whole-month check. Index 2 ("twoweek") is every other week from the rule's first date.
  struct Window {
    int from, to;
  };
  static constexpr Window kWindows[kRepeatTypeCount] = {
      {0, 0}, {1, 31}, {1, 31}, {1, 7}, {8, 14}, {15, 21}, {22, 28}, {-7, 0}, {0, 0}};
  const int32_t type = rule.type;
  if (type == 0) return true;
  if (type == kRepeatMonth) {
    int wanted = rule.day == 0 ? DaysInMonth(d.year, d.month) : rule.day;
    return wanted == d.day;
  }
  if (type < 0 || type >= kRepeatTypeCount) return false;
  Window w = kWindows[type];
  if (w.from < 0) w = {DaysInMonth(d.year, d.month) - 6, 31};  // the last seven days
  if (d.day < w.from || d.day > w.to) return false;
  if (weekday < 0 || weekday != rule.day) return false;
  if (type == 2) {
    // The first occurrence is the first day from the first date with the rule's weekday.
    int64_t first = DayNumber(rule.first);
    int64_t offset = ((rule.day - WeekdayOfNumber(first)) % 7 + 7) % 7;
    int64_t since = DayNumber(d) - (first + offset);
    return since >= 0 && since % 14 == 0;
  }
  return true;
}

Value SpotKey(const SpotRecord& r) {
  KeyBytes out;
  PutSpot(out, r);
  return Value::String(out.view());
}

Value RegularKey(const RuleRecord& r) {
  KeyBytes out;
  SpotRecord spot = r.spot;
  spot.start_date = r.first;
  spot.end_date = r.HasLimit() ? r.last : kEndOfTime;
  PutSpot(out, spot);
  PutDate(out, r.first);
  PutDate(out, r.last);
  out.PutI32(r.type);
  out.PutI32(r.day);
  return Value::String(out.view());
}

bool ReadSpotKey(const Value& key, SpotRecord* r) {
  if (!key.is_string() || key.string_view().size() != kSpotBytes) return false;
  *r = SpotAt(key.string_view().data());
  return true;
}

bool ReadRegularKey(const Value& key, RuleRecord* r) {
  if (!key.is_string() || key.string_view().size() != kRuleBytes) return false;
  const char* p = key.string_view().data();
  r->spot = SpotAt(p);
  r->first = DateAt(p + 16);
  r->last = DateAt(p + 20);
  r->type = IntAt(p + 24);
  r->day = IntAt(p + 28);
  return true;
}

const MapKeyType kSpotKey{"SpotNode",
                          ValueType::kString,
                          CompareRecordKeys<kSpotBytes, 0>,
                          WriteRecordKey<kSpotBytes>,
                          ReadRecordKey<kSpotBytes>,
                          RecordKeySize<kSpotBytes>};
// Rules order by their end date (offset 8), so the rules still running on a day are the
// ones at and after it.
const MapKeyType kRegularKey{"RegularNode",
                             ValueType::kString,
                             CompareRecordKeys<kRuleBytes, 8>,
                             WriteRecordKey<kRuleBytes>,
                             ReadRecordKey<kRuleBytes>,
                             RecordKeySize<kRuleBytes>};

static_assert(kDateBytes * 4 == kSpotBytes);

}  // namespace nimbex
