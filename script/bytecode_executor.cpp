// The bytecode executor: runs a chunk's instructions in order, with if, while and repeat bodies
// run as chunks of their own or, when they qualify, inline without a chunk frame.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "script/bytecode_executor.h"
#include "script/error_report.h"
#include "script/execution_guards.h"

namespace sorrel {

// Makes the line at `index` the current statement: it checks the bounds, then points error
// reporting (line number, line text, token list) at this line. Every opcode routine calls it
// before evaluating anything, so a message names the statement that failed and not the previous
// one.
const ParsedScriptLine& BytecodeRunner::accessLine(std::uint32_t index) {
  if (index >= p_.lines.size()) throw std::runtime_error("Bytecode line index out of range");
  const ParsedScriptLine& line = p_.lines[index];
  s_.currentLine = line.line;
  s_.currentLineText = &line.text;
  s_.errorLineOverride.clear();
  // A token left by an earlier statement must not decorate this statement's errors.
  s_.errorToken.clear();
  currentTokens = &line.tokens;
  return line;
}

// Tries three evaluations in turn: the precompiled boolean tree, then a scalar result tested for
// truthiness, then a full value. A line without a valid fast expression is parsed from its tokens
// instead, and anything left after the condition is an error. For example, `if x y` fails at `y`.
bool BytecodeRunner::condition(const ParsedScriptLine& line, const std::string& keyword) {
  const FastExpression& fast = line.conditionExpression;
  if (fast.valid) {
    bool holds = false;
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
  // Position 1 skips the keyword token (`if`, `while` or `until`).
  std::size_t pos = 1;
  const bool holds = s_.evaluateCondition(line.tokens, pos, &line.tokenInfo);
  if (pos < line.tokens.size()) {
    fail(line, "Unexpected token after " + keyword + " condition", line.tokens[pos], pos);
  }
  return holds;
}

// A chunk may run inside its caller's frame only if it needs no scope of its own, its range fits
// in the instruction list, and it holds only lines, assignments, breaks and
// if/while/repeat/numeric-for statements whose bodies qualify in turn. The answer is memoized per
// chunk in inlineCache.
bool BytecodeRunner::isInlineable(std::uint32_t chunk) {
  if (chunk >= p_.chunks.size()) return false;
  if (p_.inlineCache.size() < p_.chunks.size()) p_.inlineCache.resize(p_.chunks.size(), 0);
  if (p_.inlineCache[chunk] != kInlineUnknown) return p_.inlineCache[chunk] == kInlineYes;
  // Decided as "no" first, so a malformed program whose chunks refer to each other terminates.
  p_.inlineCache[chunk] = kInlineNo;
  const BytecodeChunk& c = p_.chunks[chunk];
  // The sum is widened to std::size_t so first + count cannot wrap around in 32 bits. For example,
  // first 0xFFFFFFF0 with count 0x20 would otherwise wrap to 0x10 and pass the check.
  bool ok = !c.needsScope && std::size_t{c.first} + c.count <= p_.instructions.size();
  for (std::uint32_t i = 0; ok && i < c.count; ++i) {
    const Instruction& in = p_.instructions[c.first + i];
    switch (in.opcode) {
      case OpLine:
      case OpAssign:
      case OpBreak:
        break;
      case OpIf:
        if (in.operand >= p_.ifGroups.size()) {
          ok = false;
          break;
        }
        // Every branch body must qualify. Once `ok` is false, the `&&` skips the remaining
        // recursive checks.
        for (const BytecodeIfBranch& branch : p_.ifGroups[in.operand].branches) {
          ok = ok && isInlineable(branch.chunk);
        }
        break;
      case OpWhile:
        ok = in.operand < p_.whileLoops.size() && isInlineable(p_.whileLoops[in.operand].chunk);
        break;
      case OpRepeat:
        ok = in.operand < p_.repeatLoops.size() && isInlineable(p_.repeatLoops[in.operand].chunk);
        break;
      case OpNumericFor:
        ok = in.operand < p_.numericForLoops.size() &&
             isInlineable(p_.numericForLoops[in.operand].chunk);
        break;
      default:
        ok = false;
        break;
    }
  }
  p_.inlineCache[chunk] = ok ? kInlineYes : kInlineNo;
  return ok;
}

// Runs the chunk's instructions on this runner with no frame and no scope guard. Opcodes that need
// a frame throw. After each line or assignment it gives a scheduled coroutine its turn and
// rethrows any exception that coroutine parked, as the frame loop does per instruction. It stops
// early on a soft abort.
void BytecodeRunner::runInline(std::uint32_t chunk, BlockSignal& signal) {
  signal = BlockSignal::None;
  const BytecodeChunk& c = p_.chunks[chunk];
  for (std::uint32_t i = 0; i < c.count; ++i) {
    const Instruction& in = p_.instructions[c.first + i];
    if (in.opcode == OpGenericFor || in.opcode == OpFunction || in.opcode == OpReturn) {
      throw std::runtime_error("Unexpected non-inline opcode");
    }
    // A true result means a Break or Return signal was set, or an abort happened. The signal is
    // left for the caller to act on.
    if (execute(in, signal, true)) return;
    if (in.opcode == OpLine || in.opcode == OpAssign) {
      if (s_.scheduledCoroutine || s_.parkedCoroutineException) {
        s_.serviceScheduledCoroutineTurnNoThrow();
        s_.rethrowPendingCoroutineException();
      }
      if (s_.shouldAbortForSoftRaisedError()) return;
    }
  }
}

// Inline execution that was requested for a chunk that does not qualify throws the caller's
// message. On the frame path, `result` takes the chunk's value, and `bodySignal` is set by the
// callee frame.
bool BytecodeRunner::runBody(std::uint32_t chunk, bool inlineBody, BlockSignal& bodySignal,
                             const char* inlineFailure) {
  bodySignal = BlockSignal::None;
  if (inlineBody) {
    if (!isInlineable(chunk)) throw std::runtime_error(inlineFailure);
    runInline(chunk, bodySignal);
  } else {
    result = s_.executeBytecodeChunk(program_, chunk, bodySignal);
  }
  return abortNow();
}

// True means the current chunk must stop now. An opcode this switch does not know returns false
// and is skipped. Break records its line first, so a later error still points at it.
bool BytecodeRunner::execute(const Instruction& in, BlockSignal& signal, bool inlinePath) {
  switch (in.opcode) {
    case OpLine:
      return runLine(in.operand);
    case OpAssign:
      return runAssign(in.operand);
    case OpIf:
      return runIf(in.operand, signal, inlinePath);
    case OpWhile:
      return runWhile(in.operand, signal, inlinePath);
    case OpRepeat:
      return runRepeat(in.operand, signal, inlinePath);
    case OpNumericFor:
      return runNumericFor(in.operand, signal, inlinePath);
    case OpGenericFor:
      return runGenericFor(in.operand, signal);
    case OpFunction:
      return runFunction(in.operand);
    case OpReturn:
      return runReturn(in.operand, signal);
    case OpBreak:
      accessLine(in.operand);
      signal = BlockSignal::Break;
      return true;
    default:
      return false;
  }
}

// Runs one plain statement. It is tried as an assignment first. Otherwise it is evaluated as an
// expression, whose value becomes the running result. A call whose value is discarded leaves nil.
// A line with no tokens does nothing.
bool BytecodeRunner::runLine(std::uint32_t operand) {
  const ParsedScriptLine& line = accessLine(operand);
  if (line.tokens.empty()) return false;
  if (!s_.executeAssignment(line, result)) {
    const FastExpression& fast = line.statementExpression;
    if (fast.valid) {
      if (s_.tryExecuteDiscardedFastCall(fast, line.tokens, line.tokenInfo)) {
        result = Variable();
      } else {
        result = s_.evaluateFastExpression(fast, line.tokens, line.tokenInfo);
      }
    } else {
      std::size_t pos = 0;
      result = s_.evaluateExpression(line.tokens, pos, &line.tokenInfo);
      if (pos < line.tokens.size()) {
        fail(line, "Unexpected trailing token", line.tokens[pos], pos);
      }
    }
  }
  return abortNow();
}

// The single fast assignment runs on the assignment executor until its scalar road exists; the
// compiler emits it only for lines that executor handles.
bool BytecodeRunner::runAssign(std::uint32_t operand) {
  const bool stop = runLine(operand);
  // Cleared so an assignment never leaves a value behind as the chunk's result.
  result = Variable();
  return stop;
}

// Branches are tried in order. The first one taken runs its body and ends the group, and an else
// branch is taken without evaluating anything. The body runs inline when the caller is already
// inline, or when no block scope is visible and the chunk qualifies. Break and Return from the
// body pass up to the enclosing loop or function.
bool BytecodeRunner::runIf(std::uint32_t operand, BlockSignal& signal, bool inlinePath) {
  if (operand >= p_.ifGroups.size()) {
    throw std::runtime_error(inlinePath ? "Inline bytecode if-group index out of range"
                                        : "Bytecode if-group index out of range");
  }
  for (const BytecodeIfBranch& branch : p_.ifGroups[operand].branches) {
    const ParsedScriptLine& line = accessLine(branch.line);
    bool taken = branch.isElse;
    if (!taken) {
      // The keyword only chooses the wording of an error message.
      taken = condition(line, line.kind == ParsedLineKind::While ? "while" : "if");
      if (abortNow()) return true;
    }
    if (!taken) continue;
    BlockSignal bodySignal = BlockSignal::None;
    const bool inlineBody = inlinePath || bodyRunsInline(branch.chunk);
    if (runBody(branch.chunk, inlineBody, bodySignal, "Expected inlineable if-branch chunk")) {
      return true;
    }
    if (bodySignal != BlockSignal::None) {
      signal = bodySignal;
      return true;
    }
    return false;
  }
  return false;
}

// The condition is tested before each pass, so a condition that is false at first runs the body
// zero times. The line is accessed again on every pass because the body's statements move the
// error position. Break ends only this loop, while Return is passed up.
bool BytecodeRunner::runWhile(std::uint32_t operand, BlockSignal& signal, bool inlinePath) {
  if (operand >= p_.whileLoops.size()) {
    throw std::runtime_error(inlinePath ? "Inline bytecode while-loop index out of range"
                                        : "Bytecode while-loop index out of range");
  }
  const BytecodeWhileLoop& loop = p_.whileLoops[operand];
  accessLine(loop.line);
  const bool inlineBody = inlinePath || bodyRunsInline(loop.chunk);
  for (;;) {
    const ParsedScriptLine& line = accessLine(loop.line);
    const bool holds = condition(line, "while");
    if (abortNow()) return true;
    if (!holds) break;
    BlockSignal bodySignal = BlockSignal::None;
    if (runBody(loop.chunk, inlineBody, bodySignal, "Expected inlineable while-loop chunk")) {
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

bool BytecodeRunner::runRepeat(std::uint32_t operand, BlockSignal& signal, bool inlinePath) {
  if (operand >= p_.repeatLoops.size()) {
    throw std::runtime_error(inlinePath ? "Inline bytecode repeat-loop index out of range"
                                        : "Bytecode repeat-loop index out of range");
  }
  const BytecodeRepeatLoop& loop = p_.repeatLoops[operand];
  // Unlike while, the body runs before the condition, so it always runs at least once. The loop
  // ends once `until` holds.
  const bool inlineBody = inlinePath || bodyRunsInline(loop.chunk);
  for (;;) {
    BlockSignal bodySignal = BlockSignal::None;
    if (runBody(loop.chunk, inlineBody, bodySignal, "Expected inlineable repeat-loop chunk")) {
      return true;
    }
    if (bodySignal == BlockSignal::Return) {
      signal = bodySignal;
      return true;
    }
    if (bodySignal == BlockSignal::Break) break;
    const ParsedScriptLine& line = accessLine(loop.line);
    // A record without a leading `until` token is reported here, before the condition is parsed
    // from position 1.
    if (line.tokens.empty() || line.tokens[0] != "until") {
      fail(line, "Missing until condition", "until", 0);
    }
    const bool holds = condition(line, "until");
    if (abortNow()) return true;
    if (holds) break;
  }
  return false;
}

// Binds the declared callable to this program and its body chunk, then stores it under the
// header's name. When the line range [firstLine, endLine) is valid, it also copies those lines
// into `body`. A header that fails to read returns the abort status. A declaration never ends the
// chunk.
bool BytecodeRunner::runFunction(std::uint32_t operand) {
  if (operand >= p_.functions.size()) {
    throw std::runtime_error("Bytecode function-declaration index out of range");
  }
  const BytecodeFunctionDecl& decl = p_.functions[operand];
  const ParsedScriptLine& line = accessLine(decl.line);
  SorrelScript::FunctionDeclaration header;
  if (!s_.readFunctionDeclaration(line, header)) return abortNow();
  const std::shared_ptr<ScriptCallable>& callable = header.callable;

  callable->program = program_;
  callable->chunkIndex = decl.chunk;
  callable->scriptDir = decl.scriptDir;
  callable->scriptPath = decl.scriptPath;
  // When the range is invalid, `body` stays empty and only the chunk binding is used.
  if (decl.firstLine <= decl.endLine && decl.endLine <= p_.lines.size()) {
    callable->body.assign(p_.lines.begin() + decl.firstLine, p_.lines.begin() + decl.endLine);
    // The copy's block links still count from the whole text; coroutines and the fast body
    // walk it on its own.
    s_.prepareParsedLines(callable->body);
    s_.prepareFastCallableBody(*callable);
  }

  s_.storeDeclaredFunction(header.name, header.keys, Variable(callable), header.target);
  return false;
}

// A bare `return` yields nil. Otherwise the values are evaluated either all from fast expressions
// or from tokens separated by commas. A single value is returned as itself, and several as one
// multi value. For example, `return a, b` gives a multi value of two.
bool BytecodeRunner::runReturn(std::uint32_t operand, BlockSignal& signal) {
  const ParsedScriptLine& line = accessLine(operand);
  const std::vector<std::string>& tokens = line.tokens;
  if (tokens.size() <= 1) {
    signal = BlockSignal::Return;
    result = Variable();
    return true;
  }
  std::vector<Variable> values;
  // An empty list of fast expressions sends the statement down the token path.
  bool allFast = !line.returnExpressions.empty();
  for (const FastExpression& e : line.returnExpressions) allFast = allFast && e.valid;
  if (allFast) {
    values.reserve(line.returnExpressions.size());
    for (const FastExpression& e : line.returnExpressions) {
      values.push_back(s_.evaluateFastExpression(e, tokens, line.tokenInfo));
      if (abortNow()) return true;
    }
  } else {
    std::size_t pos = 1;
    for (;;) {
      values.push_back(s_.evaluateExpression(tokens, pos, &line.tokenInfo));
      if (abortNow()) return true;
      if (pos >= tokens.size()) break;
      if (tokens[pos] != ",") fail(line, "Unexpected token after return value", tokens[pos], pos);
      ++pos;
    }
  }
  signal = BlockSignal::Return;
  result = values.size() == 1 ? std::move(values[0]) : Variable::makeMulti(std::move(values));
  return true;
}

Variable SorrelScript::executeBytecodeChunk(const std::shared_ptr<BytecodeProgram>& program,
                                            std::uint32_t chunk, BlockSignal& signal) {
  return executeBytecodeChunkInternal(program, chunk, signal, true);
}

// Runs one chunk in its own frame. It pushes a block scope when the chunk declares locals, or when
// the caller's block scopes are visible, so this chunk's locals go into the new scope and not the
// caller's innermost one. Before each instruction it rethrows pending coroutine errors, checks for
// a soft abort and holds a coroutine turn guard.
Variable SorrelScript::executeBytecodeChunkInternal(
    const std::shared_ptr<BytecodeProgram>& program, std::uint32_t chunk, BlockSignal& signal,
    bool allowBlockScope) {
  if (!program || chunk >= program->chunks.size()) {
    throw std::runtime_error("Invalid bytecode chunk index");
  }
  checkScriptStack();
  const BytecodeChunk& c = program->chunks[chunk];
  std::optional<LocalScopeGuard> scope;
  if (allowBlockScope && (c.needsScope || blockScopes.size() > blockScopeBase)) {
    scope.emplace(blockScopes, blockScopeBase);
  }
  // This check comes after the scope push, and the guard pops that scope when the throw unwinds.
  if (std::size_t{c.first} + c.count > program->instructions.size()) {
    throw std::runtime_error("Bytecode chunk range is out of bounds");
  }
  signal = BlockSignal::None;
  BytecodeRunner runner(*this, program);
  try {
    for (std::uint32_t i = 0; i < c.count; ++i) {
      rethrowPendingCoroutineException();
      if (shouldAbortForSoftRaisedError()) return Variable();
      CoroutineTurnGuard turn(*this);
      if (runner.execute(program->instructions[c.first + i], signal, false)) {
        return std::move(runner.result);
      }
    }
  } catch (const std::exception& e) {
    // A call that raised a soft error came back as nil and the statement went on with it; what
    // failed then is a consequence of the abort, and the raised error is the one to report.
    if (shouldAbortForSoftRaisedError()) return Variable();
    // With no statement reached, the report uses an empty token list and names "script".
    static const std::vector<std::string> kNoTokens;
    const std::vector<std::string>& tokens = runner.currentTokens ? *runner.currentTokens
                                                                  : kNoTokens;
    rethrowAsScriptReport(*this, e, tokens.empty() ? std::string_view("script") : tokens[0],
                          tokens, currentTokenIndex);
  }
  return std::move(runner.result);
}

}  // namespace sorrel
