#pragma once
// The bytecode chunk interpreter's internals, shared by the executor and the for-loop opcodes;
// used by this folder alone.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/bytecode_program.h"
#include "script/sorrel_script.h"

namespace sorrel {

// One chunk execution. Inline bodies run on the same runner, so their statements write its running
// result and its current tokens. Each opcode routine returns true when the chunk must return now
// with `result`: a signal was set, or a soft error raised inside pcall unwinds the call.
class BytecodeRunner {
 public:
  BytecodeRunner(SorrelScript& script, const std::shared_ptr<BytecodeProgram>& program)
      : s_(script), program_(program), p_(*program_) {}

  Variable result;
  const std::vector<std::string>* currentTokens = nullptr;

  bool execute(const Instruction& instruction, BlockSignal& signal, bool inlinePath);

 private:
  bool abortNow() {
    if (!s_.shouldAbortForSoftRaisedError()) return false;
    result = Variable();
    return true;
  }
  bool blockScopeVisible() const { return s_.blockScopes.size() > s_.blockScopeBase; }
  bool isInlineable(std::uint32_t chunk);
  bool bodyRunsInline(std::uint32_t chunk) { return !blockScopeVisible() && isInlineable(chunk); }
  void runInline(std::uint32_t chunk, BlockSignal& signal);
  // Runs a branch or loop body; returns true when the chunk must return now (soft abort).
  bool runBody(std::uint32_t chunk, bool inlineBody, BlockSignal& bodySignal,
               const char* inlineFailure);

  const ParsedScriptLine& accessLine(std::uint32_t index);
  bool condition(const ParsedScriptLine& line, const std::string& keyword);
  [[noreturn]] void fail(const ParsedScriptLine& line, const std::string& message,
                         std::string_view token, std::size_t at) {
    s_.throwError(message, token, line.tokens, at);
  }

  bool runLine(std::uint32_t operand);
  bool runAssign(std::uint32_t operand);
  bool runIf(std::uint32_t operand, BlockSignal& signal, bool inlinePath);
  bool runWhile(std::uint32_t operand, BlockSignal& signal, bool inlinePath);
  bool runRepeat(std::uint32_t operand, BlockSignal& signal, bool inlinePath);
  bool runFunction(std::uint32_t operand);
  bool runReturn(std::uint32_t operand, BlockSignal& signal);
  bool runNumericFor(std::uint32_t operand, BlockSignal& signal, bool inlinePath);
  bool runGenericFor(std::uint32_t operand, BlockSignal& signal);

  SorrelScript& s_;
  // Our own reference: a body that reassigns the function running it must not free its program.
  const std::shared_ptr<BytecodeProgram> program_;
  BytecodeProgram& p_;
};

}  // namespace sorrel
