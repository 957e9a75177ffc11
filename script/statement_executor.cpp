// The tree-walking executor: runs prepared lines statement by statement, recursing into the bodies
// of if, while, repeat and for, and declares script functions when it meets them.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/number_text.h"
#include "script/execution_guards.h"
#include "script/loop_binding.h"
#include "script/sorrel_script.h"
#include "script/tokens.h"

namespace sorrel {
namespace {

// Runs a vector of prepared script lines. executeParsedBlock walks them from an index the caller
// owns, skips blank ones, stops at end, else, elseif or until so the enclosing construct can check
// where its body stopped, and hands every other statement to a TreeWalkBlock. The block's rules
// recurse through executeParsedBlock for bodies, move the shared index past each construct, and
// report return or break through the shared BlockSignal. The findMatching helpers read jump
// targets stored on the opener line instead of scanning. Errors that are not yet reports are
// rebuilt with the current line and token before they leave.
constexpr char kErrorReportPrefix[] = "SorrelScript error:";

// True when the message already starts with the report prefix; rfind at position 0 matches only at
// the start, so a message that holds the prefix later on is not a report.
bool isReport(const char* text) {
  return std::string_view(text).rfind(kErrorReportPrefix, 0) == 0;
}

// Statement rules of the tree walker. One instance per executeParsedBlock call; each rule returns
// true when the block must stop now (a return, a break or a soft abort), with the block's result in
// `result`.
class TreeWalkBlock {
 public:
  // index and signal are references to the caller's variables: advancing index_ moves
  // executeParsedBlock's loop, and setting signal_ is how return and break reach it.
  TreeWalkBlock(SorrelScript& script, const std::vector<ParsedScriptLine>& lines,
                std::size_t& index, BlockSignal& signal)
      : s_(script), lines_(lines), index_(index), signal_(signal) {}

  // The block's running result: the value of the last expression statement, a return value, or nil
  // after a soft abort; executeParsedBlock returns it.
  Variable result;

  // Every rule other than break and return moves index_ past its whole construct itself; returning
  // false lets executeParsedBlock go on at the new index.
  bool runStatement(const ParsedScriptLine& line) {
    switch (line.kind) {
      case ParsedLineKind::If:
        return runIf();
      case ParsedLineKind::While:
        return runWhile(line);
      case ParsedLineKind::Repeat:
        return runRepeat();
      case ParsedLineKind::For:
        return runFor(line);
      case ParsedLineKind::Function:
      case ParsedLineKind::DecayFunction:
      case ParsedLineKind::NativeFunction:
      case ParsedLineKind::LocalFunction:
        return declareFunction(line);
      case ParsedLineKind::Return:
        return runReturn(line);
      // break carries no value; the enclosing loop rule sees the Break signal and leaves its loop.
      case ParsedLineKind::Break:
        signal_ = BlockSignal::Break;
        return true;
      default:
        return runAssignmentOrExpression(line);
    }
  }

 private:
  // On a soft raised error the result is reset to nil, so the block ends with nil rather than a
  // partial value; checked after every evaluation and body run.
  bool aborted() {
    if (!s_.shouldAbortForSoftRaisedError()) return false;
    result = Variable();
    return true;
  }

  // Points error reports at this line, clearing any override an earlier line left behind.
  void makeCurrent(const ParsedScriptLine& line) {
    s_.currentLine = line.line;
    s_.currentLineText = &line.text;
    s_.errorLineOverride.clear();
  }

  [[noreturn]] void fail(const ParsedScriptLine& line, const std::string& message,
                         std::string_view token, std::size_t at) {
    s_.throwError(message, token, line.tokens, at);
  }

  // The condition of an if, elseif, while or until line; must use every token after the keyword.
  bool condition(const ParsedScriptLine& line, const char* trailingMessage) {
    // Position 1 skips the keyword; evaluateCondition advances pos past what it read, so a
    // leftover token is an error, e.g. 'if a b' stops at b.
    std::size_t pos = 1;
    const bool holds = s_.evaluateCondition(line.tokens, pos, &line.tokenInfo);
    if (pos < line.tokens.size()) fail(line, trailingMessage, line.tokens[pos], pos);
    return holds;
  }

