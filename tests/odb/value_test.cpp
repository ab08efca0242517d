// Tests for Value: text and binary forms, ordering, conversions, strings and the calendar.
#include "odb/value.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nimbex {
namespace {

constexpr Date D(int y, int m, int d) {
  return Date{static_cast<int16_t>(y), static_cast<int8_t>(m), static_cast<int8_t>(d)};
}
constexpr Time T(int h, int m, int s, int c = 0) {
  return Time{static_cast<int8_t>(h), static_cast<int8_t>(m), static_cast<int8_t>(s),
              static_cast<int8_t>(c)};
}

// Sets TZ for one test and puts the previous setting back afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    if (old != nullptr) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// ---- Text form ----

TEST(ValueTextTest, FromTextChoosesTheType) {
  struct Case {
    std::string text;
    ValueType type;
  };
  const std::vector<Case> cases = {
      {"0", ValueType::kInteger},
      {"-5", ValueType::kInteger},
      {"123", ValueType::kInteger},
      {"999999999", ValueType::kInteger},
      {"-999999999", ValueType::kInteger},
      {"-0", ValueType::kString},
      {"00", ValueType::kString},
      {"0123", ValueType::kString},
      {"+5", ValueType::kString},
      {" 5", ValueType::kString},
      {"5 ", ValueType::kString},
      {"1000000000", ValueType::kString},
      {"-1000000000", ValueType::kString},
      {"12a", ValueType::kString},
      {"-", ValueType::kString},
      {"", ValueType::kString},
      {"ts.", ValueType::kTimeStamp},
      {"ts.86400", ValueType::kTimeStamp},
      {"da.2000.3.13", ValueType::kDate},
      {"tm.9:30:0", ValueType::kTime},
      {"dt.1.2.3.4.5.6", ValueType::kDateTime},
      {"TS.5", ValueType::kString},  // prefixes are case-sensitive
      {"da", ValueType::kString},
      {std::string("1\0"
                   "2",
                   3),
       ValueType::kString},  // the whole text counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Value v = Value::FromText(c.text);
    EXPECT_EQ(v.type(), c.type);
    if (c.type == ValueType::kString) {
      EXPECT_EQ(v.string_view(), c.text);
    }
  }
  EXPECT_EQ(Value::FromText("-999999999").integer(), -999999999);
  EXPECT_EQ(Value::FromText("123").integer(), 123);
}

TEST(ValueTextTest, FromTextReadsFieldsAndFillsMissingOnesWithZero) {
  EXPECT_EQ(Value::FromText("ts.1234567").timestamp(), 1234567);
  EXPECT_EQ(Value::FromText("ts.-60").timestamp(), -60);
  EXPECT_EQ(Value::FromText("ts.x").timestamp(), 0);
  EXPECT_EQ(Value::FromText("da.2000.3.13").date(), D(2000, 3, 13));
  EXPECT_EQ(Value::FromText("da.2000").date(), D(2000, 0, 0));
  EXPECT_EQ(Value::FromText("da.2000.7").date(), D(2000, 7, 0));
  EXPECT_EQ(Value::FromText("da.2000:7:1").date(), D(2000, 0, 0));  // wrong separator
  EXPECT_EQ(Value::FromText("tm.9:30:15").time(), T(9, 30, 15));
  EXPECT_EQ(Value::FromText("tm.9:30").time(), T(9, 30, 0));
  EXPECT_EQ(Value::FromText("dt.2001.2.3.4.5.6").date_time(),
            (DateTime{D(2001, 2, 3), T(4, 5, 6)}));
  EXPECT_EQ(Value::FromText("dt.2001.2.3").date_time(), (DateTime{D(2001, 2, 3), T(0, 0, 0)}));
  // Invalid values are stored as read, truncated to the field widths.
  EXPECT_EQ(Value::FromText("da.2000.13.45").date(), D(2000, 13, 45));
  EXPECT_EQ(Value::FromText("da.65537.257.-1").date(), D(1, 1, -1));
  EXPECT_EQ(Value::FromText("tm.25:61:300").time(), T(25, 61, 44));
}

TEST(ValueTextTest, ToTextFormats) {
  EXPECT_EQ(Value().ToText(), "");
  EXPECT_EQ(Value::Object(nullptr).ToText(), "");
  EXPECT_EQ(Value::Integer(-42).ToText(), "-42");
  EXPECT_EQ(Value::Float(1.5).ToText(), "1.500000");
  EXPECT_EQ(Value::Float(-1e300).ToText().size(), 309u);  // "-1" + 300 digits + ".000000"
  EXPECT_EQ(Value::String("a b").ToText(), "a b");
  EXPECT_EQ(Value::TimeStamp(86400).ToText(), "ts.86400");
  EXPECT_EQ(Value::OfDate(D(2000, 3, 13)).ToText(), "da.2000.3.13");
  EXPECT_EQ(Value::OfTime(T(9, 5, 0, 99)).ToText(), "tm.9:5:0");
  EXPECT_EQ(Value::OfDateTime({D(2001, 12, 31), T(23, 59, 58, 50)}).ToText(),
            "dt.2001.12.31.23.59.58");
}

// Numbers are written a digit pair at a time up to four digits: every digit count, its
// edges and both signs, against printf; a date's negative fields and the widest date and time.
TEST(ValueTextTest, NumbersOfEveryLengthAreWrittenAsPrintfDoes) {
  std::vector<int32_t> numbers = {INT32_MIN, INT32_MAX, INT32_MIN + 1};
  for (int64_t edge = 1; edge <= 1000000000; edge *= 10) {
    for (int64_t n : {edge - 1, edge, edge + 1, 2 * edge + 3}) {
      numbers.push_back(static_cast<int32_t>(n));
      numbers.push_back(static_cast<int32_t>(-n));
    }
  }
  for (int32_t n : numbers) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%d", n);
    EXPECT_EQ(Value::Integer(n).ToText(), expected);
    EXPECT_EQ(Value::TimeStamp(n).ToText(), std::string("ts.") + expected);
  }
  EXPECT_EQ(Value::OfDate(D(-5, -1, -128)).ToText(), "da.-5.-1.-128");
  EXPECT_EQ(Value::OfDate(Date{}).ToText(), "da.-32768.0.0");
  EXPECT_EQ(Value::OfDateTime({D(-32767, -128, -128), T(-128, -128, -128)}).ToText(),
            "dt.-32767.-128.-128.-128.-128.-128");
  EXPECT_EQ(Value::OfTime(T(24, 0, 0)).ToText(), "tm.24:0:0");
}

