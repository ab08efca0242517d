// The typed value held by every property, key, request parameter and script variable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "odb/byte_stream.h"

namespace nimbex {

class PersistentItem;  // odb/item.h

// `n` as "%d" writes it, at `out` (room for 11 bytes); returns the end.
char* WriteDecimal(char* out, int32_t n);

// Type codes as stored in records. These numbers are part of the file format: never change.
enum class ValueType : int32_t {
  kEmpty = 0,
  kInteger = 1,
  kFloat = 2,
  kString = 3,
  kTimeStamp = 4,
  kDate = 5,
  kTime = 6,
  kDateTime = 7,
  kObjectRef = 0x1001,  // in memory only, never written
};

// A calendar date; year -32768 marks the null date. Stored as 4 bytes: year, month, day.
struct Date {
  static constexpr int16_t kNullYear = -32768;
  int16_t year = kNullYear;
  int8_t month = 0;
  int8_t day = 0;

  bool IsValid() const;
  friend bool operator==(const Date&, const Date&) = default;
};

// A time of day. Valid: hour 0-23 (or exactly 24:00:00.00), minute/second 0-59, hundredths 0-99.
struct Time {
  int8_t hour = 0;
  int8_t minute = 0;
  int8_t second = 0;
  int8_t hundredths = 0;

  bool IsValid() const;
  friend bool operator==(const Time&, const Time&) = default;
};

struct DateTime {
  Date date;
  Time time;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

class Value {
 public:
  Value() = default;
  // Copies of everything but a string on the heap are the bytes as they stand; moves
  // and the end of a value without heap bytes cost no call (values are copied, moved and
  // dropped at every step of a page).
  Value(const Value& other) {
    if (other.OwnsHeapBytes()) {
      CopyFrom(other);
    } else {
      rep_ = other.rep_;
    }
  }
  Value(Value&& other) noexcept : rep_(other.rep_) { other.rep_ = Rep{}; }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (OwnsHeapBytes()) Release();
      rep_ = other.rep_;
      other.rep_ = Rep{};
    }
    return *this;
  }
  ~Value() {
    if (OwnsHeapBytes()) Release();
  }

  // Factories for the common cases.
  static Value Integer(int32_t v);
  static Value Float(double v);
  static Value String(std::string_view bytes);
  static Value TimeStamp(int32_t seconds);
  static Value OfDate(Date d);
  static Value OfTime(Time t);
  static Value OfDateTime(DateTime dt);
  static Value Object(PersistentItem* item);

  // Shared constants: lookups that find nothing return Null().
  static const Value& Null();
  static const Value& True();   // Integer 1
  static const Value& False();  // Integer 0

  // Setters release the old content first.
  void SetEmpty();
  void SetInteger(int32_t v);
  void SetFloat(double v);
  void SetTimeStamp(int32_t seconds);
  void SetDate(Date d);
  void SetTime(Time t);
  void SetDateTime(DateTime dt);
  void SetObject(PersistentItem* item);
  // A negative length means "up to the terminating NUL"; null or length 0 gives "".
  void SetString(const char* bytes, int32_t length);
  void SetString(std::string_view bytes);
  // Points at text that outlives the value (a literal); copying makes an owned copy.
  void SetBorrowedString(const char* text);

  ValueType type() const { return rep_.p.type; }
  bool is_string() const { return rep_.p.type == ValueType::kString; }
  // True for Empty and for a String of length 0.
  bool IsEmpty() const;
  bool IsBorrowed() const;

  // Raw payload access; REQUIRES: the matching type. A String's bytes live as long as the
  // value holds them, and in the value itself when they are short: a view does not
  // follow the value when it is moved (vector growth, std::move), so take views of values
  // that stay where they are, or copy the text.
  std::string_view string_view() const {
    if (rep_.p.type != ValueType::kString) return {};
    if (IsSmall()) return std::string_view(rep_.s.bytes, rep_.s.length);
    return StoredStringView();
  }
  int32_t integer() const { return rep_.p.u.i; }
  double float_value() const { return rep_.p.u.d; }
  int32_t timestamp() const { return rep_.p.u.i; }
  Date date() const { return rep_.p.u.dt.date; }
  Time time() const { return rep_.p.u.dt.time; }
  DateTime date_time() const { return rep_.p.u.dt; }

