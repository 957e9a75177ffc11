// Script entry: runScript compiles a text and runs it on the bytecode executor, the way the engine
// starts its start script.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "script/executors/bytecode_program.h"
#include "script/front_end/error_position.h"
#include "script/executors/error_report.h"
#include "script/executors/execution_guards.h"
#include "script/sorrel_script.h"

namespace sorrel {

void SorrelScript::runScript(const std::string& source) {
  // Declared first so it outlives the report: the report reads the failing line's text from it.
  std::shared_ptr<BytecodeProgram> program;
  // A nested run must not leave the caller's error position pointing into this program.
  ErrorPositionGuard position(*this);
  try {
    program = std::make_shared<BytecodeProgram>(compileToBytecode(source));
    runBytecodeProgram(program);
    rethrowPendingCoroutineException();
  } catch (const std::exception& e) {
    static const std::vector<std::string> kNoTokens;
    rethrowAsScriptReport(*this, e, "script", kNoTokens, 0);
  }
}

Variable SorrelScript::runBytecodeProgram(const std::shared_ptr<BytecodeProgram>& program) {
  BlockSignal signal = BlockSignal::None;
  Variable value;
  {
    StackDepthRestorer<std::vector<const std::string*>> dirs(scriptDirStack);
    StackDepthRestorer<std::vector<const std::string*>> paths(scriptPathStack);
    if (!program->scriptDir.empty()) scriptDirStack.push_back(&program->scriptDir);
    if (!program->scriptPath.empty()) scriptPathStack.push_back(&program->scriptPath);
    value = executeBytecodeChunk(program, 0, signal);
    rethrowPendingCoroutineException();
  }
  if (signal == BlockSignal::Break) throw std::runtime_error("break used outside a loop");
  return value;
}

Variable SorrelScript::runBytecode(const BytecodeProgram& program) {
  return runBytecodeProgram(std::make_shared<BytecodeProgram>(program));
}

Variable SorrelScript::executeBlock(const std::vector<std::string>& lines, std::size_t& pos,
                                    BlockSignal& signal) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  // The parsed lines die on return; the caller's error position must not point into them.
  ErrorPositionGuard position(*this);
  const std::vector<ParsedScriptLine> parsed = parseLines(text);
  return executeParsedBlock(parsed, pos, signal);
}

Variable SorrelScript::runScriptFilePath(const std::string& path) {
  return runScriptFile(std::vector<Variable>{Variable(path)});
}

}  // namespace sorrel
