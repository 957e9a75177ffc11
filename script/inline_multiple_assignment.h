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

}  // namespace sorrel
