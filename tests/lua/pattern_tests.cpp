/*
 * Tests the conversion of Lua patterns into std::regex syntax and the matching built on it.
 * translateLuaPatternToRegex is checked string for string, findPattern for the positions and
 * captures of one match from a start offset in pattern or plain mode, and findAllPatternMatches
 * for successive matches; an unbalanced pattern surfaces as std::regex_error. A subject of over a
 * megabyte checks that greedy and lazy matching complete.
 */
#include <gtest/gtest.h>

#include <regex>

#include "lua/internal/patterns.h"

using namespace sorrel::lua;

TEST(LuaPatterns, TranslationTable) {
  struct Case {
    std::string pattern;
    std::string regex;
  };
  // Classes become bracket sets, '-' becomes the lazy '*?', a '%' escape is taken literally,
  // characters special to regex but not to Lua are backslashed, an unclosed '[' becomes a literal
  // \[, and %] inside a set is written as \x5d.
  const Case cases[] = {
      {"%d+", "[0-9]+"},
      {"a-", "a*?"},
      {"[%a_]", "[A-Za-z_]"},
      {"[^%d]", "[^0-9]"},
      {"%s", "[\\f\\n\\r\\t\\v ]"},
      {"%W", "[^A-Za-z0-9_]"},
      {"%.", "\\."},
      {"%%", "%"},
      {"50%", "50%"},
      {"x{2}", "x\\{2\\}"},
      {"a|b\\", "a\\|b\\\\"},
      {"[abc", "\\[abc"},
      {"]", "\\]"},
      {"(%w+)=(%w+)", "([A-Za-z0-9_]+)=([A-Za-z0-9_]+)"},
      {"^a.b$", "^a.b$"},
      {"[[:]", "[\\[:]"},
      {"[a\\]", "[a\\\\]"},
      // Once one "[" finds no close, none after it does: each stays a literal.
      {"a[b[%[c[", "a\\[b\\[\\[c\\["},
      {"[%][x]", "[\\x5d\\[x]"},
      {"[%]x[y]", "[\\x5dx\\[y]"},
  };
  for (const Case& c : cases) EXPECT_EQ(translateLuaPatternToRegex(c.pattern), c.regex) << c.pattern;
  // Many unclosed sets translate in one pass (each used to search to the end again).
  std::string many;
  std::string expected;
  // Each "%[" gives one escaped bracket and each following "[" finds no close, so the expected
  // text grows by two escaped brackets per repetition.
  for (int i = 0; i < 100000; ++i) {
    many += "%[[";
    expected += "\\[\\[";
  }
  EXPECT_EQ(translateLuaPatternToRegex(many), expected);
  EXPECT_EQ(escapeRegexLiteralChar('+'), "\\+");
  EXPECT_EQ(escapeRegexLiteralChar('a'), "a");
  EXPECT_EQ(translateLuaPatternClassToken('d'), "0-9");
}

TEST(LuaPatterns, FindEdgeCases) {
  struct Case {
    std::string subject, pattern;
    std::size_t start;
    bool plain, found;
    std::size_t from, to;
  };
  // Fields are subject, pattern, start offset, plain flag, whether a match is expected, then the
  // expected half-open range; a start equal to the length still finds an empty match, one past it
  // finds none, '^' anchors at the start offset rather than at 0, and plain mode takes '.'
  // literally.
  const Case cases[] = {
      {"key=val", "(%w+)=(%w+)", 0, false, true, 0, 7},
      {"hello", "%d*", 5, false, true, 5, 5},
      {"hello", "%d*", 6, false, false, 0, 0},
      {"abc", "^b", 1, false, true, 1, 2},
      {"xa.cx", "a.c", 0, true, true, 1, 4},
      {"abc", "a.c", 0, true, false, 0, 0},
      {"abc", "", 3, true, true, 3, 3},
      {"x]y", "[%]]", 0, false, true, 1, 2},
      {"amz", "[a%-z]", 1, false, true, 2, 3},
      {"m", "[a-z]", 0, false, true, 0, 1},
      {"  \t", "[%S]", 0, false, false, 0, 0},
      {"1a", "[%A]", 0, false, true, 0, 1},
      {"ab", "[x%S]", 0, false, true, 0, 1},
      {"a^b", "[x^]", 0, false, true, 1, 2},
  };
  for (const Case& c : cases) {
    PatternMatch m;
    bool found = findPattern(c.subject, c.pattern, c.start, c.plain, m);
    EXPECT_EQ(found, c.found) << c.pattern << " in " << c.subject;
    // Positions are compared only when both sides agree a match exists.
    if (found && c.found) {
      EXPECT_EQ(m.start, c.from) << c.pattern;
      EXPECT_EQ(m.end, c.to) << c.pattern;
    }
  }
  PatternMatch kv;
  ASSERT_TRUE(findPattern("key=val", "(%w+)=(%w+)", 0, false, kv));
  EXPECT_EQ(kv.captures, (std::vector<std::string>{"key", "val"}));
  auto all = findAllPatternMatches("one two", "%a+");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].start, 0u);
  EXPECT_EQ(all[0].end, 3u);
  EXPECT_EQ(all[1].start, 4u);
  EXPECT_EQ(all[1].end, 7u);
  PatternMatch bad;
  // An unclosed capture reaches std::regex and its error propagates to the caller.
  EXPECT_THROW(findPattern("x", "(a", 0, false, bad), std::regex_error);
}

TEST(LuaPatterns, MegabyteSubjectDoesNotOverflow) {
  // 2^20 'a' bytes followed by one 'b': the greedy and the lazy form must both match across the
  // whole subject, and the lazy capture must hold every 'a'.
  std::string subject(1 << 20, 'a');
  subject += "b";
  PatternMatch m;
  ASSERT_TRUE(findPattern(subject, "a+b", 0, false, m));
  EXPECT_EQ(m.end, subject.size());
  ASSERT_TRUE(findPattern(subject, "(.-)b", 0, false, m));
  EXPECT_EQ(m.captures[0].size(), std::size_t{1} << 20);
}
