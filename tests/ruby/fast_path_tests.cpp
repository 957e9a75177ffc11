// The fast path against the instruction loop: one table of expressions and arguments, both roads.
#include <gtest/gtest.h>

#include "ruby/ruby_vm.h"

namespace sorrel::ruby {
namespace {

std::string outcome(const RubyResult& r) { return r.ok ? "ok " + r.value.toString() : "err " + r.error; }

TEST(RubyFastPath, SameResultsAsInstructionLoop) {
  const char* expressions[] = {
      "a + b * 2", "a - b", "a / b", "a % b", "-a", "not a", "a == b", "a != b", "a < b",
      "a >= b",    "[a, b, [a]]", "a + g", "(a + b) * (a - b) / 2",
  };
  const char* argumentPairs[] = {"1, 2", "\"x\", 3", "true, 1", "2.5, 0", "nil, 1", "[1], [2]",
                                 "9223372036854775807, -1", "\"a\", \"b\""};
  // A long operator chain after the expression makes its tree too deep to walk recursively.
  std::string deepTail;
  for (int i = 0; i < 40; ++i) deepTail += " + 0 - 0";
  for (const std::string& tail : {std::string(), deepTail}) {
    for (const char* simple : expressions) {
      const std::string expression = simple + tail;
      for (const char* arguments : argumentPairs) {
        const std::string defs = std::string("g = 10\ndef fast(a, b) return ") + expression +
                                 " end\ndef slow(a, b) unused = 0\nreturn " + expression + " end\n";
        RubyVM vm;
        ASSERT_TRUE(vm.runScriptString(defs, "d").ok);
        const RubyResult fast = vm.runScriptString(std::string("fast(") + arguments + ")", "c");
        const RubyResult slow = vm.runScriptString(std::string("slow(") + arguments + ")", "c");
        // Locations name the line of the operator: line 2 in fast, line 4 in slow.
        std::string slowText = outcome(slow);
        const auto at = slowText.find("d:4:");
        if (at != std::string::npos) slowText.replace(at, 4, "d:2:");
        EXPECT_EQ(outcome(fast), slowText) << expression << " with " << arguments;
        // pcall reaches a form-1 function through the general path: same answer again.
        const RubyResult viaPcall = vm.runScriptString(std::string("pcall(fast, ") + arguments + ")", "c");
        ASSERT_TRUE(viaPcall.ok);
        EXPECT_EQ(viaPcall.value.asArray()[0].asBoolean(), fast.ok);
      }
    }
  }
}

// Direct answers, not only agreement between the roads: equal operands are where >= and > part.
TEST(RubyFastPath, ComparisonsAndReadsAtTheBoundary) {
  RubyVM vm;
  // The *_loop twins hold a local, so they run on the instruction loop instead of the fast path.
  ASSERT_TRUE(vm.runScriptString("def ge(a, b) return a >= b end\ndef le(a, b) return a <= b end\n"
                                 "def at(a, i) return a[i] end\n"
                                 "def ge_loop(a, b) unused = 0\nreturn a >= b end\n"
                                 "def le_loop(a, b) unused = 0\nreturn a <= b end\n"
                                 "def at_loop(a, i) unused = 0\nreturn a[i] end",
                                 "d")
                  .ok);
  struct Case {
    const char* call;
    const char* result;
  };
  const Case cases[] = {
      {"ge(4, 4)", "ok true"},   {"ge(3, 4)", "ok false"}, {"ge(5, 4)", "ok true"},
      {"le(4, 4)", "ok true"},   {"le(5, 4)", "ok false"}, {"ge(2.5, 2.5)", "ok true"},
      {"at([1, 2, 3], 2)", "ok 3"}, {"at([1, 2, 3], 3)", "ok nil"}, {"at([], 0)", "ok nil"},
      {"[7, 8][2]", "ok nil"},
      {"ge_loop(4, 4)", "ok true"}, {"ge_loop(3, 4)", "ok false"}, {"le_loop(4, 4)", "ok true"},
      {"le_loop(5, 4)", "ok false"}, {"at_loop([1, 2, 3], 2)", "ok 3"},
      {"at_loop([1, 2, 3], 3)", "ok nil"}, {"at_loop('ab', 2)", "ok nil"},
      {"at_loop('ab', 1)", "ok b"}, {"at_loop([1, 2, 3], 3.0)", "ok nil"},
      {"at_loop([1, 2, 3], 2.0)", "ok 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(vm.runScriptString(c.call, "c")), c.result) << c.call;
}

TEST(RubyFastPath, GuardedFormThroughEveryRoad) {
  RubyVM vm;
  ASSERT_TRUE(vm.runScriptString("def pos(x) if x < 0 then error('neg') end\nreturn x * 2 end\n"
                                 "def pos_slow(x) if x < 0 then error('neg') end\ny = x\nreturn y * 2 end",
                                 "d")
                  .ok);
  struct Case {
    const char* call;
    const char* result;
  };
  const Case cases[] = {
      {"pos(3)", "ok 6"},
      {"pos(-3)", "err neg"},
      {"pcall(pos, -3)", "ok [false, neg]"},
      {"pcall(pos, 'a')", "ok [false, d:1: ordered comparisons require matching numeric or string values]"},
      {"pcall(pos)", "ok [false, function 'pos' expected 1 arguments but received 0]"},
      {"pos()", "err d:0: function 'pos' expected 1 arguments but received 0"},
      {"pos_slow(-3)", "err neg"},
      {"pcall(pos_slow, -3)", "ok [false, neg]"},
      {"pcall(pos_slow)", "ok [false, d:0: function 'pos_slow' expected 1 arguments but received 0]"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(vm.runScriptString(c.call, "c")), c.result) << c.call;

  // Without a global error the guarded call fails at line 0.
  vm.setGlobal("error", RubyValue(5));
  EXPECT_EQ(outcome(vm.runScriptString("pos(-1)", "c")), "err d:0: attempted to call a non-function value");
  EXPECT_EQ(outcome(vm.runScriptString("pcall(pos, -1)", "c")), "ok [false, neg]");
}

}  // namespace
}  // namespace sorrel::ruby
