#pragma once
// Lexical rules of SorrelScript: statement splitting, tokens and the token predicates shared by the
// evaluators, the fast compiler and line preparation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/front_end/parsed_line.h"

namespace sorrel {

enum class BinaryOperatorKind : std::uint8_t {
  None = 0,
  Or = 1,
  And = 2,
  Equal = 3,
  NotEqual = 4,
  Less = 5,
  Greater = 6,
  LessEqual = 7,
  GreaterEqual = 8,
  Add = 9,
  Subtract = 10,
  Multiply = 11,
  Divide = 12,
  IntDivide = 13,
  Modulo = 14,
  Power = 15,
};

// Exactly the ASCII white space {9, 10, 11, 12, 13, 32}, whatever the process locale says.
inline bool isScriptSpace(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Without leading and trailing spaces and tabs (nothing else is trimmed).
std::string_view trimView(std::string_view text);
// The first "@@" outside a quoted string, or npos.
std::size_t findInlineCommentStart(std::string_view line);

bool tokenLooksNumeric(const std::string& token);
bool isTrueToken(std::string_view token);
bool isFalseToken(std::string_view token);
// A letter, "_" or "$" first, then letters, digits, "_" or "$" (ASCII only).
bool isIdentifierText(std::string_view token);
// An identifier that names a variable: "not" and the true and false words are identifiers by
// spelling but always mean their literal or operator, so they never name a callee or a target.
bool isVariableNameText(std::string_view token);
// The value of a string-literal token; anything that is not a quoted literal comes back unchanged.
std::string decodeStringToken(const std::string& token);
// Whether a "not" followed by `next` is the nil literal rather than a negation.
bool isStandaloneNotBoundary(std::string_view next);
BinaryOperatorKind classifyBinaryOperator(std::string_view token);
int binaryOperatorPrecedence(BinaryOperatorKind kind);

// How many levels an expression may nest below its top: every parenthesis, bracket, brace, call
// argument list, prefix operator and right operand opens one (a chain of left-associative
// operators such as a + b + c is walked in a loop and is no nesting). The evaluators recurse once
// per level and a sanitized build spends kilobytes of native stack on each, so one level more gets
// the one report below on every road instead of running out of stack at a point that depends on
// the road. Written code stays far below it; Lua's own parser stops at the same depth.
inline constexpr int kMaxSyntaxNesting = 200;
inline constexpr const char* kSyntaxNestingMessage = "Expression nested too deeply";
// Blocks (if, while, repeat, for, function) nest no deeper than the same limit; a text that does
// is refused as it is loaded, at the line opening the first block too deep.
inline constexpr const char* kBlockNestingMessage = "Blocks nested too deeply";

// Cuts one statement into tokens, appending to `out`. Returns npos, or the position of the
// opening quote of a string literal that is not closed (the caller reports it).
std::size_t tokeniseStatement(const std::string& text, std::vector<std::string>& out);

// Splits source text into statement lines (text and line index only; tokens are added by the
// caller): comments, ";" separators, statements continued over open brackets and strings.
std::vector<ParsedScriptLine> splitStatements(const std::string& source);

}  // namespace sorrel