// WriteNumberText is ToText in place for every type but String and Float.
TEST(ValueTextTest, WriteNumberTextIsToTextInPlace) {
  const Value values[] = {Value::Integer(-40960),
                          Value::TimeStamp(12),
                          Value::OfDate(D(2024, 2, 29)),
                          Value::OfTime(T(23, 5, 0)),
                          Value::OfDateTime({D(1, 2, 3), T(4, 5, 6)}),
                          Value(),
                          Value::Object(nullptr)};
  for (const Value& v : values) {
    char text[Value::kMaxNumberText];
    const char* end = v.WriteNumberText(text);
    ASSERT_NE(end, nullptr) << v.ToText();
    EXPECT_EQ(std::string(text, static_cast<size_t>(end - text)), v.ToText());
  }
  char text[Value::kMaxNumberText];
  EXPECT_EQ(Value::String("1").WriteNumberText(text), nullptr);
  EXPECT_EQ(Value::Float(1).WriteNumberText(text), nullptr);
}

TEST(ValueTextTest, TextRoundTrips) {
  const std::vector<Value> values = {
      Value::Integer(0),          Value::Integer(-123456789),
      Value::String("0123"),      Value::String("plain text"),
      Value::TimeStamp(-1),       Value::OfDate(D(2000, 2, 29)),
      Value::OfTime(T(9, 30, 0)), Value::OfDateTime({D(1999, 1, 2), T(3, 4, 5)}),
  };
  for (const Value& v : values) {
    SCOPED_TRACE(v.ToText());
    Value back = Value::FromText(v.ToText());
    EXPECT_EQ(back.type(), v.type());
    EXPECT_EQ(Value::Compare(back, v), 0);
  }
}

// ---- Binary form ----

