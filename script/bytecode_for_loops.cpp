// The two for-loop opcodes of the bytecode executor: they find the loop's record and body chunk;
// headers, walks and the direct pairs/ipairs iteration are the statement core's.
#include <cstdint>

#include "script/bytecode_executor.h"

namespace sorrel {

bool BytecodeRunner::runNumericForLoop(std::uint32_t operand, BlockSignal& signal,
                                       bool inlinePath) {
  const BytecodeForLoop& loop =
      entryAt(p_.numericForLoops, operand,
              inlinePath ? "Inline bytecode numeric-for index out of range"
                         : "Bytecode numeric-for index out of range");
  const ParsedScriptLine& line = accessLine(loop.line);
  ChunkBody body = loopBody(loop.chunk, inlinePath, "Expected inlineable numeric-for chunk");
  return runNumericFor(line, body, signal);
}

bool BytecodeRunner::runGenericForLoop(std::uint32_t operand, BlockSignal& signal) {
  const BytecodeForLoop& loop =
      entryAt(p_.genericForLoops, operand, "Bytecode generic-for index out of range");
  const ParsedScriptLine& line = accessLine(loop.line);
  ChunkBody body = loopBody(loop.chunk, false, "Expected inlineable generic-for chunk");
  return runGenericFor(line, body, signal);
}

}  // namespace sorrel
