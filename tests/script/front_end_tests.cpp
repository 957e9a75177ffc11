/*
 * Checks the front end's parseLines. It splits script text into entries holding tokens and
 * per-token analysis. A compile error inside it is reported against the caller's current line, and
 * that position is left unchanged afterwards.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "script/sorrel_script.h"

namespace sorrel {
namespace {

TEST(ParseLines, TokensAndAnalysesPerLine) {
  SorrelScript s{SorrelScript::BareInterpreter{}};
  // The semicolon splits the first text line into two entries, so three text lines give four.
  // 3000000000 is above the int maximum of 2147483647, so it stays numeric but has no int value.
  auto lines = s.parseLines("x = 3000000000; y = 1.5\n@@ c\nflag = tre");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].tokens, (std::vector<std::string>{"x", "=", "3000000000"}));
  ASSERT_EQ(lines[0].tokenInfo.size(), 3u);
  EXPECT_TRUE(lines[0].tokenInfo[0].isIdentifier);
  EXPECT_TRUE(lines[0].tokenInfo[2].isNumeric);
  EXPECT_FALSE(lines[0].tokenInfo[2].hasIntValue);
  EXPECT_TRUE(lines[1].tokenInfo[2].isFloatLiteral);
  EXPECT_TRUE(lines[2].tokens.empty());
  // The third entry comes from the second text line, so line numbers here count from zero.
  EXPECT_EQ(lines[2].line, 1u);
  EXPECT_TRUE(lines[3].tokenInfo[2].isTrue);
  for (const auto& line : lines) EXPECT_TRUE(line.prepared);
}

TEST(ParseLines, UnterminatedStringIsReportedAtTheCurrentPosition) {
  SorrelScript s{SorrelScript::BareInterpreter{}};
  s.currentLine = 6;
  const std::string before = "caller line";
  s.currentLineText = &before;
  try {
    s.parseLines("a = 1\nb = 'abc");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "SorrelScript error: Unterminated string literal\n"
              "  at line 7, near token ''abc'\n"
              "  b = 'abc\n"
              "      ^~~~\n"
              "  hint: check spelling, operators, parentheses, and quote matching\n");
  }
  // The compile left the caller's position as it was.
  EXPECT_EQ(s.currentLine, 6u);
  EXPECT_EQ(s.currentLineText, &before);
}

}  // namespace
}  // namespace sorrel
