// Value: storage of the payload, conversions, text form, binary form and ordering.
//
// Binary form inside records (little-endian; never change):
//   type code        i32          always
//   Integer          i32
//   TimeStamp        i32          seconds since 1970 UTC
//   Float            f64
//   String           i32 n, n bytes (no NUL)
//   Date             i16 year, i8 month, i8 day
//   Time             i8 hour, i8 minute, i8 second, i8 hundredths
//   DateTime         Date then Time
//   Empty            the type code alone
// An ObjectRef only lives in memory; Write stores it as Empty so a record never holds a
// pointer or a type code that Read would refuse.
#include "odb/value.h"

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/text.h"

namespace nimbex {
namespace {

// Shared text for every empty string; never freed.
constexpr char kEmptyText[] = "";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number read the way strtol reads one: leading blanks, an optional sign,
// digits up to the first non-digit. Saturates at the 32-bit limits.
struct DecimalScan {
  int32_t value = 0;
  bool found = false;  // at least one digit
  size_t end = 0;      // position after the last digit read
};

DecimalScan ScanDecimal(std::string_view text, size_t pos) {
  DecimalScan scan;
  while (pos < text.size() && IsAsciiSpace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  int64_t magnitude = 0;
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  while (pos < text.size() && IsDigit(text[pos])) {
    magnitude = magnitude * 10 + (text[pos] - '0');
    if (magnitude > limit) magnitude = limit;
    scan.found = true;
    ++pos;
  }
  if (!scan.found) return scan;
  scan.value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  scan.end = pos;
  return scan;
}

// A decimal floating-point number read like strtod, but decimal only (no hexadecimal,
// infinity or NaN forms): blanks, sign, digits, optional fraction, optional exponent.
double ScanFloat(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && IsAsciiSpace(text[pos])) ++pos;
  const size_t start = pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  bool digits = false;
  while (pos < text.size() && IsDigit(text[pos])) ++pos, digits = true;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos, digits = true;
  }
  if (!digits) return 0.0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    size_t exp = pos + 1;
    if (exp < text.size() && (text[exp] == '+' || text[exp] == '-')) ++exp;
    if (exp < text.size() && IsDigit(text[exp])) {
      while (exp < text.size() && IsDigit(text[exp])) ++exp;
      pos = exp;
    }
  }
  // The scanned part holds only characters that read the same in every locale.
  std::string number(text.substr(start, pos - start));
  return std::strtod(number.c_str(), nullptr);
}

// "0", or an optional "-" then 1-9 then digits, at most 9 digits in all.
bool IsPlainInteger(std::string_view text) {
  if (text == "0") return true;
  size_t pos = (!text.empty() && text[0] == '-') ? 1 : 0;
  const size_t digits = text.size() - pos;
  if (digits == 0 || digits > 9 || text[pos] < '1' || text[pos] > '9') return false;
  for (size_t i = pos; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

// Reads up to `count` decimal fields separated by `separator`; fields that are missing
// (the text ends, a separator is absent or a field has no digits) stay 0.
void ScanFields(std::string_view text, char separator, int32_t* fields, int count) {
  size_t pos = 0;
  for (int i = 0; i < count; ++i) fields[i] = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != separator) return;
      ++pos;
    }
    DecimalScan scan = ScanDecimal(text, pos);
    if (!scan.found) return;
    fields[i] = scan.value;
    pos = scan.end;
  }
}

Date DateOf(int32_t year, int32_t month, int32_t day) {
  return Date{static_cast<int16_t>(year), static_cast<int8_t>(month), static_cast<int8_t>(day)};
}

Time TimeOf(int32_t hour, int32_t minute, int32_t second) {
  return Time{static_cast<int8_t>(hour), static_cast<int8_t>(minute), static_cast<int8_t>(second),
              0};
}

int Sign(auto a, auto b) { return (a > b) - (a < b); }

int CompareDates(const Date& a, const Date& b) {
  if (a.year != b.year) return a.year - b.year;
  if (a.month != b.month) return a.month - b.month;
  return a.day - b.day;
}

int CompareTimes(const Time& a, const Time& b) {
  if (a.hour != b.hour) return a.hour - b.hour;
  if (a.minute != b.minute) return a.minute - b.minute;
  if (a.second != b.second) return a.second - b.second;
  return a.hundredths - b.hundredths;
}

