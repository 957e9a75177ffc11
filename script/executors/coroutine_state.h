#pragma once
// A coroutine's own records: its share of the interpreter state while it is not running, and the
// blocks and loops it holds open between turns. Used by this folder alone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script/sorrel_script.h"
#include "script/executors/statement_core.h"

namespace sorrel {

// Block scopes of a coroutine start with room for this many locals; most blocks declare a handful
// at most.
inline constexpr std::size_t kCoroutineBlockLocals = 4;

// What a coroutine frame holds open.
enum class CoroutineFrameKind : std::uint8_t {
  Block = 0,
  While = 1,
  Repeat = 2,
  NumericFor = 3,
  GenericFor = 4,
};

// One open block or loop of a coroutine; indices count from the start of the decay function's
// body.
struct SorrelScript::CoroutineFrame {
  CoroutineFrameKind kind = CoroutineFrameKind::Block;
  // Block: the next line to look at, and one past its last line.
  std::size_t nextLine = 0;
  std::size_t endLine = 0;
  // Loops: the line that drives the loop (the while line, the for line, a repeat's until line)
  // and the body's range, which ends at the loop's end or until line.
  std::size_t headerLine = 0;
  std::size_t bodyFirst = 0;
  std::size_t bodyEnd = 0;
  // Block: what the block scopes go back to when the frame is popped.
  std::size_t savedBlockScopeCount = 0;
  std::size_t savedBlockScopeBase = 0;
  bool ownsScope = false;
  // Loops: the setup (header read, loop scope pushed) has run.
  bool started = false;
  // For loops: the body of the current iteration was entered, so the next visit advances.
  bool iterationRunning = false;
  // Repeat: the body has just run, so the next visit tests the until condition.
  bool bodyDone = false;
  // Numeric for, counted in 64 bits as the other executors count, so a limit at the edge of the
  // int range ends the loop instead of wrapping around.
  std::int64_t counter = 0;
  std::int64_t limit = 0;
  std::int64_t step = 1;
  // Generic for: the number of loop variables, and the walk over what the container held when
  // the loop started.
  std::size_t loopVariableCount = 0;
  std::optional<IterationWalk> walk;
};

// One coroutine. Between `callable` and `frames` stand the coroutine's own copies of the
// interpreter members of the same names, swapped in for each turn.
struct SorrelScript::CoroutineState {
  std::shared_ptr<ScriptCallable> callable;
  std::vector<Scope> callScopes;
  std::vector<Scope> blockScopes;
  std::size_t blockScopeBase = 0;
  std::vector<const std::string*> scriptDirStack;
  std::vector<const std::string*> scriptPathStack;
  std::vector<std::vector<Variable>> varargStack;
  std::size_t callDepth = 0;
  std::vector<std::size_t> protectedCallDepths;
  bool softErrorPending = false;
  std::size_t softErrorDepth = 0;
  std::string softErrorMessage;
  // Open blocks and loops, innermost last; empty once the coroutine has finished.
  std::vector<CoroutineFrame> frames;
};

}  // namespace sorrel