TEST(ValueBinaryTest, RoundTripEveryStoredType) {
  const std::vector<Value> values = {
      Value(),
      Value::Integer(-7),
      Value::Float(3.25),
      Value::String(std::string_view("a\0b", 3)),
      Value::String(""),
      Value::TimeStamp(2000000000),
      Value::OfDate(D(-32768, -1, 31)),
      Value::OfTime(T(24, 0, 0, 99)),
      Value::OfDateTime({D(2037, 12, 31), T(-1, 59, 59, 1)}),
  };
  for (const Value& v : values) {
    SCOPED_TRACE(static_cast<int>(v.type()));
    ByteWriter out;
    v.Write(out);
    EXPECT_EQ(static_cast<int32_t>(out.size()), v.SerializedSize());
    Value back = Value::Integer(99);
    ByteReader in(out.bytes());
    ASSERT_TRUE(back.Read(in));
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(back.type(), v.type());
    EXPECT_EQ(Value::Compare(back, v), 0);

    // Every shorter prefix of the record fails to read and leaves the value empty.
    for (size_t n = 0; n < out.size(); ++n) {
      Value cut = Value::String("old");
      ByteReader short_in(out.bytes().data(), n);
      EXPECT_FALSE(cut.Read(short_in)) << "prefix of " << n << " bytes";
      EXPECT_EQ(cut.type(), ValueType::kEmpty);
    }
  }
}

TEST(ValueBinaryTest, LayoutIsLittleEndian) {
  ByteWriter out;
  Value::OfDateTime({D(2000, 3, 13), T(9, 30, 1, 2)}).Write(out);
  Value::String("hi").Write(out);
  EXPECT_EQ(out.bytes(), std::string("\x07\0\0\0\xd0\x07\x03\x0d\x09\x1e\x01\x02"
                                     "\x03\0\0\0\x02\0\0\0hi",
                                     22));
}

TEST(ValueBinaryTest, UnknownTypeCodesAndBadLengthsFail) {
  for (int32_t code : {8, -1, 0x1001}) {
    ByteWriter out;
    out.PutI32(code);
    out.PutI32(0);
    Value v;
    ByteReader in(out.bytes());
    EXPECT_FALSE(v.Read(in)) << code;
  }
  ByteWriter negative;
  negative.PutI32(3);
  negative.PutI32(-1);
  Value v;
  ByteReader in(negative.bytes());
  EXPECT_FALSE(v.Read(in));
}

TEST(ValueBinaryTest, ObjectRefIsWrittenAsEmpty) {
  int dummy;
  Value ref = Value::Object(reinterpret_cast<PersistentItem*>(&dummy));
  ByteWriter out;
  ref.Write(out);
  EXPECT_EQ(out.bytes(), std::string(4, '\0'));
  EXPECT_EQ(ref.SerializedSize(), 4);
}

// ---- Ordering ----

TEST(ValueCompareTest, OrdersWithinAndAcrossTypes) {
  auto sign = [](int c) { return (c > 0) - (c < 0); };
  struct Case {
    Value a, b;
    int expected;
  };
  const std::vector<Case> cases = {
      {Value::Integer(5), Value::String("1"), -1},  // type code first
      {Value::String("1"), Value::Integer(5), 1},
      {Value(), Value(), 0},
      {Value(), Value::Integer(0), -1},
      {Value::Integer(INT32_MIN), Value::Integer(1), -1},  // no overflow
      {Value::Integer(INT32_MAX), Value::Integer(-1), 1},
      {Value::TimeStamp(10), Value::TimeStamp(10), 0},
      {Value::Float(0.5), Value::Float(0.25), 1},
      {Value::Float(-2), Value::Float(2), -1},
      {Value::String("abc"), Value::String("abd"), -1},
      {Value::String("ab"), Value::String("abc"), -1},  // prefix first
      {Value::String("B"), Value::String("a"), -1},     // case-sensitive
      {Value::String("\xe0"), Value::String("a"), 1},   // unsigned bytes
      {Value::String(std::string_view("a\0b", 3)), Value::String("a"), 1},
      {Value::OfDate(D(2000, 1, 31)), Value::OfDate(D(2000, 2, 1)), -1},
      {Value::OfDate(D(-1, 12, 31)), Value::OfDate(D(0, 1, 1)), -1},
      {Value::OfTime(T(9, 0, 0, 1)), Value::OfTime(T(9, 0, 0, 0)), 1},
      {Value::OfDateTime({D(2000, 1, 1), T(23, 0, 0)}),
       Value::OfDateTime({D(2000, 1, 2), T(0, 0, 0)}), -1},
      {Value::OfDateTime({D(2000, 1, 1), T(1, 0, 0)}),
       Value::OfDateTime({D(2000, 1, 1), T(0, 59, 0)}), 1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(sign(Value::Compare(cases[i].a, cases[i].b)), cases[i].expected) << "case " << i;
  }
  EXPECT_EQ(Value::Compare(Value::Integer(1), Value::String("x")), 1 - 3);
  int x, y;
  auto* px = reinterpret_cast<PersistentItem*>(&x);
  auto* py = reinterpret_cast<PersistentItem*>(&y);
  EXPECT_EQ(Value::Compare(Value::Object(px), Value::Object(px)), 0);
  EXPECT_EQ(Value::Compare(Value::Object(px), Value::Object(py)), 1);
}

// ---- Conversions ----

TEST(ValueConversionTest, AsIntegerAndAsFloat) {
  struct Case {
    Value v;
    int32_t integer;
    double real;
  };
  const std::vector<Case> cases = {
      {Value(), 0, 0},
      {Value::Integer(-3), -3, -3},
      {Value::TimeStamp(77), 77, 77},
      {Value::Float(-2.9), -2, -2.9},
      {Value::Float(1e20), INT32_MAX, 1e20},
      {Value::String("  -12xyz"), -12, -12},
      {Value::String("+7"), 7, 7},
      {Value::String("3.75e1kg"), 3, 37.5},
      {Value::String("1e"), 1, 1},
      {Value::String(".5"), 0, 0.5},
      {Value::String("abc"), 0, 0},
      {Value::String("0x10"), 0, 0},  // decimal only
      {Value::String("inf"), 0, 0},
      {Value::String("99999999999"), INT32_MAX, 99999999999.0},
      {Value::String("-99999999999"), INT32_MIN, -99999999999.0},
      {Value::OfDate(D(2000, 1, 1)), 0, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].v.AsInteger(), cases[i].integer);
    EXPECT_DOUBLE_EQ(cases[i].v.AsFloat(), cases[i].real);
  }
}

