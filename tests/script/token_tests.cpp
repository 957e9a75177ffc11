/*
 * Checks the statement front end through tables of cases compared exactly. tokeniseStatement
 * splits one statement into token strings and returns npos, or the index of a quote that never
 * closes. splitStatements breaks source text into statements, each with the zero-based line it
 * starts on, and relies on findInlineCommentStart and trimView for comments and whitespace. The
 * remaining tests cover the single-token predicates: numeric and boolean spelling, identifiers,
 * string decoding, binary operator kind and precedence, and which tokens may follow a standalone
 * "not".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/front_end/tokens.h"

namespace sorrel {
namespace {

using Tokens = std::vector<std::string>;

// Dotted names such as "t.x" stay one token, "@@" ends the statement unless it is inside quotes,
// and two adjacent quoted strings like 'it''s' become two tokens. Vertical tab, form feed and
// carriage return separate tokens as spaces do.
TEST(Tokeniser, TokenVectors) {
  struct Case {
    const char* text;
    Tokens tokens;
  };
  const Case cases[] = {
      {"a<=b", {"a", "<=", "b"}},
      {"x+=1", {"x", "+=", "1"}},
      {"#t", {"#", "t"}},
      {"f(-5)", {"f", "(", "-", "5", ")"}},
      {"t.x", {"t.x"}},
      {"string.sub(s, 1)", {"string.sub", "(", "s", ",", "1", ")"}},
      {"x = 3.14 @@ comment", {"x", "=", "3.14"}},
      {"a~=b a!=b a==b", {"a", "~=", "b", "a", "!=", "b", "a", "==", "b"}},
      {"a&&b||c", {"a", "&&", "b", "||", "c"}},
      {"a & b ~ c", {"a", "&", "b", "~", "c"}},
      {"x\\=2 y\\3", {"x", "\\=", "2", "y", "\\", "3"}},
      {"s = 'it''s' .. \"q\\\"x\"", {"s", "=", "'it'", "'s'", "..", "\"q\\\"x\""}},
      {"f(...)", {"f", "(", "...", ")"}},
      {"a\x0b" "b\x0c" "c\r", {"a", "b", "c"}},
      {"\xc3\xa9t\xc3\xa9=1", {"\xc3\xa9t\xc3\xa9", "=", "1"}},
      {"{a:1;}", {"{", "a", ":", "1", ";", "}"}},
      {"x = '@@'", {"x", "=", "'@@'"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Tokens out;
    // npos is the success value: it means no string literal was left open.
    EXPECT_EQ(tokeniseStatement(c.text, out), std::string::npos) << c.text;
    EXPECT_EQ(out, c.tokens) << c.text;
  }
}

TEST(Tokeniser, UnterminatedStringReportsItsQuote) {
  Tokens out;
  // 4 is the index of the opening quote in "x = 'abc" (x, space, =, space come before it).
  EXPECT_EQ(tokeniseStatement("x = 'abc", out), 4u);
  out.clear();
  // The backslash escapes the second double quote, so the string opened at index 4 never closes.
  EXPECT_EQ(tokeniseStatement("x = \"ab\\\"", out), 4u);
}

TEST(LineSplitter, Cases) {
  struct Expected {
    const char* text;
    std::size_t line;
  };
  struct Case {
    const char* source;
    std::vector<Expected> lines;
  };
  const Case cases[] = {
      {"a = 1; b = 2", {{"a = 1", 0}, {"b = 2", 0}}},
      {"f(1,\n  2)", {{"f(1, 2)", 0}}},
      {"s = \"ab\n   cd\"\nx = 1", {{"s = \"ab cd\"", 0}, {"x = 1", 2}}},
      {"\r\nx = 1\r\n", {{"\r", 0}, {"x = 1\r", 1}}},
      {"x = 1 @@ note", {{"x = 1", 0}}},
      {"s = 'a@@b'", {{"s = 'a@@b'", 0}}},
      {"@@ note\nx", {{"", 0}, {"x", 1}}},
      {"   @@ note\nx", {{"x", 1}}},
      {"a ; ; b", {{"a", 0}, {"b", 0}}},
      {"\n\nx\n", {{"", 0}, {"", 1}, {"x", 2}}},
      {"   \nx", {{"x", 1}}},
      {"t = {a = 1;\n b = 2}", {{"t = {a = 1; b = 2}", 0}}},
      {"x = ) ; y", {{"x = )", 0}, {"y", 0}}},
      {"f(1\ng(2", {{"f(1 g(2", 0}}},
      {"s = 'it\\'s; x'", {{"s = 'it\\'s; x'", 0}}},
      {"a = [1,\n@@ inside\n2]", {{"a = [1, 2]", 0}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<ParsedScriptLine> lines = splitStatements(c.source);
    ASSERT_EQ(lines.size(), c.lines.size()) << c.source;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, c.lines[i].text) << c.source;
      EXPECT_EQ(lines[i].line, c.lines[i].line) << c.source;
    }
  }
}

TEST(LineSplitter, InlineCommentStartAndTrim) {
  // In "x = 1 @@ c" the first '@' sits at index 6; in "s = '@@' @@" the quoted pair is skipped and
  // the match is at index 9.
  EXPECT_EQ(findInlineCommentStart("x = 1 @@ c"), 6u);
  EXPECT_EQ(findInlineCommentStart("s = '@@' @@"), 9u);
  // The escaped double quote keeps the literal open to the end, so the "@@" inside it never
  // counts.
  EXPECT_EQ(findInlineCommentStart("s = \"\\\"@@\""), std::string_view::npos);
  EXPECT_EQ(trimView(" \t a b\t "), "a b");
  // Only spaces and tabs are trimmed; carriage returns stay at both ends.
  EXPECT_EQ(trimView("\ra\r"), "\ra\r");
}

TEST(TokenPredicates, NumericBooleanIdentifier) {
  // A sign, a leading or trailing dot and leading zeros are accepted; exponents, hex, a lone sign
  // or dot, two dots and a trailing '-' are not.
  for (const char* t : {"12", "-3", "+.5", "1.", ".5", "007"}) EXPECT_TRUE(tokenLooksNumeric(t)) << t;
  for (const char* t : {".", "-", "+", "1.2.3", "1e5", "0x10", "", "1-"}) {
    EXPECT_FALSE(tokenLooksNumeric(t)) << t;
  }
  for (const char* t : {"true", "ture", "tre", "tue"}) EXPECT_TRUE(isTrueToken(t)) << t;
  for (const char* t : {"false", "flse", "flase", "fasle"}) EXPECT_TRUE(isFalseToken(t)) << t;
  // Misspellings listed above are accepted, but matching is case-sensitive ("True") and "tru" is
  // too short.
  for (const char* t : {"flsae", "True", "tru"}) {
    EXPECT_FALSE(isTrueToken(t)) << t;
    EXPECT_FALSE(isFalseToken(t)) << t;
  }
  // Identifiers may start with '_' or '$' and include keywords such as "end"; dotted paths,
  // dashes, a leading digit and non-ASCII bytes are rejected.
  for (const char* t : {"x", "_a1", "$v", "end"}) EXPECT_TRUE(isIdentifierText(t)) << t;
  for (const char* t : {"", "1a", "string.sub", "a-b", "\xc3\xa9"}) {
    EXPECT_FALSE(isIdentifierText(t)) << t;
  }
}

TEST(TokenPredicates, DecodeStringToken) {
  struct Case {
    const char* token;
    const char* value;
  };
  const Case cases[] = {
      {"'a\\tb'", "a\tb"},    {"\"x\\ny\\r\"", "x\ny\r"}, {"'\\'q\\\"\\\\'", "'q\"\\"},
      {"'ab\\'", "ab\\"},     {"\"open", "\"open"},         {"'x\"", "'x\""},
      {"'", "'"},             {"plain", "plain"},           {"''", ""},
      {"'\\z'", "z"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeStringToken(c.token), c.value) << c.token;
}

TEST(TokenPredicates, OperatorsAndNotBoundary) {
  struct Case {
    const char* token;
    BinaryOperatorKind kind;
    int precedence;
  };
  // Precedence rises from 1 for or to 7 for '^'; "!=" and "~=" both map to NotEqual, '\' is
  // IntDivide, and compound assignment, "=" and plain words are None with precedence 0.
  const Case cases[] = {
      {"or", BinaryOperatorKind::Or, 1},         {"||", BinaryOperatorKind::Or, 1},
      {"and", BinaryOperatorKind::And, 2},       {"&&", BinaryOperatorKind::And, 2},
      {"==", BinaryOperatorKind::Equal, 3},      {"!=", BinaryOperatorKind::NotEqual, 3},
      {"~=", BinaryOperatorKind::NotEqual, 3},   {"<", BinaryOperatorKind::Less, 4},
      {">=", BinaryOperatorKind::GreaterEqual, 4}, {"+", BinaryOperatorKind::Add, 5},
      {"-", BinaryOperatorKind::Subtract, 5},    {"*", BinaryOperatorKind::Multiply, 6},
      {"\\", BinaryOperatorKind::IntDivide, 6},  {"%", BinaryOperatorKind::Modulo, 6},
      {"^", BinaryOperatorKind::Power, 7},       {"+=", BinaryOperatorKind::None, 0},
      {"=", BinaryOperatorKind::None, 0},        {"x", BinaryOperatorKind::None, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyBinaryOperator(c.token), c.kind) << c.token;
    EXPECT_EQ(binaryOperatorPrecedence(classifyBinaryOperator(c.token)), c.precedence) << c.token;
  }
  // True for the empty token, closers, commas, binary operators and block keywords; false for
  // other words, separators such as ";" and ":", "=", "(", "not" itself and literals.
  for (const char* t : {"", ")", "]", ",", "-", "==", "and", "end", "until", "elseif"}) {
    EXPECT_TRUE(isStandaloneNotBoundary(t)) << t;
  }
  for (const char* t : {"done", ";", ":", "=", "(", "not", "1"}) {
    EXPECT_FALSE(isStandaloneNotBoundary(t)) << t;
  }
}

}  // namespace
}  // namespace sorrel