  // Runs the body that starts after line `opener`; the running result becomes the body's result.
  // Returns the body's signal and leaves `stop` at the line where the body stopped.
  BlockSignal runBody(std::size_t opener, std::size_t& stop) {
    // The nested executeParsedBlock runs until it meets an end, else, elseif or until line and
    // leaves stop on that line.
    stop = opener + 1;
    BlockSignal bodySignal = BlockSignal::None;
    result = s_.executeParsedBlock(lines_, stop, bodySignal);
    return bodySignal;
  }

  // Walks the if, elseif and else lines through each line's stored next branch. For 'if a … elseif
  // b … else … end' with a false and b true: a's body is skipped and branch moves to the elseif;
  // b's body runs and taken is set; since the else is still a branch, the end is looked up from
  // the else line and index_ moves past it. An else line has no condition and always holds.
  bool runIf() {
    std::size_t branch = index_;
    bool taken = false;
    for (;;) {
      const ParsedScriptLine& branchLine = lines_[branch];
      bool holds = true;
      if (branchLine.kind != ParsedLineKind::Else) {
        makeCurrent(branchLine);
        holds = condition(branchLine, "Unexpected token after if condition");
        if (aborted()) return true;
      }
      bool isBranch = false;
      // next is the following elseif or else when isBranch is set, otherwise the end line.
      const std::size_t next = s_.findMatchingElseOrEnd(lines_, branch + 1, isBranch);
      if (holds) {
        std::size_t stop = 0;
        const BlockSignal bodySignal = runBody(branch, stop);
        if (aborted()) return true;
        if (bodySignal != BlockSignal::None) {
          signal_ = bodySignal;
          return true;
        }
        taken = true;
      }
      if (!isBranch) {
        index_ = next + 1;
        return false;
      }
      if (!taken) {
        branch = next;
        continue;
      }
      // Once a branch has run, the remaining branches are skipped by jumping from the next branch
      // line to its end.
      index_ = s_.findMatchingEnd(lines_, next + 1) + 1;
      return false;
    }
  }

  bool runWhile(const ParsedScriptLine& line) {
    // The end is found once up front; index_ stays on the while line during the loop, so each body
    // run starts at index_ + 1.
    const std::size_t end = s_.findMatchingEnd(lines_, index_ + 1);
    for (;;) {
      makeCurrent(line);
      const bool holds = condition(line, "Unexpected token after while condition");
      if (aborted()) return true;
      if (!holds) break;
      std::size_t stop = 0;
      const BlockSignal bodySignal = runBody(index_, stop);
      if (aborted()) return true;
      if (bodySignal == BlockSignal::Return) {
        signal_ = bodySignal;
        return true;
      }
      if (bodySignal == BlockSignal::Break) break;
      // A body that stopped without Break or Return must have stopped on an 'end' line; stopping
      // on else, elseif or until, or running off the lines, is reported as a missing end.
      if (stop >= lines_.size() || lines_[stop].tokens.empty() ||
          lines_[stop].tokens[0] != "end") {
        makeCurrent(line);
        fail(line, "Missing 'end' for while block", "end", 0);
      }
    }
    index_ = end + 1;
    return false;
  }