  // Conversions with the documented defaults.
  int32_t AsInteger() const;
  double AsFloat() const;
  Date AsDate() const;  // non-date types give year 0, January 1
  Time AsTime() const;
  PersistentItem* AsObject() const;

  // Text form: "%d", "%f", the string, "ts.%d", "da.%d.%d.%d", "tm.%d:%d:%d",
  // "dt.%d.%d.%d.%d.%d.%d"; Empty and ObjectRef give "".
  std::string ToText() const;
  // Room that WriteNumberText needs: "dt." and six fields of at most eleven characters.
  static constexpr size_t kMaxNumberText = 80;
  // ToText of every type but String and Float (Empty and ObjectRef give no bytes), written
  // at `out`, which has room for kMaxNumberText bytes; returns the end of the text. Null
  // for a String or Float, whose text is not made of numbers.
  char* WriteNumberText(char* out) const {
    // Integers, which pages write most, without the choice of the other types.
    if (rep_.p.type == ValueType::kInteger) return WriteDecimal(out, rep_.p.u.i);
    return WriteOtherNumberText(out);
  }
  static Value FromText(std::string_view text);

  // Binary form inside database records. Read replaces the content and returns false
  // when the record ends early or holds an unknown type code.
  void Write(ByteWriter& out) const;
  bool Read(ByteReader& in);
  int32_t SerializedSize() const;

  // Negative, zero or positive; different types order by type code.
  static int Compare(const Value& a, const Value& b);

 private:
  void Release();
  void CopyFrom(const Value& other);
  std::string_view StoredStringView() const;
  char* WriteOtherNumberText(char* out) const;

  // Strings up to this many bytes live in the value itself, with a NUL after them: most
  // names, times, short texts and the 16-byte keys of calendar records, which are copied
  // from value to value without the heap.
  static constexpr size_t kSmallCapacity = 18;
  static constexpr uint8_t kNotSmall = 0xff;

  union Payload {
    int32_t i;
    double d;
    DateTime dt;
    PersistentItem* obj;
    struct {
      const char* bytes;  // NUL-terminated
      int32_t length;     // -1 for a borrowed string
    } s;
  };
  // Both forms begin with the type and, for a String, the length of a short one
  // (kNotSmall when it is on the heap or borrowed); a short string's bytes follow
  // directly, every other payload starts at offset 8. All bytes are copied together.
  union Rep {
    struct {
      ValueType type;
      uint8_t small_length;
      Payload u;
    } p;
    struct {
      ValueType type;
      uint8_t length;
      char bytes[kSmallCapacity + 1];
    } s;
  };
  static_assert(sizeof(Rep) == 24, "a value is as large as a pointer and a length with its type");

  // REQUIRES: a String.
  bool IsSmall() const { return rep_.p.small_length != kNotSmall; }
  // A String whose bytes are not in the value itself (on the heap, or borrowed).
  bool OwnsHeapBytes() const { return is_string() && !IsSmall(); }

  Rep rep_{};
};

// Calendar helpers on dates and time stamps; all local-time conversions honour TZ.
int DaysInMonth(int year, int month);  // 0 for a month outside 1-12
bool IsLeapYear(int year);
// Steps one day; returns whether the new date is valid.
bool NextDay(Date& d);
bool PreviousDay(Date& d);
// Steps the month; day 0 means 1 (next) or the last day of the month (previous).
void NextMonth(Date& d, int day);
void PreviousMonth(Date& d, int day);
// Steps day by day, at most 7 times, stopping at `weekday`; -1 always steps a whole week.
void NextWeekday(Date& d, int weekday);
void PreviousWeekday(Date& d, int weekday);
// Days since 1970-01-01 of a valid date on the Gregorian calendar (negative before it),
// and back; day arithmetic over any span of years without the clock's limits.
int32_t DayNumber(const Date& d);
Date DateOfDayNumber(int32_t days);
// 0 = Sunday ... 6 = Saturday; -1 for an invalid date or a year outside 1970-2037.
int Weekday(const Date& d);
Date Today();
// Local-time fields to seconds since 1970; 24:00:00 is midnight of the next day.
std::optional<int32_t> TimeStampFromFields(int year, int month, int day, int hour, int minute,
                                           int second);
// Seconds since 1970 to local date and time (hundredths 0); false if not a valid result.
bool DateTimeFromTimeStamp(int32_t seconds, DateTime* out);

}  // namespace nimbex
