/*
 * Checks how parseLines prepares script text on a bare interpreter: each line's kind, the token
 * layout of assignments, for-loop headers, return lists, and the links from block openers to their
 * branches and matching end. Ranges are half-open token indices: in "x = 1" the tokens x, = and 1
 * sit at 0 to 2, so the value range is {2, 3}. Single lines go through prepareOne, block links are
 * checked on whole texts, and the last test prepares a copied slice again.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "script/front_end/line_preparation.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

using Range = std::pair<std::size_t, std::size_t>;
constexpr std::size_t npos = ParsedScriptLine::npos;

// A fresh interpreter per call keeps cases from sharing state; an empty result yields a default
// line, so the caller's checks fail instead of indexing past the end.
ParsedScriptLine prepareOne(const std::string& text) {
  SorrelScript s{SorrelScript::BareInterpreter{}};
  auto lines = s.parseLines(text);
  EXPECT_EQ(lines.size(), 1u) << text;
  return lines.empty() ? ParsedScriptLine{} : lines[0];
}

TEST(LinePreparation, StatementKinds) {
  struct Case {
    const char* text;
    ParsedLineKind kind;
  };
  // The last four cases stay statements: local, decay and native mark a kind only when function
  // follows, and keywords match case exactly, so "If x" is a plain statement.
  const Case cases[] = {
      {"x = 1", ParsedLineKind::Statement},      {"if x", ParsedLineKind::If},
      {"elseif y", ParsedLineKind::ElseIf},      {"else", ParsedLineKind::Else},
      {"end", ParsedLineKind::End},              {"while x", ParsedLineKind::While},
      {"repeat", ParsedLineKind::Repeat},        {"until x", ParsedLineKind::Until},
      {"for i = 1, 2", ParsedLineKind::For},     {"function f()", ParsedLineKind::Function},
      {"decay function f()", ParsedLineKind::DecayFunction},
      {"native function f()", ParsedLineKind::NativeFunction},
      {"local function f()", ParsedLineKind::LocalFunction},
      {"return 1", ParsedLineKind::Return},      {"break", ParsedLineKind::Break},
      {"local x", ParsedLineKind::Statement},    {"decay x", ParsedLineKind::Statement},
      {"native", ParsedLineKind::Statement},     {"If x", ParsedLineKind::Statement},
  };
  for (const Case& c : cases) EXPECT_EQ(prepareOne(c.text).kind, c.kind) << c.text;
  EXPECT_EQ(classifyParsedLineKind({}), ParsedLineKind::Empty);
}

TEST(LinePreparation, AssignmentShapes) {
  struct Case {
    const char* text;
    bool isAssignment;
    // Going by the cases: 0 for no prefix, 1 for native, 2 for local.
    std::uint8_t scopePrefix;
    // Token index of = or the compound operator; a declaration with no operator, such as "local a,
    // b" with 4 tokens, reports the token count.
    std::size_t operatorIndex;
    std::vector<std::size_t> targetNames;
    std::vector<std::vector<Range>> indexRanges;
    std::vector<Range> values;
  };
  // Commas inside parentheses and braces do not split values: in "x = f(1, 2), {3, 4}" the values
  // span tokens 2 to 7 and 9 to 13. A trailing comma is dropped, but an empty value between
  // commas, an empty or unclosed index, a literal target or a missing value rejects the line;
  // "local function f()" is no assignment yet keeps the local prefix.
  const Case cases[] = {
      {"x = 1", true, 0, 1, {0}, {{}}, {{2, 3}}},
      {"a, b = 1, 2", true, 0, 3, {0, 2}, {{}, {}}, {{4, 5}, {6, 7}}},
      {"t[i][j] = v", true, 0, 7, {0}, {{{2, 3}, {5, 6}}}, {{8, 9}}},
      {"t[a[1]] = v", true, 0, 7, {0}, {{{2, 6}}}, {{8, 9}}},
      {"x += 1", true, 0, 1, {0}, {{}}, {{2, 3}}},
      {"x \\= 2", true, 0, 1, {0}, {{}}, {{2, 3}}},
      {"x = 1,", true, 0, 1, {0}, {{}}, {{2, 3}}},
      {"x = f(1, 2), {3, 4}", true, 0, 1, {0}, {{}}, {{2, 8}, {9, 14}}},
      {"local a, b", true, 2, 4, {2 - 1, 3}, {{}, {}}, {}},
      {"local a,", true, 2, 3, {1}, {{}}, {}},
      {"native x = 5", true, 1, 2, {1}, {{}}, {{3, 4}}},
      {"local x = 1", true, 2, 2, {1}, {{}}, {{3, 4}}},
      {"x =", false, 0, 0, {}, {}, {}},
      {"t[] = 1", false, 0, 0, {}, {}, {}},
      {"t[1 = 2", false, 0, 0, {}, {}, {}},
      {"x = 1,, 2", false, 0, 0, {}, {}, {}},
      {"f(x)", false, 0, 0, {}, {}, {}},
      {"x == 1", false, 0, 0, {}, {}, {}},
      {"1 = x", false, 0, 0, {}, {}, {}},
      {"local function f()", false, 2, 0, {}, {}, {}},
      {"x", false, 0, 0, {}, {}, {}},
  };
  for (const Case& c : cases) {
    const ParsedScriptLine line = prepareOne(c.text);
    EXPECT_TRUE(line.prepared) << c.text;
    EXPECT_EQ(line.isAssignment, c.isAssignment) << c.text;
    EXPECT_EQ(static_cast<std::uint8_t>(line.scopePrefix), c.scopePrefix) << c.text;
    EXPECT_EQ(line.operatorIndex, c.operatorIndex) << c.text;
    // ASSERT ends the whole test on a count mismatch, since the loop below indexes the expected
    // vectors by the actual count.
    ASSERT_EQ(line.targets.size(), c.targetNames.size()) << c.text;
    for (std::size_t i = 0; i < line.targets.size(); ++i) {
      EXPECT_EQ(line.targets[i].nameIndex, c.targetNames[i]) << c.text;
      EXPECT_EQ(line.targets[i].indexRanges, c.indexRanges[i]) << c.text;
      EXPECT_EQ(line.targets[i].indexExpressions.size(), c.indexRanges[i].size()) << c.text;
    }
    EXPECT_EQ(line.valueRanges, c.values) << c.text;
    EXPECT_EQ(line.valueExpressions.size(), c.values.size()) << c.text;
    // The whole-line expression is compiled only for statements that are no assignment.
    EXPECT_FALSE(line.statementExpression.valid && line.isAssignment) << c.text;
  }
}

TEST(LinePreparation, ForHeaders) {
  // forHasStep holds only for exactly three top-level values, so a trailing comma, a fourth value
  // or commas inside a call leave it false.
  const ParsedScriptLine plain = prepareOne("for i = 1, 10");
  EXPECT_EQ(plain.forHeader().forVariableToken, 1u);
  EXPECT_FALSE(plain.forHeader().forHasStep);
  const ParsedScriptLine stepped = prepareOne("for i = 1, 10, 2");
  EXPECT_EQ(stepped.forHeader().forVariableToken, 1u);
  EXPECT_TRUE(stepped.forHeader().forHasStep);
  EXPECT_FALSE(prepareOne("for i = 1, 10, ").forHeader().forHasStep);
  EXPECT_FALSE(prepareOne("for i = 1, 10, 2, 3").forHeader().forHasStep);
  EXPECT_FALSE(prepareOne("for i = f(1, 2), 3").forHeader().forHasStep);

  // Loop variables are the names' token indices, commas skipped; iteratorBuiltin names pairs or
  // ipairs only when that call, with an argument, is the whole iterator expression, and any other
  // function gives None.
  const ParsedScriptLine pairs = prepareOne("for k, v in pairs(t)");
  EXPECT_EQ(pairs.forHeader().loopVariableTokens, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(pairs.forHeader().iteratorBuiltin, BuiltinId::Pairs);
  EXPECT_EQ(prepareOne("for _, v in ipairs(list)").forHeader().iteratorBuiltin, BuiltinId::Ipairs);
  const ParsedScriptLine items = prepareOne("for k, v in items(t)");
  EXPECT_EQ(items.forHeader().loopVariableTokens, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(items.forHeader().iteratorBuiltin, BuiltinId::None);
  // pairs(t) must be the whole iterator expression, with an argument.
  EXPECT_EQ(prepareOne("for k in pairs(t) + 1").forHeader().iteratorBuiltin, BuiltinId::None);
  EXPECT_EQ(prepareOne("for k in pairs()").forHeader().iteratorBuiltin, BuiltinId::None);
  EXPECT_EQ(prepareOne("for k in pairs(f(t))").forHeader().iteratorBuiltin, BuiltinId::Pairs);
  // A number where a name belongs yields no variables; a missing comma stops the list at the first
  // name.
  EXPECT_TRUE(prepareOne("for 1, v in pairs(t)").forHeader().loopVariableTokens.empty());
  EXPECT_EQ(prepareOne("for k v in t").forHeader().loopVariableTokens, (std::vector<std::size_t>{1}));
}

TEST(LinePreparation, ReturnValues) {
  EXPECT_EQ(prepareOne("return 1, f(2, 3)").returnExpressions.size(), 2u);
  EXPECT_EQ(prepareOne("return").returnExpressions.size(), 0u);
  // A trailing comma leaves no return expressions at all, not one.
  EXPECT_EQ(prepareOne("return 1,").returnExpressions.size(), 0u);
  EXPECT_EQ(prepareOne("return a[1], {2}").returnExpressions.size(), 2u);
}

TEST(LinePreparation, BlockLinks) {
  SorrelScript s{SorrelScript::BareInterpreter{}};
  // Links follow a stack of open blocks: if, elseif and else chain through nextBranchIndex and all
  // share their end's index, and a repeat is closed by end as well as by until. Stray closers, a
  // block never closed and plain statements keep npos.
  const auto lines = s.parseLines(
      "if a\n"            // 0
      "  x = 1\n"         // 1
      "elseif b\n"        // 2
      "  while c\n"       // 3
      "  end\n"           // 4
      "else\n"            // 5
      "  repeat\n"        // 6
      "  until d\n"       // 7
      "end\n"             // 8
      "function f()\n"    // 9
      "  for i = 1, 2\n"  // 10
      "    repeat\n"      // 11
      "  end\n"           // 12: closes the repeat
      "end\n"             // 13: closes the for
      "end\n"             // 14: closes the function
      "until x\n"         // 15: stray
      "end\n"             // 16: stray
      "while open\n");    // 17: never closed
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[0].nextBranchIndex, 2u);
  EXPECT_EQ(lines[2].nextBranchIndex, 5u);
  EXPECT_EQ(lines[5].nextBranchIndex, npos);
  for (std::size_t i : {0u, 2u, 5u}) EXPECT_EQ(lines[i].endIndex, 8u) << i;
  EXPECT_EQ(lines[3].endIndex, 4u);
  EXPECT_EQ(lines[6].endIndex, 7u);
  EXPECT_EQ(lines[11].endIndex, 12u);
  EXPECT_EQ(lines[10].endIndex, 13u);
  EXPECT_EQ(lines[9].endIndex, 14u);
  EXPECT_EQ(lines[15].endIndex, npos);
  EXPECT_EQ(lines[16].endIndex, npos);
  EXPECT_EQ(lines[17].endIndex, npos);
  EXPECT_EQ(lines[1].endIndex, npos);
}

TEST(LinePreparation, PreparingACopyRecomputesIndices) {
  SorrelScript s{SorrelScript::BareInterpreter{}};
  auto lines = s.parseLines("function f()\n  if x\n  else\n  end\nend");
  // The slice holds the if, else and end lines; preparing it alone must give links counted from
  // the slice's start.
  std::vector<ParsedScriptLine> body(lines.begin() + 1, lines.begin() + 4);
  // Cache kinds set on tokenInfo before preparing must be kept, not reset.
  body[0].tokenInfo[1].cacheKind = kCacheGlobal;  // caches survive preparation
  s.prepareParsedLines(body);
  EXPECT_EQ(body[0].nextBranchIndex, 1u);
  EXPECT_EQ(body[0].endIndex, 2u);
  EXPECT_EQ(body[1].endIndex, 2u);
  EXPECT_EQ(body[0].tokenInfo[1].cacheKind, kCacheGlobal);
}

}  // namespace
}  // namespace sorrel
