// Coroutine turns seen from the interpreter's state: what a turn leaves of the main script's
// state on every way out, what happens to the slot, how a failure is parked, and that the end of a
// turn passes every catcher.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/executors/bytecode_program.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// Declares the functions of `source` and starts the decay function `name` without a turn.
void start(SorrelScript& s, const std::string& source, const std::string& name) {
  s.runScript(source);
  s.invokeCallableFast(s.pullVariable(name), nullptr, 0);
  ASSERT_NE(s.scheduledCoroutine, nullptr);
}

class Coroutines : public ::testing::Test {
 protected:
  SorrelScript s;

  void start(const std::string& source, const std::string& name) {
    sorrel::start(s, source, name);
  }
  int global(const std::string& name) { return s.pullVariable(name).intValue(); }
};

// A main script caught in the middle of a statement: a local, hidden block scopes, a call depth,
// a pcall with a soft error pending, a fast frame and an error position. A turn must hand all of
// it back untouched, however the turn ends.
struct MainState {
  std::string dir = "main/dir";
  std::string path = "main/dir/main.ss";
  std::string lineText = "main statement";
  ScriptCallable fastCallable;
  std::vector<Variable> fastArgs{Variable(5)};

  void stage(SorrelScript& s) {
    s.callScopes = {Scope{{"mainLocal", Variable(7)}}};
    s.blockScopes = {Scope{}, Scope{{"hidden", Variable(1)}}};
    s.blockScopeBase = 1;
    s.scriptDirStack = {&dir};
    s.scriptPathStack = {&path};
    s.varargStack = {{Variable(9)}};
    s.callDepth = 3;
    s.protectedCallDepths = {2};
    s.softErrorPending = true;
    s.softErrorDepth = 2;
    s.softErrorMessage = "main pending";
    s.fastFrameCallable = &fastCallable;
    s.fastFrameArgs = fastArgs.data();
    s.fastFrameArgCount = fastArgs.size();
    s.currentLine = 41;
    s.currentTokenIndex = 5;
    s.currentLineText = &lineText;
    s.errorLineOverride = "override";
    s.errorToken = "tok";
  }

  void expectBack(const SorrelScript& s) const {
    ASSERT_EQ(s.callScopes.size(), 1u);
    ASSERT_EQ(s.callScopes[0].size(), 1u);
    EXPECT_EQ(s.callScopes[0][0].first, "mainLocal");
    EXPECT_EQ(s.callScopes[0][0].second.intValue(), 7);
    EXPECT_EQ(s.blockScopes.size(), 2u);
    EXPECT_EQ(s.blockScopeBase, 1u);
    EXPECT_EQ(s.scriptDirStack, std::vector<const std::string*>{&dir});
    EXPECT_EQ(s.scriptPathStack, std::vector<const std::string*>{&path});
    ASSERT_EQ(s.varargStack.size(), 1u);
    EXPECT_EQ(s.varargStack[0].size(), 1u);
    EXPECT_EQ(s.callDepth, 3u);
    EXPECT_EQ(s.protectedCallDepths, std::vector<std::size_t>{2});
    EXPECT_TRUE(s.softErrorPending);
    EXPECT_EQ(s.softErrorDepth, 2u);
    EXPECT_EQ(s.softErrorMessage, "main pending");
    EXPECT_EQ(s.fastFrameCallable, &fastCallable);
    EXPECT_EQ(s.fastFrameArgs, fastArgs.data());
    EXPECT_EQ(s.fastFrameArgCount, 1u);
    EXPECT_EQ(s.currentLine, 41u);
    EXPECT_EQ(s.currentTokenIndex, 5u);
    EXPECT_EQ(s.currentLineText, &lineText);
    EXPECT_EQ(s.errorLineOverride, "override");
    EXPECT_EQ(s.errorToken, "tok");
    EXPECT_FALSE(s.inCoroutineTurn);
    EXPECT_FALSE(s.endCoroutineTurn);
    EXPECT_EQ(s.pendingCoroutine, nullptr);
  }

