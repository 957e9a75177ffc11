// Line preparation: statement kinds, block links, assignment shapes and fast records, worked out
// once per vector of lines so the executors never re-scan tokens.
#include "script/front_end/line_preparation.h"

#include <algorithm>
#include <string_view>

#include "script/front_end/error_position.h"
#include "script/fast/fast_compiler.h"
#include "script/fast/road_chooser.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

constexpr std::size_t npos = ParsedScriptLine::npos;
// Blocks rarely nest deeper than a quarter of the lines; the slack covers tiny bodies.
constexpr std::size_t kBlockStackReserveSlack = 4;

// An open block on the linking stack.
struct BlockEntry {
  // The kind decides what End and Until close: an if updates every branch, a repeat closes only on
  // Until.
  enum : std::uint8_t { kIf = 0, kWhile = 1, kFor = 2, kFunction = 3, kRepeat = 4 };
  std::uint8_t kind = kIf;
  std::size_t lineIndex = 0;
  std::vector<std::size_t> branches;  // an if: the if line, then each elseif and else line
};

// First token at bracket depth 0 from `start` that equals `stop` (or is "," when `stop` is empty);
// the token count when there is none. A closer that closes a bracket opened after `start` only
// lowers the depth.
std::size_t findTopLevelToken(const std::vector<std::string>& tokens, std::size_t start,
                              std::string_view stop) {
  int round = 0;
  int square = 0;
  int curly = 0;
  for (std::size_t i = start; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    if (round == 0 && square == 0 && curly == 0 && (stop.empty() ? t == "," : t == stop)) {
      return i;
    }
    if (t == "(") {
      ++round;
    } else if (t == ")") {
      // Clamped at 0, so a stray closer cannot make the depth negative.
      round = std::max(0, round - 1);
    } else if (t == "[") {
      ++square;
    } else if (t == "]") {
      square = std::max(0, square - 1);
    } else if (t == "{") {
      ++curly;
    } else if (t == "}") {
      curly = std::max(0, curly - 1);
    }
  }
  return tokens.size();
}

bool isAssignmentOperator(const std::string& t) {
  // "\\=" in the source is the two-character operator backslash-equals.
  return t == "=" || t == "+=" || t == "-=" || t == "*=" || t == "/=" || t == "\\=" ||
         t == "%=" || t == "^=";
}

// Comma-separated non-empty ranges from `start`; empty when one range is empty. With
// `trailingComma` a "," right before the end completes the list instead of starting an empty one.
std::vector<std::pair<std::size_t, std::size_t>> splitTopLevelValues(
    const std::vector<std::string>& tokens, std::size_t start, bool trailingComma) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::size_t q = start;
  // For "a , b" the ranges are (0,1) and (2,3). "a , , b" has an empty range, so the whole list is
  // cleared. "a ," splits into (0,1) only with trailingComma; without it, the empty range after
  // the comma clears the list.
  while (true) {
    const std::size_t e = findTopLevelToken(tokens, q, "");
    if (e == q) {
      ranges.clear();
      return ranges;
    }
    ranges.emplace_back(q, e);
    if (e >= tokens.size()) return ranges;
    q = e + 1;
    if (trailingComma && q >= tokens.size()) return ranges;
  }
}

// The records preparation builds (the lists give their memory back).
void clearLineRecords(ParsedScriptLine& line) {
  line.operatorIndex = 0;
  line.targets.clear();
  line.valueRanges.clear();
  line.valueExpressions.clear();
  line.returnExpressions.clear();
  line.forRecords.clear();
  line.singleValueExpression = FastExpression{};
  line.singleValueCall = FastCallExpression{};
  line.conditionExpression = FastExpression{};
  line.statementExpression = FastExpression{};
}

// Every derived field is reset, so preparing a line a second time gives the same result as the
// first.
void resetPreparation(ParsedScriptLine& line) {
  line.kind = classifyParsedLineKind(line.tokens);
  line.endIndex = npos;
  line.nextBranchIndex = npos;
  line.prepared = true;
  line.isAssignment = false;
  line.scopePrefix = ScopePrefix::None;
  clearLineRecords(line);
}