  // The until condition is tested after each body run, so the body runs at least once and the loop
  // ends when the condition holds.
  bool runRepeat() {
    const std::size_t until = s_.findMatchingUntil(lines_, index_ + 1);
    const ParsedScriptLine& untilLine = lines_[until];
    for (;;) {
      std::size_t stop = 0;
      const BlockSignal bodySignal = runBody(index_, stop);
      if (aborted()) return true;
      if (bodySignal == BlockSignal::Return) {
        signal_ = bodySignal;
        return true;
      }
      if (bodySignal == BlockSignal::Break) break;
      // The body must stop exactly on the until line found for this repeat; stopping anywhere else
      // is reported.
      if (stop != until) {
        makeCurrent(lines_[index_]);
        fail(lines_[index_], "repeat block did not terminate at matching until", "until", 0);
      }
      makeCurrent(untilLine);
      if (untilLine.tokens.empty() || untilLine.tokens[0] != "until") {
        fail(untilLine, "Missing until condition", "until", 0);
      }
      const bool holds = condition(untilLine, "Unexpected token after until condition");
      if (aborted()) return true;
      if (holds) break;
    }
    index_ = until + 1;
    return false;
  }

  bool runFor(const ParsedScriptLine& line) {
    const std::size_t end = s_.findMatchingEnd(lines_, index_ + 1);
    const std::vector<std::string>& tokens = line.tokens;
    // 'for i = 1, 10' has an identifier then '=' at positions 1 and 2 and is numeric; 'for k, v in
    // pairs(t)' has ',' at position 2 and is generic.
    const bool numeric = tokens.size() > 3 && s_.isIdentifier(tokens[1]) && tokens[2] == "=";
    const bool stop = numeric ? runNumericFor(line) : runGenericFor(line);
    if (stop) return true;
    index_ = end + 1;
    return false;
  }

  // The match step of the evaluator, for headers read here.
  bool match(const ParsedScriptLine& line, std::size_t& pos, const char* literal) {
    if (pos < line.tokens.size() && line.tokens[pos] == literal) {
      s_.currentTokenIndex = pos;
      s_.errorToken = line.tokens[pos];
      ++pos;
      return true;
    }
    return false;
  }

  static std::string_view tokenAt(const ParsedScriptLine& line, std::size_t pos,
                                  const char* fallback) {
    return pos < line.tokens.size() ? std::string_view(line.tokens[pos])
                                    : std::string_view(fallback);
  }

  bool runNumericFor(const ParsedScriptLine& line) {
    // Position 3 is the first token after 'for name ='; each evaluateExpression advances pos past
    // the expression it read.
    std::size_t pos = 3;
    const Variable start = s_.evaluateExpression(line.tokens, pos, &line.tokenInfo);
    if (aborted()) return true;
    if (!match(line, pos, ",")) {
      fail(line, "Expected ',' after for start value", tokenAt(line, pos, ","), pos);
    }
    const Variable limit = s_.evaluateExpression(line.tokens, pos, &line.tokenInfo);
    if (aborted()) return true;
    // Without a third clause the step is 1.
    Variable step(1);
    if (match(line, pos, ",")) {
      step = s_.evaluateExpression(line.tokens, pos, &line.tokenInfo);
      if (aborted()) return true;
    }
    if (pos < line.tokens.size()) {
      fail(line, "Unexpected token after for clause", line.tokens[pos], pos);
    }
    // The counter runs in 64 bits, so a limit at the edge of the int range ends the loop instead
    // of wrapping around.
    const std::int64_t first = toInt(start);
    const std::int64_t last = toInt(limit);
    const std::int64_t stride = toInt(step);
    if (stride == 0) throw std::runtime_error("for loop step must not be 0");

    // The restorer trims callScopes back to its depth on every exit, returns and exceptions
    // included, so the loop scope does not outlive the loop.
    StackDepthRestorer<std::vector<Scope>> scopeRestorer(s_.callScopes);
    s_.callScopes.emplace_back();
    s_.callScopes.back().reserve(1);
    s_.callScopes.back().emplace_back(line.tokens[1], Variable(static_cast<int>(first)));
    // An index is kept rather than a reference because the body may push scopes onto callScopes,
    // and std::vector growth can move its elements.
    const std::size_t scopeIndex = s_.callScopes.size() - 1;
    // The test follows the step's sign: 'for i = 1, 3' gives 1, 2, 3; 'for i = 3, 1, -1' gives 3,
    // 2, 1; 'for i = 1, 0' runs no pass.
    for (std::int64_t counter = first; stride >= 1 ? counter <= last : counter >= last;
         counter += stride) {
      // Rebinding the counter each pass overwrites any value the body assigned to the loop
      // variable.
      s_.callScopes[scopeIndex][0].second = Variable(static_cast<int>(counter));
      std::size_t stopLine = 0;
      const BlockSignal bodySignal = runBody(index_, stopLine);
      if (aborted()) return true;
      if (bodySignal == BlockSignal::Return) {
        signal_ = bodySignal;
        return true;
      }
      if (bodySignal == BlockSignal::Break) break;
    }
    return false;
  }