TEST(ValueConversionTest, AsDateAsTimeAndAsObject) {
  ScopedTimeZone zone("UTC0");
  EXPECT_EQ(Value::Integer(5).AsDate(), D(0, 1, 1));  // not the null date
  EXPECT_EQ(Value().AsTime(), T(0, 0, 0));
  EXPECT_EQ(Value::TimeStamp(86400 + 3661).AsDate(), D(1970, 1, 2));
  EXPECT_EQ(Value::TimeStamp(86400 + 3661).AsTime(), T(1, 1, 1));
  const DateTime dt{D(2001, 2, 3), T(4, 5, 6, 7)};
  EXPECT_EQ(Value::OfDateTime(dt).AsDate(), dt.date);
  EXPECT_EQ(Value::OfDateTime(dt).AsTime(), dt.time);
  EXPECT_EQ(Value::OfTime(dt.time).AsDate(), D(0, 1, 1));
  EXPECT_EQ(Value::OfDate(dt.date).AsTime(), T(0, 0, 0));
  int x;
  auto* p = reinterpret_cast<PersistentItem*>(&x);
  EXPECT_EQ(Value::Object(p).AsObject(), p);
  EXPECT_EQ(Value::Integer(1).AsObject(), nullptr);
}

// ---- Strings, copies and constants ----

TEST(ValueStringTest, BorrowedStringsAreCopiedNotTouched) {
  static const char kLiteral[] = "literal";
  Value borrowed;
  borrowed.SetBorrowedString(kLiteral);
  EXPECT_TRUE(borrowed.IsBorrowed());
  EXPECT_EQ(borrowed.string_view().data(), kLiteral);
  EXPECT_EQ(borrowed.SerializedSize(), 8 + 7);

  Value copy = borrowed;
  EXPECT_FALSE(copy.IsBorrowed());
  EXPECT_NE(copy.string_view().data(), kLiteral);
  EXPECT_EQ(copy.string_view(), "literal");
  copy.SetString("changed");
  borrowed.SetEmpty();
  EXPECT_STREQ(kLiteral, "literal");

  Value none;
  none.SetBorrowedString(nullptr);
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(none.string_view(), "");
}

TEST(ValueStringTest, SetStringForms) {
  Value v;
  v.SetString("abcdef", 3);
  EXPECT_EQ(v.string_view(), "abc");
  v.SetString("abc\0def", -1);
  EXPECT_EQ(v.string_view(), "abc");
  v.SetString(nullptr, 5);
  EXPECT_TRUE(v.is_string());
  EXPECT_TRUE(v.IsEmpty());
  v.SetString("x", 0);
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_FALSE(Value::String(" ").IsEmpty());
  EXPECT_TRUE(Value().IsEmpty());
  EXPECT_FALSE(Value::Integer(0).IsEmpty());
  // Owned texts end with a NUL in memory.
  v.SetString(std::string_view("xyz"));
  EXPECT_EQ(v.string_view().data()[3], '\0');
}

