// Coroutine scheduling: starting a decay function's coroutine, the one slot, and the turn service
// that swaps the coroutine's state in, runs one turn and parks what failed.
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "script/executors/coroutine_state.h"
#include "script/front_end/error_position.h"
#include "script/executors/error_report.h"
#include "script/sorrel_script.h"
#include "script/executors/statement_core.h"

namespace sorrel {
namespace {

using CoroutineState = SorrelScript::CoroutineState;

// Moves the share of the interpreter state that a coroutine keeps of its own from one holder to
// another (interpreter or state), leaving the source empty.
template <typename To, typename From>
void moveOwnState(To& to, From& from) {
  to.callScopes = std::exchange(from.callScopes, {});
  to.blockScopes = std::exchange(from.blockScopes, {});
  to.blockScopeBase = std::exchange(from.blockScopeBase, 0);
  to.scriptDirStack = std::exchange(from.scriptDirStack, {});
  to.scriptPathStack = std::exchange(from.scriptPathStack, {});
  to.varargStack = std::exchange(from.varargStack, {});
  to.callDepth = std::exchange(from.callDepth, 0);
  to.protectedCallDepths = std::exchange(from.protectedCallDepths, {});
  to.softErrorPending = std::exchange(from.softErrorPending, false);
  to.softErrorDepth = std::exchange(from.softErrorDepth, 0);
  to.softErrorMessage = std::exchange(from.softErrorMessage, {});
}

// The coroutine's state in place of the main script's for one turn. The destructor puts the main
// script's back on every way out (an ended turn, a failure, a termination), so its scopes, call
// depth, soft error, fast frame and error position are exactly as they were before the turn.
class TurnContext {
 public:
  TurnContext(SorrelScript& script, CoroutineState& state)
      : script_(script),
        state_(state),
        position_(script),
        fastCallable_(std::exchange(script.fastFrameCallable, nullptr)),
        fastArgs_(std::exchange(script.fastFrameArgs, nullptr)),
        fastArgCount_(std::exchange(script.fastFrameArgCount, 0)),
        fastStorage_(std::exchange(script.fastFrameStorage, nullptr)),
        fastOuter_(std::exchange(script.fastFrameOuter, nullptr)),
        tokenIndex_(std::exchange(script.currentTokenIndex, 0)),
        errorToken_(std::exchange(script.errorToken, {})) {
    moveOwnState(main_, script);
    moveOwnState(script, state);
    script.currentLine = 0;
    script.currentLineText = nullptr;
    script.errorLineOverride.clear();
  }
  ~TurnContext() {
    moveOwnState(state_, script_);
    moveOwnState(script_, main_);
    script_.fastFrameCallable = fastCallable_;
    script_.fastFrameArgs = fastArgs_;
    script_.fastFrameArgCount = fastArgCount_;
    script_.fastFrameStorage = fastStorage_;
    script_.fastFrameOuter = fastOuter_;
    script_.currentTokenIndex = tokenIndex_;
    script_.errorToken = std::move(errorToken_);
  }
  TurnContext(const TurnContext&) = delete;
  TurnContext& operator=(const TurnContext&) = delete;

 private:
  SorrelScript& script_;
  CoroutineState& state_;
  // Restores the line, its text and the override after the body of the destructor.
  ErrorPositionGuard position_;
  const ScriptCallable* fastCallable_;
  const Variable* fastArgs_;
  std::size_t fastArgCount_;
  std::vector<Variable>* fastStorage_;
  FastFrameLink* fastOuter_;
  std::size_t tokenIndex_;
  NearToken errorToken_;
  // The main script's share while the coroutine runs.
  CoroutineState main_;
};

// Marks the interpreter as inside a turn and settles the slots when the turn is over: a turn that
// ended (settle) hands the slot on; a failed one drops its coroutine.
class TurnSlots {
 public:
  TurnSlots(SorrelScript& script, std::shared_ptr<CoroutineState> running)
      : script_(script), running_(std::move(running)) {
    script_.inCoroutineTurn = true;
    script_.endCoroutineTurn = false;
    script_.pendingCoroutine.reset();
  }
  ~TurnSlots() {
    script_.inCoroutineTurn = false;
    if (!settled_ && script_.scheduledCoroutine == running_) script_.scheduledCoroutine.reset();
    script_.endCoroutineTurn = false;
    script_.pendingCoroutine.reset();
  }
  TurnSlots(const TurnSlots&) = delete;
  TurnSlots& operator=(const TurnSlots&) = delete;