  // Loop variables from token 1; returns the position of the iterator expression.
  std::size_t readLoopVariables(const ParsedScriptLine& line, std::vector<std::string>& names) {
    std::size_t pos = 1;
    for (;;) {
      if (pos >= line.tokens.size() || !s_.isIdentifier(line.tokens[pos])) {
        fail(line, "Expected loop variable name", tokenAt(line, pos, "EOF"), pos);
      }
      names.push_back(line.tokens[pos]);
      ++pos;
      // Names are separated by commas, so 'for k, v in t' yields k and v and leaves pos on 'in'.
      if (pos < line.tokens.size() && line.tokens[pos] == ",") {
        ++pos;
        continue;
      }
      break;
    }
    if (!match(line, pos, "in")) {
      fail(line, "Expected 'in' in generic for loop", tokenAt(line, pos, "in"), pos);
    }
    return pos;
  }

  // Whether the iterator, from `t`, is `name(argument)` with one argument and the ")" as the last
  // token. Decided from the tokens, so the iterator is evaluated once whichever road runs it.
  static bool hasSingleCallShape(const std::vector<std::string>& tokens, std::size_t t) {
    // For 'pairs ( t )' the ')' at depth 0 is the last token and follows an argument, so it
    // matches; 'f ( )' has no argument, 'f ( a , b )' has a top-level comma and 'f ( a ) . x' has
    // tokens after the ')', so all three are rejected.
    if (t + 2 >= tokens.size() || tokens[t + 1] != "(") return false;
    int depth = 0;
    for (std::size_t i = t + 2; i < tokens.size(); ++i) {
      const std::string& tok = tokens[i];
      if (tok == "(" || tok == "[" || tok == "{") {
        ++depth;
      } else if (tok == ")" || tok == "]" || tok == "}") {
        if (depth == 0) return tok == ")" && i == tokens.size() - 1 && i > t + 2;
        --depth;
      } else if (tok == "," && depth == 0) {
        return false;
      }
    }
    return false;
  }

  // The builtin pairs or ipairs that token `t` names at run time, or None.
  BuiltinId directIterationBuiltin(const ParsedScriptLine& line, std::size_t t) {
    if (!hasSingleCallShape(line.tokens, t) || !s_.isIdentifier(line.tokens[t])) {
      return BuiltinId::None;
    }
    const TokenAnalysis* analysis = t < line.tokenInfo.size() ? &line.tokenInfo[t] : nullptr;
    // The name is resolved as the script binds it right now, so a variable that rebinds the name
    // to something other than the native pairs or ipairs does not take the direct road.
    const Variable* callee = s_.resolveVariableFastPtr(line.tokens[t], analysis);
    if (!callee || callee->type != VarType::Function) return BuiltinId::None;
    const ScriptCallable* callable = callee->callable();
    if (!callable || !callable->isNative) return BuiltinId::None;
    if (callable->builtinId == BuiltinId::Pairs || callable->builtinId == BuiltinId::Ipairs) {
      return callable->builtinId;
    }
    return BuiltinId::None;
  }

  // One iteration: 1 stop the block, 0 go on, -1 leave the loop.
  int iterate() {
    std::size_t stopLine = 0;
    const BlockSignal bodySignal = runBody(index_, stopLine);
    if (aborted()) return 1;
    if (bodySignal == BlockSignal::Return) {
      signal_ = bodySignal;
      return 1;
    }
    return bodySignal == BlockSignal::Break ? -1 : 0;
  }