// Unsigned bytes up to the first difference; a text that is a prefix of the other sorts
// first. The lengths take part, so texts that differ only after an embedded NUL stay apart.
int CompareTexts(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]);
    const unsigned char cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca - cb;
  }
  return Sign(a.size(), b.size());
}

void WriteDate(ByteWriter& out, const Date& d) {
  out.PutI16(d.year);
  out.PutU8(static_cast<uint8_t>(d.month));
  out.PutU8(static_cast<uint8_t>(d.day));
}

void WriteTime(ByteWriter& out, const Time& t) {
  out.PutU8(static_cast<uint8_t>(t.hour));
  out.PutU8(static_cast<uint8_t>(t.minute));
  out.PutU8(static_cast<uint8_t>(t.second));
  out.PutU8(static_cast<uint8_t>(t.hundredths));
}

bool ReadDate(ByteReader& in, Date* d) {
  uint8_t month = 0, day = 0;
  if (!in.GetI16(&d->year) || !in.GetU8(&month) || !in.GetU8(&day)) return false;
  d->month = static_cast<int8_t>(month);
  d->day = static_cast<int8_t>(day);
  return true;
}

bool ReadTime(ByteReader& in, Time* t) {
  uint8_t f[4];
  for (uint8_t& b : f) {
    if (!in.GetU8(&b)) return false;
  }
  *t = Time{static_cast<int8_t>(f[0]), static_cast<int8_t>(f[1]), static_cast<int8_t>(f[2]),
            static_cast<int8_t>(f[3])};
  return true;
}

}  // namespace

// ---- Construction, copying, release ----

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);  // copy first: `other` may live inside this value's own bytes
    *this = std::move(copy);
  }
  return *this;
}

void Value::Release() {
  if (type() == ValueType::kString && !IsSmall() && rep_.p.u.s.length > 0) {
    delete[] rep_.p.u.s.bytes;
  }
  rep_ = Rep{};
}

// REQUIRES: this value holds nothing (released or freshly constructed).
void Value::CopyFrom(const Value& other) {
  // Everything but a string on the heap or borrowed is copied as it stands, short
  // strings with their bytes.
  if (other.type() == ValueType::kString && !other.IsSmall()) {
    SetString(other.string_view());
    return;
  }
  rep_ = other.rep_;
}

// ---- Factories and constants ----

Value Value::Integer(int32_t v) {
  Value r;
  r.SetInteger(v);
  return r;
}
Value Value::Float(double v) {
  Value r;
  r.SetFloat(v);
  return r;
}
Value Value::String(std::string_view bytes) {
  Value r;
  r.SetString(bytes);
  return r;
}
Value Value::TimeStamp(int32_t seconds) {
  Value r;
  r.SetTimeStamp(seconds);
  return r;
}
Value Value::OfDate(Date d) {
  Value r;
  r.SetDate(d);
  return r;
}
Value Value::OfTime(Time t) {
  Value r;
  r.SetTime(t);
  return r;
}
Value Value::OfDateTime(DateTime dt) {
  Value r;
  r.SetDateTime(dt);
  return r;
}
Value Value::Object(PersistentItem* item) {
  Value r;
  r.SetObject(item);
  return r;
}

const Value& Value::Null() {
  static const Value kNull;
  return kNull;
}
const Value& Value::True() {
  static const Value kTrue = Integer(1);
  return kTrue;
}
const Value& Value::False() {
  static const Value kFalse = Integer(0);
  return kFalse;
}

// ---- Setters ----

void Value::SetEmpty() { Release(); }

void Value::SetInteger(int32_t v) {
  Release();
  rep_.p.type = ValueType::kInteger;
  rep_.p.u.i = v;
}

void Value::SetFloat(double v) {
  Release();
  rep_.p.type = ValueType::kFloat;
  rep_.p.u.d = v;
}

void Value::SetTimeStamp(int32_t seconds) {
  Release();
  rep_.p.type = ValueType::kTimeStamp;
  rep_.p.u.i = seconds;
}

void Value::SetDate(Date d) {
  Release();
  rep_.p.type = ValueType::kDate;
  rep_.p.u.dt = DateTime{d, Time{}};
}

void Value::SetTime(Time t) {
  Release();
  rep_.p.type = ValueType::kTime;
  rep_.p.u.dt = DateTime{Date{}, t};
}

