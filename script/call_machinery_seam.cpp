// Stand-in for the call machinery until it exists: natives run through their function objects,
// and nothing else can be called yet. Delete this file when the real call machinery lands.
#include <stdexcept>

#include "script/sorrel_script.h"

namespace sorrel {

Variable SorrelScript::invokeCallable(const Variable& callee, const std::vector<Variable>& args) {
  return invokeCallableFast(callee, args.data(), args.size());
}

Variable SorrelScript::invokeCallableFast(const Variable& callee, const Variable* args,
                                          std::size_t argc) {
  const ScriptCallable* callable = callee.callable();
  if (!callable || !callable->isNative || !callable->function) {
    throw std::runtime_error("Attempt to call a non-native value before the call machinery exists");
  }
  return callable->function(std::vector<Variable>(args, args + argc));
}

}  // namespace sorrel