  bool runGenericFor(const ParsedScriptLine& line) {
    std::vector<std::string> names;
    const std::size_t t = readLoopVariables(line, names);
    const BuiltinId direct = directIterationBuiltin(line, t);
    // On the direct road pos skips the callee name and '(' so only the argument is evaluated and
    // the builtin itself is never called.
    std::size_t pos = direct != BuiltinId::None ? t + 2 : t;
    const Variable iterated = s_.evaluateExpression(line.tokens, pos, &line.tokenInfo);
    if (aborted()) return true;
    if (direct != BuiltinId::None) {
      // The argument must end exactly at the closing ')' that hasSingleCallShape found as the last
      // token.
      if (pos != line.tokens.size() - 1) {
        fail(line, "Unexpected token after for iterator", line.tokens[pos], pos);
      }
    } else if (pos < line.tokens.size()) {
      fail(line, "Unexpected token after for iterator", line.tokens[pos], pos);
    }
    // Without pairs or ipairs only arrays can be iterated; tables need one of the two builtins.
    if (direct == BuiltinId::None && iterated.type != VarType::Array) {
      throw std::runtime_error("generic for loops expect an array iterator");
    }
    if (direct != BuiltinId::None && iterated.type != VarType::Array &&
        iterated.type != VarType::Table) {
      throw std::runtime_error(direct == BuiltinId::Pairs
                                   ? "pairs(container) expects an array or table"
                                   : "ipairs(container) expects an array or table");
    }

    StackDepthRestorer<std::vector<Scope>> scopeRestorer(s_.callScopes);
    s_.callScopes.emplace_back();
    s_.callScopes.back().reserve(names.size());
    // Every loop variable starts as nil in one fresh scope and is rebound before each pass.
    for (const std::string& name : names) s_.callScopes.back().emplace_back(name, Variable());
    const std::size_t scopeIndex = s_.callScopes.size() - 1;

    if (iterated.type == VarType::Array) {
      // Held by its own pointer, so the body reassigning the variable does not pull the array
      // away; the length is read again each step because the body may change it.
      const ArrayPtr array = *iterated.arrayPtr();
      for (std::size_t i = 0; array && i < array->size(); ++i) {
        Variable element = (*array)[i];
        if (direct != BuiltinId::None) {
          // pairs and ipairs both bind the 1-based position and the element, e.g. the third
          // element binds as 3 and that element; a plain array iterator spreads the element across
          // the names instead.
          bindLoopPair(s_.callScopes[scopeIndex], names.size(), Variable(static_cast<int>(i + 1)),
                       std::move(element));
        } else {
          bindLoopSpread(s_.callScopes[scopeIndex], names.size(), element);
        }
        const int step = iterate();
        if (step > 0) return true;
        if (step < 0) break;
      }
      return false;
    }

    const TablePtr table = *iterated.tablePtr();
    if (!table) return false;
    if (direct == BuiltinId::Ipairs) {
      // ipairs over a table visits keys 1 through numericTableLength, each looked up by its text
      // form.
      const std::int32_t count = s_.numericTableLength(table);
      for (std::int32_t i = 1; i <= count; ++i) {
        const std::string key = formatInteger(i);
        bindLoopPair(s_.callScopes[scopeIndex], names.size(), Variable(static_cast<int>(i)),
                     entryOf(*table, key));
        const int step = iterate();
        if (step > 0) return true;
        if (step < 0) break;
      }
      return false;
    }
    // The keys as they were when the loop started: the body may add or remove keys, which would
    // otherwise move the keys under the loop's position.
    const std::vector<std::string> keys = s_.getIterationTableKeys(table);
    // keys and keyValues are read as parallel lists; each pass binds the key value and the entry
    // stored under the text key at that moment.
    const std::vector<Variable> keyValues = s_.getIterationTableKeyValues(table);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      bindLoopPair(s_.callScopes[scopeIndex], names.size(), keyValues[i], entryOf(*table, keys[i]));
      const int step = iterate();
      if (step > 0) return true;
      if (step < 0) break;
    }
    return false;
  }

