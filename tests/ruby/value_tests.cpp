// Public values: constructors, display text, accessors and sharing.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "ruby/ruby_value.h"
#include "ruby/value_operations.h"

namespace sorrel::ruby {
namespace {

// A null const char* makes an empty String rather than nil. A 2^40 integer keeps its full 64-bit
// value.
TEST(RubyValue, ConstructorsPickTypeAndPayload) {
  EXPECT_EQ(RubyValue(nullptr).type, RubyValueType::Nil);
  const char* nullText = nullptr;
  RubyValue empty(nullText);
  EXPECT_EQ(empty.type, RubyValueType::String);
  EXPECT_EQ(empty.asString(), "");
  EXPECT_EQ(RubyValue(-5).asInteger(), -5);
  EXPECT_EQ(RubyValue(std::int64_t{1} << 40).asInteger(), std::int64_t{1} << 40);
  EXPECT_EQ(RubyValue(2.5).type, RubyValueType::Float);
  EXPECT_EQ(RubyValue(true).type, RubyValueType::Boolean);
  EXPECT_EQ(RubyValue(std::string("hi")).asString(), "hi");
}

// asInteger truncates Floats toward zero, saturates at the int64 maximum for 1e300, maps NaN to 0,
// and turns a Boolean into 1 or 0. A numeric string is not parsed. Each wrong-type accessor throws
// a fixed message with no location.
TEST(RubyValue, Accessors) {
  EXPECT_EQ(RubyValue(2.5).asInteger(), 2);
  EXPECT_EQ(RubyValue(-2.5).asInteger(), -2);
  EXPECT_EQ(RubyValue(true).asInteger(), 1);
  EXPECT_EQ(RubyValue(1e300).asInteger(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(RubyValue(std::nan("")).asInteger(), 0);
  EXPECT_DOUBLE_EQ(RubyValue(false).asFloat(), 0.0);
  struct Throwing {
    RubyValue value;
    const char* message;
  };
  auto expectThrow = [](auto&& f, const char* message) {
    try {
      f();
      ADD_FAILURE() << "no throw, wanted " << message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  };
  expectThrow([] { RubyValue("3").asInteger(); }, "value is not numeric");
  expectThrow([] { RubyValue(nullptr).asFloat(); }, "value is not numeric");
  expectThrow([] { RubyValue(1).asBoolean(); }, "value is not boolean");
  expectThrow([] { RubyValue(1).asString(); }, "value is not a string");
  expectThrow([] { RubyValue(1).asArray(); }, "value is not an array");
  expectThrow([] { RubyValue::makeArray().asMap(); }, "value is not a map");
}

TEST(RubyValue, Truthiness) {
  // Among these values, only nil and false are falsy. Zero, the empty string and empty containers
  // are all truthy.
  EXPECT_FALSE(RubyValue().isTruthy());
  EXPECT_FALSE(RubyValue(false).isTruthy());
  for (const RubyValue& v : {RubyValue(0), RubyValue(0.0), RubyValue(""), RubyValue::makeArray(),
                             RubyValue::makeMap(), RubyValue(true)}) {
    EXPECT_TRUE(v.isTruthy()) << v.toString();
  }
}

TEST(RubyValue, DisplayText) {
  struct Case {
    RubyValue value;
    const char* text;
  };
  // Floats print with six significant digits and whole values drop their fraction: 2.0 gives 2,
  // 1234567.0 gives 1.23457e+06, and 1e8 switches to exponent form. NaN prints without a sign
  // whichever sign it has. Strings inside arrays print without quotes, maps print as {key: value},
  // and functions print as [function name].
  const Case cases[] = {
      {RubyValue(), "nil"},
      {RubyValue(-42), "-42"},
      {RubyValue(2.0), "2"},
      {RubyValue(0.1), "0.1"},
      {RubyValue(1e20), "1e+20"},
      {RubyValue(1234567.0), "1.23457e+06"},
      {RubyValue(100000000.0), "1e+08"},
      {RubyValue(3.0), "3"},
      {RubyValue(std::nan("")), "nan"},
      {RubyValue(-std::nan("")), "nan"},
      {RubyValue(HUGE_VAL), "inf"},
      {RubyValue(-HUGE_VAL), "-inf"},
      {RubyValue(false), "false"},
      {RubyValue("text"), "text"},
      {RubyValue(RubyArray{1, 2.5, "x", true, nullptr}), "[1, 2.5, x, true, nil]"},
      {RubyValue::makeArray(), "[]"},
      {RubyValue::makeMap(), "{}"},
      {RubyValue(RubyMap{{"k", RubyValue(1)}}), "{k: 1}"},
      {makeFunctionValue(makeNativeFunction("clock", {})), "[function clock]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.toString(), c.text);
}

TEST(RubyValue, DisplayTextIgnoresProcessLocale) {
  // Skips when the locale is missing. EXPECT_EQ does not return on failure, so the reset to the C
  // locale below still runs.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no comma-decimal locale";
  EXPECT_EQ(RubyValue(2.5).toString(), "2.5");
  std::setlocale(LC_ALL, "C");
}

// Copying a RubyValue shares its array, so a push through b shows up in a.
TEST(RubyValue, SharingFollowsTheConstructor) {
  RubyValue a = RubyValue::makeArray();
  RubyValue b = a;
  b.asArray().push_back(RubyValue(1));
  EXPECT_EQ(a.asArray().size(), 1u);

  RubyArray elements{RubyValue(1)};
  // Constructing from a RubyArray copies the elements, so the source vector keeps one element.
  RubyValue c(elements);
  c.asArray().push_back(RubyValue(2));
  EXPECT_EQ(elements.size(), 1u);
}

// A container met again while it is being printed shows as [...] or {...}.
TEST(RubyValue, SelfContainingAndDeepContainersDisplay) {
  RubyValue a = RubyValue::makeArray();
  a.asArray().push_back(RubyValue(1));
  a.asArray().push_back(a);
  EXPECT_EQ(a.toString(), "[1, [...]]");
  a.asArray().clear();  // break the cycle so nothing leaks

  RubyValue m = RubyValue::makeMap();
  m.asMap()["self"] = m;
  EXPECT_EQ(m.toString(), "{self: {...}}");
  m.asMap().clear();

  // A chain far deeper than any native stack could follow recursively displays in full, and is
  // released, without overflowing; depth alone is no cycle.
  constexpr std::size_t kLevels = 1000000;
  RubyValue deep = RubyValue::makeArray();
  // Each step wraps the previous value, giving kLevels + 1 arrays, so the expected text is that
  // many opening brackets followed by that many closing ones.
  for (std::size_t i = 0; i < kLevels; ++i) deep = RubyValue(RubyArray{deep});
  EXPECT_EQ(deep.toString(), std::string(kLevels + 1, '[') + std::string(kLevels + 1, ']'));

  // Shared but acyclic: the same container twice side by side is written twice.
  RubyValue pair = RubyValue::makeArray();
  pair.asArray().push_back(RubyValue(RubyArray{RubyValue(7)}));
  // The second element is a copy of the first value and so shares the same inner array.
  pair.asArray().push_back(pair.asArray()[0]);
  RubyMap nested{{"k", pair}};
  EXPECT_EQ(RubyValue(nested).toString(), "{k: [[7], [7]]}");
}

}  // namespace
}  // namespace sorrel::ruby
