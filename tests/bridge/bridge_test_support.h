#pragma once
// Helpers shared by the bridge tests: the bridge registered once as the program registers it,
// natives reached through their published tables, and expected failures.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "engine/process_objects.h"
#include "script/values/callable.h"

namespace bridge_test {

using sorrel::Variable;
using sorrel::VarType;
using Args = std::vector<Variable>;

// Step 1 of registration and the two module tables, published once per test binary.
inline void registerBridge() {
  static const bool done = [] {
    sorrel::bindRubyScriptEngineInterop();
    sorrel::bindLuaScriptEngineInterop();
    sorrel::engine.pushVariable("Ruby", sorrel::makeModule("Ruby", sorrel::rubyModuleEntries()));
    sorrel::engine.pushVariable("Lua", sorrel::makeModule("Lua", sorrel::luaModuleEntries()));
    return true;
  }();
  (void)done;
}

// Calls Module.key as a script would reach it: through the published table.
inline Variable call(const std::string& module, const std::string& key, const Args& args) {
  registerBridge();
  const Variable table = sorrel::engine.pullVariable(module);
  return table.table()->at(key).callable()->function(args);
}

// The text of the std::runtime_error the call throws; fails the test when it throws nothing.
inline std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no error thrown";
  return "";
}

}  // namespace bridge_test
