#pragma once
// The bytecode chunk interpreter's internals, shared by the executor and the for-loop opcodes;
// used by this folder alone.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/executors/bytecode_program.h"
#include "script/fast/compiled_loop_body.h"
#include "script/fast/road_chooser.h"
#include "script/sorrel_script.h"
#include "script/executors/statement_core.h"

namespace sorrel {

// One chunk execution on the statement core: how the bytecode executor finds a body (a chunk of
// the program) and runs it (as a chunk of its own, or inline without a chunk frame). Inline bodies
// run on the same runner, so their statements write its running result and its current tokens.
// Each opcode routine returns true when the chunk must return now with `result`.
class BytecodeRunner : public StatementCore {
 public:
  BytecodeRunner(SorrelScript& script, const std::shared_ptr<BytecodeProgram>& program)
      : StatementCore(script, kBytecodePolicy), program_(program), p_(*program_) {}
  ~BytecodeRunner() { releaseRebuilt(); }
  BytecodeRunner(const BytecodeRunner&) = delete;
  BytecodeRunner& operator=(const BytecodeRunner&) = delete;

  bool execute(const Instruction& instruction, BlockSignal& signal, bool inlinePath);

 private:
  bool blockScopeVisible() const { return s_.blockScopes.size() > s_.blockScopeBase; }
  bool isInlineable(std::uint32_t chunk);
  bool bodyRunsInline(std::uint32_t chunk) {
    return !blockScopeVisible() && roadOn(s_, Road::InlineBodies) && isInlineable(chunk);
  }
  void runInline(std::uint32_t chunk, BlockSignal& signal);
  // Runs a branch or loop body once and gives its signal; `verified` when the inline verdict was
  // already checked for this loop.
  BlockSignal runBody(std::uint32_t chunk, bool inlineBody, const char* inlineFailure,
                      bool verified = false);
  // A loop's body chunk; whether it runs inline is decided once, before the first iteration.
  struct ChunkBody {
    BytecodeRunner& runner;
    std::uint32_t chunk;
    bool inlineBody;
    const char* inlineFailure;
    // The inline verdict is checked at the first run only: a chunk's verdict never changes.
    bool verified = false;
    BlockSignal operator()() {
      const BlockSignal signal = runner.runBody(chunk, inlineBody, inlineFailure, verified);
      verified = true;
      return signal;
    }
  };
  ChunkBody loopBody(std::uint32_t chunk, bool inlinePath, const char* inlineFailure) {
    return {*this, chunk, inlinePath || bodyRunsInline(chunk), inlineFailure};
  }

  const ParsedScriptLine& lineAt(std::uint32_t index) const;
  const ParsedScriptLine& accessLine(std::uint32_t index) {
    const ParsedScriptLine& line = lineAt(index);
    enter(line);
    return line;
  }
  template <typename Table>
  const typename Table::value_type& entryAt(const Table& table, std::uint32_t operand,
                                            const char* message) const {
    if (operand >= table.size()) throw std::runtime_error(message);
    return table[operand];
  }

  bool runIfGroup(std::uint32_t operand, BlockSignal& signal, bool inlinePath);
  bool runWhileLoop(std::uint32_t operand, BlockSignal& signal, bool inlinePath);
  bool runRepeatLoop(std::uint32_t operand, BlockSignal& signal, bool inlinePath);
  bool runNumericForLoop(std::uint32_t operand, BlockSignal& signal, bool inlinePath);
  bool runGenericForLoop(std::uint32_t operand, BlockSignal& signal);
  bool runFunction(std::uint32_t operand);
  // A one-shot line: rebuilt when dropped, run, and dropped again once the next one-shot line
  // runs or this run ends (after its error report, which reads the line's tokens).
  bool runOneShot(const Instruction& instruction);
  bool runOneShotAssign(std::uint32_t index);
  void releaseRebuilt();
  // The single fast assignment; a line without valid records runs as an ordinary line.
  bool runAssign(const ParsedScriptLine& line);
  // The int road of an assignment line, its shape read once per program line.
  bool runAssignAt(std::uint32_t index);
  const IntAssignShape& intAssignShape(std::uint32_t index, const ParsedScriptLine& line);
  bool intOperand(const IntShapeOperand& operand, std::int64_t& out);
  bool runIntAssign(const IntAssignShape& shape, bool& stop);
  bool appendToOwnText(const ParsedScriptLine& line, const std::string& name,
                       const TokenAnalysis* analysis);
  Variable callValue(const ParsedScriptLine& line);

  // Loops whose body compiles to slot-bound steps (compiled_loop_body.cpp); `condition` is the
  // while line or null.
  std::shared_ptr<const CompiledLoopBody> compiledLoopBody(std::uint32_t chunk,
                                                           const ParsedScriptLine* condition);
  BlockSignal runCompiledTurn(const CompiledLoopBody& body, CompiledLoopSlots& slots,
                              CompiledPending& pending);
  void settleCompiled(CompiledPending& pending);
  bool runCompiledCall(const CompiledLoopStep& step, CompiledLoopSlots& slots);
  bool runCompiledScriptCall(const CompiledLoopStep& step, CompiledLoopSlots& slots,
                             bool& rebind);
  bool runCompiledMultiAssign(const CompiledLoopBody& body, const CompiledLoopStep& step,
                              const CompiledSlotView& slots);
  // One turn of a compiled body per call, for a driver that makes its own loop scope (the
  // streamed gmatch loop): the slots are bound at the first turn. settle() after the loop ends.
  struct CompiledTurns {
    CompiledTurns(BytecodeRunner& runner, const CompiledLoopBody& body, ChunkBody& general);
    ~CompiledTurns();
    BlockSignal operator()();
    void settle() { runner.settleCompiled(pending); }
    BytecodeRunner& runner;
    const CompiledLoopBody& body;
    ChunkBody& general;
    std::unique_ptr<CompiledLoopSlots> slots;
    CompiledPending pending;
  };
  bool runCompiledNumericFor(const ParsedScriptLine& line, const CompiledLoopBody& body,
                             ChunkBody& general, BlockSignal& signal);
  bool runCompiledWhile(const ParsedScriptLine& line, const CompiledLoopBody& body,
                        ChunkBody& general, BlockSignal& signal);

  // Our own reference: a body that reassigns the function running it must not free its program.
  const std::shared_ptr<BytecodeProgram> program_;
  BytecodeProgram& p_;
  // The line this run rebuilt and drops again; kNoLine when none.
  static constexpr std::uint32_t kNoLine = 0xFFFFFFFFu;
  std::uint32_t rebuilt_ = kNoLine;
  bool countedOneShotRun_ = false;
};

}  // namespace sorrel