TEST(ValueStringTest, CopiesAreDeepAndSelfAssignmentIsSafe) {
  Value a = Value::String("first value");
  Value b = a;
  EXPECT_NE(a.string_view().data(), b.string_view().data());
  b.SetString("second");
  EXPECT_EQ(a.string_view(), "first value");

  a = a;
  EXPECT_EQ(a.string_view(), "first value");
  a.SetString(a.string_view().substr(6));  // source inside the value's own bytes
  EXPECT_EQ(a.string_view(), "value");

  Value moved = std::move(a);
  EXPECT_EQ(moved.string_view(), "value");
  EXPECT_EQ(a.type(), ValueType::kEmpty);

  b = Value::Integer(4);  // releases the old string
  EXPECT_EQ(b.integer(), 4);
}

// Short strings live in the value itself, longer ones on the heap: every length around
// the boundary copies, moves, survives vector growth, reads its own bytes, round-trips
// through the binary form and orders as its text does.
TEST(ValueStringTest, EveryLengthAroundTheInlineLimitBehavesTheSame) {
  std::vector<std::string> texts;
  for (size_t n = 0; n <= 40; ++n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + (i * 7 + n) % 26);
    texts.push_back(text);
  }
  std::vector<Value> values;  // grows, moving the values it holds, many times
  for (const std::string& text : texts) {
    values.push_back(Value::String(text));
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i].string_view(), texts[i]);
  }
  for (size_t n = 0; n < texts.size(); ++n) {
    const std::string& text = texts[n];
    Value v = Value::String(text);
    EXPECT_EQ(v.string_view().data()[text.size()], '\0') << n;
    Value copy = v;
    EXPECT_NE(copy.string_view().data(), v.string_view().data()) << n;
    copy.SetString("other");
    EXPECT_EQ(v.string_view(), text) << n;
    Value moved = std::move(v);
    EXPECT_EQ(moved.string_view(), text) << n;
    EXPECT_EQ(v.type(), ValueType::kEmpty) << n;
    v = moved;
    EXPECT_EQ(v.string_view(), text) << n;
    // The source of SetString inside the value's own bytes, growing or shrinking.
    for (size_t cut : {size_t{0}, size_t{1}, n / 2}) {
      Value self = Value::String(text);
      self.SetString(self.string_view().substr(std::min(cut, n)));
      EXPECT_EQ(self.string_view(), text.substr(std::min(cut, n))) << n << ' ' << cut;
    }
    ByteWriter out;
    moved.Write(out);
    ByteReader in(out.bytes());
    Value read;
    ASSERT_TRUE(read.Read(in)) << n;
    EXPECT_EQ(read.string_view(), text) << n;
    EXPECT_EQ(read.SerializedSize(), static_cast<int32_t>(out.size())) << n;
    for (size_t m = 0; m < texts.size(); ++m) {
      const int want = texts[n] < texts[m] ? -1 : (texts[n] == texts[m] ? 0 : 1);
      const int got = Value::Compare(values[n], Value::String(texts[m]));
      EXPECT_EQ((got > 0) - (got < 0), want) << n << ' ' << m;
    }
  }
  // A string replaced by another of the other kind, and by a non-string, keeps nothing of it.
  Value v = Value::String(texts[40]);
  v.SetString(texts[3]);
  EXPECT_EQ(v.string_view(), texts[3]);
  v.SetString(texts[30]);
  EXPECT_EQ(v.string_view(), texts[30]);
  v.SetInteger(5);
  EXPECT_EQ(v.string_view(), "");
  EXPECT_EQ(v.integer(), 5);
}

