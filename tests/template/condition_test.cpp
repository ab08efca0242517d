// Conditions: the grammar's errors and how operands, comparisons and groups evaluate.
#include "template/condition.h"

#include <gtest/gtest.h>

#include "base/error_key.h"
#include "template_support.h"

namespace nimbex::testing {
namespace {

struct ConditionCase {
  const char* condition;
  bool expected;
};

class ConditionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddParams(h_.params(), {{"one", "1"},
                            {"zero", "0"},
                            {"five", "5"},
                            {"text", "5 "},
                            {"blank", ""},
                            {"day", "da.2000.2.30"},
                            {"good", "da.2000.2.29"},
                            {"time", "tm.24:0:0"},
                            {"late", "tm.25:0:0"},
                            {"ts0", "ts.0"}});
    h_.params().Append("half", Value::Float(0.5));
    FakeObject& user = h_.host().NewObject();
    h_.host().AddTopLevel("Login", user);
  }

  bool Holds(const char* condition) {
    Condition c = Condition::Parse(Tokenize(condition), 0);
    return c.Evaluate(h_.engine().script());
  }

  EngineHarness h_;
};

TEST_F(ConditionTest, OperandTruth) {
  const ConditionCase cases[] = {
      {"$one", true},    {"$zero", false},   {"$missing", false},   {"$blank", false},
      {"$text", true},   {"$half", true},    {"$day", false},       {"$good", true},
      {"$time", true},   {"$late", false},   {"$ts0", false},       {"$Login", true},
      {"!$one", true},   {"0", false},       {"abc", true},         {"\"\"", false},
      {"! $one", false}, {"! ! $one", true}, {"! ( $zero )", true},
  };
  for (const ConditionCase& c : cases) EXPECT_EQ(Holds(c.condition), c.expected) << c.condition;
}

TEST_F(ConditionTest, ComparisonsCompareValuesAndTypes) {
  const ConditionCase cases[] = {
      {"$five = 5", true},       {"$five == 5", true},          {"$five != 5", false},
      {"$text = 5", false},      {"$text = \"5 \"", true},      {"$missing = \"\"", false},
      {"$blank = \"\"", true},   {"$missing = $nothing", true}, {"$good = da.2000.2.29", true},
      {"$Login = $Login", true}, {"( $five = 5 ) = 1", true},   {"! $zero = 1", true},
  };
  for (const ConditionCase& c : cases) EXPECT_EQ(Holds(c.condition), c.expected) << c.condition;
}

// The left side of a comparison may be a scalar seen where it stands; looking the right
// side up may add a scalar (a form's "name.x" makes "name" 1), which can move the list.
TEST_F(ConditionTest, ComparisonKeepsTheLeftScalarWhileTheRightOneIsLookedUp) {
  ParameterList& params = h_.params();
  bool moved = false;
  for (int i = 0; i < 100; ++i) {
    const std::string button = "button" + std::to_string(i);
    params.Append(button + ".x", Value::Integer(7));
    const Value* one = &params.Get("one");
    ASSERT_TRUE(Holds(("$one = $" + button).c_str())) << i;
    ASSERT_EQ(params.Get(button).AsInteger(), 1) << i;
    moved = moved || &params.Get("one") != one;
    params.Append(button + "b.x", Value::Integer(7));
    ASSERT_FALSE(Holds(("$five = $" + button + "b").c_str())) << i;
  }
  EXPECT_TRUE(moved) << "the list never grew while a comparison ran";
}

TEST_F(ConditionTest, AndOrAndGroups) {
  const ConditionCase cases[] = {
      {"$one and $five", true},
      {"$one AND $zero", false},
      {"$zero or $one Or $missing", true},
      {"$zero or $missing", false},
      {"( $one = 1 ) and ( $five = 5 )", true},
      {"( $one = 1 ) and ( $five = 4 )", false},
      {"! ( $one and $zero )", true},
      {"( $zero or ( $one and ! $zero ) )", true},
  };
  for (const ConditionCase& c : cases) EXPECT_EQ(Holds(c.condition), c.expected) << c.condition;
}

TEST_F(ConditionTest, MalformedConditionsAreScriptErrors) {
  const char* bad[] = {
      "",
      "$a = 1 and $b = 2",
      "$a and $b or $c",
      "( $a",
      "$a )",
      "$a $b",
      "= $a",
      "$a =",
      "$a = $b = $c",
      "( )",
      "!",
      "$a and",
      "and $a",
      "( $a = 1 $b )",
      "$a or $b = 1",
  };
  for (const char* condition : bad) {
    try {
      Condition::Parse(Tokenize(condition), 0);
      ADD_FAILURE() << "accepted: " << condition;
    } catch (const ErrorKey& e) {
      EXPECT_EQ(e.key(), "ErrorScript") << condition;
    }
  }
}

}  // namespace
}  // namespace nimbex::testing