// Fills the records only when the line has a valid target list, an assignment operator and a
// non-empty value list; otherwise isAssignment stays false. Any non-identifier target or malformed
// index drops every target.
void prepareAssignment(ParsedScriptLine& line) {
  const std::vector<std::string>& tokens = line.tokens;
  const std::size_t n = tokens.size();
  auto compile = [&](std::size_t a, std::size_t b) {
    return compileFastExpressionRange(tokens, line.tokenInfo, a, b);
  };

  std::size_t p = 0;
  // The caller returns early on an empty line, so tokens[0] exists here.
  if (tokens[0] == "native") {
    line.scopePrefix = ScopePrefix::Native;
    p = 1;
  } else if (tokens[0] == "local") {
    line.scopePrefix = ScopePrefix::Local;
    p = 1;
  }

  std::vector<ParsedAssignmentTarget> targets;
  while (p < n) {
    if (!isIdentifierText(tokens[p])) {
      targets.clear();
      break;
    }
    ParsedAssignmentTarget target;
    target.nameIndex = p++;
    bool malformed = false;
    while (p < n && tokens[p] == "[") {
      const std::size_t start = p + 1;
      p = findTopLevelToken(tokens, start, "]");
      // p == start means empty brackets, as in "a[]".
      if (p >= n || p == start) {
        malformed = true;
        break;
      }
      target.indexRanges.emplace_back(start, p);
      ++p;
    }
    if (malformed) {
      targets.clear();
      break;
    }
    targets.push_back(std::move(target));
    if (p < n && tokens[p] == ",") {
      ++p;
      continue;
    }
    break;
  }
  if (targets.empty()) return;

  // "local a, b" with nothing after it is a declaration: operatorIndex is the token count and
  // there are no values.
  if (line.scopePrefix == ScopePrefix::Local && p >= n) {
    line.isAssignment = true;
    line.operatorIndex = n;
    line.targets = std::move(targets);
    return;
  }
  if (p >= n || !isAssignmentOperator(tokens[p])) return;

  // A trailing comma is allowed, so "a = 1," has one value.
  auto values = splitTopLevelValues(tokens, p + 1, true);
  if (values.empty()) return;
  line.isAssignment = true;
  line.operatorIndex = p;
  line.targets = std::move(targets);
  line.valueRanges = std::move(values);
  for (const auto& [a, b] : line.valueRanges) line.valueExpressions.push_back(compile(a, b));
  for (ParsedAssignmentTarget& target : line.targets) {
    for (const auto& [a, b] : target.indexRanges) target.indexExpressions.push_back(compile(a, b));
  }
  // The single-value fast records are built only for one plain target with one value, the shape
  // qualifiesForFastAssign accepts.
  if (line.targets.size() == 1 && line.targets[0].indexRanges.empty() &&
      line.valueRanges.size() == 1) {
    const auto [a, b] = line.valueRanges[0];
    line.singleValueExpression = compile(a, b);
    line.singleValueCall = compileFastCallExpressionRange(tokens, line.tokenInfo, a, b);
  }
}

void prepareNumericFor(ParsedScriptLine& line) {
  const std::vector<std::string>& tokens = line.tokens;
  const std::size_t n = tokens.size();
  line.forRecords.reserve(1);
  // Tokens 0 to 2 are "for", the variable and "=", so the start clause begins at 3. For "for i = 1
  // , 10 , 2" the clauses are (3,4), (5,6) and (7,8).
  ParsedForHeader& header = line.forRecords.emplace_back();
  // The header's reader takes each "," before the clause after it.
  auto compile = [&](std::size_t a, std::size_t b) {
    // Clauses after the first also pass the index of the comma before them; the start clause has
    // none.
    return compileFastExpressionRange(tokens, line.tokenInfo, a, b,
                                      a > 3 ? a - 1 : std::size_t{kNoFastToken});
  };
  header.forVariableToken = 1;
  const std::size_t startEnd = findTopLevelToken(tokens, 3, "");
  // With no comma after the start clause, the header keeps no start expression.
  if (startEnd == 3 || startEnd >= n) return;
  header.forStartExpression = compile(3, startEnd);
  const std::size_t limitStart = startEnd + 1;
  const std::size_t limitEnd = findTopLevelToken(tokens, limitStart, "");
  if (limitEnd == limitStart) return;
  header.forLimitExpression = compile(limitStart, limitEnd);
  if (limitEnd >= n) {
    header.forHasStep = false;
    return;
  }
  const std::size_t stepStart = limitEnd + 1;
  if (stepStart >= n) return;
  const std::size_t stepEnd = findTopLevelToken(tokens, stepStart, "");
  // A step is recorded only when it runs to the end of the line.
  if (stepEnd > stepStart && stepEnd >= n) {
    header.forStepExpression = compile(stepStart, stepEnd);
    header.forHasStep = true;
  }
}