// Short strings live in the value itself, longer ones on the heap: each length around
// the edge must survive copies, moves, growth of the vector holding it and being
// set from a view of its own bytes.
TEST(ValueStringTest, ShortAndLongStringsSurviveCopiesAndMoves) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz";
  std::vector<Value> values;
  for (size_t n : {size_t{0}, size_t{1}, size_t{14}, size_t{15}, size_t{16}, size_t{17},
                   size_t{18}, size_t{19}, size_t{26}}) {
    values.push_back(Value::String(std::string_view(text).substr(0, n)));  // grows and moves
  }
  std::vector<Value> copies = values;
  for (size_t i = 0; i < values.size(); ++i) {
    std::string_view v = values[i].string_view();
    EXPECT_EQ(v, copies[i].string_view());
    EXPECT_EQ(v, std::string_view(text).substr(0, v.size()));
    EXPECT_EQ(v.data()[v.size()], '\0') << v.size();
    EXPECT_NE(v.data(), copies[i].string_view().data());
    Value moved = std::move(values[i]);
    EXPECT_EQ(moved.string_view(), copies[i].string_view());
    EXPECT_EQ(values[i].type(), ValueType::kEmpty);
    const size_t skip = v.empty() ? 0 : 1;
    moved.SetString(moved.string_view().substr(skip));  // from its own bytes, short or long
    EXPECT_EQ(moved.string_view(), copies[i].string_view().substr(skip));
    moved = copies[i];
    EXPECT_EQ(moved.string_view(), copies[i].string_view());
    moved.SetInteger(3);
    EXPECT_EQ(moved.AsInteger(), 3);
  }
}

TEST(ValueStringTest, SharedConstants) {
  EXPECT_EQ(Value::Null().type(), ValueType::kEmpty);
  EXPECT_EQ(&Value::Null(), &Value::Null());
  EXPECT_EQ(Value::True().integer(), 1);
  EXPECT_EQ(Value::False().integer(), 0);
  EXPECT_EQ(Value::False().type(), ValueType::kInteger);
}

// ---- Calendar ----

TEST(CalendarTest, ValidityAndDaysInMonth) {
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(2004, 2), 29);
  EXPECT_EQ(DaysInMonth(2001, 2), 28);
  EXPECT_EQ(DaysInMonth(2001, 4), 30);
  EXPECT_EQ(DaysInMonth(2001, 12), 31);
  EXPECT_EQ(DaysInMonth(2001, 0), 0);
  EXPECT_EQ(DaysInMonth(2001, 13), 0);

  EXPECT_TRUE(D(2000, 2, 29).IsValid());
  EXPECT_FALSE(D(1900, 2, 29).IsValid());
  EXPECT_FALSE(D(2001, 4, 31).IsValid());
  EXPECT_FALSE(D(2001, 1, 0).IsValid());
  EXPECT_FALSE(Date{}.IsValid());  // the null date
  EXPECT_TRUE(D(0, 1, 1).IsValid());

  EXPECT_TRUE(T(0, 0, 0).IsValid());
  EXPECT_TRUE(T(23, 59, 59, 99).IsValid());
  EXPECT_TRUE(T(24, 0, 0, 0).IsValid());
  EXPECT_FALSE(T(24, 0, 0, 1).IsValid());
  EXPECT_FALSE(T(24, 1, 0).IsValid());
  EXPECT_FALSE(T(12, 60, 0).IsValid());
  EXPECT_FALSE(T(12, 0, 60).IsValid());
  EXPECT_FALSE(T(12, 0, 0, 100).IsValid());
  EXPECT_FALSE(T(-1, 0, 0).IsValid());
}

TEST(CalendarTest, StepsDaysAcrossMonthAndYearEnds) {
  Date d = D(1999, 12, 31);
  EXPECT_TRUE(NextDay(d));
  EXPECT_EQ(d, D(2000, 1, 1));
  EXPECT_TRUE(PreviousDay(d));
  EXPECT_EQ(d, D(1999, 12, 31));
  d = D(2000, 2, 28);
  EXPECT_TRUE(NextDay(d));
  EXPECT_EQ(d, D(2000, 2, 29));
  EXPECT_TRUE(NextDay(d));
  EXPECT_EQ(d, D(2000, 3, 1));
  EXPECT_TRUE(PreviousDay(d));
  EXPECT_EQ(d, D(2000, 2, 29));
  d = D(1900, 3, 1);
  EXPECT_TRUE(PreviousDay(d));
  EXPECT_EQ(d, D(1900, 2, 28));

  // Stepping never turns an unusable date into a valid one.
  d = Date{};
  EXPECT_FALSE(PreviousDay(d));
  EXPECT_FALSE(NextDay(d));
  EXPECT_EQ(d.year, Date::kNullYear);
  d = D(32767, 12, 31);
  EXPECT_FALSE(NextDay(d));
  d = D(-32767, 1, 1);
  EXPECT_FALSE(PreviousDay(d));
}

