// The two for-loop opcodes of the bytecode executor: the counting loop and the iteration loop,
// with direct pairs/ipairs walks over arrays and tables that never build the pair list.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/number_text.h"
#include "script/bytecode_executor.h"
#include "script/loop_binding.h"
#include "script/execution_guards.h"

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
  return commas == (line.forHasStep ? 2u : 1u);
}

// The loop's own call scope, removed on every way out of the loop.
class LoopScope {
 public:
  LoopScope(SorrelScript& script, std::size_t names) : restorer_(script.callScopes) {
    script.callScopes.emplace_back();
    script.callScopes.back().reserve(names);
    index_ = script.callScopes.size() - 1;
  }
  std::size_t index() const { return index_; }

 private:
  StackDepthRestorer<std::vector<Scope>> restorer_;
  std::size_t index_ = 0;
};

}  // namespace

bool BytecodeRunner::runNumericFor(std::uint32_t operand, BlockSignal& signal, bool inlinePath) {
  if (operand >= p_.numericForLoops.size()) {
    throw std::runtime_error(inlinePath ? "Inline bytecode numeric-for index out of range"
                                        : "Bytecode numeric-for index out of range");
  }
  const BytecodeForLoop& loop = p_.numericForLoops[operand];
  const ParsedScriptLine& line = accessLine(loop.line);
  const std::vector<std::string>& tokens = line.tokens;

  std::int64_t start = 0;
  std::int64_t limit = 0;
  std::int64_t step = 1;
  const bool recordsUsable = line.forStartExpression.valid && line.forLimitExpression.valid &&
                             (!line.forHasStep || line.forStepExpression.valid) &&
                             headerMatchesRecords(line);
  if (recordsUsable) {
    int a = 0, b = 0, c = 1;
    const FastExpression& e1 = line.forStartExpression;
    const FastExpression& e2 = line.forLimitExpression;
    const FastExpression& e3 = line.forStepExpression;
    if (s_.tryEvaluateFastExpressionIntNode(e1, e1.root, tokens, line.tokenInfo, a) &&
        s_.tryEvaluateFastExpressionIntNode(e2, e2.root, tokens, line.tokenInfo, b) &&
        (!line.forHasStep ||
         s_.tryEvaluateFastExpressionIntNode(e3, e3.root, tokens, line.tokenInfo, c))) {
      start = a;
      limit = b;
      step = c;
    } else {
      start = toInt(s_.evaluateFastExpression(e1, tokens, line.tokenInfo));
      if (abortNow()) return true;
      limit = toInt(s_.evaluateFastExpression(e2, tokens, line.tokenInfo));
      if (abortNow()) return true;
      if (line.forHasStep) {
        step = toInt(s_.evaluateFastExpression(e3, tokens, line.tokenInfo));
        if (abortNow()) return true;
      }
    }
  } else {
    std::size_t pos = 3;
    const Variable first = s_.evaluateExpression(tokens, pos, &line.tokenInfo);
    if (abortNow()) return true;
    if (pos >= tokens.size() || tokens[pos] != ",") {
      fail(line, "Expected ',' after for start value", tokenAt(tokens, pos, ","), pos);
    }
    ++pos;
    const Variable last = s_.evaluateExpression(tokens, pos, &line.tokenInfo);
    if (abortNow()) return true;
    Variable stride(1);
    if (pos < tokens.size() && tokens[pos] == ",") {
      ++pos;
      stride = s_.evaluateExpression(tokens, pos, &line.tokenInfo);
      if (abortNow()) return true;
    }
    if (pos < tokens.size()) fail(line, "Unexpected token after for clause", tokens[pos], pos);
    start = toInt(first);
    limit = toInt(last);
    step = toInt(stride);
  }
  if (step == 0) throw std::runtime_error("for loop step must not be 0");

  const std::size_t nameToken = line.forVariableToken < tokens.size() ? line.forVariableToken : 1;
  LoopScope scope(s_, 1);
  s_.callScopes[scope.index()].emplace_back(tokens[nameToken],
                                            Variable(static_cast<int>(start)));
  const bool inlineBody = inlinePath || bodyRunsInline(loop.chunk);
  // The counter runs in 64 bits, so a limit at the edge of the int range ends the loop instead
  // of wrapping around.
  for (std::int64_t counter = start; step > 0 ? counter <= limit : counter >= limit;
       counter += step) {
    s_.callScopes[scope.index()][0].second = Variable(static_cast<int>(counter));
    BlockSignal bodySignal = BlockSignal::None;
    if (runBody(loop.chunk, inlineBody, bodySignal, "Expected inlineable numeric-for chunk")) {
      return true;
    }
    if (bodySignal == BlockSignal::Return) {
      signal = bodySignal;
      return true;
    }
    if (bodySignal == BlockSignal::Break) break;
  }
  return false;
}

