// The two for-loop opcodes of the bytecode executor: they find the loop's record and body chunk;
// headers, walks and the direct pairs/ipairs iteration are the statement core's. A loop over
// ipairs(string['gmatch'](s, p)) takes its matches one at a time instead of collecting them first.
#include <cstdint>
#include <string>
#include <vector>

#include "script/executors/argument_buffer.h"
#include "script/library/builtin_results.h"
#include "script/executors/bytecode_executor.h"
#include "script/fast/loop_binding.h"

namespace sorrel {
namespace {

const ScriptCallable* nativeCallable(const Variable* v) {
  const ScriptCallable* c = v && v->type == VarType::Function ? v->callable() : nullptr;
  return c && c->isNative ? c : nullptr;
}

// The gmatch call a loop over ipairs(string['gmatch'](s, p)) iterates, or null when the line has
// another shape or its names mean something else now. Resolves names only: nothing has run.
const FastExprNode* streamedGmatchCall(const SorrelScript& s, const ParsedScriptLine& line) {
  const std::vector<std::string>& tokens = line.tokens;
  const FastExpression& e = line.forHeader().iteratorExpression;
  if (line.forHeader().iteratorBuiltin != BuiltinId::Ipairs || !e.valid || line.forHeader().loopVariableTokens.empty() ||
      e.root < 0 || static_cast<std::size_t>(e.root) >= e.nodes.size()) {
    return nullptr;
  }
  for (std::size_t t : line.forHeader().loopVariableTokens) {
    if (t >= tokens.size()) return nullptr;
  }
  const std::size_t iterator = line.forHeader().loopVariableTokens.back() + 2;
  if (iterator >= tokens.size() || tokens[iterator - 1] != "in") return nullptr;
  auto resolve = [&](std::size_t t) {
    return t < tokens.size()
               ? s.resolveVariableFastPtr(tokens[t],
                                          t < line.tokenInfo.size() ? &line.tokenInfo[t] : nullptr)
               : nullptr;
  };
  const ScriptCallable* ipairs = nativeCallable(resolve(iterator));
  if (!ipairs || ipairs->builtinId != BuiltinId::Ipairs) return nullptr;

  const FastExprNode& call = e.nodes[static_cast<std::size_t>(e.root)];
  auto node = [&](std::int32_t n) -> const FastExprNode* {
    return n >= 0 && static_cast<std::size_t>(n) < e.nodes.size()
               ? &e.nodes[static_cast<std::size_t>(n)]
               : nullptr;
  };
  const FastExprNode* callee = node(call.left);
  if (call.kind != FastExprNodeKind::Call || !callee) return nullptr;
  const Variable* function = nullptr;
  if (callee->kind == FastExprNodeKind::Variable) {
    function = resolve(callee->token);
  } else if (callee->kind == FastExprNodeKind::Index) {
    const FastExprNode* holder = node(callee->left);
    const FastExprNode* key = node(callee->right);
    if (!holder || !key || holder->kind != FastExprNodeKind::Variable ||
        key->kind != FastExprNodeKind::String || key->stringIndex >= e.strings.size()) {
      return nullptr;
    }
    const Variable* table = resolve(holder->token);
    const VariableTable* entries =
        table && table->type == VarType::Table ? table->table() : nullptr;
    if (!entries) return nullptr;
    const auto found = entries->find(e.strings[key->stringIndex]);
    if (found != entries->end()) function = &found->second;
  }
  const ScriptCallable* gmatch = nativeCallable(function);
  if (!gmatch || gmatch->builtinId != BuiltinId::StringGmatch) return nullptr;
  const std::size_t count = static_cast<std::size_t>(call.intValue < 0 ? 0 : call.intValue);
  if (call.right < 0 || static_cast<std::size_t>(call.right) + count > e.callArgs.size()) {
    return nullptr;
  }
  return &call;
}

// The loop as the array road runs it (names read, ipairs decided, the call's arguments evaluated
// once, the loop scope pushed, key and match bound per turn), each match found just before its
// turn. The subject and pattern are the evaluated copies, so a body that changes the variables
// they came from does not change the walk. Returns whether the chunk must stop.
bool streamGmatchLoop(SorrelScript& s, StatementCore& core, const ParsedScriptLine& line,
                      const FastExprNode& call, BodyRun body, BlockSignal& signal) {
  const std::vector<std::string>& tokens = line.tokens;
  const FastExpression& e = line.forHeader().iteratorExpression;
  const std::size_t in = line.forHeader().loopVariableTokens.back() + 1;
  s.currentTokenIndex = in;
  s.errorToken = tokens[in];

  const std::size_t count = static_cast<std::size_t>(call.intValue < 0 ? 0 : call.intValue);
  ArgumentBuffer args(count);
  for (std::size_t i = 0; i < count; ++i) {
    args[i] = s.evaluateFastExpressionNode(e, e.callArgs[static_cast<std::size_t>(call.right) + i],
                                           tokens, line.tokenInfo);
  }
  // The builtin's own checks fail from the call's ")", as every other call does.
  if (call.operationEndToken != kNoFastToken && call.operationEndToken < tokens.size()) {
    s.errorToken.assign(tokens[call.operationEndToken]);
  }
  checkScriptStack();
  if (core.aborted()) return true;

  const std::size_t names = line.forHeader().loopVariableTokens.size();
  LoopScope scope(s, names);
  for (std::size_t t : line.forHeader().loopVariableTokens) scope.vars().emplace_back(tokens[t], Variable());
  std::int32_t key = 0;
  bool stop = false;
  auto turn = [&](Variable&& match) {
    bindLoopPair(scope.vars(), names, Variable(++key), std::move(match));
    const LoopStep step = core.afterLoopBody(body(), signal);
    if (step == LoopStep::Next) return true;
    stop = step == LoopStep::Stop;
    return false;
  };
  gmatchPatternResults(args.data(), count, turn);
  return stop;
}

}  // namespace

bool BytecodeRunner::runNumericForLoop(std::uint32_t operand, BlockSignal& signal,
                                       bool inlinePath) {
  const BytecodeForLoop& loop =
      entryAt(p_.numericForLoops, operand,
              inlinePath ? "Inline bytecode numeric-for index out of range"
                         : "Bytecode numeric-for index out of range");
  const ParsedScriptLine& line = accessLine(loop.line);
  ChunkBody body = loopBody(loop.chunk, inlinePath, "Expected inlineable numeric-for chunk");
  if (body.inlineBody) {
    if (const auto compiled = compiledLoopBody(loop.chunk, nullptr)) {
      return runCompiledNumericFor(line, *compiled, body, signal);
    }
  }
  return runNumericFor(line, body, signal);
}

bool BytecodeRunner::runGenericForLoop(std::uint32_t operand, BlockSignal& signal) {
  const BytecodeForLoop& loop =
      entryAt(p_.genericForLoops, operand, "Bytecode generic-for index out of range");
  const ParsedScriptLine& line = accessLine(loop.line);
  ChunkBody body = loopBody(loop.chunk, false, "Expected inlineable generic-for chunk");
  if (const FastExprNode* gmatch = streamedGmatchCall(s_, line)) {
    if (const auto compiled = body.inlineBody ? compiledLoopBody(loop.chunk, nullptr) : nullptr) {
      CompiledTurns turns(*this, *compiled, body);
      const bool stop = streamGmatchLoop(s_, *this, line, *gmatch, turns, signal);
      turns.settle();
      return stop;
    }
    return streamGmatchLoop(s_, *this, line, *gmatch, body, signal);
  }
  return runGenericFor(line, body, signal);
}

}  // namespace sorrel