TEST(CalendarTest, StepsMonths) {
  Date d = D(2000, 12, 15);
  NextMonth(d, 0);
  EXPECT_EQ(d, D(2001, 1, 1));
  NextMonth(d, 31);
  EXPECT_EQ(d, D(2001, 2, 31));  // the given day is kept even when invalid
  PreviousMonth(d, 0);
  EXPECT_EQ(d, D(2001, 1, 31));
  PreviousMonth(d, 0);
  EXPECT_EQ(d, D(2000, 12, 31));
  d = D(2000, 3, 10);
  PreviousMonth(d, 0);
  EXPECT_EQ(d, D(2000, 2, 29));
  PreviousMonth(d, 5);
  EXPECT_EQ(d, D(2000, 1, 5));
}

TEST(CalendarTest, WeekdaysAndWeekdaySteps) {
  ScopedTimeZone zone("JST-9");
  EXPECT_EQ(Weekday(D(1970, 1, 1)), 4);    // Thursday
  EXPECT_EQ(Weekday(D(2000, 3, 13)), 1);   // Monday
  EXPECT_EQ(Weekday(D(2000, 2, 29)), 2);   // Tuesday
  EXPECT_EQ(Weekday(D(2037, 12, 31)), 4);  // Thursday
  EXPECT_EQ(Weekday(D(1969, 12, 31)), -1);
  EXPECT_EQ(Weekday(D(2038, 1, 1)), -1);
  EXPECT_EQ(Weekday(D(2001, 2, 29)), -1);

  // Every day of the range, against the local clock's own weekday at noon, in two zones.
  for (const char* tz : {"JST-9", "EST5EDT,M3.2.0,M11.1.0"}) {
    ScopedTimeZone each(tz);
    for (Date day = D(1970, 1, 1); day.year <= 2037; NextDay(day)) {
      std::tm fields{};
      fields.tm_year = day.year - 1900;
      fields.tm_mon = day.month - 1;
      fields.tm_mday = day.day;
      fields.tm_hour = 12;
      fields.tm_isdst = -1;
      ASSERT_NE(std::mktime(&fields), static_cast<std::time_t>(-1));
      ASSERT_EQ(Weekday(day), fields.tm_wday) << tz << ' ' << Value::OfDate(day).ToText();
    }
  }

  Date d = D(2000, 3, 13);  // Monday
  NextWeekday(d, 0);
  EXPECT_EQ(d, D(2000, 3, 19));
  NextWeekday(d, 0);  // already Sunday: a whole week on
  EXPECT_EQ(d, D(2000, 3, 26));
  PreviousWeekday(d, 5);
  EXPECT_EQ(d, D(2000, 3, 24));
  NextWeekday(d, -1);
  EXPECT_EQ(d, D(2000, 3, 31));
  PreviousWeekday(d, -1);
  EXPECT_EQ(d, D(2000, 3, 24));
  d = D(2037, 12, 30);  // steps past the last convertible year: 7 steps, no match
  NextWeekday(d, 3);
  EXPECT_EQ(d, D(2038, 1, 6));
}

