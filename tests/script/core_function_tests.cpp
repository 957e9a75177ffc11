// Core global functions: random against an independent Mersenne Twister model, conversions,
// type names, errors and protected calls, select, print and kill.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <iostream>
#include <string>
#include <vector>

#include "library_test_support.h"

namespace sorrel {
namespace {

using test::arr;
using test::capture;
using test::Outcome;
using test::show;
using test::tbl;

// Every test calls a global, or a dotted member such as math.randomSeed, by its path through this
// wrapper; args is taken by value and moved on, so callers can pass brace lists directly.
Variable call(SorrelScript& s, const std::string& path, std::vector<Variable> args) {
  return test::callObject(s, path, std::move(args));
}

// Results of a fixed call sequence after seeding with 42, computed by a Python model of the
// 32-bit Mersenne Twister with init_genrand seeding (checked against the generator's published
// 10000th output for the default seed 5489).
TEST(CoreFunctions, SeededRandomFollowsTheMersenneTwister) {
  // The interpreter is local to the test, so its generator state starts from the seed set next and
  // not from another test's draws.
  SorrelScript s;
  // The expected values below depend on this exact sequence of calls after seeding, so inserting,
  // removing or reordering any call shifts every later expectation.
  call(s, "math.randomSeed", {Variable(42)});
  // With no arguments random returns a float, and it is compared exactly, so any change in how a
  // draw becomes a float breaks this line.
  EXPECT_EQ(call(s, "random", {}).floatValue(), 0.3745401203632355f);
  // math.random and random draw from one stream: this value is the second draw after the seed, not
  // the first.
  EXPECT_EQ(call(s, "math.random", {Variable(6)}).intValue(), 6);
  EXPECT_EQ(call(s, "random", {Variable(-5), Variable(5)}).intValue(), 4);
  // The width of this range, 2^32, does not fit in a signed 32-bit int.
  EXPECT_EQ(call(s, "random", {Variable(INT32_MIN), Variable(INT32_MAX)}).intValue(), -1359637234);
  EXPECT_EQ(call(s, "random", {Variable(100)}).intValue(), 27);
  // A refused argument still consumes a draw.
  EXPECT_EQ(capture([&] { return call(s, "random", {Variable(0.5f)}); }).error,
            "random function with one argument requires an integer");
  // This value holds only if the refused call above used up a draw; if a refusal stopped drawing,
  // it would change.
  EXPECT_EQ(call(s, "random", {Variable(10)}).intValue(), 1);

  // randomseed is the same function, and the seed's low 32 bits count: -7 seeds 4294967289. The
  // full int range uses the draw unreduced.
  SorrelScript t;
  // t is a separate interpreter with its own generator, so this sequence does not depend on the
  // draws made on s.
  call(t, "math.randomseed", {Variable(-7)});
  for (std::int32_t expected : {-1908352324, 648898429, -1304370732}) {
    EXPECT_EQ(call(t, "random", {Variable(INT32_MIN), Variable(INT32_MAX)}).intValue(), expected);
  }
}

TEST(CoreFunctions, RandomArgumentRules) {
  SorrelScript s;
  // No seed is set here, so the loop checks only bounds, over 200 rounds.
  for (int i = 0; i < 200; ++i) {
    const std::int32_t die = call(s, "random", {Variable(6)}).intValue();
    EXPECT_GE(die, 1);
    EXPECT_LE(die, 6);
    // Equal bounds leave a range of one value, which must come back every time.
    EXPECT_EQ(call(s, "random", {Variable(3), Variable(3)}).intValue(), 3);
    const float u = call(s, "random", {}).floatValue();
    EXPECT_GE(u, 0.0f);
    // A float draw is accepted anywhere in the closed interval from 0 to 1.
    EXPECT_LE(u, 1.0f);
  }
  struct Case {
    std::vector<Variable> args;
    const char* error;
  };
  // Each case breaks exactly one rule: min above max, a non-integer single argument, a zero
  // maximum, a non-integer second argument, too many arguments.
  const Case cases[] = {
      {{Variable(5), Variable(2)}, "random function requires min <= max"},
      {{Variable(2.5f)}, "random function with one argument requires an integer"},
      {{Variable(0)}, "random function requires a positive maximum value"},
      {{Variable(1), Variable(2.0f)}, "random function with two arguments requires integers"},
      {{Variable(1), Variable(2), Variable(3)}, "random function takes 0, 1, or 2 arguments"},
  };
  // Comparing the captured error text ties the test to the exact wording of each message.
  for (const Case& c : cases) EXPECT_EQ(capture([&] { return call(s, "random", c.args); }).error, c.error);
}

TEST(CoreFunctions, ToNumberAndTypeOf) {
  struct Case {
    std::vector<Variable> args;
    Outcome expected;
  };
  // Without a base, a decimal string that fits in an int gives Int. A value past INT32_MAX, a
  // leading space or a 0x prefix gives Float. With a base from 2 to 36, a 0x prefix, a sign and a
  // leading space are accepted, and "ffffffff" wraps to -1 in 32 bits. Any other base, a bad digit
  // or an empty string gives nil, which prints as "not". A non-numeric base is an error, true
  // converts to 1, and a float ignores the base.
  const std::vector<Case> cases = {
      {{Variable("12")}, {VarType::Int, "12", ""}},
      {{Variable("-7")}, {VarType::Int, "-7", ""}},
      {{Variable("1.5")}, {VarType::Float, "1.500000", ""}},
      {{Variable("1e3")}, {VarType::Float, "1000.000000", ""}},
      {{Variable("2147483648")}, {VarType::Float, "2147483648.000000", ""}},
      {{Variable(" 12")}, {VarType::Float, "12.000000", ""}},
      {{Variable("0x10")}, {VarType::Float, "16.000000", ""}},
      {{Variable("abc")}, {VarType::Nil, "not", ""}},
      {{Variable("")}, {VarType::Nil, "not", ""}},
      {{Variable("ff"), Variable(16)}, {VarType::Int, "255", ""}},
      {{Variable("z"), Variable(36)}, {VarType::Int, "35", ""}},
      {{Variable("0x1F"), Variable(16)}, {VarType::Int, "31", ""}},
      {{Variable(" -101"), Variable(2)}, {VarType::Int, "-5", ""}},
      {{Variable("ffffffff"), Variable(16)}, {VarType::Int, "-1", ""}},
      {{Variable("12x"), Variable(16)}, {VarType::Nil, "not", ""}},
      {{Variable(""), Variable(16)}, {VarType::Nil, "not", ""}},
      {{Variable("12"), Variable(1)}, {VarType::Nil, "not", ""}},
      {{Variable("12"), Variable(37)}, {VarType::Nil, "not", ""}},
      {{Variable("12"), Variable("16")}, {VarType::Nil, "", "Expected a numeric value"}},
      {{Variable(true)}, {VarType::Int, "1", ""}},
      {{tbl({})}, {VarType::Nil, "not", ""}},
      {{Variable(3.5f), Variable(2)}, {VarType::Float, "3.500000", ""}},
      {{}, {VarType::Nil, "", "toNumber(x[, base]) requires 1 or 2 arguments"}},
  };
  SorrelScript s;
  for (const Case& c : cases) {
    // The whole Outcome is compared, so a successful case must leave the error empty and a failing
    // one must leave the text empty.
    EXPECT_EQ(capture([&] { return call(s, "tonumber", c.args); }), c.expected) << show(c.args[0]);
  }

  struct TypeCase {
    Variable value;
    const char* name;
  };
  // Ints and floats are both "number". Arrays, tables and multi-values are all "table". A null
  // void pointer is "userdata", and the print builtin is "function".
  const TypeCase types[] = {
      {Variable(), "not"},           {Variable(1), "number"},       {Variable(1.5f), "number"},
      {Variable("s"), "string"},     {Variable(false), "boolean"},  {arr({}), "table"},
      {tbl({}), "table"},            {Variable::makeMulti({}), "table"},
      {Variable(static_cast<void*>(nullptr)), "userdata"},          {s.pullVariable("print"), "function"},
  };
  for (const TypeCase& t : types) EXPECT_EQ(call(s, "type", {t.value}).toString(), t.name);
  // The arity error is checked through the typeOf name, and its message uses that name.
  EXPECT_EQ(capture([&] { return call(s, "typeOf", {}); }).error, "typeOf(x) requires exactly 1 argument");
}

TEST(CoreFunctions, AssertAndErrorOutsideProtectedCalls) {
  SorrelScript s;
  // A truthy first argument makes assert return all of its arguments as a multi-value.
  EXPECT_EQ(show(call(s, "assert", {Variable(true), Variable("x")})), "(true, 'x')");
  // 0 counts as true; only false and nil fail the assertion.
  EXPECT_EQ(show(call(s, "assert", {Variable(0)})), "0");
  EXPECT_EQ(capture([&] { return call(s, "assert", {Variable(false)}); }).error, "assertion failed!");
  // With a message argument, the report is that value converted to text instead of the default.
  EXPECT_EQ(capture([&] { return call(s, "assert", {Variable(), Variable(42)}); }).error, "42");
  EXPECT_EQ(capture([&] { return call(s, "error", {}); }).error, "error");
  // A nil message is reported as the nil text "not".
  EXPECT_EQ(capture([&] { return call(s, "error", {Variable()}); }).error, "not");
  // Outside any pcall, error raises at once as RaisedScriptError rather than leaving a soft error
  // pending.
  EXPECT_THROW(call(s, "error", {Variable("x")}), RaisedScriptError);
}

class ProtectedCalls : public ::testing::Test {
 protected:
  // A native standing in for a script function.
  Variable native(std::function<Variable(const std::vector<Variable>&)> body) {
    // The body receives the call's arguments; "test.native" is the name the callable is created
    // under.
    return s.createNativeCallable(std::move(body), "test.native");
  }
  // The first element of args is the function to protect, and the rest are its arguments.
  Variable pcall(std::vector<Variable> args) { return call(s, "pcall", std::move(args)); }

