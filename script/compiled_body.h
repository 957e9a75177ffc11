#pragma once
// Function bodies compiled once into slot-bound statement handlers: table-field and parameter
// assignments, if blocks with numeric comparisons, each line of any other plain statement or
// return kept for the statement core. A call runs the handlers in the call's ordinary environment
// (its call scope on top), so callees, coroutine turns and reports see what the executors give.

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

}  // namespace sorrel