TEST(CalendarTest, TimeStampsFromFields) {
  ScopedTimeZone zone("UTC0");
  EXPECT_EQ(TimeStampFromFields(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(TimeStampFromFields(2000, 3, 13, 9, 30, 15), 952939815);
  EXPECT_EQ(TimeStampFromFields(2000, 12, 31, 24, 0, 0), TimeStampFromFields(2001, 1, 1, 0, 0, 0));
  EXPECT_EQ(TimeStampFromFields(2000, 2, 28, 24, 0, 0), TimeStampFromFields(2000, 2, 29, 0, 0, 0));
  EXPECT_EQ(TimeStampFromFields(2037, 12, 31, 23, 59, 59), 2145916799);

  struct Bad {
    int y, mo, d, h, mi, s;
  };
  const std::vector<Bad> bad = {
      {2038, 1, 1, 0, 0, 0},    {1969, 12, 31, 23, 59, 59}, {2037, 12, 31, 24, 0, 0},
      {2000, 12, 31, 24, 0, 1}, {2000, 12, 31, 24, 1, 0},   {2000, 13, 1, 0, 0, 0},
      {2000, 0, 1, 0, 0, 0},    {2001, 2, 29, 0, 0, 0},     {2000, 1, 0, 0, 0, 0},
      {2000, 1, 1, 25, 0, 0},   {2000, 1, 1, -1, 0, 0},     {2000, 1, 1, 0, 60, 0},
      {2000, 1, 1, 0, 0, 60},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(TimeStampFromFields(b.y, b.mo, b.d, b.h, b.mi, b.s), std::nullopt)
        << b.y << "-" << b.mo << "-" << b.d << " " << b.h << ":" << b.mi << ":" << b.s;
  }
}

TEST(CalendarTest, LocalTimeHonoursTimeZone) {
  DateTime dt;
  {
    ScopedTimeZone zone("JST-9");
    EXPECT_EQ(TimeStampFromFields(1970, 1, 1, 9, 0, 0), 0);
    EXPECT_EQ(TimeStampFromFields(1970, 1, 1, 8, 59, 59), -1);  // -1 is a result, not a failure
    EXPECT_EQ(TimeStampFromFields(1970, 1, 1, 0, 0, 0), -9 * 3600);
    ASSERT_TRUE(DateTimeFromTimeStamp(0, &dt));
    EXPECT_EQ(dt, (DateTime{D(1970, 1, 1), T(9, 0, 0)}));
    ASSERT_TRUE(DateTimeFromTimeStamp(952939815, &dt));
    EXPECT_EQ(dt, (DateTime{D(2000, 3, 13), T(18, 30, 15)}));
    EXPECT_EQ(Value::TimeStamp(15 * 3600).AsDate(), D(1970, 1, 2));
  }
  {
    ScopedTimeZone zone("UTC0");
    ASSERT_TRUE(DateTimeFromTimeStamp(0, &dt));
    EXPECT_EQ(dt, (DateTime{D(1970, 1, 1), T(0, 0, 0)}));
    ASSERT_TRUE(DateTimeFromTimeStamp(INT32_MAX, &dt));
    EXPECT_EQ(dt, (DateTime{D(2038, 1, 19), T(3, 14, 7)}));
    EXPECT_EQ(Value::TimeStamp(15 * 3600).AsDate(), D(1970, 1, 1));
    // A TZ changed without tzset still takes effect, also for the stamp just converted.
    ASSERT_TRUE(DateTimeFromTimeStamp(0, &dt));
    EXPECT_EQ(dt.time, T(0, 0, 0));
    setenv("TZ", "JST-9", 1);
    ASSERT_TRUE(DateTimeFromTimeStamp(0, &dt));
    EXPECT_EQ(dt.time, T(9, 0, 0));
  }
  {
    // Daylight saving is off for the conversion from fields: a summer time reads as
    // standard time, one hour later than the clock on the wall.
    ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(TimeStampFromFields(2000, 1, 1, 0, 0, 0), 946702800);
    EXPECT_EQ(TimeStampFromFields(2000, 7, 1, 12, 0, 0), 962470800);  // 17:00 UTC
  }
}

TEST(CalendarTest, TodayIsTheLocalDateNow) {
  ScopedTimeZone zone("UTC0");
  const time_t now = std::time(nullptr);
  std::tm fields;
  gmtime_r(&now, &fields);
  const Date today = Today();
  // Allow for midnight passing between the two readings.
  Date expected = D(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday);
  Date after = expected;
  NextDay(after);
  EXPECT_TRUE(today == expected || today == after);
  EXPECT_TRUE(today.IsValid());
}

}  // namespace
}  // namespace nimbex

namespace nimbex {
namespace {

TEST(CalendarTest, DayNumbersCountDaysAndComeBack) {
  EXPECT_EQ(DayNumber(Date{1970, 1, 1}), 0);
  EXPECT_EQ(DayNumber(Date{1969, 12, 31}), -1);
  EXPECT_EQ(DayNumber(Date{2000, 3, 1}) - DayNumber(Date{2000, 2, 28}), 2) << "2000 is leap";
  EXPECT_EQ(DayNumber(Date{1900, 3, 1}) - DayNumber(Date{1900, 2, 28}), 1) << "1900 is not";
  // Stepping a day at a time from 1896 to 2104 agrees with the count both ways.
  Date d{1896, 1, 1};
  for (int32_t n = DayNumber(d); d.year < 2104; ++n) {
    ASSERT_EQ(DayNumber(d), n);
    ASSERT_EQ(DateOfDayNumber(n), d);
    NextDay(d);
  }
}

}  // namespace
}  // namespace nimbex
