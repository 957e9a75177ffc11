/*
 * Checks the text of the interpreter's error reports and the pieces that build them. throwError
 * lays out a five-line report: message, location, shown source, caret, hint. rethrowAsScriptReport
 * wraps a caught exception once and passes an already prefixed text on unchanged. The soft-error
 * fields record the first error raised inside a protected call. NearToken owns the token text it
 * holds. Each test builds a bare interpreter and sets the position fields by hand (path stack,
 * current line text and number, override, error token) before anything is thrown.
 */
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "script/executors/error_report.h"
#include "script/front_end/near_token.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// Fifth line of every report.
const char* const kHint = "  hint: check spelling, operators, parentheses, and quote matching\n";

// Returns the report text of the thrown runtime_error; "no throw" makes a missing throw fail the
// comparison with a readable value.
std::string reportOf(SorrelScript& s, const std::string& message, const std::string& token) {
  try {
    s.throwError(message, token, {}, 0);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no throw";
}

TEST(ErrorReport, FiveLineFormatAndCaret) {
  struct Case {
    const char* path;  // null: nothing on the path stack
    std::size_t line;
    const char* text;
    const char* override;
    const char* token;
    const char* where;  // second line
    const char* caret;  // fourth line
    const char* shown;  // third line
  };
  // line is zero-based and is shown plus one. An empty path counts as none. The caret sits under
  // the token's first occurrence, two columns in: x at index 4 of "y = x + 1" gives six spaces.
  // Each further token letter adds a tilde. An empty or absent token puts the caret past the end,
  // and the override replaces the shown text.
  const Case cases[] = {
      {"game.ss", 4, "y = x + 1", "", "x", "  at game.ss:5, near token 'x'", "      ^", "y = x + 1"},
      {"game.ss", 4, "y = foo + 1", "", "foo", "  at game.ss:5, near token 'foo'", "      ^~~",
       "y = foo + 1"},
      {nullptr, 0, "a = b", "", "", "  at line 1", "       ^", "a = b"},
      {"", 2, "f(", "", "EOF", "  at line 3, near token 'EOF'", "    ^", "f("},
      {nullptr, 9, "x = x", "", "x", "  at line 10, near token 'x'", "  ^", "x = x"},
      {nullptr, 0, "ab", "", "abc", "  at line 1, near token 'abc'", "    ^", "ab"},
      {nullptr, 0, "zz", "", "zz", "  at line 1, near token 'zz'", "  ^~", "zz"},
      {"m.ss", 0, "ignored", "shown = 1", "1", "  at m.ss:1, near token '1'", "          ^",
       "shown = 1"},
  };
  for (const Case& c : cases) {
    SorrelScript s{SorrelScript::BareInterpreter{}};
    std::string path = c.path ? c.path : "";
    // path lives until the end of the loop body, so the pointer pushed here outlives the throw.
    if (c.path) s.scriptPathStack.push_back(&path);
    std::string text = c.text;
    s.currentLineText = &text;
    s.currentLine = c.line;
    s.errorLineOverride = c.override;
    const std::string want = std::string("SorrelScript error: boom\n") + c.where + "\n  " +
                             c.shown + "\n" + c.caret + "\n" + kHint;
    EXPECT_EQ(reportOf(s, "boom", c.token), want) << c.text;
  }
  SorrelScript bare{SorrelScript::BareInterpreter{}};
  // With no path, line text or position, the shown line is empty and the caret stands at column 2.
  EXPECT_EQ(reportOf(bare, "m", "t"),
            std::string("SorrelScript error: m\n  at line 1, near token 't'\n  \n  ^\n") + kHint);
}

TEST(ErrorReport, CatcherRuleWrapsOnce) {
  SorrelScript s{SorrelScript::BareInterpreter{}};
  std::string text = "y = f()";
  s.currentLineText = &text;
  std::string first;
  std::exception_ptr report;
  try {
    try {
      throw std::runtime_error("Variable not found: f");
    } catch (const std::exception& e) {
      rethrowAsScriptReport(s, e, "f", {}, 0);
    }
  } catch (const std::runtime_error& e) {
    first = e.what();
    // Keeps the report itself so it can be passed through the catcher a second time.
    report = std::current_exception();
  }
  EXPECT_EQ(first.rfind("SorrelScript error: Variable not found: f\n  at line 1, near token 'f'", 0),
            0u);
  std::string second;
  try {
    try {
      std::rethrow_exception(report);
    } catch (const std::exception& e) {
      rethrowAsScriptReport(s, e, "other", {}, 0);
    }
  } catch (const std::runtime_error& e) {
    second = e.what();
  }
  // The second pass changes nothing: no second prefix, and the catcher's token "other" is ignored.
  EXPECT_EQ(second, first);
  // The interpreter's own error token wins over the catcher's fallback.
  s.errorToken = "y";
  try {
    try {
      throw RaisedScriptError("raised");
    } catch (const std::exception& e) {
      rethrowAsScriptReport(s, e, "f", {}, 0);
    }
  } catch (const std::runtime_error& e) {
    // The caret under y at column 2 shows that the interpreter's error token chose the position.
    EXPECT_NE(std::string(e.what()).find("near token 'y'\n  y = f()\n  ^\n"), std::string::npos)
        << e.what();
  }
}

// Whatever carries a text that already begins with the report prefix, the catcher passes it on
// as it is: the same exception object, no second prefix or position.
TEST(ErrorReport, CatcherRulePassesPrefixedTextsOfAnyType) {
  SorrelScript s{SorrelScript::BareInterpreter{}};
  const std::string text = "SorrelScript error: x\n  at line 3\n";
  // Throws a copy and catches it by its own static type, so a result comes back only if the
  // original type survives the catcher.
  auto passOn = [&](auto thrown) {
    try {
      try {
        throw thrown;
      } catch (const std::exception& e) {
        rethrowAsScriptReport(s, e, "f", {}, 0);
      }
    } catch (const decltype(thrown)& e) {
      return std::string(e.what());
    } catch (...) {
    }
    return std::string("caught as another type");
  };
  EXPECT_EQ(passOn(RaisedScriptError(text)), text);
  EXPECT_EQ(passOn(std::runtime_error(text)), text);
  // Only the exact prefix counts: a text that merely contains it gets its own report.
  const std::string wrapped = passOn(std::runtime_error("see SorrelScript error: x"));
  EXPECT_EQ(wrapped.rfind("SorrelScript error: see SorrelScript error: x\n", 0), 0u) << wrapped;
}

TEST(SoftErrors, RaiseInsideAndOutsideProtectedCalls) {
  SorrelScript s{SorrelScript::BareInterpreter{}};
  try {
    s.raiseScriptErrorSoft("top");
    FAIL();
  } catch (const RaisedScriptError& e) {
    // Outside any protected call the soft raise throws at once, with the text in both what() and
    // message.
    EXPECT_STREQ(e.what(), "top");
    EXPECT_EQ(e.message, "top");
  }
  EXPECT_FALSE(s.softErrorPending);

  s.callDepth = 1;
  s.protectedCallDepths.push_back(1);  // pcall entered at depth 1
  s.callDepth = 2;                      // the protected function runs
  s.raiseScriptErrorSoft("a");
  s.raiseScriptErrorSoft("b");  // the first error wins
  EXPECT_TRUE(s.softErrorPending);
  // The depth recorded is the pcall's entry depth, 1, not the current call depth, 2.
  EXPECT_EQ(s.softErrorDepth, 1u);
  EXPECT_EQ(s.softErrorMessage, "a");
  // Abort holds while running deeper than the pcall, and stops once back at its depth.
  EXPECT_TRUE(s.shouldAbortForSoftRaisedError());
  s.callDepth = 1;  // back at the pcall
  EXPECT_FALSE(s.shouldAbortForSoftRaisedError());
  s.clearSoftRaisedError();
  EXPECT_FALSE(s.softErrorPending);
  EXPECT_EQ(s.softErrorDepth, 0u);
  EXPECT_TRUE(s.softErrorMessage.empty());
}

// The near token keeps its own copy of any token: short ones in its buffer (a shrunk string's
// larger storage included), long ones beside it, and swapping keeps each text with its holder.
TEST(NearToken, HoldsEveryTokenAsItsOwnCopy) {
  std::string shrunk(40, 'z');
  // Capacity stays above the size, so a copy must not rely on the size to choose its storage.
  shrunk.resize(3);
  const std::string cases[] = {"",  "x",  "<=", std::string(15, 'a'), std::string(16, 'b'),
                               "'a string literal longer than the buffer'", shrunk};
  for (const std::string& source : cases) {
    NearToken token;
    // Long text first, so the next assign must replace long storage with possibly short.
    token = "previous text that is longer than sixteen";
    {
      std::string copy = source;
      token.assign(copy);
      // Overwriting the source after the assign shows the token holds its own copy and no
      // reference to it.
      copy.assign(copy.size(), '#');
    }
    EXPECT_EQ(token.view(), source);
    EXPECT_EQ(token.empty(), source.empty());
    NearToken other;
    other = "o";
    token.swap(other);
    EXPECT_EQ(other.view(), source);
    EXPECT_EQ(token.view(), "o");
    other.clear();
    EXPECT_TRUE(other.empty());
  }
}

}  // namespace
}  // namespace sorrel
