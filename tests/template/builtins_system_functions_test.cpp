// Tests of the system functions that depend on their arguments alone.
#include <string>

#include <gtest/gtest.h>

#include "template/system_functions.h"

namespace nimbex {
namespace {

std::string Text(const Value& v) { return v.ToText(); }

TEST(SystemFunctionTest, StrFind) {
  const struct {
    Value text, part;
    int want;
  } cases[] = {
      {Value::String("abcdef"), Value::String("cd"), 1},
      {Value::String("abcdef"), Value::String("CD"), 0},  // case-sensitive
      {Value::String("abc"), Value::String(""), 1},
      {Value::String(""), Value::String(""), 1},
      {Value::String(""), Value::String("a"), 0},
      {Value::Integer(12345), Value::Integer(34), 1},         // compared as text
      {Value::String("\x83\x5c"), Value::String("\x5c"), 1},  // bytewise
  };
  for (const auto& c : cases) {
    const Value got = StrFind({c.text, c.part});
    ASSERT_EQ(got.type(), ValueType::kInteger) << Text(c.text);
    EXPECT_EQ(got.integer(), c.want) << Text(c.text) << " / " << Text(c.part);
  }
  EXPECT_EQ(StrFind({Value::String("abc")}).type(), ValueType::kEmpty);
  EXPECT_EQ(StrFind({}).type(), ValueType::kEmpty);
}

TEST(SystemFunctionTest, TimeColor) {
  const struct {
    int hour;
    const char* want;
  } cases[] = {{-1, "#c0ffc0"}, {0, "#c0ffc0"},  {5, "#c0ffc0"},  {6, "#ffc080"},  {11, "#ffc080"},
               {12, "#c0ffc0"}, {17, "#c0ffc0"}, {18, "#c0c0ff"}, {23, "#c0c0ff"}, {24, "#c0c0ff"}};
  for (const auto& c : cases) {
    const Value got = TimeColor({Value::Integer(c.hour)});
    ASSERT_TRUE(got.is_string());
    EXPECT_EQ(got.string_view(), c.want) << c.hour;
  }
  EXPECT_EQ(TimeColor({Value::String("7")}).string_view(), "#ffc080");
  EXPECT_EQ(TimeColor({}).type(), ValueType::kEmpty);
}

TEST(SystemFunctionTest, TimeSpan) {
  const struct {
    FunctionArguments args;
    int want;
  } cases[] = {
      {{Value::Integer(15)}, 4},
      {{Value::Integer(30)}, 2},
      {{Value::Integer(7)}, 8},
      {{Value::Integer(61)}, 0},
      {{Value::Integer(0)}, 2},
      {{Value::Integer(-5)}, 2},
      {{}, 2},
  };
  for (const auto& c : cases) {
    const Value got = TimeSpan(c.args);
    ASSERT_EQ(got.type(), ValueType::kInteger);
    EXPECT_EQ(got.integer(), c.want) << (c.args.empty() ? "none" : Text(c.args[0]));
  }
}

TEST(SystemFunctionTest, Encode) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"a b&c=d%20", "a b&c=d%20"},
      {"\x93\xfa"
       "1",
       "%93%FA1"},
      {"x\x83\x5cy\xe0\x40", "x%83%5Cy%E0%40"},
      {"\xb1\xdf", "\xb1\xdf"},  // one-byte katakana stays
      {"end\x93", "end\x93"},    // a cut-off lead byte stays
  };
  for (const auto& c : cases) {
    const Value got = Encode({Value::String(c.in)});
    ASSERT_TRUE(got.is_string());
    EXPECT_EQ(got.string_view(), c.want) << c.in;
  }
  EXPECT_EQ(Encode({}).type(), ValueType::kEmpty);
}

TEST(SystemFunctionTest, DispatchByName) {
  std::optional<Value> got =
      CallPureSystemFunction("strfind", {Value::String("ab"), Value::String("b")});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->AsInteger(), 1);
  got = CallPureSystemFunction("TIMESPAN", {Value::Integer(20)});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->AsInteger(), 3);
  got = CallPureSystemFunction("encode", {Value::String("\x93\xfa")});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ToText(), "%93%FA");
  EXPECT_EQ(CallPureSystemFunction("TimeColor", {Value::Integer(19)})->ToText(), "#c0c0ff");
  EXPECT_FALSE(CallPureSystemFunction("Redirect", {Value::String("x")}).has_value());
}

}  // namespace
}  // namespace nimbex