  // Looks the entry up at the time of the pass, so a value changed by an earlier pass is seen; a
  // key the body removed throws, and executeParsedBlock turns that into a report.
  static Variable entryOf(const VariableTable& table, const std::string& key) {
    const auto it = table.find(key);
    if (it == table.end()) throw std::runtime_error("Table key not found: " + key);
    return it->second;
  }

  bool declareFunction(const ParsedScriptLine& line) {
    SorrelScript::FunctionDeclaration header;
    // When the header cannot be read, the statement ends the block only on a soft abort.
    if (!s_.readFunctionDeclaration(line, header)) return aborted();
    const std::shared_ptr<ScriptCallable>& callable = header.callable;

    const std::size_t end = s_.findMatchingEnd(lines_, index_ + 1);
    // Copies the directory and path at the top of each stack onto the function when that entry is
    // set.
    if (!s_.scriptDirStack.empty() && s_.scriptDirStack.back()) {
      callable->scriptDir = *s_.scriptDirStack.back();
    }
    if (!s_.scriptPathStack.empty() && s_.scriptPathStack.back()) {
      callable->scriptPath = *s_.scriptPathStack.back();
    }
    // The body is copied from the line after the header up to, not including, its end line, then
    // prepared as a block of its own; declaring does not run it.
    callable->body.assign(lines_.begin() + static_cast<std::ptrdiff_t>(index_ + 1),
                          lines_.begin() + static_cast<std::ptrdiff_t>(end));
    s_.prepareParsedLines(callable->body);
    s_.prepareFastCallableBody(*callable);

    s_.storeDeclaredFunction(header.name, header.keys, Variable(callable), header.target);
    index_ = end + 1;
    return false;
  }

  bool runReturn(const ParsedScriptLine& line) {
    signal_ = BlockSignal::Return;
    const std::vector<std::string>& tokens = line.tokens;
    // A bare 'return' yields nil.
    if (tokens.size() == 1) {
      result = Variable();
      return true;
    }
    std::vector<Variable> values;
    std::size_t pos = 1;
    for (;;) {
      values.push_back(s_.evaluateExpression(tokens, pos, &line.tokenInfo));
      if (aborted()) return true;
      if (pos >= tokens.size()) break;
      if (tokens[pos] != ",") fail(line, "Unexpected token after return value", tokens[pos], pos);
      ++pos;
    }
    // 'return a' yields a itself; 'return a, b' packs both into one multi value.
    result = values.size() == 1 ? std::move(values[0]) : Variable::makeMulti(std::move(values));
    return true;
  }

  bool runAssignmentOrExpression(const ParsedScriptLine& line) {
    // executeAssignment reports whether the line was an assignment and fills result when it was.
    if (s_.executeAssignment(line, result)) {
      if (aborted()) return true;
      index_ += 1;
      return false;
    }
    std::size_t pos = 0;
    // Otherwise the whole line is one expression whose value becomes the running result, so a
    // block that ends without return yields its last expression's value.
    result = s_.evaluateExpression(line.tokens, pos, &line.tokenInfo);
    if (aborted()) return true;
    if (pos < line.tokens.size()) fail(line, "Unexpected trailing token", line.tokens[pos], pos);
    index_ += 1;
    return false;
  }

  SorrelScript& s_;
  const std::vector<ParsedScriptLine>& lines_;
  std::size_t& index_;
  BlockSignal& signal_;
};

}  // namespace