bool BytecodeRunner::runGenericFor(std::uint32_t operand, BlockSignal& signal) {
  if (operand >= p_.genericForLoops.size()) {
    throw std::runtime_error("Bytecode generic-for index out of range");
  }
  const BytecodeForLoop& loop = p_.genericForLoops[operand];
  const ParsedScriptLine& line = accessLine(loop.line);
  const std::vector<std::string>& tokens = line.tokens;

  std::vector<std::string> names;
  std::size_t pos = 1;
  if (!line.loopVariableTokens.empty()) {
    for (std::size_t t : line.loopVariableTokens) {
      if (t >= tokens.size()) {
        throw std::runtime_error("Compiled generic-for variable index out of range");
      }
      names.push_back(tokens[t]);
    }
    pos = line.loopVariableTokens.back() + 1;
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
  if (pos >= tokens.size() || tokens[pos] != "in") {
    fail(line, "Expected 'in' in generic for loop", tokenAt(tokens, pos, "in"), pos);
  }
  const std::size_t iteratorPos = pos + 1;

  // Direct walk: the iterator is pairs(x) or ipairs(x) and the name still means the builtin.
  BuiltinId direct = BuiltinId::None;
  if ((line.iteratorBuiltin == BuiltinId::Pairs || line.iteratorBuiltin == BuiltinId::Ipairs) &&
      iteratorPos < tokens.size()) {
    const TokenAnalysis* analysis =
        iteratorPos < line.tokenInfo.size() ? &line.tokenInfo[iteratorPos] : nullptr;
    const Variable* callee = s_.resolveVariableFastPtr(tokens[iteratorPos], analysis);
    const ScriptCallable* callable =
        callee && callee->type == VarType::Function ? callee->callable() : nullptr;
    if (callable && callable->isNative &&
        (callable->builtinId == BuiltinId::Pairs || callable->builtinId == BuiltinId::Ipairs)) {
      direct = callable->builtinId;
    }
  }

  // The iterated value is computed before the loop scope exists, so the loop's own names never
  // shadow what the iterator expression reads.
  Variable iterated;
  if (direct != BuiltinId::None && line.iteratorExpression.valid) {
    iterated = s_.evaluateFastExpression(line.iteratorExpression, tokens, line.tokenInfo);
  } else if (direct != BuiltinId::None) {
    std::size_t at = iteratorPos + 2;
    iterated = s_.evaluateExpression(tokens, at, &line.tokenInfo);
    if (abortNow()) return true;
    if (at != tokens.size() - 1) {
      fail(line, "Unexpected token after for iterator", tokenAt(tokens, at, "EOF"), at);
    }
  } else if (line.iteratorBuiltin == BuiltinId::None && line.iteratorExpression.valid) {
    iterated = s_.evaluateFastExpression(line.iteratorExpression, tokens, line.tokenInfo);
  } else {
    std::size_t at = iteratorPos;
    iterated = s_.evaluateExpression(tokens, at, &line.tokenInfo);
    if (abortNow()) return true;
    if (at < tokens.size()) fail(line, "Unexpected token after for iterator", tokens[at], at);
  }
  if (abortNow()) return true;

  if (direct == BuiltinId::None && iterated.type != VarType::Array) {
    throw std::runtime_error("generic for loops expect an array iterator");
  }
  if (direct != BuiltinId::None && iterated.type != VarType::Array &&
      iterated.type != VarType::Table) {
    throw std::runtime_error(direct == BuiltinId::Pairs
                                 ? "pairs(container) expects an array or table"
                                 : "ipairs(container) expects an array or table");
  }

  LoopScope scope(s_, names.size());
  for (const std::string& name : names) s_.callScopes[scope.index()].emplace_back(name, Variable());
  const std::size_t scopeIndex = scope.index();
  const std::size_t nameCount = names.size();

  auto bindPair = [&](Variable key, Variable value) {
    bindLoopPair(s_.callScopes[scopeIndex], nameCount, std::move(key), std::move(value));
  };
  auto bindSpread = [&](const Variable& element) {
    bindLoopSpread(s_.callScopes[scopeIndex], nameCount, element);
  };
  // One iteration: 1 stop the chunk, 0 go on, -1 leave the loop.
  auto iterate = [&]() {
    BlockSignal bodySignal = BlockSignal::None;
    if (runBody(loop.chunk, bodyRunsInline(loop.chunk), bodySignal,
                "Expected inlineable generic-for chunk")) {
      return 1;
    }
    if (bodySignal == BlockSignal::Return) {
      signal = bodySignal;
      return 1;
    }
    return bodySignal == BlockSignal::Break ? -1 : 0;
  };
  // An entry the body removed before its turn reads as nil; the walk never adds it back.
  auto entryOf = [](const VariableTable& table, const std::string& key) {
    const auto it = table.find(key);
    return it == table.end() ? Variable() : it->second;
  };

  if (iterated.type == VarType::Array) {
    // Held by its own pointer, so the body reassigning the variable does not pull the array away;
    // the length is read again each step because the body may change it.
    const ArrayPtr array = *iterated.arrayPtr();
    for (std::size_t i = 0; array && i < array->size(); ++i) {
      if (direct != BuiltinId::None) {
        bindPair(Variable(static_cast<int>(i + 1)), (*array)[i]);
      } else {
        bindSpread((*array)[i]);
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
    const std::int32_t count = s_.numericTableLength(table);
    for (std::int32_t i = 1; i <= count; ++i) {
      bindPair(Variable(static_cast<int>(i)), entryOf(*table, formatInteger(i)));
      const int step = iterate();
      if (step > 0) return true;
      if (step < 0) break;
    }
    return false;
  }
  // The keys as they were when the loop started: the body may add or remove keys, which would
  // otherwise move the keys under the loop's position.
  const std::vector<std::string> keys = s_.getIterationTableKeys(table);
  const std::vector<Variable> keyValues = s_.getIterationTableKeyValues(table);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    bindPair(keyValues[i], entryOf(*table, keys[i]));
    const int step = iterate();
    if (step > 0) return true;
    if (step < 0) break;
  }
  return false;
}

}  // namespace sorrel
