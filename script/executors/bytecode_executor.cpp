// The bytecode executor: runs a chunk's instructions in order on the statement core, with branch
// and loop bodies run as chunks of their own or, when they qualify, inline without a chunk frame.
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "script/executors/bytecode_executor.h"
#include "script/executors/execution_guards.h"
#include "script/front_end/line_preparation.h"

namespace sorrel {

// Bounds-checked line access: an operand past the program's lines throws instead of reading
// outside the vector.
const ParsedScriptLine& BytecodeRunner::lineAt(std::uint32_t index) const {
  if (index >= p_.lines.size()) throw std::runtime_error("Bytecode line index out of range");
  return p_.lines[index];
}

// Decides whether a chunk can run without a frame of its own. It must need no scope, lie within
// the instruction list, and hold only line, assign, break, if, while, repeat or numeric-for
// instructions whose body chunks qualify too. The verdict is cached per chunk. An out-of-range
// chunk index answers no without touching the cache.
bool BytecodeRunner::isInlineable(std::uint32_t chunk) {
  if (chunk >= p_.chunks.size()) return false;
  // The cache grows lazily to one byte per chunk, with new entries at kInlineUnknown (0).
  if (p_.inlineCache.size() < p_.chunks.size()) p_.inlineCache.resize(p_.chunks.size(), 0);
  if (p_.inlineCache[chunk] != kInlineUnknown) return p_.inlineCache[chunk] == kInlineYes;
  // Decided as "no" first, so a malformed program whose chunks refer to each other terminates.
  p_.inlineCache[chunk] = kInlineNo;
  const BytecodeChunk& c = p_.chunks[chunk];
  // The sum is taken in size_t so it cannot wrap. With first = 0xFFFFFFF0 and count = 0x20, uint32
  // arithmetic would give 0x10 and pass the check.
  bool ok = !c.needsScope && std::size_t{c.first} + c.count <= p_.instructions.size();
  for (std::uint32_t i = 0; ok && i < c.count; ++i) {
    const Instruction& in = p_.instructions[c.first + i];
    switch (in.opcode) {
      case OpLine:
      case OpAssign:
      case OpBreak:
        break;
      case OpIf:
        // A side-table index past the if-groups disqualifies the chunk instead of throwing.
        if (in.operand >= p_.ifGroups.size()) {
          ok = false;
          break;
        }
        // Every branch body must qualify. Once ok is false, the && skips the remaining branches'
        // checks.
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
      // Generic-for, function, return and both one-shot opcodes land here, so a chunk holding any
      // of them always runs as its own chunk.
      default:
        ok = false;
        break;
    }
  }
  // Replaces the provisional no with the final verdict.
  p_.inlineCache[chunk] = ok ? kInlineYes : kInlineNo;
  return ok;
}

// The caller must have verified the chunk as inlineable; this loop does no range check of its own.
// Statements share this runner's result and tokens.
void BytecodeRunner::runInline(std::uint32_t chunk, BlockSignal& signal) {
  signal = BlockSignal::None;
  // A body starts with no running result, as a block of its own would.
  result = Variable();
  const BytecodeChunk& c = p_.chunks[chunk];
  for (std::uint32_t i = 0; i < c.count; ++i) {
    const Instruction& in = p_.instructions[c.first + i];
    // These opcodes never pass isInlineable, so reaching one here means the verdict was bypassed.
    if (in.opcode == OpGenericFor || in.opcode == OpFunction || in.opcode == OpReturn) {
      throw std::runtime_error("Unexpected non-inline opcode");
    }
    // Captured before the statement runs, so closeStatement judges by the turn state at the
    // statement's start.
    const bool outsideTurn = !s_.inCoroutineTurn;
    const bool stop = execute(in, signal, true);
    // The coroutine's turn follows every statement, a nested if or loop and a break included,
    // as on the chunk path and the tree walker: turns must not depend on how a body runs.
    if (closeStatement(s_, outsideTurn, stop)) return;
  }
}

// The inline path checks the verdict unless the caller already did, throwing inlineFailure on a
// no. The other path runs a full chunk, whose value becomes this runner's result.
BlockSignal BytecodeRunner::runBody(std::uint32_t chunk, bool inlineBody,
                                    const char* inlineFailure, bool verified) {
  BlockSignal bodySignal = BlockSignal::None;
  if (inlineBody) {
    if (!verified && !isInlineable(chunk)) throw std::runtime_error(inlineFailure);
    noteRoadTaken(s_, Road::InlineBodies);
    runInline(chunk, bodySignal);
  } else {
    result = s_.executeBytecodeChunk(program_, chunk, bodySignal);
  }
  return bodySignal;
}

// Returns true when the enclosing chunk must return now. An unknown opcode returns false and is
// simply passed over.
bool BytecodeRunner::execute(const Instruction& in, BlockSignal& signal, bool inlinePath) {
  switch (in.opcode) {
    case OpLine:
      return runLine(accessLine(in.operand));
    case OpAssign:
      return runAssignAt(in.operand);
    case OpIf:
      return runIfGroup(in.operand, signal, inlinePath);
    case OpWhile:
      return runWhileLoop(in.operand, signal, inlinePath);
    case OpRepeat:
      return runRepeatLoop(in.operand, signal, inlinePath);
    case OpNumericFor:
      return runNumericForLoop(in.operand, signal, inlinePath);
    case OpGenericFor:
      return runGenericForLoop(in.operand, signal);
    case OpFunction:
      return runFunction(in.operand);
    case OpOnceLine:
    case OpOnceAssign:
      return runOneShot(in);
    case OpReturn:
      return runReturn(accessLine(in.operand), signal);
    case OpBreak:
      // Enters the break line so the position is current, then returns true with Break so the
      // enclosing loop or chunk stops.
      accessLine(in.operand);
      signal = BlockSignal::Break;
      return true;
    default:
      return false;
  }
}

bool BytecodeRunner::runOneShot(const Instruction& in) {
  // Called for its range check only: the line is then taken by mutable reference, which lineAt
  // cannot give.
  lineAt(in.operand);
  ParsedScriptLine& line = p_.lines[in.operand];
  // Counts each runner once. The first counting run moves oneShotRuns from 0 to 1; the second
  // finds 1 > 0 and sets keepOneShotLines for good.
  if (!countedOneShotRun_) {
    countedOneShotRun_ = true;
    if (p_.oneShotRuns++ > 0) p_.keepOneShotLines = true;
  }
  if (line.records == LineRecords::Dropped) {
    // Drops the line rebuilt earlier in this run first, so a runner holds at most one rebuilt line
    // at a time.
    releaseRebuilt();
    s_.rebuildDroppedLine(line);
    // A line that another run of the program rebuilt is that run's to drop.
    if (!p_.keepOneShotLines) rebuilt_ = in.operand;
  }
  if (in.opcode == OpOnceAssign) return runOneShotAssign(in.operand);
  return runLine(accessLine(in.operand));
}

void BytecodeRunner::releaseRebuilt() {
  if (rebuilt_ == kNoLine) return;
  // Clearing rebuilt_ first makes a repeated call, such as the destructor's after a one-shot, a
  // no-op.
  const std::uint32_t index = std::exchange(rebuilt_, kNoLine);
  // Once the program runs again its rebuilt lines stay, whichever run rebuilt them.
  if (p_.keepOneShotLines || index >= p_.lines.size()) return;
  ParsedScriptLine& line = p_.lines[index];
  // Forgets the tokens before dropping them, so currentTokens never points into dropped records.
  if (currentTokens == &line.tokens) currentTokens = nullptr;
  dropLineRecords(line);
}

bool BytecodeRunner::runIfGroup(std::uint32_t operand, BlockSignal& signal, bool inlinePath) {
  const BytecodeIfGroup& group =
      entryAt(p_.ifGroups, operand,
              inlinePath ? "Inline bytecode if-group index out of range"
                         : "Bytecode if-group index out of range");
  std::size_t i = 0;
  const BytecodeIfBranch* taken = nullptr;
  // Hands runIf the branches in order, remembering the last one given so body runs that branch's
  // chunk. An empty IfBranch marks the end of the group.
  auto next = [&]() -> IfBranch {
    if (i >= group.branches.size()) return {};
    taken = &group.branches[i++];
    return {&lineAt(taken->line), taken->isElse};
  };
  auto body = [&]() {
    return runBody(taken->chunk, inlinePath || bodyRunsInline(taken->chunk),
                   "Expected inlineable if-branch chunk");
  };
  return runIf(next, body, signal);
}

bool BytecodeRunner::runWhileLoop(std::uint32_t operand, BlockSignal& signal, bool inlinePath) {
  const BytecodeWhileLoop& loop = entryAt(p_.whileLoops, operand,
                                          inlinePath ? "Inline bytecode while-loop index out of range"
                                                     : "Bytecode while-loop index out of range");
  const ParsedScriptLine& line = accessLine(loop.line);
  // The inline choice is made once here. A compiled body is tried only when the body runs inline
  // and compiledLoopBody yields one.
  ChunkBody body = loopBody(loop.chunk, inlinePath, "Expected inlineable while-loop chunk");
  if (body.inlineBody) {
    if (const auto compiled = compiledLoopBody(loop.chunk, &line)) {
      return runCompiledWhile(line, *compiled, body, signal);
    }
  }
  return runWhile(line, body, signal);
}

bool BytecodeRunner::runRepeatLoop(std::uint32_t operand, BlockSignal& signal, bool inlinePath) {
  const BytecodeRepeatLoop& loop = entryAt(
      p_.repeatLoops, operand,
      inlinePath ? "Inline bytecode repeat-loop index out of range"
                 : "Bytecode repeat-loop index out of range");
  ChunkBody body = loopBody(loop.chunk, inlinePath, "Expected inlineable repeat-loop chunk");
  // The line is the until line; repeat loops have no compiled path.
  return runRepeat(lineAt(loop.line), body, signal);
}

bool BytecodeRunner::runFunction(std::uint32_t operand) {
  const BytecodeFunctionDecl& decl =
      entryAt(p_.functions, operand, "Bytecode function-declaration index out of range");
  auto adoptBody = [&]() {
    ScriptCallable& callable = declared();
    callable.program = program_;
    callable.chunkIndex = decl.chunk;
    callable.scriptDir = decl.scriptDir;
    callable.scriptPath = decl.scriptPath;
    // The body lines are taken only when firstLine <= endLine <= line count. The end line itself
    // is excluded.
    if (decl.firstLine <= decl.endLine && decl.endLine <= p_.lines.size()) {
      takeBody(callable, p_.lines.begin() + decl.firstLine, p_.lines.begin() + decl.endLine);
    }
  };
  return declareFunction(accessLine(decl.line), adoptBody);
}

Variable SorrelScript::executeBytecodeChunk(const std::shared_ptr<BytecodeProgram>& program,
                                            std::uint32_t chunk, BlockSignal& signal) {
  if (!program || chunk >= program->chunks.size()) {
    throw std::runtime_error("Invalid bytecode chunk index");
  }
  checkScriptStack();
  const BytecodeChunk& c = program->chunks[chunk];
  std::optional<LocalScopeGuard> scope;
  // A scope is pushed when the chunk declares a local or block scopes above the base are visible,
  // so that its locals stay within this run.
  if (c.needsScope || blockScopes.size() > blockScopeBase) {
    scope.emplace(blockScopes, blockScopeBase);
  }
  if (std::size_t{c.first} + c.count > program->instructions.size()) {
    throw std::runtime_error("Bytecode chunk range is out of bounds");
  }
  signal = BlockSignal::None;
  // A fresh runner per chunk run; its destructor drops any one-shot line it rebuilt.
  BytecodeRunner runner(*this, program);
  std::uint32_t i = 0;
  // run advances i, so peek reports End after exactly count statements, or at once for an empty
  // chunk.
  auto peek = [&] { return i < c.count ? StatementCore::Peek::Run : StatementCore::Peek::End; };
  auto run = [&] { return runner.execute(program->instructions[c.first + i++], signal, false); };
  return runner.runStatements(peek, run);
}

}  // namespace sorrel