Variable SorrelScript::executeParsedBlock(const std::vector<ParsedScriptLine>& lines,
                                          std::size_t& index, BlockSignal& signal) {
  checkScriptStack();
  LocalScopeGuard scope(blockScopes, blockScopeBase);
  signal = BlockSignal::None;
  TreeWalkBlock block(*this, lines, index, signal);
  const ParsedScriptLine* current = nullptr;
  try {
    while (index < lines.size()) {
      // Before each statement, an exception left by a coroutine is rethrown and a soft raised
      // error ends the block with nil.
      rethrowPendingCoroutineException();
      if (shouldAbortForSoftRaisedError()) return Variable();
      const ParsedScriptLine& line = lines[index];
      current = &line;
      currentLine = line.line;
      currentLineText = &line.text;
      errorLineOverride.clear();
      // A token left by an earlier statement must not decorate this statement's errors.
      errorToken.clear();
      // Lines without tokens are skipped.
      if (line.tokens.empty()) {
        ++index;
        continue;
      }
      // These lines close a body; index is left on them so the enclosing rule can check where its
      // body stopped.
      if (line.kind == ParsedLineKind::End || line.kind == ParsedLineKind::Else ||
          line.kind == ParsedLineKind::ElseIf || line.kind == ParsedLineKind::Until) {
        break;
      }
      // Constructed per statement, so the guard spans exactly one statement's run.
      CoroutineTurnGuard turn(*this);
      if (block.runStatement(line)) {
        if (shouldAbortForSoftRaisedError()) return Variable();
        return std::move(block.result);
      }
    }
  } catch (const std::exception& e) {
    // A call that raised a soft error came back as nil and the statement went on with it; what
    // failed then is a consequence of the abort, and the raised error is the one to report.
    if (shouldAbortForSoftRaisedError()) return Variable();
    // Messages that already carry the report prefix were built by an inner block or by throwError,
    // and are rethrown as they are so they are not wrapped twice.
    if (isReport(e.what())) throw;
    const std::string message = e.what();
    std::string token = errorToken;
    // Without a recorded error token, the report points at the line's first token.
    if (token.empty() && current && !current->tokens.empty()) token = current->tokens[0];
    throwError(message, token, current ? current->tokens : std::vector<std::string>{},
               currentTokenIndex);
  }
  // Reached when the lines run out or a closing line stops the loop; the result is the last
  // statement's value.
  return std::move(block.result);
}

std::size_t SorrelScript::findMatchingElseOrEnd(const std::vector<ParsedScriptLine>& lines,
                                                std::size_t start, bool& isBranch) {
  // start is the opener's index plus one; the jump targets are read from the opener line, so no
  // lines are scanned here.
  if (start == 0 || start > lines.size()) {
    throw std::runtime_error("Missing 'end' for if block");
  }
  const ParsedScriptLine& opener = lines[start - 1];
  // nextBranchIndex is set when another elseif or else follows; otherwise the if must have an end.
  if (opener.nextBranchIndex != ParsedScriptLine::npos) {
    isBranch = true;
    return opener.nextBranchIndex;
  }
  if (opener.endIndex == ParsedScriptLine::npos) {
    throw std::runtime_error("Missing 'end' for if block");
  }
  isBranch = false;
  return opener.endIndex;
}

std::size_t SorrelScript::findMatchingEnd(const std::vector<ParsedScriptLine>& lines,
                                          std::size_t start) {
  // The same stored endIndex serves every block kind; only the message differs.
  if (start == 0 || start > lines.size() || lines[start - 1].endIndex == ParsedScriptLine::npos) {
    throw std::runtime_error("Missing 'end' for block");
  }
  return lines[start - 1].endIndex;
}

std::size_t SorrelScript::findMatchingUntil(const std::vector<ParsedScriptLine>& lines,
                                            std::size_t start) {
  // For a repeat the stored endIndex is its until line.
  if (start == 0 || start > lines.size() || lines[start - 1].endIndex == ParsedScriptLine::npos) {
    throw std::runtime_error("Missing 'until' for repeat block");
  }
  return lines[start - 1].endIndex;
}

}  // namespace sorrel