// For "for k , v in pairs ( t )", the loop variables are tokens 1 and 3 and the full iterator is
// compiled from 5. Then close is 8, which is the last token with no comma before it, so only "t"
// (7 to 8) is kept with the builtin Pairs.
void prepareGenericFor(ParsedScriptLine& line) {
  const std::vector<std::string>& tokens = line.tokens;
  const std::size_t n = tokens.size();
  line.forRecords.reserve(1);
  ParsedForHeader& header = line.forRecords.emplace_back();
  std::size_t q = 1;
  while (true) {
    // A missing or non-identifier variable leaves no loop variables.
    if (q >= n || !isIdentifierText(tokens[q])) {
      header.loopVariableTokens.clear();
      return;
    }
    header.loopVariableTokens.push_back(q++);
    if (q < n && tokens[q] == ",") {
      ++q;
      continue;
    }
    break;
  }
  if (q >= n || tokens[q] != "in" || q + 1 >= n) return;
  const std::size_t exprStart = q + 1;
  header.iteratorExpression = compileFastExpressionRange(tokens, line.tokenInfo, exprStart, n);

  // pairs(x) / ipairs(x) as the whole iterator: keep only the argument.
  const std::size_t argStart = exprStart + 2;
  if (argStart >= n || tokens[exprStart + 1] != "(" || !isIdentifierText(tokens[exprStart])) {
    return;
  }
  const std::size_t close = findTopLevelToken(tokens, argStart, ")");
  // The call must end the line and have an argument, so "pairs ( t ) .. x" keeps the full
  // expression.
  if (close != n - 1 || close == argStart) return;
  // pairs(t, extra) is an ordinary call, which evaluates every argument and fails in pairs.
  if (findTopLevelToken(tokens, argStart, "") < close) return;
  const BuiltinId id = builtinIdFromName(tokens[exprStart]);
  if (id != BuiltinId::Pairs && id != BuiltinId::Ipairs) return;
  header.iteratorBuiltin = id;
  header.iteratorExpression = compileFastExpressionRange(tokens, line.tokenInfo, argStart, close);
}

// Clears the valid flag of every fast record of the line; the shapes stay.
void invalidateFastRecords(ParsedScriptLine& line) {
  for (ParsedAssignmentTarget& target : line.targets) {
    for (FastExpression& e : target.indexExpressions) e.valid = false;
  }
  for (FastExpression& e : line.valueExpressions) e.valid = false;
  for (FastExpression& e : line.returnExpressions) e.valid = false;
  line.singleValueExpression.valid = false;
  line.singleValueCall.valid = false;
  line.conditionExpression.valid = false;
  line.statementExpression.valid = false;
  for (ParsedForHeader& header : line.forRecords) {
    header.forStartExpression.valid = false;
    header.forLimitExpression.valid = false;
    header.forStepExpression.valid = false;
    header.iteratorExpression.valid = false;
  }
}

// Every line goes through prepareAssignment first, whatever its kind.
void prepareLine(ParsedScriptLine& line) {
  resetPreparation(line);
  if (line.tokens.empty()) return;
  const std::vector<std::string>& tokens = line.tokens;
  const std::size_t n = tokens.size();

  prepareAssignment(line);

  switch (line.kind) {
    case ParsedLineKind::If:
    case ParsedLineKind::ElseIf:
    case ParsedLineKind::While:
    case ParsedLineKind::Until:
      // Conditions start after the keyword and run to the end of the line.
      line.conditionExpression = compileFastExpressionRange(tokens, line.tokenInfo, 1, n);
      break;
    case ParsedLineKind::Statement:
      // A statement line gets a whole-line fast expression only when it is not an assignment.
      if (!line.isAssignment) {
        line.statementExpression = compileFastExpressionRange(tokens, line.tokenInfo, 0, n);
      }
      break;
    case ParsedLineKind::Return:
      if (n > 1) {
        // Uses no trailing comma, so "return a ," gives no return expressions.
        for (const auto& [a, b] : splitTopLevelValues(tokens, 1, false)) {
          line.returnExpressions.push_back(compileFastExpressionRange(tokens, line.tokenInfo, a, b));
        }
      }
      break;
    case ParsedLineKind::For:
      // "for i = x" and "for k in x" both need at least four tokens. A "=" at token 2 chooses the
      // numeric form.
      if (n > 3) {
        if (isIdentifierText(tokens[1]) && tokens[2] == "=") {
          prepareNumericFor(line);
        } else {
          prepareGenericFor(line);
        }
      }
      break;
    default:
      break;
  }
}

