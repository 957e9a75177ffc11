#pragma once
// The statement rules every executor shares: making a line current, conditions, loop headers,
// iteration plans and walks, return lists, the body-signal ladder and the error report. An
// executor keeps only how it finds and runs a body; where executors are meant to differ, the
// difference is a field of ExecutorPolicy. Used by this folder alone.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "script/executors/execution_guards.h"
#include "script/sorrel_script.h"

namespace sorrel {

// What a direct pairs/ipairs walk does with an entry that the body removed before its turn.
enum class VanishedEntry : std::uint8_t { Fails = 0, ReadsNil = 1 };

// What an iteration loop walks: the container itself, or a copy taken when the loop starts.
enum class IteratedContainer : std::uint8_t { Live = 0, Snapshot = 1 };

// Everything in which the executors are meant to differ.
struct ExecutorPolicy {
  // Whether a line's precompiled records (fast expressions, loop-variable tokens, the pairs/ipairs
  // iterator record) are read. The tree walker reads tokens only, so it checks the records.
  bool readsPrecompiledRecords;
  VanishedEntry vanishedEntry;
  // The token a report names when the failing statement has no tokens of its own.
  std::string_view unplacedToken;
  // A coroutine's loop spans turns in which the main script runs and may change the container;
  // it walks what the container held when the loop started.
  IteratedContainer iterated;
};

inline constexpr ExecutorPolicy kTreeWalkPolicy{false, VanishedEntry::Fails, "",
                                                IteratedContainer::Live};
inline constexpr ExecutorPolicy kBytecodePolicy{true, VanishedEntry::ReadsNil, "script",
                                                IteratedContainer::Live};
inline constexpr ExecutorPolicy kCoroutinePolicy{true, VanishedEntry::ReadsNil, "script",
                                                 IteratedContainer::Snapshot};

// How a loop goes on after one run of its body.
enum class LoopStep : std::uint8_t { Next = 0, Leave = 1, Stop = 2 };

// A non-owning reference to a callable; the core calls executors back through it without a
// template per executor.
template <typename Result>
class CallbackRef {
 public:
  template <typename F>
  CallbackRef(F& f)  // NOLINT: converts from any callable on purpose
      : object_(&f), call_([](void* o) -> Result { return (*static_cast<F*>(o))(); }) {}
  Result operator()() const { return call_(object_); }

 private:
  void* object_;
  Result (*call_)(void*);
};

// Runs one body of a branch or loop, leaving its result as the running result.
using BodyRun = CallbackRef<BlockSignal>;

// One branch of an if statement; no line when no branch is left.
struct IfBranch {
  const ParsedScriptLine* line = nullptr;
  bool isElse = false;
};

// The counting loop's header, read once before the first iteration.
struct NumericForHeader {
  const std::string* name = nullptr;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t stride = 1;
};

// The iteration loop's header: its names, the value after "in" and whether the loop walks a
// container directly (pairs or ipairs still meaning the builtin).
struct GenericForHeader {
  std::vector<std::string> names;
  BuiltinId direct = BuiltinId::None;
  // ipairs over a call of the builtin string['byte']: `iterated` holds what the call gave (no
  // value, one byte or several) and the loop takes the bytes in order.
  bool byteValues = false;
  Variable iterated;
};

// One iteration loop's walk, held by whoever runs the loop, so that a loop can also be suspended
// between two iterations.
class IterationWalk {
 public:
  // Checks the iterated value and fixes what the walk visits.
  IterationWalk(SorrelScript& script, const GenericForHeader& header,
                const ExecutorPolicy& policy);
  // Binds the next item into `vars`; false when the walk is over.
  bool next(Scope& vars);

 private:
  enum class Kind : std::uint8_t {
    ArraySpread,
    ArrayPairs,
    TableIpairs,
    TablePairs,
    Bytes,
    Empty
  };
  Variable entryOf(const std::string& key) const;

  Kind kind_ = Kind::Empty;
  VanishedEntry vanished_;
  std::size_t names_;
  ArrayPtr array_;
  TablePtr table_;
  std::size_t position_ = 0;
  std::int32_t count_ = 0;
  std::vector<std::string> keys_;
  std::vector<Variable> keyValues_;
  Variable bytes_;
};

// The loop's own call scope, removed on every way out of the loop.
class LoopScope {
 public:
  LoopScope(SorrelScript& script, std::size_t names);
  // Read afresh each time: the body may grow the scope stack.
  Scope& vars() { return script_.callScopes[index_]; }