  SorrelScript s;
};

TEST_F(ProtectedCalls, ResultsAndFailures) {
  // The value returned after errorFunction never shows: pcall reports false with the message.
  const Variable boom = native([this](const std::vector<Variable>&) {
    s.errorFunction({Variable("boom")});
    return Variable(1);
  });
  // A multi-value result is spread after true, so calling it with 1 yields (true, 1, 2).
  const Variable two = native([](const std::vector<Variable>& a) {
    return Variable::makeMulti({a.at(0), Variable(2)});
  });
  // A nil result adds nothing after true.
  const Variable nothing = native([](const std::vector<Variable>&) { return Variable(); });
  // A C++ exception from a native becomes a false result carrying the exception's text.
  const Variable throwing = native([](const std::vector<Variable>&) -> Variable {
    throw std::runtime_error("native failure");
  });
  EXPECT_EQ(show(pcall({boom})), "(false, 'boom')");
  EXPECT_EQ(show(pcall({two, Variable(1)})), "(true, 1, 2)");
  EXPECT_EQ(show(pcall({nothing})), "(true)");
  EXPECT_EQ(show(pcall({throwing})), "(false, 'native failure')");
  EXPECT_EQ(show(pcall({s.pullVariable("error"), Variable("x")})), "(false, 'x')");
  // A missing callable is a hard error, not a false result.
  EXPECT_EQ(capture([&] { return pcall({}); }).error, "pcall requires a callable value");
  // A non-callable value gives a false first element; only that element is checked.
  const Variable notCallable = pcall({Variable(5)});
  EXPECT_EQ(multiValuesPtr(notCallable)->at(0).toString(), "false");
  // After all the failures above, no protected-call depth is left and no soft error is pending.
  EXPECT_TRUE(s.protectedCallDepths.empty());
  EXPECT_FALSE(s.softErrorPending);
}

TEST_F(ProtectedCalls, NestedCallsReportTheirOwnErrors) {
  const Variable inner = native([this](const std::vector<Variable>&) {
    s.errorFunction({Variable("inner")});
    return Variable();
  });
  const Variable outer = native([this, inner](const std::vector<Variable>&) {
    return pcall({inner});
  });
  // The inner pcall consumes the inner error, so the outer call succeeds and returns the inner
  // result spread after its own true.
  EXPECT_EQ(show(pcall({outer})), "(true, false, 'inner')");
}

// An exception that ends the protected call must not leave its soft error behind: a later,
// deeper call would otherwise silently return nil.
TEST_F(ProtectedCalls, ExceptionAfterSoftErrorClearsIt) {
  const Variable assertThenFail = native([this](const std::vector<Variable>&) -> Variable {
    // Inside pcall this leaves a soft error with message "m" pending; the report names the thrown
    // exception instead.
    s.assertFunction({Variable(false), Variable("m")});
    throw std::runtime_error("Indexing requires an array, table, or string");
  });
  EXPECT_EQ(show(pcall({assertThenFail})), "(false, 'Indexing requires an array, table, or string')");
  EXPECT_FALSE(s.softErrorPending);
  EXPECT_TRUE(s.protectedCallDepths.empty());
  const Variable seven = native([](const std::vector<Variable>&) { return Variable(7); });
  EXPECT_EQ(show(pcall({seven})), "(true, 7)");
  // A direct call outside any pcall returns 7 only if the earlier soft error did not linger.
  EXPECT_EQ(s.invokeCallableFast(seven, nullptr, 0).intValue(), 7);
}

TEST(CoreFunctions, Select) {
  SorrelScript s;
  struct Case {
    std::vector<Variable> args;
    std::string expected;
  };
  // The index n returns the values from position n on. One remaining value comes back alone, not
  // as a tuple, and an index past the end gives nil. A single array or multi-value argument is
  // spread before indexing.
  const std::vector<Case> cases = {
      {{Variable(2), Variable("a"), Variable("b"), Variable("c")}, "('b', 'c')"},
      {{Variable(3), Variable("a"), Variable("b"), Variable("c")}, "c"},
      {{Variable(4), Variable("a"), Variable("b"), Variable("c")}, "not"},
      {{Variable(2), arr({10, 20, 30})}, "(20, 30)"},
      {{Variable(3), Variable::makeMulti({Variable(10), Variable(20), Variable(30)})}, "30"},
      {{Variable(1), arr({})}, "not"},
      {{Variable(0), Variable("a")}, "error: select index must be >= 1"},
      {{Variable("#"), Variable(1)}, "error: select(index, values...) requires an integer index"},
      {{Variable(1)}, "error: select(index, values...) requires at least 2 arguments"},
  };
  for (const Case& c : cases) {
    const Outcome o = capture([&] { return call(s, "select", c.args); });
    // Errors are folded into the same string form so that value cases and error cases share one
    // table.
    EXPECT_EQ(o.error.empty() ? o.text : "error: " + o.error, c.expected);
  }
}

TEST(CoreFunctions, PrintToStringClocksAndKill) {
  SorrelScript s;
  std::ostringstream captured;
  // cout's buffer is swapped so print's output lands in captured; the old buffer is put back
  // before any expectation runs.
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  const Variable r = call(s, "print", {Variable(1), Variable("a"), Variable(true)});
  call(s, "print", {});
  call(s, "print", {Variable(1.5f)});
  std::cout.rdbuf(old);
  // Arguments are joined by single spaces and followed by a newline; an empty print writes just
  // the newline, and floats print with six decimals.
  EXPECT_EQ(captured.str(), "1 a true\n\n1.500000\n");
  // print returns 0, not nil.
  EXPECT_EQ(show(r), "0");

  // Arrays render recursively in brackets with strings unquoted.
  EXPECT_EQ(call(s, "tostring", {arr({1, "a", arr({2, 3})})}).toString(), "[1, a, [2, 3]]");
  EXPECT_EQ(call(s, "getTimeMs", {}).type, VarType::Int);
  EXPECT_GE(call(s, "getTimeMs", {}).intValue(), 0);
  EXPECT_EQ(capture([&] { return call(s, "kill", {Variable(1)}); }).error, "kill() takes no arguments");
  // Called with no arguments, kill returns nil here.
  EXPECT_TRUE(call(s, "kill", {}).isNil());
  EXPECT_TRUE(call(s, "collectgarbage", {Variable("collect")}).isNil());
}

}  // namespace
}  // namespace sorrel
