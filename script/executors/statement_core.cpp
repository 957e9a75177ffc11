// The statement core shared by the tree walker and the bytecode executor: conditions, loop
// headers, iteration walks, return lists, the body-signal ladder and the statement loop's report.
#include "script/executors/statement_core.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "common/number_text.h"
#include "script/fast/compiled_body.h"
#include "script/executors/error_report.h"
#include "script/fast/int_shapes.h"
#include "script/fast/loop_binding.h"
#include "script/front_end/tokens.h"

namespace sorrel {
namespace {

std::string_view tokenAt(const std::vector<std::string>& tokens, std::size_t pos,
                         const char* fallback) {
  return pos < tokens.size() ? std::string_view(tokens[pos]) : std::string_view(fallback);
}

// Whether the header after "=" holds exactly the clauses the precompiled records cover; junk
// after the limit (a fourth clause, a trailing comma) must reach the token parser and its error.
bool headerMatchesRecords(const ParsedScriptLine& line) {
  const std::vector<std::string>& tokens = line.tokens;
  if (tokens.empty() || tokens.back() == ",") return false;
  int depth = 0;
  std::size_t commas = 0;
  for (std::size_t i = 3; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    if (t == "(" || t == "[" || t == "{") {
      ++depth;
    } else if (t == ")" || t == "]" || t == "}") {
      --depth;
    } else if (t == "," && depth == 0) {
      ++commas;
    }
  }
  return commas == (line.forHeader().forHasStep ? 2u : 1u);
}

// Whether the iterator, from `t`, is `name(argument)` with one argument and the ")" as the last
// token. Decided from the tokens, so the iterator is evaluated once whichever road runs it.
bool hasSingleCallShape(const std::vector<std::string>& tokens, std::size_t t) {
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

// The position of the ")" that closes the "(" at `open`, or npos.
std::size_t closingParen(const std::vector<std::string>& tokens, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    const std::string& tok = tokens[i];
    if (tok == "(" || tok == "[" || tok == "{") {
      ++depth;
    } else if ((tok == ")" || tok == "]" || tok == "}") && --depth == 0) {
      return tok == ")" ? i : std::string::npos;
    }
  }
  return std::string::npos;
}

bool isQuotedToken(const std::string& t) {
  return t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front();
}

}  // namespace

// ---- Iteration walks ------------------------------------------------------------------------

IterationWalk::IterationWalk(SorrelScript& script, const GenericForHeader& header,
                             const ExecutorPolicy& policy)
    : vanished_(policy.vanishedEntry), names_(header.names.size()) {
  const bool snapshot = policy.iterated == IteratedContainer::Snapshot;
  const Variable& iterated = header.iterated;
  const BuiltinId direct = header.direct;
  if (header.byteValues && (iterated.type == VarType::Nil || iterated.type == VarType::Int ||
                            iterated.type == VarType::Multi)) {
    kind_ = Kind::Bytes;
    bytes_ = iterated;
    return;
  }
  if (direct == BuiltinId::None && iterated.type != VarType::Array) {
    throw std::runtime_error("generic for loops expect an array iterator");
  }
  if (direct != BuiltinId::None && iterated.type != VarType::Array &&
      iterated.type != VarType::Table) {
    throw std::runtime_error(direct == BuiltinId::Pairs
                                 ? "pairs(container) expects an array or table"
                                 : "ipairs(container) expects an array or table");
  }
  if (iterated.type == VarType::Array) {
    // Held by its own pointer, so the body reassigning the variable does not pull the array
    // away; the length is read again each step because the body may change it.
    array_ = *iterated.arrayPtr();
    if (snapshot && array_) array_ = std::make_shared<VariableArray>(*array_);
    kind_ = direct == BuiltinId::None ? Kind::ArraySpread : Kind::ArrayPairs;
    return;
  }
  table_ = *iterated.tablePtr();
  if (!table_) return;
  if (direct == BuiltinId::Ipairs) {
    kind_ = Kind::TableIpairs;
    count_ = script.numericTableLength(table_);
  } else {
    // The keys as they were when the loop started: the body may add or remove keys, which would
    // otherwise move the keys under the loop's position.
    kind_ = Kind::TablePairs;
    keys_ = script.getIterationTableKeys(table_);
    keyValues_ = script.getIterationTableKeyValues(table_);
  }
  if (snapshot) table_ = std::make_shared<VariableTable>(*table_);
}

Variable IterationWalk::entryOf(const std::string& key) const {
  const auto it = table_->find(key);
  if (it != table_->end()) return it->second;
  if (vanished_ == VanishedEntry::Fails) throw std::runtime_error("Table key not found: " + key);
  return Variable();
}

bool IterationWalk::next(Scope& vars) {
  const std::size_t i = position_++;
  switch (kind_) {
    case Kind::ArraySpread:
      if (!array_ || i >= array_->size()) return false;
      bindLoopSpread(vars, names_, (*array_)[i]);
      return true;
    case Kind::ArrayPairs:
      if (!array_ || i >= array_->size()) return false;
      bindLoopPair(vars, names_, Variable(static_cast<int>(i + 1)), (*array_)[i]);
      return true;
    case Kind::TableIpairs:
      if (i >= static_cast<std::size_t>(count_ < 0 ? 0 : count_)) return false;
      bindLoopPair(vars, names_, Variable(static_cast<int>(i + 1)),
                   entryOf(formatInteger(static_cast<long long>(i + 1))));
      return true;
    case Kind::TablePairs:
      if (i >= keys_.size()) return false;
      bindLoopPair(vars, names_, keyValues_[i], entryOf(keys_[i]));
      return true;
    case Kind::Bytes: {
      const std::vector<Variable>* several = multiValuesPtr(bytes_);
      const std::size_t count = several                          ? several->size()
                                : bytes_.type == VarType::Int ? 1
                                                              : 0;
      if (i >= count) return false;
      bindLoopPair(vars, names_, Variable(static_cast<int>(i + 1)),
                   several ? (*several)[i] : bytes_);
      return true;
    }
    case Kind::Empty:
      break;
  }
  return false;
}

LoopScope::LoopScope(SorrelScript& script, std::size_t names)
    : script_(script), restorer_(script.callScopes) {
  script.callScopes.emplace_back();
  script.callScopes.back().reserve(names);
  index_ = script.callScopes.size() - 1;
}

// ---- Lines, conditions and the ladder -------------------------------------------------------

void StatementCore::enter(const ParsedScriptLine& line) {
  s_.currentLine = line.line;
  s_.currentLineText = &line.text;
  s_.errorLineOverride.clear();
  // A token left by an earlier statement must not decorate this statement's errors.
  s_.errorToken.clear();
  currentTokens = &line.tokens;
}

bool StatementCore::aborted() {
  if (!s_.shouldAbortForSoftRaisedError()) return false;
  result = Variable();
  return true;
}

bool StatementCore::condition(const ParsedScriptLine& line, std::string_view keyword) {
  const FastExpression& fast = line.conditionExpression;
  if (policy_.readsPrecompiledRecords && fast.valid) {
    bool holds = false;
    if (intShapeCondition(s_, fast, line, holds)) return holds;
    if (s_.tryEvaluateFastExpressionBoolNode(fast, fast.root, line.tokens, line.tokenInfo,
                                             holds)) {
      return holds;
    }
    SorrelScript::FastScalarValue scalar;
    if (s_.tryEvaluateFastExpressionScalar(fast, line.tokens, line.tokenInfo, scalar)) {
      return SorrelScript::fastScalarIsTruthy(scalar);
    }
    return s_.isTruthy(s_.evaluateFastExpression(fast, line.tokens, line.tokenInfo));
  }
  std::size_t pos = 1;
  const bool holds = s_.evaluateCondition(line.tokens, pos, &line.tokenInfo);
  if (pos < line.tokens.size()) {
    fail(line, "Unexpected token after " + std::string(keyword) + " condition", line.tokens[pos],
         pos);
  }
  return holds;
}

bool StatementCore::afterBranch(BlockSignal bodySignal, BlockSignal& signal) {
  if (aborted()) return true;
  if (bodySignal == BlockSignal::None) return false;
  signal = bodySignal;
  return true;
}

LoopStep StatementCore::afterLoopBody(BlockSignal bodySignal, BlockSignal& signal) {
  if (aborted()) return LoopStep::Stop;
  if (bodySignal == BlockSignal::Return) {
    signal = bodySignal;
    return LoopStep::Stop;
  }
  return bodySignal == BlockSignal::Break ? LoopStep::Leave : LoopStep::Next;
}

// ---- Statements -----------------------------------------------------------------------------

bool StatementCore::runLine(const ParsedScriptLine& line) {
  if (line.tokens.empty()) return false;
  if (!s_.executeAssignment(line, result, policy_.readsPrecompiledRecords)) {
    const FastExpression& fast = line.statementExpression;
    if (policy_.readsPrecompiledRecords && fast.valid) {
      // The value is kept whatever the call: a body's last statement is its result.
      result = s_.evaluateFastExpression(fast, line.tokens, line.tokenInfo);
    } else {
      std::size_t pos = 0;
      result = s_.evaluateExpression(line.tokens, pos, &line.tokenInfo);
      if (aborted()) return true;
      if (pos < line.tokens.size()) {
        fail(line, "Unexpected trailing token", line.tokens[pos], pos);
      }
    }
  }
  return aborted();
}

bool StatementCore::runIf(CallbackRef<IfBranch> next, BodyRun body, BlockSignal& signal) {
  for (IfBranch branch = next(); branch.line; branch = next()) {
    enter(*branch.line);
    if (!branch.isElse) {
      const bool holds = condition(*branch.line, "if");
      if (aborted()) return true;
      if (!holds) continue;
    }
    return afterBranch(body(), signal);
  }
  return false;
}

bool StatementCore::runWhile(const ParsedScriptLine& line, BodyRun body, BlockSignal& signal) {
  for (;;) {
    enter(line);
    const bool holds = condition(line, "while");
    if (aborted()) return true;
    if (!holds) return false;
    const LoopStep step = afterLoopBody(body(), signal);
    if (step != LoopStep::Next) return step == LoopStep::Stop;
  }
}

bool StatementCore::runRepeat(const ParsedScriptLine& untilLine, BodyRun body,
                              BlockSignal& signal) {
  for (;;) {
    const LoopStep step = afterLoopBody(body(), signal);
    if (step != LoopStep::Next) return step == LoopStep::Stop;
    bool holds = false;
    if (testUntil(untilLine, holds)) return true;
    if (holds) return false;
  }
}

bool StatementCore::testUntil(const ParsedScriptLine& untilLine, bool& holds) {
  enter(untilLine);
  if (untilLine.tokens.empty() || untilLine.tokens[0] != "until") {
    fail(untilLine, "Missing until condition", "until", 0);
  }
  holds = condition(untilLine, "until");
  return aborted();
}

bool StatementCore::runNumericFor(const ParsedScriptLine& line, BodyRun body,
                                  BlockSignal& signal) {
  NumericForHeader header;
  if (!readNumericFor(line, header)) return true;
  LoopScope scope(s_, 1);
  scope.vars().emplace_back(*header.name, Variable(static_cast<int>(header.first)));
  // The counter runs in 64 bits, so a limit at the edge of the int range ends the loop instead
  // of wrapping around.
  for (std::int64_t counter = header.first;
       header.stride > 0 ? counter <= header.last : counter >= header.last;
       counter += header.stride) {
    // In place: the counter stays an int from one iteration to the next.
    SorrelScript::assignFastScalarToVariable(
        scope.vars()[0].second, SorrelScript::makeFastScalarInt(static_cast<int>(counter)));
    const LoopStep step = afterLoopBody(body(), signal);
    if (step != LoopStep::Next) return step == LoopStep::Stop;
  }
  return false;
}

bool StatementCore::runGenericFor(const ParsedScriptLine& line, BodyRun body,
                                  BlockSignal& signal) {
  GenericForHeader header;
  if (!readGenericFor(line, header)) return true;
  IterationWalk walk(s_, header, policy_);
  LoopScope scope(s_, header.names.size());
  for (const std::string& name : header.names) scope.vars().emplace_back(name, Variable());
  while (walk.next(scope.vars())) {
    const LoopStep step = afterLoopBody(body(), signal);
    if (step != LoopStep::Next) return step == LoopStep::Stop;
  }
  return false;
}

bool StatementCore::runReturn(const ParsedScriptLine& line, BlockSignal& signal) {
  const std::vector<std::string>& tokens = line.tokens;
  if (tokens.size() <= 1) {
    signal = BlockSignal::Return;
    result = Variable();
    return true;
  }
  bool allFast = policy_.readsPrecompiledRecords && !line.returnExpressions.empty();
  for (const FastExpression& e : line.returnExpressions) allFast = allFast && e.valid;
  if (allFast && line.returnExpressions.size() == 1) {
    // One value needs no list: it is the result itself.
    Variable value = s_.evaluateFastExpression(line.returnExpressions[0], tokens, line.tokenInfo);
    if (aborted()) return true;
    signal = BlockSignal::Return;
    result = std::move(value);
    return true;
  }
  std::vector<Variable> values;
  if (allFast) {
    values.reserve(line.returnExpressions.size());
    for (const FastExpression& e : line.returnExpressions) {
      values.push_back(s_.evaluateFastExpression(e, tokens, line.tokenInfo));
      if (aborted()) return true;
    }
  } else {
    std::size_t pos = 1;
    for (;;) {
      values.push_back(s_.evaluateExpression(tokens, pos, &line.tokenInfo));
      if (aborted()) return true;
      if (pos >= tokens.size()) break;
      if (tokens[pos] != ",") fail(line, "Unexpected token after return value", tokens[pos], pos);
      ++pos;
    }
  }
  signal = BlockSignal::Return;
  result = values.size() == 1 ? std::move(values[0]) : Variable::makeMulti(std::move(values));
  return true;
}

bool StatementCore::declareFunction(const ParsedScriptLine& line, CallbackRef<void> adoptBody) {
  SorrelScript::FunctionDeclaration header;
  if (!s_.readFunctionDeclaration(line, header)) return aborted();
  declared_ = header.callable.get();
  s_.noteScopedNames(*header.callable);
  adoptBody();
  declared_ = nullptr;
  s_.storeDeclaredFunction(header.name, header.keys, Variable(header.callable), header.target);
  return false;
}

void StatementCore::takeBody(ScriptCallable& callable,
                             std::vector<ParsedScriptLine>::const_iterator first,
                             std::vector<ParsedScriptLine>::const_iterator last) {
  callable.body.assign(first, last);
  // The copy's block links still count from the whole text; coroutines and the fast body walk
  // it on its own.
  s_.prepareParsedLines(callable.body);
  s_.prepareFastCallableBody(callable);
  callable.compiledStatements = compileFunctionBody(s_, callable);
}

// ---- Loop headers ---------------------------------------------------------------------------

// The match step of the evaluator, for headers read here.
bool StatementCore::match(const ParsedScriptLine& line, std::size_t& pos, const char* literal) {
  if (pos < line.tokens.size() && line.tokens[pos] == literal) {
    s_.currentTokenIndex = pos;
    s_.errorToken = line.tokens[pos];
    ++pos;
    return true;
  }
  return false;
}

bool StatementCore::readNumericFor(const ParsedScriptLine& line, NumericForHeader& out) {
  const std::vector<std::string>& tokens = line.tokens;
  const bool recordsUsable = policy_.readsPrecompiledRecords && line.forHeader().forStartExpression.valid &&
                             line.forHeader().forLimitExpression.valid &&
                             (!line.forHeader().forHasStep || line.forHeader().forStepExpression.valid) &&
                             headerMatchesRecords(line);
  if (recordsUsable) {
    int a = 0, b = 0, c = 1;
    const FastExpression& e1 = line.forHeader().forStartExpression;
    const FastExpression& e2 = line.forHeader().forLimitExpression;
    const FastExpression& e3 = line.forHeader().forStepExpression;
    if (s_.tryEvaluateFastExpressionIntNode(e1, e1.root, tokens, line.tokenInfo, a) &&
        s_.tryEvaluateFastExpressionIntNode(e2, e2.root, tokens, line.tokenInfo, b) &&
        (!line.forHeader().forHasStep ||
         s_.tryEvaluateFastExpressionIntNode(e3, e3.root, tokens, line.tokenInfo, c))) {
      out.first = a;
      out.last = b;
      out.stride = c;
    } else {
      // Every clause is evaluated before any is converted, as the token road does, so a clause
      // that is no number is reported from the header's last token.
      const Variable start = s_.evaluateFastExpression(e1, tokens, line.tokenInfo);
      if (aborted()) return false;
      const Variable limit = s_.evaluateFastExpression(e2, tokens, line.tokenInfo);
      if (aborted()) return false;
      Variable step(1);
      if (line.forHeader().forHasStep) {
        step = s_.evaluateFastExpression(e3, tokens, line.tokenInfo);
        if (aborted()) return false;
      }
      out.first = toInt(start);
      out.last = toInt(limit);
      out.stride = toInt(step);
    }
  } else {
    std::size_t pos = 3;
    const Variable start = s_.evaluateExpression(tokens, pos, &line.tokenInfo);
    if (aborted()) return false;
    if (!match(line, pos, ",")) {
      fail(line, "Expected ',' after for start value", tokenAt(tokens, pos, ","), pos);
    }
    const Variable limit = s_.evaluateExpression(tokens, pos, &line.tokenInfo);
    if (aborted()) return false;
    Variable step(1);
    if (match(line, pos, ",")) {
      step = s_.evaluateExpression(tokens, pos, &line.tokenInfo);
      if (aborted()) return false;
    }
    if (pos < tokens.size()) fail(line, "Unexpected token after for clause", tokens[pos], pos);
    out.first = toInt(start);
    out.last = toInt(limit);
    out.stride = toInt(step);
  }
  if (out.stride == 0) throw std::runtime_error("for loop step must not be 0");
  const std::size_t nameToken =
      policy_.readsPrecompiledRecords && line.forHeader().forVariableToken > 0 &&
              line.forHeader().forVariableToken < tokens.size()
          ? line.forHeader().forVariableToken
          : 1;
  out.name = &tokens[nameToken];
  s_.noteScopedName(*out.name, nameToken < line.tokenInfo.size() ? &line.tokenInfo[nameToken]
                                                                   : nullptr);
  return true;
}

// Loop variables from token 1 (or the precompiled record); returns the position of the
// iterator expression.
std::size_t StatementCore::readLoopVariables(const ParsedScriptLine& line,
                                             std::vector<std::string>& names) {
  const std::vector<std::string>& tokens = line.tokens;
  std::size_t pos = 1;
  if (policy_.readsPrecompiledRecords && !line.forHeader().loopVariableTokens.empty()) {
    for (std::size_t t : line.forHeader().loopVariableTokens) {
      if (t >= tokens.size()) {
        throw std::runtime_error("Compiled generic-for variable index out of range");
      }
      names.push_back(tokens[t]);
    }
    pos = line.forHeader().loopVariableTokens.back() + 1;
  } else {
    for (;;) {
      if (pos >= tokens.size() || !s_.isIdentifier(tokens[pos])) {
        fail(line, "Expected loop variable name", tokenAt(tokens, pos, "EOF"), pos);
      }
      names.push_back(tokens[pos++]);
      if (pos < tokens.size() && tokens[pos] == ",") {
        ++pos;
        continue;
      }
      break;
    }
  }
  // Checked on both roads: the precompiled names say nothing about the word after them.
  if (!match(line, pos, "in")) {
    fail(line, "Expected 'in' in generic for loop", tokenAt(tokens, pos, "in"), pos);
  }
  return pos;
}

// The builtin pairs or ipairs that the iterator at token `t` calls directly, or None: the shape
// comes from the precompiled record or from the tokens, the meaning of the name from run time.
BuiltinId StatementCore::directIterationBuiltin(const ParsedScriptLine& line, std::size_t t) {
  const std::vector<std::string>& tokens = line.tokens;
  if (policy_.readsPrecompiledRecords) {
    if (line.forHeader().iteratorBuiltin != BuiltinId::Pairs && line.forHeader().iteratorBuiltin != BuiltinId::Ipairs) {
      return BuiltinId::None;
    }
    if (t >= tokens.size()) return BuiltinId::None;
  } else if (!hasSingleCallShape(tokens, t) || !isVariableNameText(tokens[t])) {
    return BuiltinId::None;
  }
  const TokenAnalysis* analysis = t < line.tokenInfo.size() ? &line.tokenInfo[t] : nullptr;
  const Variable* callee = s_.resolveVariableFastPtr(tokens[t], analysis);
  const ScriptCallable* callable =
      callee && callee->type == VarType::Function ? callee->callable() : nullptr;
  if (callable && callable->isNative &&
      (callable->builtinId == BuiltinId::Pairs || callable->builtinId == BuiltinId::Ipairs)) {
    return callable->builtinId;
  }
  return BuiltinId::None;
}

// Whether the ipairs iterator at token `t` has as its argument a call of the builtin
// string['byte'], by name or as a string-keyed entry of a named table. Names are resolved now and
// nothing is evaluated; the shape comes from the tokens, so every road decides alike.
bool StatementCore::iteratesStringBytes(const ParsedScriptLine& line, std::size_t t) {
  const std::vector<std::string>& tokens = line.tokens;
  const std::size_t first = t + 2;
  if (tokens.size() < 2 || first >= tokens.size() || !isVariableNameText(tokens[first])) {
    return false;
  }
  std::size_t open = first + 1;
  const bool entry = open + 3 < tokens.size() && tokens[open] == "[" &&
                     isQuotedToken(tokens[open + 1]) && tokens[open + 2] == "]";
  if (entry) open += 3;
  if (open >= tokens.size() || tokens[open] != "(" ||
      closingParen(tokens, open) != tokens.size() - 2) {
    return false;
  }
  const Variable* function = s_.resolveVariableFastPtr(
      tokens[first], first < line.tokenInfo.size() ? &line.tokenInfo[first] : nullptr);
  if (function && entry) {
    const VariableTable* entries =
        function->type == VarType::Table ? function->table() : nullptr;
    function = nullptr;
    if (entries) {
      const auto found = entries->find(decodeStringToken(tokens[first + 2]));
      if (found != entries->end()) function = &found->second;
    }
  }
  const ScriptCallable* callable =
      function && function->type == VarType::Function ? function->callable() : nullptr;
  return callable && callable->isNative && callable->builtinId == BuiltinId::StringByte;
}

// The iterated value is computed before the loop scope exists, so the loop's own names never
// shadow what the iterator expression reads. False on a soft abort.
bool StatementCore::evaluateIterated(const ParsedScriptLine& line, std::size_t t,
                                     GenericForHeader& out) {
  const std::vector<std::string>& tokens = line.tokens;
  const bool records = policy_.readsPrecompiledRecords && line.forHeader().iteratorExpression.valid;
  if (out.direct != BuiltinId::None && records) {
    out.iterated = s_.evaluateFastExpression(line.forHeader().iteratorExpression, tokens, line.tokenInfo);
  } else if (out.direct != BuiltinId::None) {
    std::size_t at = t + 2;
    out.iterated = s_.evaluateExpression(tokens, at, &line.tokenInfo);
    if (aborted()) return false;
    if (at + 1 != tokens.size()) {
      fail(line, "Unexpected token after for iterator", tokenAt(tokens, at, "EOF"), at);
    }
  } else if (records && line.forHeader().iteratorBuiltin == BuiltinId::None) {
    out.iterated = s_.evaluateFastExpression(line.forHeader().iteratorExpression, tokens, line.tokenInfo);
  } else {
    std::size_t at = t;
    out.iterated = s_.evaluateExpression(tokens, at, &line.tokenInfo);
    if (aborted()) return false;
    if (at < tokens.size()) fail(line, "Unexpected token after for iterator", tokens[at], at);
  }
  return !aborted();
}

bool StatementCore::readGenericFor(const ParsedScriptLine& line, GenericForHeader& out) {
  const std::size_t t = readLoopVariables(line, out.names);
  for (const std::string& name : out.names) s_.noteScopedName(name);
  out.direct = directIterationBuiltin(line, t);
  out.byteValues = out.direct == BuiltinId::Ipairs && iteratesStringBytes(line, t);
  return evaluateIterated(line, t, out);
}

// ---- The statement loop ---------------------------------------------------------------------

Variable StatementCore::runStatements(CallbackRef<Peek> peek, CallbackRef<bool> run) {
  try {
    for (;;) {
      if (s_.parkedCoroutineException) s_.rethrowPendingCoroutineException();
      if (s_.shouldAbortForSoftRaisedError()) return Variable();
      const Peek next = peek();
      if (next == Peek::End) break;
      if (next == Peek::Skip) continue;
      // After each statement of the main script the scheduled coroutine gets one turn; never
      // after a statement that ends by an exception (it never gets here), never inside a turn.
      const bool outsideTurn = !s_.inCoroutineTurn;
      const bool stop = run();
      if (outsideTurn && s_.scheduledCoroutine) s_.serviceScheduledCoroutineTurnNoThrow();
      if (stop) return std::move(result);
    }
  } catch (const std::exception& e) {
    // A call that raised a soft error came back as nil and the statement went on with it; what
    // failed then is a consequence of the abort, and the raised error is the one to report.
    if (s_.shouldAbortForSoftRaisedError()) return Variable();
    report(e);
  }
  return std::move(result);
}

void StatementCore::report(const std::exception& caught) {
  static const std::vector<std::string> kNoTokens;
  const std::vector<std::string>& tokens = currentTokens ? *currentTokens : kNoTokens;
  rethrowAsScriptReport(s_, caught, tokens.empty() ? policy_.unplacedToken : tokens[0], tokens,
                        s_.currentTokenIndex);
}

void StatementCore::stampOrigin(ScriptCallable& callable) const {
  if (!s_.scriptDirStack.empty() && s_.scriptDirStack.back()) {
    callable.scriptDir = *s_.scriptDirStack.back();
  }
  if (!s_.scriptPathStack.empty() && s_.scriptPathStack.back()) {
    callable.scriptPath = *s_.scriptPathStack.back();
  }
}

}  // namespace sorrel