 private:
  SorrelScript& script_;
  StackDepthRestorer<std::vector<Scope>> restorer_;
  std::size_t index_ = 0;
};

// The boundary after one statement of the main script, which every road that runs statements
// keeps, whatever it runs inline: the scheduled coroutine gets its turn (never inside a turn, so
// turns do not nest); then a statement that stopped its block (return, break, a soft abort)
// leaves a failure the turn parked to the caller's next boundary, the end of the call, while any
// other statement lets it surface before anything more of its block runs, the loop's next test
// included. True when the block stops. `outsideTurn` is read before the statement runs.
inline bool closeStatement(SorrelScript& s, bool outsideTurn, bool stop) {
  stop = stop || s.shouldAbortForSoftRaisedError();
  if (outsideTurn && s.scheduledCoroutine) s.serviceScheduledCoroutineTurnNoThrow();
  if (stop) return true;
  if (s.parkedCoroutineException) s.rethrowPendingCoroutineException();
  return false;
}

// The shared statement rules. Each rule returns true when the executing block must stop now (a
// return, a break or a soft abort), with the block's result in `result`.
class StatementCore {
 public:
  StatementCore(SorrelScript& script, const ExecutorPolicy& policy)
      : s_(script), policy_(policy) {}

  // The running result.
  Variable result;
  // The tokens of the line made current last; the report's fallback token comes from them.
  const std::vector<std::string>* currentTokens = nullptr;

  // Makes a line the interpreter's error position.
  void enter(const ParsedScriptLine& line);
  // After a soft error raised inside pcall the block returns nil at once.
  bool aborted();
  // The condition of an if, elseif, while or until line.
  bool condition(const ParsedScriptLine& line, std::string_view keyword);

  // The body-signal ladder: a branch passes every signal up; a loop consumes a break.
  bool afterBranch(BlockSignal bodySignal, BlockSignal& signal);
  LoopStep afterLoopBody(BlockSignal bodySignal, BlockSignal& signal);

  // Statements. `next` gives the branches of an if in order (false when none is left) and the
  // body runs the branch it gave last.
  bool runLine(const ParsedScriptLine& line);
  bool runIf(CallbackRef<IfBranch> next, BodyRun body, BlockSignal& signal);
  bool runWhile(const ParsedScriptLine& line, BodyRun body, BlockSignal& signal);
  bool runRepeat(const ParsedScriptLine& untilLine, BodyRun body, BlockSignal& signal);
  // The until test that follows a repeat body, with `holds` its outcome.
  bool testUntil(const ParsedScriptLine& untilLine, bool& holds);
  bool runNumericFor(const ParsedScriptLine& line, BodyRun body, BlockSignal& signal);
  bool runGenericFor(const ParsedScriptLine& line, BodyRun body, BlockSignal& signal);
  bool runReturn(const ParsedScriptLine& line, BlockSignal& signal);
  // Reads the header, lets the executor give the callable its body and origin, and stores it.
  bool declareFunction(const ParsedScriptLine& line, CallbackRef<void> adoptBody);
  // The callable being declared, for the executor's adoptBody.
  ScriptCallable& declared() { return *declared_; }
  // Copies a declared function's body lines and prepares them to run on their own.
  void takeBody(ScriptCallable& callable, std::vector<ParsedScriptLine>::const_iterator first,
                std::vector<ParsedScriptLine>::const_iterator last);

  // Loop headers, read the same way whichever executor runs the loop; false on a soft abort.
  bool readNumericFor(const ParsedScriptLine& line, NumericForHeader& out);
  bool readGenericFor(const ParsedScriptLine& line, GenericForHeader& out);

  // The statement loop: `peek` says whether the next statement runs, is skipped or ends the
  // block; `run` runs it. Failures leave as one report.
  enum class Peek : std::uint8_t { Run, Skip, End };
  Variable runStatements(CallbackRef<Peek> peek, CallbackRef<bool> run);

  // A function declared now belongs to the script running now (the innermost script's folder
  // and path), which its own loads resolve against.
  void stampOrigin(ScriptCallable& callable) const;

  [[noreturn]] void fail(const ParsedScriptLine& line, const std::string& message,
                         std::string_view token, std::size_t at) {
    s_.throwError(message, token, line.tokens, at);
  }

 protected:
  SorrelScript& s_;
  const ExecutorPolicy& policy_;
  // A failure of the running statement as its report (a finished report passes unchanged).
  [[noreturn]] void report(const std::exception& caught);

 private:
  bool match(const ParsedScriptLine& line, std::size_t& pos, const char* literal);
  std::size_t readLoopVariables(const ParsedScriptLine& line, std::vector<std::string>& names);
  BuiltinId directIterationBuiltin(const ParsedScriptLine& line, std::size_t t);
  bool iteratesStringBytes(const ParsedScriptLine& line, std::size_t t);
  bool evaluateIterated(const ParsedScriptLine& line, std::size_t t, GenericForHeader& out);

  ScriptCallable* declared_ = nullptr;
};

}  // namespace sorrel