// Links the lines of every block; returns the first line that opens a block nested deeper than
// kMaxSyntaxNesting, or npos.
std::size_t linkBlocks(std::vector<ParsedScriptLine>& lines) {
  // Openers push an entry; End closes whatever is on top, while Until closes only a repeat on top.
  // Closers with nothing to match are ignored, and blocks still open at the end keep endIndex
  // npos.
  std::vector<BlockEntry> stack;
  stack.reserve(lines.size() / 4 + kBlockStackReserveSlack);
  std::size_t tooDeep = npos;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Checked before each line, so the first time more than kMaxSyntaxNesting blocks are open, the
    // innermost opener's line is recorded, and only that first one.
    if (tooDeep == npos && stack.size() > static_cast<std::size_t>(kMaxSyntaxNesting)) {
      tooDeep = stack.back().lineIndex;
    }
    switch (lines[i].kind) {
      case ParsedLineKind::Function:
      case ParsedLineKind::DecayFunction:
      case ParsedLineKind::NativeFunction:
      case ParsedLineKind::LocalFunction:
        stack.push_back({BlockEntry::kFunction, i, {}});
        break;
      case ParsedLineKind::For:
        stack.push_back({BlockEntry::kFor, i, {}});
        break;
      case ParsedLineKind::While:
        stack.push_back({BlockEntry::kWhile, i, {}});
        break;
      case ParsedLineKind::Repeat:
        stack.push_back({BlockEntry::kRepeat, i, {}});
        break;
      case ParsedLineKind::If:
        stack.push_back({BlockEntry::kIf, i, {i}});
        break;
      case ParsedLineKind::ElseIf:
      case ParsedLineKind::Else:
        if (!stack.empty() && stack.back().kind == BlockEntry::kIf &&
            !stack.back().branches.empty()) {
          // Each branch points to the next one, so if, elseif and else form a chain; End then
          // gives all of them the same endIndex.
          lines[stack.back().branches.back()].nextBranchIndex = i;
          stack.back().branches.push_back(i);
        }
        break;
      case ParsedLineKind::Until:
        if (!stack.empty() && stack.back().kind == BlockEntry::kRepeat) {
          lines[stack.back().lineIndex].endIndex = i;
          stack.pop_back();
        }
        break;
      case ParsedLineKind::End:
        if (!stack.empty()) {
          BlockEntry entry = std::move(stack.back());
          stack.pop_back();
          if (entry.kind == BlockEntry::kIf) {
            for (std::size_t b : entry.branches) lines[b].endIndex = i;
          } else {
            lines[entry.lineIndex].endIndex = i;
          }
        }
        break;
      default:
        break;
    }
  }
  return tooDeep;
}

}  // namespace

// "decay", "native" and "local" make a function kind only when "function" follows, so "local x =
// 1" is a Statement. Unknown first words are also Statements.
ParsedLineKind classifyParsedLineKind(const std::vector<std::string>& tokens) {
  if (tokens.empty()) return ParsedLineKind::Empty;
  const std::string& first = tokens[0];
  const bool secondIsFunction = tokens.size() > 1 && tokens[1] == "function";
  if (first == "if") return ParsedLineKind::If;
  if (first == "elseif") return ParsedLineKind::ElseIf;
  if (first == "else") return ParsedLineKind::Else;
  if (first == "end") return ParsedLineKind::End;
  if (first == "while") return ParsedLineKind::While;
  if (first == "repeat") return ParsedLineKind::Repeat;
  if (first == "until") return ParsedLineKind::Until;
  if (first == "for") return ParsedLineKind::For;
  if (first == "function") return ParsedLineKind::Function;
  if (first == "decay" && secondIsFunction) return ParsedLineKind::DecayFunction;
  if (first == "native" && secondIsFunction) return ParsedLineKind::NativeFunction;
  if (first == "local" && secondIsFunction) return ParsedLineKind::LocalFunction;
  if (first == "return") return ParsedLineKind::Return;
  if (first == "break") return ParsedLineKind::Break;
  return ParsedLineKind::Statement;
}

// A numeric token with a '.' counts as a float. Otherwise hasIntValue is set only when the strict
// integer parse succeeds.
TokenAnalysis SorrelScript::analyseToken(const std::string& token) const {
  TokenAnalysis a;
  a.isTrue = isTrueToken(token);
  a.isFalse = isFalseToken(token);
  a.isIdentifier = isIdentifierText(token);
  a.isNumeric = tokenLooksNumeric(token);
  if (a.isNumeric) {
    a.isFloatLiteral = token.find('.') != std::string::npos;
    if (!a.isFloatLiteral) a.hasIntValue = parseIntStrict(token, a.intValue);
  }
  return a;
}

