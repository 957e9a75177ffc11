#pragma once
// The multiple assignment from one call (a, b = f(x)): results go straight into the targets'
// values, with inline roads for select, next, find, match, pcall and fast bodies returning
// several values. Used by the assignment statement alone.

#include <cstddef>

#include "script/sorrel_script.h"

namespace sorrel {

// Whether the line's single value is a precompiled call at its root, which the road below runs.
bool isMultipleTargetCall(const ParsedScriptLine& line);

// Evaluates the call of the line's first value record and gives target i its result in
// `values[i]` (nil past the results). False when a soft error ended the statement: nothing is
// stored then.
bool runMultipleTargetCall(SorrelScript& s, const ParsedScriptLine& line, Variable* values,
                           std::size_t targets);

// The call of that road once its callee and arguments are taken (the error position already at
// the call's ")"): the results in `values[i]`, false when a soft error ended the statement.
bool callForMultipleTargets(SorrelScript& s, const Variable& callee, const Variable* args,
                            std::size_t count, Variable* values, std::size_t targets);

// Whether that call may run script code (and so rebind names or schedule a coroutine): all but
// the builtins whose results it writes without calling anything.
bool multipleTargetCallRunsScript(const Variable& callee);

}  // namespace sorrel
