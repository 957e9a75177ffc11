// Sorrel.runScript: more SorrelScript text run by the one interpreter, inside the current run.
#include "engine/natives.h"
#include "engine/process_objects.h"

namespace sorrel {

Variable runSorrelScript(const std::vector<Variable>& args) {
  constexpr const char* kName = "Sorrel.runScript";
  engine.runScript(stringValue(requireArg(args, 0, kName), kName, "scriptText"));
  return noReturn();
}

}  // namespace sorrel
