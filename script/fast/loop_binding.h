#pragma once
// Loop-variable binding and declared-function storage shared by the tree walker and the bytecode
// executor, so the two cannot bind or store differently.

#include <cstddef>

#include "script/sorrel_script.h"

namespace sorrel {

// One step of a direct pairs/ipairs walk: a single name gets {key, value} as an array; with two
// or more names the first two get key and value and the rest nil.
void bindLoopPair(Scope& vars, std::size_t names, Variable key, Variable value);

// One element of a walk over an array: a single name gets the element; several names take an
// array element apart, and any other element goes to the first name with the rest nil.
void bindLoopSpread(Scope& vars, std::size_t names, const Variable& element);

}  // namespace sorrel