void Value::SetDateTime(DateTime dt) {
  Release();
  rep_.p.type = ValueType::kDateTime;
  rep_.p.u.dt = dt;
}

void Value::SetObject(PersistentItem* item) {
  Release();
  rep_.p.type = ValueType::kObjectRef;
  rep_.p.u.obj = item;
}

void Value::SetString(const char* bytes, int32_t length) {
  if (bytes == nullptr) {
    SetString(std::string_view());
  } else if (length < 0) {
    SetString(std::string_view(bytes));
  } else {
    SetString(std::string_view(bytes, static_cast<size_t>(length)));
  }
}

void Value::SetString(std::string_view bytes) {
  if (bytes.size() <= kSmallCapacity) {
    // Copied aside first: `bytes` may point into this value.
    char small[kSmallCapacity + 1] = {};
    if (!bytes.empty()) std::memcpy(small, bytes.data(), bytes.size());
    Release();
    rep_.s.type = ValueType::kString;
    rep_.s.length = static_cast<uint8_t>(bytes.size());
    std::memcpy(rep_.s.bytes, small, sizeof small);
    return;
  }
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
  // The new copy is made before the old bytes go: `bytes` may point into them.
  char* copy = new char[bytes.size() + 1];
  std::memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = '\0';
  Release();
  rep_.p.type = ValueType::kString;
  rep_.p.small_length = kNotSmall;
  rep_.p.u.s.bytes = copy;
  rep_.p.u.s.length = static_cast<int32_t>(bytes.size());
}

void Value::SetBorrowedString(const char* text) {
  Release();
  rep_.p.type = ValueType::kString;
  rep_.p.small_length = kNotSmall;
  rep_.p.u.s.bytes = text != nullptr ? text : kEmptyText;
  rep_.p.u.s.length = -1;
}

// ---- Access and conversions ----

bool Value::IsEmpty() const {
  if (rep_.p.type == ValueType::kEmpty) return true;
  return rep_.p.type == ValueType::kString && string_view().empty();
}

bool Value::IsBorrowed() const {
  return type() == ValueType::kString && !IsSmall() && rep_.p.u.s.length < 0;
}

// A String on the heap or borrowed.
std::string_view Value::StoredStringView() const {
  if (rep_.p.u.s.length < 0) return std::string_view(rep_.p.u.s.bytes);
  return std::string_view(rep_.p.u.s.bytes, static_cast<size_t>(rep_.p.u.s.length));
}

int32_t Value::AsInteger() const {
  switch (rep_.p.type) {
    case ValueType::kInteger:
    case ValueType::kTimeStamp:
      return rep_.p.u.i;
    case ValueType::kFloat: {
      // Truncates toward zero; out-of-range values saturate and NaN gives 0.
      const double d = rep_.p.u.d;
      if (std::isnan(d)) return 0;
      if (d >= 2147483648.0) return INT32_MAX;
      if (d <= -2147483649.0) return INT32_MIN;
      return static_cast<int32_t>(d);
    }
    case ValueType::kString:
      return ScanDecimal(string_view(), 0).value;
    default:
      return 0;
  }
}

double Value::AsFloat() const {
  switch (rep_.p.type) {
    case ValueType::kInteger:
    case ValueType::kTimeStamp:
      return rep_.p.u.i;
    case ValueType::kFloat:
      return rep_.p.u.d;
    case ValueType::kString:
      return ScanFloat(string_view());
    default:
      return 0.0;
  }
}

Date Value::AsDate() const {
  const Date kDefault{0, 1, 1};
  switch (rep_.p.type) {
    case ValueType::kTimeStamp: {
      DateTime local;
      return DateTimeFromTimeStamp(rep_.p.u.i, &local) ? local.date : kDefault;
    }
    case ValueType::kDate:
    case ValueType::kDateTime:
      return rep_.p.u.dt.date;
    default:
      return kDefault;
  }
}

Time Value::AsTime() const {
  switch (rep_.p.type) {
    case ValueType::kTimeStamp: {
      DateTime local;
      return DateTimeFromTimeStamp(rep_.p.u.i, &local) ? local.time : Time{};
    }
    case ValueType::kTime:
    case ValueType::kDateTime:
      return rep_.p.u.dt.time;
    default:
      return Time{};
  }
}

PersistentItem* Value::AsObject() const {
  return rep_.p.type == ValueType::kObjectRef ? rep_.p.u.obj : nullptr;
}

