#pragma once
// Function bodies compiled once into slot-bound statement handlers: table-field and parameter
// assignments, if blocks with numeric comparisons, each line of any other plain statement or
// return kept for the statement core. A call runs the handlers in the call's ordinary environment
// (its call scope on top), so callees, coroutine turns and reports see what the executors give.

#include <cstddef>
#include <memory>

#include "script/sorrel_script.h"

namespace sorrel {

struct CompiledStatementBody;

// The compiled form of a declared function's prepared body, or null when a line is of a kind the
// handlers do not keep (loops, declarations, scope prefixes, break) or nothing would be gained.
std::shared_ptr<const CompiledStatementBody> compileFunctionBody(
    const SorrelScript& script, const ScriptCallable& callable);

// Whether this call may run the compiled body: a visible block scope holding a parameter's name
// would be what that name reads, and the handlers read parameters from the call scope only.
bool compiledStatementsRunNow(const SorrelScript& script, const ScriptCallable& callable);

// Runs the body of the call whose call scope is the innermost one; the executors' contract: the
// body's result, `signal` Return when a return line ran.
Variable runCompiledStatements(SorrelScript& script, const ScriptCallable& callable,
                               BlockSignal& signal);

// The parameters of a call whose call scope is not made yet: the handlers read and write them in
// place, and the scope is made (with their values then) before anything else could see names.
class DeferredCallScope {
 public:
  Variable* params = nullptr;
  std::size_t count = 0;
  bool made = false;
  std::size_t frame = 0;  // the call scope's index once made
  // Makes the call's environment as the call road makes it at entry; sets made and frame.
  virtual void make() = 0;

 protected:
  ~DeferredCallScope() = default;
};

// The most parameters a call may start without its call scope (they live in the call's native
// frame); a function with more makes its scope at entry.
inline constexpr std::size_t kMaxDeferredParameters = 8;

// Whether a call of `callable` may start its compiled body without a call scope.
inline bool compiledStatementsDefer(const ScriptCallable& callable) {
  return !callable.isVariadic && callable.params.size() <= kMaxDeferredParameters;
}

// A call of `callable` (a script function, not a loaded chunk, whose compiled body defers its
// scope and may run now) made as invokeCallableFast makes it; `scopeMade` false when its body
// ran on its parameters alone, so no name anywhere was rebound or created by it.
Variable callDeferredStatements(SorrelScript& script, const ScriptCallable& callable,
                                const Variable* args, std::size_t argc, bool& scopeMade);

// runCompiledStatements for a call whose scope is deferred.
Variable runCompiledStatementsDeferred(SorrelScript& script, const ScriptCallable& callable,
                                       DeferredCallScope& deferred, BlockSignal& signal);

}  // namespace sorrel
