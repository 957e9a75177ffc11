#pragma once
// The multiple assignment from one call (a, b = f(x)) as a step of a compiled loop body: the
// callee, arguments and targets are slots or values made once, and the results go straight into
// the targets. The call itself is the one the assignment statement makes. Used by the compiled
// loop bodies alone.

#include <cstdint>
#include <string>
#include <vector>

#include "script/values/value.h"

namespace sorrel {

struct CompiledLoopBody;
struct CompiledLoopStep;
struct ParsedScriptLine;

// An argument: a name's slot, or a literal's value made once (strings are shared cells).
struct CompiledMultiArgument {
  Variable literal;
  std::int32_t name = -1;  // the slot; -1 for a literal
};

struct CompiledMultiAssign {
  // The callee's slot, or the slot of the table holding it under `calleeKey`.
  std::uint16_t callee = 0;
  const std::string* calleeKey = nullptr;
  std::vector<CompiledMultiArgument> args;
  std::vector<std::uint16_t> targets;  // in the order the statement stores them
};

// The slots of a running compiled body as a step outside its file sees them.
struct CompiledSlotView {
  Variable* const* slots = nullptr;
  bool room = false;       // call depth and native stack left for a call from here
  bool* stale = nullptr;   // set when the slots must be bound again before the next step
};

// Compiles `line` into `step` when it is a multiple assignment of plain names from one call of a
// name or a name's string-keyed field, with names and literals as arguments.
bool compileMultiAssignStep(CompiledLoopBody& body, const ParsedScriptLine& line,
                            CompiledLoopStep& step);

}  // namespace sorrel
