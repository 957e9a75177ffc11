#pragma once
// Guarded function bodies compiled once into slot-bound expression records: the road a call of
// such a body takes, and the road its calls of other compiled bodies take directly. Used by this
// folder alone.

#include <cstddef>
#include <memory>

#include "script/values/value.h"

namespace sorrel {

class SorrelScript;
struct ScriptCallable;
struct CompiledBody;

// The compiled form of a classified fast body, or null when a line holds something the compiled
// form does not cover (the fast body road runs those).
std::shared_ptr<const CompiledBody> compileGuardedBody(const ScriptCallable& callable);

// Whether a call of `callable` may run its compiled body now: the fast body road's conditions, and
// no visible block scope holding a parameter's name (which would hide it from the body).
bool compiledBodyRuns(const SorrelScript& script, const ScriptCallable& callable);

// The call of a compiled body from code that is not compiled: keeps the caller's error position,
// near token and script stacks across it. The caller has checked and counted the call depth.
Variable runCompiledBodyCall(SorrelScript& script, const ScriptCallable& callable,
                             const Variable* args, std::size_t count);

}  // namespace sorrel