bool qualifiesForFastAssign(const ParsedScriptLine& line) {
  // A dropped line has no records left, so the answer saved when it was dropped is used instead.
  if (line.records == LineRecords::Dropped) return line.droppedFastAssign;
  return line.isAssignment && line.targets.size() == 1 && line.targets[0].indexRanges.empty() &&
         line.valueRanges.size() == 1 &&
         (line.singleValueExpression.valid || line.singleValueCall.valid);
}

// Returns whether the line stands outside every block, judged before the line's own kind updates
// the stack. For "while", then a body line, then "end", this gives true, false, false: the end is
// still inside when it is seen. Entries are true only for repeat, so Until pops only a repeat.
bool TopLevelLines::outside(ParsedLineKind kind) {
  const bool out = openRepeats_.empty();
  switch (kind) {
    case ParsedLineKind::Function:
    case ParsedLineKind::DecayFunction:
    case ParsedLineKind::NativeFunction:
    case ParsedLineKind::LocalFunction:
    case ParsedLineKind::For:
    case ParsedLineKind::While:
    case ParsedLineKind::If:
      openRepeats_.push_back(false);
      break;
    case ParsedLineKind::Repeat:
      openRepeats_.push_back(true);
      break;
    case ParsedLineKind::Until:
      if (!openRepeats_.empty() && openRepeats_.back()) openRepeats_.pop_back();
      break;
    case ParsedLineKind::End:
      if (!openRepeats_.empty()) openRepeats_.pop_back();
      break;
    default:
      break;
  }
  return out;
}

void dropLineRecords(ParsedScriptLine& line) {
  // Computed before the records are cleared, since it reads them.
  const bool fastAssign = qualifiesForFastAssign(line);
  // The text, position, kind and scope word stay: the compiler and error reports read them.
  std::vector<std::string>().swap(line.tokens);
  std::vector<TokenAnalysis>().swap(line.tokenInfo);
  line.prepared = false;
  clearLineRecords(line);
  line.records = LineRecords::Dropped;
  line.droppedFastAssign = fastAssign;
}

void SorrelScript::prepareParsedLine(ParsedScriptLine& line) {
  prepareLine(line);
  // The records are still built and then marked invalid, so the shapes stay available to the
  // executors while the fast evaluator is off.
  if (!fastPathEnabled || !roadOn(*this, Road::FastEvaluator)) invalidateFastRecords(line);
}

void SorrelScript::fillLineTokens(ParsedScriptLine& line) {
  line.tokens = tokenise(line.text);
  // Lines live as long as the program that holds them: no room left over from growing.
  line.tokens.shrink_to_fit();
  line.tokenInfo.reserve(line.tokens.size());
  for (const std::string& token : line.tokens) line.tokenInfo.push_back(analyseToken(token));
}

// prepareLine resets scopePrefix, so the value saved from before the drop is put back afterwards.
void SorrelScript::rebuildDroppedLine(ParsedScriptLine& line) {
  // A one-shot line is a statement outside every block: it has no block links to make again.
  const ScopePrefix prefix = line.scopePrefix;
  fillLineTokens(line);
  prepareParsedLine(line);
  line.records = LineRecords::Rebuilt;
  line.scopePrefix = prefix;
}

// All lines are prepared before linking, since linking reads the kinds that preparation sets.
void SorrelScript::prepareParsedLines(std::vector<ParsedScriptLine>& lines) {
  for (ParsedScriptLine& line : lines) prepareParsedLine(line);
  linkParsedLines(lines);
}

void SorrelScript::linkParsedLines(std::vector<ParsedScriptLine>& lines) {
  const std::size_t tooDeep = linkBlocks(lines);
  if (tooDeep != npos) {
    // Every executor and the bytecode compiler recurse once per block level, so such a text is
    // refused as it is loaded, the same way on every road.
    const ParsedScriptLine& line = lines[tooDeep];
    // The guard puts the interpreter's error position back once the throw leaves this scope, while
    // the report points at the opening line of the nested block.
    ErrorPositionGuard restore(*this);
    currentLine = line.line;
    currentLineText = &line.text;
    errorLineOverride.clear();
    throwError(kBlockNestingMessage, line.tokens.empty() ? std::string_view() : line.tokens[0],
               line.tokens, 0);
  }
}

}  // namespace sorrel