// ---- Text form ----

namespace {

// "00", "01", ... "99": the two digits of each number below 100.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

char* WriteDigitPair(char* out, uint32_t below_100) {
  std::memcpy(out, &kDigitPairs[2 * below_100], 2);
  return out + 2;
}

// The fields of dates and times and most ids have one to four digits, written two at a
// time; longer numbers go through to_chars.
[[gnu::always_inline]] inline char* WriteDecimalInPlace(char* out, int32_t n) {
  uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  if (n < 0) *out++ = '-';
  if (magnitude < 10) {
    *out = static_cast<char>('0' + magnitude);
    return out + 1;
  }
  if (magnitude < 100) return WriteDigitPair(out, magnitude);
  if (magnitude < 10000) {
    const uint32_t high = magnitude / 100;
    if (high < 10) {
      *out++ = static_cast<char>('0' + high);
    } else {
      out = WriteDigitPair(out, high);
    }
    return WriteDigitPair(out, magnitude % 100);
  }
  return std::to_chars(out, out + 10, magnitude).ptr;
}

// "<prefix>a<sep>b<sep>c...": the text forms of dates and times, without printf, which
// pages pay for on every date they write. Returns the end of the text at `out`, at most
// a prefix of 3, six fields of at most 11 characters and five separators.
template <typename... Rest>
char* WriteFields(char* out, const char (&prefix)[4], char separator, int first, Rest... rest) {
  std::memcpy(out, prefix, 3);
  char* p = WriteDecimalInPlace(out + 3, first);
  ((*p++ = separator, p = WriteDecimalInPlace(p, rest)), ...);
  return p;
}

}  // namespace

char* WriteDecimal(char* out, int32_t n) { return WriteDecimalInPlace(out, n); }

char* Value::WriteOtherNumberText(char* out) const {
  const Date& d = rep_.p.u.dt.date;
  const Time& t = rep_.p.u.dt.time;
  switch (rep_.p.type) {
    case ValueType::kInteger:
      return WriteDecimalInPlace(out, rep_.p.u.i);
    case ValueType::kFloat:
    case ValueType::kString:
      return nullptr;
    case ValueType::kTimeStamp:
      return WriteFields(out, "ts.", '.', rep_.p.u.i);
    case ValueType::kDate:
      return WriteFields(out, "da.", '.', d.year, d.month, d.day);
    case ValueType::kTime:
      return WriteFields(out, "tm.", ':', t.hour, t.minute, t.second);
    case ValueType::kDateTime:
      return WriteFields(out, "dt.", '.', d.year, d.month, d.day, t.hour, t.minute, t.second);
    default:
      return out;
  }
}

std::string Value::ToText() const {
  switch (rep_.p.type) {
    case ValueType::kFloat: {
      // Large enough for "%f" of the largest double (309 digits, point, six decimals, sign).
      char buf[400];
      std::snprintf(buf, sizeof buf, "%f", rep_.p.u.d);
      return std::string(buf);
    }
    case ValueType::kString:
      return std::string(string_view());
    default: {
      char text[kMaxNumberText];
      return std::string(text, WriteNumberText(text));
    }
  }
}

Value Value::FromText(std::string_view text) {
  Value v;
  if (text.empty()) {
    v.SetString(text);
    return v;
  }
  const std::string_view prefix = text.substr(0, 3);
  const std::string_view rest = text.size() > 3 ? text.substr(3) : std::string_view();
  int32_t f[6];
  if (prefix == "ts.") {
    ScanFields(rest, '.', f, 1);
    v.SetTimeStamp(f[0]);
  } else if (prefix == "da.") {
    ScanFields(rest, '.', f, 3);
    v.SetDate(DateOf(f[0], f[1], f[2]));
  } else if (prefix == "tm.") {
    ScanFields(rest, ':', f, 3);
    v.SetTime(TimeOf(f[0], f[1], f[2]));
  } else if (prefix == "dt.") {
    ScanFields(rest, '.', f, 6);
    v.SetDateTime(DateTime{DateOf(f[0], f[1], f[2]), TimeOf(f[3], f[4], f[5])});
  } else if (IsPlainInteger(text)) {
    v.SetInteger(ScanDecimal(text, 0).value);
  } else {
    v.SetString(text);
  }
  return v;
}