  void clear(SorrelScript& s) {
    s.callScopes.clear();
    s.blockScopes.clear();
    s.blockScopeBase = 0;
    s.scriptDirStack.clear();
    s.scriptPathStack.clear();
    s.varargStack.clear();
    s.callDepth = 0;
    s.protectedCallDepths.clear();
    s.clearSoftRaisedError();
    s.fastFrameCallable = nullptr;
    s.fastFrameArgs = nullptr;
    s.fastFrameArgCount = 0;
    s.currentLineText = nullptr;
  }
};

TEST(CoroutineTurn, EveryWayOutGivesTheMainScriptItsStateBack) {
  enum class Slot { Kept, Cleared, Replaced };
  struct Case {
    const char* name;
    const char* body;  // the decay function's body, one statement per line
    Slot slot;
    const char* report;  // first line of the report the turn throws, or "" when none
  };
  const Case cases[] = {
      {"a statement ran", "  x = 1\n  x = 2", Slot::Kept, ""},
      {"loops left open", "  for i = 1, 2\n    while true\n      x = i\n    end\n  end", Slot::Kept,
       ""},
      {"a local declared", "  local x = 1\n  x = 2", Slot::Kept, ""},
      {"return", "  return 5", Slot::Cleared, ""},
      {"kill", "  kill()", Slot::Cleared, ""},
      {"kill inside pcall", "  pcall(kill)", Slot::Cleared, ""},
      {"a soft error inside pcall", "  pcall(error, 'inner')\n  x = 2", Slot::Kept, ""},
      {"another decay function", "  other()", Slot::Replaced, ""},
      {"a failure", "  x = 1 \\ 0", Slot::Cleared, "SorrelScript error: Division by zero"},
      // The coroutine has no pcall of its own: error() raises, however deep the main script's
      // protected calls were.
      {"error outside pcall", "  error('raised')", Slot::Cleared, "SorrelScript error: raised"},
      {"break outside a loop", "  break", Slot::Cleared,
       "SorrelScript error: break used outside a loop"},
      {"failure inside a called function", "  helper()", Slot::Cleared,
       "SorrelScript error: Attempted to call a non-function value of type not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SorrelScript s;
    start(s, "function helper()\n  missing()\nend\ndecay function other()\n  y = 1\nend\n"
          "decay function f()\n" + std::string(c.body) + "\nend",
          "f");
    const auto running = s.scheduledCoroutine;
    MainState main;
    main.stage(s);
    std::string report;
    try {
      s.serviceScheduledCoroutineTurn();
    } catch (const std::exception& e) {
      report = e.what();
    }
    EXPECT_EQ(report.substr(0, report.find('\n')), c.report);
    main.expectBack(s);
    switch (c.slot) {
      case Slot::Kept:
        EXPECT_EQ(s.scheduledCoroutine, running);
        break;
      case Slot::Cleared:
        EXPECT_EQ(s.scheduledCoroutine, nullptr);
        break;
      case Slot::Replaced:
        EXPECT_NE(s.scheduledCoroutine, nullptr);
        EXPECT_NE(s.scheduledCoroutine, running);
        break;
    }
    main.clear(s);
  }
}

// The report is made while the coroutine's state is in place: it names the coroutine's line,
// not the line the main script stood on, and not the main script's path.
TEST_F(Coroutines, FailureReportNamesTheCoroutinesLine) {
  start("decay function f()\n  x = 1\n  y = x \\ 0\nend", "f");
  MainState main;
  main.stage(s);
  s.serviceScheduledCoroutineTurn();
  try {
    s.serviceScheduledCoroutineTurn();
    FAIL() << "the second turn divides by zero";
  } catch (const std::exception& e) {
    const std::string report = e.what();
    EXPECT_NE(report.find("\n  at line 3"), std::string::npos) << report;
    EXPECT_NE(report.find("y = x \\ 0\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("main.ss"), std::string::npos) << report;
  }
  main.expectBack(s);
  main.clear(s);
}

// A parked failure waits for the next statement boundary; while it waits, no turns are given.
TEST_F(Coroutines, ParkedFailureStopsTurnsUntilRethrown) {
  start("decay function bad()\n  x = 1 \\ 0\nend\ndecay function good()\n  ran = 1\nend", "bad");
  s.serviceScheduledCoroutineTurnNoThrow();
  ASSERT_TRUE(s.parkedCoroutineException);
  EXPECT_EQ(s.scheduledCoroutine, nullptr);

  s.invokeCallableFast(s.pullVariable("good"), nullptr, 0);
  s.serviceScheduledCoroutineTurnNoThrow();
  EXPECT_TRUE(s.resolveVariablePtr("ran") == nullptr) << "a turn ran while a failure was parked";

  try {
    s.rethrowPendingCoroutineException();
    FAIL() << "the parked report is thrown";
  } catch (const ScriptReport& e) {
    EXPECT_EQ(std::string(e.what()).rfind("SorrelScript error: Division by zero\n", 0), 0u);
  }
  EXPECT_FALSE(s.parkedCoroutineException);
  s.serviceScheduledCoroutineTurnNoThrow();
  EXPECT_EQ(global("ran"), 1);
}

// The slot belongs to the interpreter: a coroutine left at the end of one run goes on in the next.
TEST_F(Coroutines, CoroutineOutlivesTheRunThatStartedIt) {
  s.runScript("decay function f()\n  a = 1\n  b = 2\nend\nf()");
  EXPECT_EQ(global("a"), 1);
  EXPECT_TRUE(s.resolveVariablePtr("b") == nullptr);
  s.runScript("z = 0");
  EXPECT_EQ(global("b"), 2);
  EXPECT_NE(s.scheduledCoroutine, nullptr);
  s.runScript("z = 0");
  EXPECT_EQ(s.scheduledCoroutine, nullptr);
}

// Inside a turn, the end of the turn is no error: pcall, the executors' report handlers, loaded
// chunks and the sort comparator all let it pass, and each undoes what it pushed.
TEST_F(Coroutines, TerminationPassesEveryCatcher) {
  s.runScript("function killer(a, b)\n  kill()\n  return true\nend");
  struct Case {
    const char* name;
    const char* source;
  };
  const Case cases[] = {
      {"pcall", "pcall(kill)"},
      {"nested pcall", "pcall(pcall, kill)"},
      {"pcall of a script function", "pcall(killer)"},
      {"a loop body", "for i = 1, 3\n  if i == 2\n    pcall(killer)\n  end\nend"},
      {"a loaded chunk", "load('kill()')()"},
      {"a sort comparator", "table['sort']([3, 1, 2], killer)"},
      {"a decay call", "pcall(killer2)"},
  };
  s.runScript("decay function killer2()\n  x = 1\nend");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ParsedScriptLine> lines = s.parseLines(c.source);
    const auto program = std::make_shared<BytecodeProgram>(s.compileToBytecode(c.source));
    for (int road = 0; road < 2; ++road) {
      s.inCoroutineTurn = true;
      bool terminated = false;
      try {
        if (road == 0) {
          std::size_t index = 0;
          BlockSignal signal = BlockSignal::None;
          s.executeParsedBlock(lines, index, signal);
        } else {
          s.runBytecodeProgram(program);
        }
      } catch (const CoroutineTerminated&) {
        terminated = true;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "caught as an error: " << e.what();
      }
      s.inCoroutineTurn = false;
      s.endCoroutineTurn = false;
      s.pendingCoroutine.reset();
      EXPECT_TRUE(terminated) << "road " << road;
      EXPECT_EQ(s.callDepth, 0u);
      EXPECT_TRUE(s.protectedCallDepths.empty());
      EXPECT_FALSE(s.softErrorPending);
      EXPECT_TRUE(s.callScopes.empty());
      EXPECT_TRUE(s.blockScopes.empty());
    }
  }
}

}  // namespace
}  // namespace sorrel
