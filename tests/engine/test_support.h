#pragma once
// Helpers shared by the engine tests: argument vectors, expected failures, globals.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/natives.h"
#include "engine/process_objects.h"

namespace engine_test {

using sorrel::Variable;
using sorrel::VarType;
using Args = std::vector<Variable>;

inline Variable ptr(void* p) { return Variable(p); }

// The text of the std::runtime_error the call throws; fails the test when it throws nothing.
inline std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  ADD_FAILURE() << "no error thrown";
  return "";
}

inline Variable global(const std::string& name) { return sorrel::engine.pullVariable(name); }

}  // namespace engine_test