  void settle(bool finished) {
    settled_ = true;
    if (script_.endCoroutineTurn && script_.pendingCoroutine) {
      script_.scheduledCoroutine = std::move(script_.pendingCoroutine);
    } else if ((script_.endCoroutineTurn || finished) &&
               script_.scheduledCoroutine == running_) {
      script_.scheduledCoroutine.reset();
    }
  }

 private:
  SorrelScript& script_;
  std::shared_ptr<CoroutineState> running_;
  bool settled_ = false;
};

}  // namespace

std::shared_ptr<SorrelScript::CoroutineState> SorrelScript::createCoroutineState(
    const std::shared_ptr<ScriptCallable>& callable, const Variable* args, std::size_t count) {
  auto state = std::make_shared<CoroutineState>();
  state->callable = callable;
  if (!callable) return state;
  Scope parameters;
  parameters.reserve(callable->params.size());
  for (std::size_t i = 0; i < callable->params.size(); ++i) {
    parameters.emplace_back(callable->params[i], i < count ? args[i] : Variable());
  }
  state->callScopes.push_back(std::move(parameters));
  if (callable->isVariadic) {
    const std::size_t fixed = callable->params.size();
    state->varargStack.emplace_back();
    if (count > fixed) state->varargStack.back().assign(args + fixed, args + count);
  }
  if (!callable->scriptDir.empty()) state->scriptDirStack.push_back(&callable->scriptDir);
  if (!callable->scriptPath.empty()) state->scriptPathStack.push_back(&callable->scriptPath);
  state->blockScopes.emplace_back();
  state->blockScopes.back().reserve(kCoroutineBlockLocals);
  CoroutineFrame whole;
  whole.kind = CoroutineFrameKind::Block;
  whole.nextLine = 0;
  whole.endLine = callable->body.size();
  whole.ownsScope = true;
  state->frames.push_back(std::move(whole));
  return state;
}

void SorrelScript::startCoroutine(const std::shared_ptr<ScriptCallable>& callable,
                                  const Variable* args, std::size_t count) {
  std::shared_ptr<CoroutineState> state = createCoroutineState(callable, args, count);
  if (!inCoroutineTurn) {
    scheduledCoroutine = std::move(state);
    return;
  }
  // Started from inside a turn: the running coroutine ends here, and the new one takes the slot
  // when the turn is over.
  pendingCoroutine = std::move(state);
  endCoroutineTurn = true;
  throw CoroutineTerminated{};
}

void SorrelScript::serviceScheduledCoroutineTurn() {
  if (!scheduledCoroutine) return;
  // Our own reference: the slot may change during the turn.
  const std::shared_ptr<CoroutineState> running = scheduledCoroutine;
  TurnSlots slots(*this, running);
  bool finished = false;
  {
    TurnContext context(*this, *running);
    try {
      finished = executeCoroutineTurn(*running);
    } catch (const CoroutineTerminated&) {
      endCoroutineTurn = true;
    } catch (const std::exception& e) {
      // Reported while the coroutine's state is in place, so the report names its line.
      static const std::vector<std::string> kNoTokens;
      rethrowAsScriptReport(*this, e, kCoroutinePolicy.unplacedToken, kNoTokens, 0);
    }
  }
  slots.settle(finished);
}

void SorrelScript::serviceScheduledCoroutineTurnNoThrow() {
  if (inCoroutineTurn || !scheduledCoroutine || parkedCoroutineException) return;
  try {
    serviceScheduledCoroutineTurn();
  } catch (...) {
    // Surfaces at the next statement boundary of whatever runs then.
    parkedCoroutineException = std::current_exception();
  }
}

void SorrelScript::rethrowPendingCoroutineException() {
  if (!parkedCoroutineException) return;
  std::exception_ptr parked = std::exchange(parkedCoroutineException, nullptr);
  std::rethrow_exception(parked);
}

}  // namespace sorrel
