#pragma once
// A prepared statement: its tokens with per-token facts and resolution cache, its kind, the links
// between the lines of a block, its assignment shape and its fast records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "script/library/builtin_id.h"
#include "script/fast/fast_expression.h"

namespace sorrel {

class Variable;
// A scope: entries in creation order, searched linearly for the first with the name.
using Scope = std::vector<std::pair<std::string, Variable>>;

// Names are short identifiers: a plain loop beats a call into memcmp.
inline bool sameScopeName(const std::string& a, const std::string& b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

enum class ParsedLineKind : std::uint8_t {
  Empty = 0,
  Statement = 1,
  If = 2,
  ElseIf = 3,
  Else = 4,
  End = 5,
  While = 6,
  Repeat = 7,
  Until = 8,
  For = 9,
  Function = 10,
  DecayFunction = 11,
  NativeFunction = 12,
  LocalFunction = 13,
  Return = 14,
  Break = 15,
};

// Where a token's resolution cache points.
enum TokenCacheKind : std::uint8_t {
  kCacheNone = 0,
  kCacheBlockScope = 1,
  kCacheCallScope = 2,
  kCacheFastParameter = 3,
  kCacheGlobal = 4,
};

// One per token of every prepared line, so the flags are bits and the small fields share a word.
struct TokenAnalysis {
  bool isIdentifier : 1 = false;
  bool isTrue : 1 = false;
  bool isFalse : 1 = false;
  bool isNumeric : 1 = false;
  bool isFloatLiteral : 1 = false;
  bool hasIntValue : 1 = false;
  // Resolution cache, filled while the program runs; lines are otherwise read-only then.
  mutable bool globalSlotKnown : 1 = false;
  mutable std::uint8_t cacheKind = kCacheNone;
  mutable std::uint16_t cacheDepth = 0;
  std::int32_t intValue = 0;
  mutable std::uint16_t cacheSlot = 0;
  mutable const Scope* cacheScope = nullptr;
  mutable std::size_t globalSlot = 0;
  // The interpreter whose global slots `globalSlot` counts in: lines can outlive their
  // interpreter in a function value that another interpreter calls.
  mutable std::uint64_t globalSlotOwner = 0;
  // The scoped-name serial under which this name was seen held by no scope ever (0: not seen);
  // while the serial stands the name resolves straight to its global.
  mutable std::uint64_t unscopedSerial = 0;
  // Under that verdict, the global the name resolves to (null while it does not exist); globals
  // never move or go, so the address stays good for the interpreter's life.
  mutable Variable* unscopedGlobal = nullptr;
  // The interpreter whose scoped names already hold this declaring token's name (0: none).
  mutable std::uint64_t scopedNotedBy = 0;
};

struct ParsedAssignmentTarget {
  std::size_t nameIndex = 0;
  // Per bracketed index: first token inside the brackets to the closing bracket (excluded).
  CompactList<std::pair<std::size_t, std::size_t>> indexRanges;
  CompactList<FastExpression> indexExpressions;
};

// The word before an assignment's targets: none, "native" (innermost call scope) or "local"
// (innermost block scope).
enum class ScopePrefix : std::uint8_t { None = 0, Native = 1, Local = 2 };

// What a line holds of its tokens and records. A main-chunk line outside every block runs once
// per run of its program, so a program run from a file drops them after loading and rebuilds them
// from `text` when the line runs (the bytecode executor's one-shot instructions).
enum class LineRecords : std::uint8_t { Kept = 0, Dropped = 1, Rebuilt = 2 };
// Whether a text's lines drop the records of their one-shot lines.
enum class OneShotLines : std::uint8_t { Keep = 0, Drop = 1 };

// What a for line's header holds apart from its tokens; lines of other kinds have none, so it
// costs them a word.
struct ParsedForHeader {
  bool forHasStep = false;
  BuiltinId iteratorBuiltin = BuiltinId::None;
  std::size_t forVariableToken = 0;
  FastExpression forStartExpression;
  FastExpression forLimitExpression;
  FastExpression forStepExpression;
  CompactList<std::size_t> loopVariableTokens;
  FastExpression iteratorExpression;
};

// A program holds one of these per statement for as long as it may run, so the records a line
// of one kind never uses cost a word each (compact lists and expressions) and the small fields
// are packed together. The compiled function road indexes its body's lines on every name it
// reads: the size is one the compiler multiplies by in a single instruction (see the assertion
// below the struct), as a size of 304 bytes would take three.
struct ParsedScriptLine {
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::string text;
  std::vector<std::string> tokens;
  std::vector<TokenAnalysis> tokenInfo;
  std::uint32_t line = 0;  // 0-based source line where the statement starts
  std::uint32_t operatorIndex = 0;
  ParsedLineKind kind = ParsedLineKind::Empty;
  bool prepared = false;
  bool isAssignment = false;
  ScopePrefix scopePrefix = ScopePrefix::None;
  LineRecords records = LineRecords::Kept;
  // A dropped line's verdict for the single fast assignment, made while its records were there.
  bool droppedFastAssign = false;
  std::size_t endIndex = npos;
  std::size_t nextBranchIndex = npos;
  CompactList<ParsedAssignmentTarget> targets;
  CompactList<std::pair<std::size_t, std::size_t>> valueRanges;
  CompactList<FastExpression> valueExpressions;
  FastExpression singleValueExpression;
  FastCallExpression singleValueCall;
  FastExpression conditionExpression;
  FastExpression statementExpression;
  CompactList<FastExpression> returnExpressions;
  // A for line's header records (one item); none on any other line.
  CompactList<ParsedForHeader> forRecords;

  // The header records; empty ones for a line that has none.
  const ParsedForHeader& forHeader() const {
    static const ParsedForHeader kNoHeader;
    return forRecords.empty() ? kNoHeader : forRecords[0];
  }
};
static_assert(sizeof(ParsedScriptLine) == 280 || sizeof(void*) != 8,
              "a new size of ParsedScriptLine: check how the compiled road indexes lines");

}  // namespace sorrel
