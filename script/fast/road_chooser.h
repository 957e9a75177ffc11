#pragma once
// Where each statement and call of a script chooses its road. Every road runs the one meaning the
// tree walker and the full evaluator give; the fast roads are shortcuts that may decline, never
// differ. Each fast road keeps the rule written beside it here, and each can be switched off on
// its own (sorrelscript --no-road NAME, or SORREL_ROADS_OFF=NAME,NAME), so a differential run
// names the road that diverged. With the fast path off (sorrelscript --no-fast) every road that
// reads precompiled records declines; the bytecode executor's inline bodies stay, as they read
// tokens and chunks alone.
// Used by this folder and the tools.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/values/callable.h"
#include "script/fast/compiled_body.h"
#include "script/fast/compiled_function.h"
#include "script/sorrel_script.h"

namespace sorrel {

// The rules every road keeps:
// - Turns: after each statement of the main script, at any depth, the scheduled coroutine gets
//   one turn, and a failure it parked surfaces at the next statement boundary, as
//   closeStatement (statement_core.h) settles it. A road that cannot keep this while a coroutine
//   is scheduled or a failure is parked declines then.
// - Declining: a road declines only before anything with an effect has run (a call, an
//   allocation a script can see, an error), so the wider road may start the same work again.
// - Slots: a road that holds pointers into scopes, frames or tables (slots) binds them again
//   after script code runs (a call of a script function, a coroutine turn, anything that may
//   grow a scope stack or rebind a name); only builtins known not to call back keep them.
// - Reports: a failure is reported with the line, token and script the full road would name.
// - Soft errors: after a call that raised one under pcall, the statement stops as the full
//   road's statement would, and the call's value is nil.
enum class Road : std::uint8_t {
  // Precompiled expression records read in place of tokens (line preparation keeps them valid).
  // Rule: declining and reports as above; off, every line's records are invalid.
  FastEvaluator = 0,
  // A body of guards and one return line runs in a fast frame without a call scope. Rule: it
  // runs only while no coroutine is scheduled, no failure parked and no turn running, since the
  // return line's turns are given by hand.
  FastBodies = 1,
  // A fast body compiled once into slot-bound records, entered directly by other compiled
  // bodies. Rule: the fast bodies' rule, and no visible block scope hides a parameter.
  CompiledFunctions = 2,
  // A function body whose statements are compiled into handlers over its call scope. Rule:
  // slots are bound again after every statement that may run script code; no visible block
  // scope hides a parameter.
  CompiledBodies = 3,
  // A compiled body that starts on its parameters alone and makes its call scope only when a
  // statement, condition or report could see names. Rule: the scope is made, with the values
  // then, before anything that could see it runs.
  DeferredCallScopes = 4,
  // Bytecode branch and loop bodies run inline in the runner, without a chunk frame. Rule: the
  // turn and stop test after every statement (closeStatement), as the chunk's own loop gives.
  InlineBodies = 5,
  // Loop bodies compiled into steps over slots. Rule: slots are bound again after script code
  // runs; while a coroutine is scheduled or a failure parked, each iteration runs on the inline
  // road, which gives the turns.
  CompiledLoopBodies = 6,
  // A multiple assignment from one call in a compiled loop body, its values written straight
  // into the target slots. Rule: slots are bound again when the call could have run script code.
  CompiledMultipleAssignment = 7,
  // A multiple assignment from one call, its values spread to the targets without a
  // multi-value. Rule: the values land as the multi-value's would, failures included.
  InlineMultipleAssignment = 8,
  // Single-target assignments of the bytecode road: integer shapes updated in place, appends to
  // the target's own text, scalar values stored in place. Rule: an operand that is not what the
  // shape expects sends the line to the full assignment before anything is written.
  BytecodeFastAssignment = 9,
};

inline constexpr std::size_t kRoadCount = 10;

// The switch names, in the order of Road.
inline constexpr std::string_view kRoadNames[kRoadCount] = {
    "fast-evaluator",
    "fast-bodies",
    "compiled-functions",
    "compiled-bodies",
    "deferred-call-scopes",
    "inline-bodies",
    "compiled-loop-bodies",
    "compiled-multiple-assignment",
    "inline-multiple-assignment",
    "bytecode-fast-assignment",
};

// The environment setting the tools read: a comma-separated list of road names to switch off.
inline constexpr const char* kRoadsOffVariable = "SORREL_ROADS_OFF";

inline constexpr std::uint32_t roadBit(Road road) {
  return std::uint32_t{1} << static_cast<unsigned>(road);
}

// The roads each road rides on, in the order of Road: with one of them off the road finds little
// or nothing to run, so `sorrelscript --only-road` keeps them on beside it.
inline constexpr std::uint32_t kRoadRidesOn[kRoadCount] = {
    0,
    // Guarded bodies are told by their conditions' records.
    roadBit(Road::FastEvaluator),
    // Compiled from the body's records.
    roadBit(Road::FastEvaluator),
    // Compiled from the body's records.
    roadBit(Road::FastEvaluator),
    // A compiled body that starts without its scope.
    roadBit(Road::CompiledBodies),
    // Reads tokens and chunks alone.
    0,
    // Compiled from the lines' records, for a body that runs inline.
    roadBit(Road::FastEvaluator) | roadBit(Road::InlineBodies),
    // A step of a compiled loop body.
    roadBit(Road::CompiledLoopBodies),
    // Told by the call's record.
    roadBit(Road::FastEvaluator),
    // Told by the value's record.
    roadBit(Road::FastEvaluator),
};

// The roads of bodies run inline, which the bytecode executor declines while a block scope is
// visible: the tree walker's scopes stay visible in every chunk it loads, so under it these never
// run.
inline constexpr std::uint32_t kInlineBodyRoads = roadBit(Road::InlineBodies) |
                                                  roadBit(Road::CompiledLoopBodies) |
                                                  roadBit(Road::CompiledMultipleAssignment);

// The roads of the bytecode executor alone (those and its fast assignment): the tree walker runs
// none of them in its own lines, only in chunks that load and runFile (and their other names)
// compile, which run on the bytecode executor whatever runs the text that loads them.
inline constexpr std::uint32_t kBytecodeRoads =
    kInlineBodyRoads | roadBit(Road::BytecodeFastAssignment);

// The roads that read the records of statements outside the compiled and fast function bodies:
// the tree walker reads tokens alone, so these run under it only in a coroutine's turns (which
// read records) and in loaded chunks. The other roads run in function bodies on both executors.
inline constexpr std::uint32_t kStatementRecordRoads =
    roadBit(Road::FastEvaluator) | roadBit(Road::InlineMultipleAssignment);

// What of a text, run on the tree walker, runs elsewhere: coroutine turns (a decay function is
// declared) and chunks on the bytecode executor (a loader builtin is named). Read from the tokens:
// a script reaches a builtin or a coroutine only through its name.
struct TreeWalkerReach {
  bool coroutines = false;
  bool loadedChunks = false;
};
TreeWalkerReach treeWalkerReach(const std::vector<ParsedScriptLine>& lines);

// Whether the tree walker, running a text that reaches `reach`, can take `road` at all.
bool treeWalkerCanRun(Road road, const TreeWalkerReach& reach);

// Whether a fast road may be taken: it is not switched off.
inline bool roadOn(const SorrelScript& s, Road road) { return (s.roadsOff & roadBit(road)) == 0; }

// Leaves the road's mark in the trace (SorrelScript::roadsTaken) once it has done work.
inline void noteRoadTaken(SorrelScript& s, Road road) { s.roadsTaken |= roadBit(road); }

// The road of a switch name; false when no road has it.
bool findRoad(std::string_view name, Road& road);

// Switches off each road named in a comma-separated list ("all" names every road); false, with
// the unknown name in `unknown`, when a name is not a road's.
bool switchRoadsOff(SorrelScript& s, std::string_view names, std::string& unknown);

// Whether a call may run the callee's fast body in a fast frame (FastBodies); the spread of a
// multiple assignment runs such bodies too.
inline bool callTakesFastBody(const SorrelScript& s, const ScriptCallable& c) {
  return c.fastBodyKind != FastBodyKind::None && roadOn(s, Road::FastBodies) &&
         s.fastBodyRunsInline(c);
}

// The road a call of a function value takes once its callee is known.
enum class CallRoad : std::uint8_t {
  // A decay function: the call starts its coroutine and gives nil.
  Coroutine = 0,
  // A builtin or host function.
  Native = 1,
  // CompiledFunctions.
  CompiledFunction = 2,
  // FastBodies.
  FastBody = 3,
  // DeferredCallScopes (a compiled body that starts without its call scope).
  DeferredScope = 4,
  // A call scope made at entry; the body then runs as chooseFrameBody says.
  Frame = 5,
};

// The one decision every call site asks: the call machinery, compiled functions calling each
// other, compiled loop bodies and the multiple assignments.
inline CallRoad chooseCallRoad(const SorrelScript& s, const ScriptCallable& c) {
  if (c.isDecay) return CallRoad::Coroutine;
  if (c.isNative) return CallRoad::Native;
  if (c.compiledBody && roadOn(s, Road::CompiledFunctions) && compiledBodyRuns(s, c)) {
    return CallRoad::CompiledFunction;
  }
  if (callTakesFastBody(s, c)) return CallRoad::FastBody;
  if (c.compiledStatements && roadOn(s, Road::CompiledBodies) &&
      roadOn(s, Road::DeferredCallScopes) && compiledStatementsDefer(c) &&
      compiledStatementsRunNow(s, c)) {
    return CallRoad::DeferredScope;
  }
  return CallRoad::Frame;
}

// How the body of a call with its call scope made runs.
enum class FrameBody : std::uint8_t { CompiledBody = 0, BytecodeChunk = 1, TreeWalk = 2 };

inline FrameBody chooseFrameBody(const SorrelScript& s, const ScriptCallable& c) {
  if (c.compiledStatements && roadOn(s, Road::CompiledBodies) && compiledStatementsRunNow(s, c)) {
    return FrameBody::CompiledBody;
  }
  if (c.program) return FrameBody::BytecodeChunk;
  return FrameBody::TreeWalk;
}

}  // namespace sorrel
