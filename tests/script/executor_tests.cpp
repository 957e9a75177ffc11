// The tree-walking executor seen from outside: error reports of the evaluator, executor, assignments
// and calls, and the faults it must not have (deep recursion, counters at the int edge, tables
// changed under a direct pairs loop, error positions after a call).
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/executors/execution_guards.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

class Executor : public ::testing::Test {
 protected:
  SorrelScript s{SorrelScript::BareInterpreter{}};
  std::vector<std::vector<ParsedScriptLine>> kept;  // lines stay alive for the report

  // Binds a hand-built native callable as a global; id is the builtin identifier the executor
  // recognises it by.
  void native(const std::string& name, NativeFunction fn, BuiltinId id = BuiltinId::None) {
    auto callable = std::make_shared<ScriptCallable>();
    callable->function = std::move(fn);
    callable->name = name;
    callable->builtinId = id;
    s.pushVariable(name, Variable(callable));
  }

  // Runs the source; returns the error report, or "" when it succeeded.
  std::string run(const std::string& source) { return runOn(s, source); }

  // Parses, then runs the lines from index 0 at the top level; only runtime_error is turned into a
  // report, so any other exception fails the test.
  std::string runOn(SorrelScript& script, const std::string& source) {
    kept.push_back(script.parseLines(source));
    std::size_t index = 0;
    BlockSignal signal = BlockSignal::None;
    try {
      // kept.back() stays valid for the run because nothing is pushed to kept until this call
      // returns.
      script.executeParsedBlock(kept.back(), index, signal);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  // The report's first line is its message with the prefix.
  static std::string firstLine(const std::string& report) {
    return report.substr(0, report.find('\n'));
  }

  // The interpreter is back at the top level: nothing left pushed by a failed run.
  void expectCleanState() {
    EXPECT_EQ(s.callDepth, 0u);
    EXPECT_TRUE(s.callScopes.empty());
    EXPECT_TRUE(s.blockScopes.empty());
    EXPECT_TRUE(s.varargStack.empty());
    EXPECT_EQ(s.blockScopeBase, 0u);
  }
};

TEST_F(Executor, ErrorMessages) {
  struct Case {
    const char* source;
    const char* message;
  };
  // Each case's first line must be the exact message, and a failing run must still unwind the call
  // depth and every scope.
  const Case cases[] = {
      {"x = nothing()", "Attempted to call a non-function value of type not"},
      {"x = (5)()", "Attempted to call a non-function value of type int"},
      {"t.x", "Unknown token: t.x"},
      {"x = {a.b = 1}", "Invalid table key"},
      {"x = {(1): 2}", "Expected ',' or '}' in table literal"},
      {"x = {1 2}", "Expected ',' or '}' in table literal"},
      {"x = {[1 2}", "Expected ']' after table key"},
      {"x = {[1] 2}", "Expected ':' after table key"},
      {"x = [1 2]", "Expected ',' or ']' in array literal"},
      {"print = 0\nprint(1 2)", "Expected ',' or ')' after function argument"},
      {"x = -'a'", "Unary '-' requires a numeric value"},
      {"x = 1 +", "Unexpected end of expression"},
      {"x = 1 2", "Unexpected token in assignment expression"},
      {"1 2", "Unexpected trailing token"},
      {"x = 1\nwhile x do\nend", "Unexpected token after while condition"},
      {"if true x\nend", "Unexpected token after if condition"},
      {"repeat\nuntil true x", "Unexpected token after until condition"},
      {"for i = 1, 3, 0\nend", "for loop step must not be 0"},
      {"for i = 1 2\nend", "Expected ',' after for start value"},
      {"for i = 1, 2 3\nend", "Unexpected token after for clause"},
      {"for 1 in x\nend", "Expected loop variable name"},
      {"for k v\nend", "Expected 'in' in generic for loop"},
      {"t = {}\nfor x in t\nend", "generic for loops expect an array iterator"},
      {"for x in [1] 2\nend", "Unexpected token after for iterator"},
      {"function f()\n  break\nend\nf()", "break used outside a loop"},
      {"x += 1", "Variable not found: x"},
      {"t[1] += 1", "Variable not found: t"},
      {"t = {}\nt['k'] += 1", "Unsupported operation '+' between types"},
      {"while true\n  x = 1", "Missing 'end' for block"},
      {"if true\n  x = 1", "Missing 'end' for if block"},
      {"repeat\n  x = 1", "Missing 'until' for repeat block"},
      {"return 1 2", "Unexpected token after return value"},
      {"function (x)\nend", "Expected function target"},
      {"function f[1 x()\nend", "Expected closing bracket in function target"},
      {"function f x\nend", "Expected '(' after function target"},
      {"function f(1)\nend", "Expected function parameter name"},
      {"function f(a b)\nend", "Expected ',' or ')' after function parameter"},
      {"function f(... x)\nend", "Expected ')' after function parameters"},
      {"function f() x\nend", "Unexpected token after function declaration"},
      {"x = true\nwhile x\n  x = false\nelse\nend", "Missing 'end' for while block"},
      {"repeat\nelse\nuntil true", "repeat block did not terminate at matching until"},
      {"repeat\n  x = 1\nend", "Missing until condition"},
      {"x = 3\nx = x[1]", "Indexing requires an array, table, or string"},
      {"local t\nt[1] = 5", "Indexing requires an array, table, or string"},
      {"t = {}\nt['a']['b'] += 1", "Table key not found: a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // A fresh interpreter per case keeps globals such as the redefined print from leaking into
    // later cases.
    SorrelScript fresh{SorrelScript::BareInterpreter{}};
    const std::string report = runOn(fresh, c.source);
    EXPECT_EQ(firstLine(report), std::string("SorrelScript error: ") + c.message);
    EXPECT_EQ(fresh.callDepth, 0u);
    EXPECT_TRUE(fresh.callScopes.empty());
    EXPECT_TRUE(fresh.blockScopes.empty());
  }
}

TEST_F(Executor, ReportPointsAtTheFailingLineAndToken) {
  const std::string report = run("a = 1\nb = a + nothing");
  // nothing starts at index 8 of the shown line; the two-space indent puts the caret at column 10,
  // with tildes under the rest of the token.
  EXPECT_EQ(report,
            "SorrelScript error: Unsupported operation '+' between types\n"
            "  at line 2, near token 'nothing'\n"
            "  b = a + nothing\n"
            "          ^~~~~~~\n"
            "  hint: check spelling, operators, parentheses, and quote matching\n");
}

TEST_F(Executor, ErrorInsideAFunctionIsReportedOnceAtItsOwnLine) {
  const std::string report = run("function f()\n  return 1 + {}\nend\nx = f()");
  EXPECT_EQ(report.find("SorrelScript error:"), 0u);
  EXPECT_EQ(report.find("SorrelScript error:", 1), std::string::npos);
  EXPECT_NE(report.find("at line 2"), std::string::npos) << report;
}

// After a call returns, an error of the calling statement reports the caller's line and token,
// not the last line the callee ran.
TEST_F(Executor, ErrorAfterACallReportsTheCallersLine) {
  const std::string report =
      run("function f()\n  local a = 1\n  return 'text'\nend\nx = -f()");
  EXPECT_EQ(firstLine(report), "SorrelScript error: Unary '-' requires a numeric value");
  EXPECT_NE(report.find("at line 5"), std::string::npos) << report;
  EXPECT_NE(report.find("\n  x = -f()\n"), std::string::npos) << report;

  const std::string broken = run("function g()\n  local a = 1\n  break\nend\n\ny = g()");
  EXPECT_EQ(firstLine(broken), "SorrelScript error: break used outside a loop");
  EXPECT_NE(broken.find("at line 6"), std::string::npos) << broken;
  expectCleanState();
}

// Unbounded recursion and absurd nesting end in an ordinary error, and the interpreter stays usable.
TEST_F(Executor, DeepRecursionIsAnOrdinaryError) {
  const std::string report = run("function r(n)\n  return r(n + 1)\nend\nr(1)");
  EXPECT_EQ(firstLine(report), "SorrelScript error: Stack overflow (recursion too deep)");
  expectCleanState();
  // A later run still succeeds after the overflow.
  EXPECT_EQ(run("ok = 1"), "");
}

TEST_F(Executor, DeepRecursionThroughStatementsIsAnOrdinaryError) {
  // The recursion here passes through nested if and while blocks before each call.
  const std::string report =
      run("function r(n)\n  if true\n    while true\n      r(n + 1)\n    end\n  end\nend\nr(1)");
  EXPECT_EQ(firstLine(report), "SorrelScript error: Stack overflow (recursion too deep)");
  expectCleanState();
}

TEST_F(Executor, DeeplyNestedExpressionsAreAnOrdinaryError) {
  // 100000 opening parentheses, far past any nesting limit.
  constexpr int kDepth = 100000;
  const std::string nested = std::string(kDepth, '(') + "1" + std::string(kDepth, ')');
  EXPECT_EQ(firstLine(run("x = " + nested)), "SorrelScript error: Expression nested too deeply");
  expectCleanState();
  // The depth check also covers an operand that or would never evaluate.
  const std::string skipped = "x = true or " + nested;
  EXPECT_EQ(firstLine(run(skipped)), "SorrelScript error: Expression nested too deeply");
  expectCleanState();
}

// However a runaway recursion is cut short (the call depth limit, or a thread stack too small to
// reach it), the report names the recursive call's line and its closing parenthesis.
TEST_F(Executor, RunawayRecursionReportsTheCallOnAnyStack) {
  const std::string source = "function r(n)\n  local x = r(n + 1)\nend\nr(1)";
  // The caret stands under the call's closing parenthesis, at index 17 of the line plus the
  // two-space indent: column 19.
  const std::string expected =
      "SorrelScript error: Stack overflow (recursion too deep)\n"
      "  at line 2, near token ')'\n"
      "  local x = r(n + 1)\n"
      "                   ^\n"
      "  hint: check spelling, operators, parentheses, and quote matching\n";
  EXPECT_EQ(run(source), expected);
  expectCleanState();

  // Carries the run and its report across the thread boundary.
  struct Job {
    std::function<std::string(SorrelScript&)> run;
    std::string report;
  } job{[this, &source](SorrelScript& script) { return runOn(script, source); }, {}};
  // Room for the reserves and a few dozen calls at most, far below the depth limit.
  const std::size_t stackBytes =
      kNativeStackReserveBytes + kCallLevelStackBytes + (std::size_t{3} << 19);
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stackBytes), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes.
  auto body = [](void* raw) -> void* {
    Job& j = *static_cast<Job*>(raw);
    // The thread runs its own interpreter, not the fixture's.
    SorrelScript own{SorrelScript::BareInterpreter{}};
    j.report = j.run(own);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  // Joining before reading job.report ensures the thread has written it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.report, expected);
}

// A native catching the overflow, as pcall does, sees an ordinary exception and can go on.
TEST_F(Executor, StackOverflowIsCatchableByANative) {
  // Turns any exception from the callee into a bool saying whether it was the overflow.
  native("protect", [this](const std::vector<Variable>& args) {
    try {
      s.invokeCallable(args[0], {});
    } catch (const std::exception& e) {
      return Variable(std::string(e.what()).find("Stack overflow") != std::string::npos);
    }
    return Variable(false);
  });
  EXPECT_EQ(run("function r()\n  r()\nend\ncaught = protect(r)"), "");
  const Variable caught = s.pullVariable("caught");
  ASSERT_EQ(caught.type, VarType::Bool);
  EXPECT_TRUE(caught.boolValue());
  expectCleanState();
}

TEST_F(Executor, CounterAtTheIntEdgeEnds) {
  // The counter reaches INT32_MAX: the loop must stop after two rounds, with no wrap back to a
  // negative start.
  EXPECT_EQ(run("n = 0\nfor i = 2147483646, 2147483647\n  n += 1\nend"), "");
  EXPECT_EQ(s.pullVariable("n").intValue(), 2);
  // One round: the next value, INT32_MAX + 1000, lies past the int range.
  EXPECT_EQ(run("n = 0\nfor i = 2147483647, 2147483647, 1000\n  n += 1\nend"), "");
  EXPECT_EQ(s.pullVariable("n").intValue(), 1);
  // A negative step starting at INT32_MIN: one round, then the loop must end.
  EXPECT_EQ(run("n = 0\nfor i = -2147483648, -2147483648, -5\n  n += 1\nend"), "");
  EXPECT_EQ(s.pullVariable("n").intValue(), 1);
}

// A fast body f(x, y) calling a normal g(x): inside g, x is g's argument and y still f's.
TEST_F(Executor, FastFrameDoesNotHideTheCalleesParameters) {
  ScriptCallable fastCaller;
  fastCaller.isNative = false;
  fastCaller.params = {"x", "y"};
  const Variable fastArgs[] = {Variable(1), Variable(2)};
  // Simulates running inside a fast call f(1, 2), so x is 1 and y is 2 in that frame.
  s.fastFrameCallable = &fastCaller;
  s.fastFrameArgs = fastArgs;
  s.fastFrameArgCount = 2;
  EXPECT_EQ(run("function g(x)\n  return x * 100 + y\nend\nr = g(7)\nafter = x"), "");
  // g(7) gives 7 * 100 + 2 = 702: x is g's own argument, and y is found in the fast frame.
  EXPECT_EQ(s.pullVariable("r").intValue(), 702);
  EXPECT_EQ(s.fastFrameCallable, &fastCaller);
  EXPECT_EQ(s.fastFrameArgs, fastArgs);
  EXPECT_TRUE(s.callScopes.empty());
  // After g returns, x again resolves to the fast frame's 1.
  EXPECT_EQ(s.pullVariable("after").intValue(), 1);
  // fastArgs is a local array, so the frame is cleared before it goes out of scope.
  s.fastFrameCallable = nullptr;
  s.fastFrameArgs = nullptr;
  s.fastFrameArgCount = 0;
}

// The callee is passed by reference to the very variable the function overwrites; the call must
// keep the function (and the lines it runs) alive by itself.
TEST_F(Executor, FunctionReassigningItsOwnNameKeepsRunning) {
  EXPECT_EQ(run("function selfReplace(a)\n  selfReplace = 0\n  local b = a + 1\n  return b\nend"),
            "");
  const Variable argument(41);
  // The argument is the variable slot that the function overwrites with 0 on its first line; 41 +
  // 1 must still give 42.
  const Variable result = s.invokeCallableFast(*s.resolveVariablePtr("selfReplace"), &argument, 1);
  EXPECT_EQ(result.intValue(), 42);
  EXPECT_EQ(s.pullVariable("selfReplace").intValue(), 0);
  expectCleanState();
}

// A plain error of a statement that evaluated nothing points at its first token, not at a token
// the previous statement left behind.
TEST_F(Executor, StatementStartsWithoutAnEarlierToken) {
  const std::string report = run("x = foo\nwhile true\n  x = 1");
  EXPECT_EQ(firstLine(report), "SorrelScript error: Missing 'end' for block");
  EXPECT_NE(report.find("at line 2, near token 'while'"), std::string::npos) << report;
}

class DirectIteration : public Executor {
 protected:
  void SetUp() override {
    // The loops never call these: they are recognised by their builtin identifiers.
    native("pairs", [](const std::vector<Variable>&) -> Variable {
      throw std::runtime_error("pairs called");
    }, BuiltinId::Pairs);
    native("ipairs", [](const std::vector<Variable>&) -> Variable {
      throw std::runtime_error("ipairs called");
    }, BuiltinId::Ipairs);
    // Erases the key and marks the table mutated, so a running pairs loop can notice the change.
    native("drop", [this](const std::vector<Variable>& args) {
      VariableTable* t = args[0].table();
      t->erase(s.keyToString(args[1]));
      s.markTableMutated(*args[0].tablePtr());
      return Variable();
    });
  }
};

TEST_F(DirectIteration, VisitsKeysInOrderAndBindsPairs) {
  // pairs visits keys in sorted order, giving "a1b2c3". A single loop variable receives a [key,
  // value] array. ipairs stops at the first missing index, so n = 1 + 2 = 3.
  EXPECT_EQ(run("t = {b = 2, a = 1, c = 3}\nout = ''\n"
                "for k, v in pairs(t)\n  out = out + k + v\nend\n"
                "for p in pairs([5])\n  single = p\nend\n"
                "n = 0\nfor i, v in ipairs({1: 'x', 2: 'y', 4: 'z'})\n  n += i\nend"),
            "");
  EXPECT_EQ(s.pullVariable("out").stringValue(), "a1b2c3");
  EXPECT_EQ(s.pullVariable("single").toString(), "[1, 5]");
  EXPECT_EQ(s.pullVariable("n").intValue(), 3);
}

TEST_F(DirectIteration, RecognisedByIdentifierNotName) {
  // The alias walk is still recognised: 4 + 5 = 9.
  EXPECT_EQ(run("walk = pairs\nn = 0\nfor k, v in walk([4, 5])\n  n += v\nend"), "");
  EXPECT_EQ(s.pullVariable("n").intValue(), 9);
}

TEST_F(DirectIteration, IteratorExpressionRunsOnce) {
  EXPECT_EQ(run("calls = 0\nfunction make()\n  calls += 1\n  return [1, 2]\nend\n"
                "for k, v in pairs(make())\nend"),
            "");
  // make runs once, not once per round.
  EXPECT_EQ(s.pullVariable("calls").intValue(), 1);
}

TEST_F(DirectIteration, KeyRemovedByTheBodyFails) {
  // 'a' comes first; its body removes 'b', so fetching 'b' next fails with the key in the message.
  const std::string report =
      run("t = {a = 1, b = 2, c = 3}\nfor k, v in pairs(t)\n  drop(t, 'b')\nend");
  EXPECT_EQ(firstLine(report), "SorrelScript error: Table key not found: b");
  expectCleanState();
  const std::string ipairsReport =
      run("t = {1: 'x', 2: 'y'}\nfor i, v in ipairs(t)\n  drop(t, 2)\nend");
  EXPECT_EQ(firstLine(ipairsReport), "SorrelScript error: Table key not found: 2");
}

TEST_F(DirectIteration, TableReassignedOrGrownByTheBodyIsSafe) {
  // Rebinding t leaves the loop on the original table, with 2 rounds. Growing the array extends
  // the loop: rounds 1 to 3 append a[3], a[4] and a[5], so m reaches 5.
  EXPECT_EQ(run("t = {a = 1, b = 2}\nn = 0\nfor k, v in pairs(t)\n  t = 0\n  n += 1\nend\n"
                "a = [1, 2]\nm = 0\nfor i, v in pairs(a)\n  if i < 4\n    a[i + 2] = i\n  end\n"
                "  m += 1\nend"),
            "");
  EXPECT_EQ(s.pullVariable("n").intValue(), 2);
  EXPECT_EQ(s.pullVariable("m").intValue(), 5);
}

TEST_F(DirectIteration, NonContainerFails) {
  // The error for a non-container names the builtin that received it.
  EXPECT_EQ(firstLine(run("for k, v in pairs(5)\nend")),
            "SorrelScript error: pairs(container) expects an array or table");
  EXPECT_EQ(firstLine(run("for k, v in ipairs('s')\nend")),
            "SorrelScript error: ipairs(container) expects an array or table");
}

}  // namespace
}  // namespace sorrel