// ---- Binary form ----

void Value::Write(ByteWriter& out) const {
  if (rep_.p.type == ValueType::kObjectRef) {
    out.PutI32(static_cast<int32_t>(ValueType::kEmpty));
    return;
  }
  out.PutI32(static_cast<int32_t>(rep_.p.type));
  switch (rep_.p.type) {
    case ValueType::kInteger:
    case ValueType::kTimeStamp:
      out.PutI32(rep_.p.u.i);
      break;
    case ValueType::kFloat:
      out.PutDouble(rep_.p.u.d);
      break;
    case ValueType::kString:
      out.PutText(string_view());
      break;
    case ValueType::kDate:
      WriteDate(out, rep_.p.u.dt.date);
      break;
    case ValueType::kTime:
      WriteTime(out, rep_.p.u.dt.time);
      break;
    case ValueType::kDateTime:
      WriteDate(out, rep_.p.u.dt.date);
      WriteTime(out, rep_.p.u.dt.time);
      break;
    default:
      break;
  }
}

bool Value::Read(ByteReader& in) {
  SetEmpty();
  int32_t code;
  if (!in.GetI32(&code)) return false;
  switch (static_cast<ValueType>(code)) {
    case ValueType::kEmpty:
      return true;
    case ValueType::kInteger:
    case ValueType::kTimeStamp: {
      int32_t i;
      if (!in.GetI32(&i)) return false;
      rep_.p.u.i = i;
      break;
    }
    case ValueType::kFloat: {
      double d;
      if (!in.GetDouble(&d)) return false;
      rep_.p.u.d = d;
      break;
    }
    case ValueType::kString: {
      std::string_view bytes;
      if (!in.GetTextView(&bytes)) return false;
      SetString(bytes);
      return true;
    }
    case ValueType::kDate: {
      Date d;
      if (!ReadDate(in, &d)) return false;
      rep_.p.u.dt = DateTime{d, Time{}};
      break;
    }
    case ValueType::kTime: {
      Time t;
      if (!ReadTime(in, &t)) return false;
      rep_.p.u.dt = DateTime{Date{}, t};
      break;
    }
    case ValueType::kDateTime: {
      DateTime dt;
      if (!ReadDate(in, &dt.date) || !ReadTime(in, &dt.time)) return false;
      rep_.p.u.dt = dt;
      break;
    }
    default:
      return false;  // unknown code, ObjectRef included: never stored
  }
  rep_.p.type = static_cast<ValueType>(code);
  return true;
}

int32_t Value::SerializedSize() const {
  switch (rep_.p.type) {
    case ValueType::kInteger:
    case ValueType::kTimeStamp:
    case ValueType::kDate:
    case ValueType::kTime:
      return 8;
    case ValueType::kFloat:
    case ValueType::kDateTime:
      return 12;
    case ValueType::kString:
      return 8 + static_cast<int32_t>(string_view().size());
    default:
      return 4;  // Empty, and ObjectRef, which is written as Empty
  }
}

// ---- Ordering ----

int Value::Compare(const Value& a, const Value& b) {
  if (a.rep_.p.type != b.rep_.p.type) return static_cast<int>(a.rep_.p.type) - static_cast<int>(b.rep_.p.type);
  switch (a.rep_.p.type) {
    case ValueType::kInteger:
    case ValueType::kTimeStamp:
      return Sign(a.rep_.p.u.i, b.rep_.p.u.i);
    case ValueType::kFloat:
      return Sign(a.rep_.p.u.d, b.rep_.p.u.d);
    case ValueType::kString:
      return CompareTexts(a.string_view(), b.string_view());
    case ValueType::kDate:
      return CompareDates(a.rep_.p.u.dt.date, b.rep_.p.u.dt.date);
    case ValueType::kTime:
      return CompareTimes(a.rep_.p.u.dt.time, b.rep_.p.u.dt.time);
    case ValueType::kDateTime: {
      const int c = CompareDates(a.rep_.p.u.dt.date, b.rep_.p.u.dt.date);
      return c != 0 ? c : CompareTimes(a.rep_.p.u.dt.time, b.rep_.p.u.dt.time);
    }
    case ValueType::kObjectRef:
      return a.rep_.p.u.obj == b.rep_.p.u.obj ? 0 : 1;
    default:
      return 0;
  }
}

}  // namespace nimbex
