// Library behaviour that scripts cannot show directly: sorting with orders that are not strict
// weak orders, and messages of the argument kit.
#include <gtest/gtest.h>

#include <cmath>

#include "ruby/library_kit.h"
#include "ruby/ruby_vm.h"

namespace sorrel::ruby {
namespace {

TEST(RubyLibrary, SortStaysInBoundsForAnyOrder) {
  RubyVM vm;
  // Numbers against their own texts disagree ("10" < "9" but 9 < 10), and NaN compares false
  // with everything: the sort must still finish inside the array with every element kept.
  const RubyResult r = vm.runScriptString(
      "a = []\ni = 0\nwhile i < 300 do\n"
      "  table_insert(a, i % 17)\n  table_insert(a, to_s(i % 13))\n  table_insert(a, 0 / 1.0 * (i % 3))\n"
      "  i = i + 1\nend\ntable_insert(a, math_sqrt(-1))\ntable_sort(a)\nlen(a)",
      "sort");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value.asInteger(), 901);
}

TEST(RubyLibrary, ArgumentKitMessages) {
  EXPECT_EQ(describeArgumentExpectation(1, 1), "exactly 1 argument");
  EXPECT_EQ(describeArgumentExpectation(0, 0), "exactly 0 arguments");
  EXPECT_EQ(describeArgumentExpectation(3, 3), "exactly 3 arguments");
  EXPECT_EQ(describeArgumentExpectation(1, kAnyArgumentCount), "at least 1 arguments");
  EXPECT_EQ(describeArgumentExpectation(1, 2), "between 1 and 2 arguments");
  const Arguments args{RubyValue(1)};
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(message([&] { requireArgument("f", args, 1); }), "f is missing argument 2");
  EXPECT_EQ(message([&] { requireArrayArgument("f", args, 0); }), "f expects an array");
  EXPECT_EQ(message([&] { requireMapArgument("f", args, 0); }), "f expects a map");
  EXPECT_EQ(message([&] { requireStringArgument("f", args, 0); }), "f expects a string argument");
}

TEST(RubyLibrary, NumericResultRule) {
  struct Case {
    double value;
    const char* text;
    RubyValueType type;
  };
  const Case cases[] = {
      {2.0, "2", RubyValueType::Integer},
      {2.0 + 2.220446049250313e-16, "2", RubyValueType::Integer},
      {2.5, "2.5", RubyValueType::Float},
      {-9223372036854775808.0, "-9223372036854775808", RubyValueType::Integer},
      {9223372036854775808.0, "9.22337e+18", RubyValueType::Float},
      {HUGE_VAL, "inf", RubyValueType::Float},
      {std::nan(""), "nan", RubyValueType::Float},
  };
  for (const Case& c : cases) {
    const RubyValue v = numericResult(c.value);
    EXPECT_EQ(v.type, c.type) << c.text;
    EXPECT_EQ(v.toString(), c.text);
  }
}

}  // namespace
}  // namespace sorrel::ruby
