// Every call of a function value: natives, decay functions and script functions, with the call's
// environment (parameters, varargs, defining script's directory and path) built and taken down.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/fast/compiled_body.h"
#include "script/fast/compiled_function.h"
#include "script/front_end/error_position.h"
#include "script/executors/execution_guards.h"
#include "script/fast/road_chooser.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// A call scope for the next call, taking a spare one's storage: a call then allocates nothing
// for its parameters once the spares have grown.
Scope& pushRecycledCallScope(SorrelScript& script) {
  if (script.spareCallScopes.empty()) {
    script.callScopes.emplace_back();
  } else {
    script.callScopes.push_back(std::move(script.spareCallScopes.back()));
    script.spareCallScopes.pop_back();
  }
  return script.callScopes.back();
}

// Pops the call scopes pushed since construction, keeping their storage as spares.
class CallScopeRestorer {
 public:
  explicit CallScopeRestorer(SorrelScript& script)
      : script_(script), size_(script.callScopes.size()) {}
  ~CallScopeRestorer() {
    std::vector<Scope>& scopes = script_.callScopes;
    while (scopes.size() > size_) {
      Scope& top = scopes.back();
      if (script_.spareCallScopes.size() < kMaxSpareCallScopes && top.capacity() > 0) {
        top.clear();
        script_.spareCallScopes.push_back(std::move(top));
      }
      scopes.pop_back();
    }
  }
  CallScopeRestorer(const CallScopeRestorer&) = delete;
  CallScopeRestorer& operator=(const CallScopeRestorer&) = delete;

 private:
  // Enough spares for the deepest recursion a script usually runs; beyond it scopes are freed.
  static constexpr std::size_t kMaxSpareCallScopes = 256;
  SorrelScript& script_;
  std::size_t size_;
};

// The environment of one script-function call: call scope with the parameters, the varargs entry
// and the defining script's directory and path. Taken down in reverse order on every way out.
class ScriptCallFrame {
 public:
  ScriptCallFrame(SorrelScript& script, const ScriptCallable& callable, const Variable* args,
                  std::size_t argc)
      : scopes_(script),
        varargs_(script.varargStack),
        dirs_(script.scriptDirStack),
        paths_(script.scriptPathStack) {
    script.noteScopedNames(callable);
    Scope& scope = pushRecycledCallScope(script);
    scope.reserve(callable.params.size());
    for (std::size_t i = 0; i < callable.params.size(); ++i) {
      scope.emplace_back(callable.params[i], i < argc ? args[i] : Variable());
    }
    if (callable.isVariadic) {
      const std::size_t fixed = callable.params.size();
      if (argc > fixed) {
        script.varargStack.emplace_back(args + fixed, args + argc);
      } else {
        script.varargStack.emplace_back();
      }
    }
    if (!callable.scriptDir.empty()) script.scriptDirStack.push_back(&callable.scriptDir);
    if (!callable.scriptPath.empty()) script.scriptPathStack.push_back(&callable.scriptPath);
  }
  ScriptCallFrame(const ScriptCallFrame&) = delete;
  ScriptCallFrame& operator=(const ScriptCallFrame&) = delete;

 private:
  // Members are destroyed in reverse order: path, directory, varargs, call scope.
  CallScopeRestorer scopes_;
  StackDepthRestorer<std::vector<std::vector<Variable>>> varargs_;
  StackDepthRestorer<std::vector<const std::string*>> dirs_;
  StackDepthRestorer<std::vector<const std::string*>> paths_;
};

// While fast bodies run, their parameters live in their fast frames, which name resolution
// searches innermost first before every call scope. A script function called from there gets the
// frames turned into ordinary call scopes below its own, the innermost nearest, so its parameters
// hide theirs as in any other call and theirs stay visible behind them. What the callee wrote
// there goes back into each frame's own storage on every way out, a throw included, so the bodies
// read it as the full search would.
class FastFrameSuspension {
 public:
  explicit FastFrameSuspension(SorrelScript& script)
      : script_(script),
        running_{script.fastFrameCallable, script.fastFrameArgs, script.fastFrameArgCount,
                 script.fastFrameStorage, script.fastFrameOuter},
        scopeIndex_(script.callScopes.size()),
        scopes_(script.callScopes) {
    if (!running_.callable) return;
    for (FastFrameLink* f = &running_; f; f = f->outer) ++frames_;
    script.callScopes.resize(scopeIndex_ + frames_);
    std::size_t at = scopeIndex_ + frames_;
    for (FastFrameLink* f = &running_; f; f = f->outer) {
      script.noteScopedNames(*f->callable);
      const std::size_t count = f->callable->params.size();
      Scope& scope = script.callScopes[--at];
      scope.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        scope.emplace_back(f->callable->params[i], i < f->argc ? f->args[i] : Variable());
      }
      // Sized now so that the write-back in the destructor only moves values.
      if (f->storage && f->storage->size() != count) f->storage->resize(count);
    }
    script.fastFrameCallable = nullptr;
    script.fastFrameArgs = nullptr;
    script.fastFrameArgCount = 0;
    script.fastFrameStorage = nullptr;
    script.fastFrameOuter = nullptr;
  }
  ~FastFrameSuspension() {
    if (running_.callable && scopeIndex_ + frames_ <= script_.callScopes.size()) {
      std::size_t at = scopeIndex_ + frames_;
      for (FastFrameLink* f = &running_; f; f = f->outer) {
        Scope& scope = script_.callScopes[--at];
        const std::size_t count = f->callable->params.size();
        if (!f->storage || scope.size() < count || f->storage->size() != count) continue;
        for (std::size_t i = 0; i < count; ++i) (*f->storage)[i] = std::move(scope[i].second);
        f->args = f->storage->data();
        f->argc = count;
      }
    }
    script_.fastFrameCallable = running_.callable;
    script_.fastFrameArgs = running_.args;
    script_.fastFrameArgCount = running_.argc;
    script_.fastFrameStorage = running_.storage;
    script_.fastFrameOuter = running_.outer;
  }
  FastFrameSuspension(const FastFrameSuspension&) = delete;
  FastFrameSuspension& operator=(const FastFrameSuspension&) = delete;

 private:
  SorrelScript& script_;
  // The running frame; the frames it hides are reached through its outer link, and their
  // write-backs land in those links, which their frames restore from.
  FastFrameLink running_;
  std::size_t frames_ = 0;
  std::size_t scopeIndex_;
  StackDepthRestorer<std::vector<Scope>> scopes_;
};

// A call whose compiled body starts on its parameters alone: they live here until a statement
// that could see names (or a coroutine, a report) needs the call's environment, which is then
// made as at the call's entry, with the values the handlers left.
class DeferredFrame final : public DeferredCallScope {
 public:
  DeferredFrame(SorrelScript& script, const ScriptCallable& callable, const Variable* args,
                std::size_t argc)
      : script_(script), callable_(callable) {
    count = callable.params.size();
    for (std::size_t i = 0; i < count && i < argc; ++i) storage_[i] = args[i];
    params = storage_;
  }
  void make() override {
    suspended_.emplace(script_);
    frame_.emplace(script_, callable_, storage_, count);
    frame = script_.callScopes.size() - 1;
    made = true;
  }

 private:
  SorrelScript& script_;
  const ScriptCallable& callable_;
  Variable storage_[kMaxDeferredParameters];
  // Taken down in reverse order: the call frame, then the suspension.
  std::optional<FastFrameSuspension> suspended_;
  std::optional<ScriptCallFrame> frame_;
};

// The call of a body that starts without its call scope, once the depth is counted; `made` says
// whether the scope was made after all (a statement, condition or report that could see names).
Variable runDeferredCall(SorrelScript& script, const ScriptCallable& callable, const Variable* args,
                         std::size_t argc, bool& made) {
  CallerPositionGuard position(script);
  BlockSignal signal = BlockSignal::None;
  Variable value;
  {
    DeferredFrame frame(script, callable, args, argc);
    value = runCompiledStatementsDeferred(script, callable, frame, signal);
    made = frame.made;
    if (script.parkedCoroutineException) script.rethrowPendingCoroutineException();
  }
  if (script.shouldAbortForSoftRaisedError()) return Variable();
  if (signal == BlockSignal::Break) throw std::runtime_error("break used outside a loop");
  return value;
}

}  // namespace

Variable callDeferredStatements(SorrelScript& script, const ScriptCallable& callable,
                                const Variable* args, std::size_t argc, bool& scopeMade) {
  checkCallDepth(script);
  CallDepthGuard depth(script.callDepth);
  return runDeferredCall(script, callable, args, argc, scopeMade);
}

void refuseCallTooDeep(SorrelScript& script) {
  static const std::vector<std::string> kNoTokens;
  script.throwError(kStackOverflowMessage, script.errorToken.view(), kNoTokens, 0);
}

Variable SorrelScript::invokeCallable(const Variable& callee, const std::vector<Variable>& args) {
  return invokeCallableFast(callee, args.data(), args.size());
}

Variable SorrelScript::invokeCallableFast(const Variable& callee, const Variable* args,
                                          std::size_t argc) {
  checkCallDepth(*this);
  CallDepthGuard depth(callDepth);
  if (callee.type != VarType::Function) {
    throw std::runtime_error("Attempted to call a non-function value of type " +
                             typeName(callee.type));
  }
  const CallablePtr* held = callee.callablePtr();
  if (!held || !*held) throw std::runtime_error("Attempted to call an invalid function value");
  // Our own reference: a function that reassigns its own name must not free the lines it runs.
  const CallablePtr callable = *held;

  const CallRoad road = chooseCallRoad(*this, *callable);
  if (road == CallRoad::Coroutine) {
    noteScopedNames(*callable);
    startCoroutine(callable, args, argc);
    return Variable();
  }
  if (road == CallRoad::Native) {
    Variable value = callable->builtinId != BuiltinId::None
                         ? dispatchBuiltinFast(callable->builtinId, args, argc)
                         : callable->function(std::vector<Variable>(args, args + argc));
    if (shouldAbortForSoftRaisedError()) return Variable();
    return value;
  }
  if (callable->isLoadedChunk && argc > 0) {
    throw std::runtime_error("Loaded script chunks do not accept call arguments");
  }
  switch (road) {
    case CallRoad::CompiledFunction:
      return runCompiledBodyCall(*this, *callable, args, argc);
    case CallRoad::FastBody:
      return runFastBodyCall(*callable, args, argc);
    case CallRoad::DeferredScope: {
      bool made = false;
      return runDeferredCall(*this, *callable, args, argc, made);
    }
    default:
      break;
  }
  CallerPositionGuard position(*this);
  BlockSignal signal = BlockSignal::None;
  Variable value;
  {
    FastFrameSuspension suspended(*this);
    ScriptCallFrame frame(*this, *callable, args, argc);
    switch (chooseFrameBody(*this, *callable)) {
      case FrameBody::CompiledBody:
        value = runCompiledStatements(*this, *callable, signal);
        break;
      case FrameBody::BytecodeChunk:
        value = executeBytecodeChunk(callable->program, callable->chunkIndex, signal);
        break;
      case FrameBody::TreeWalk: {
        std::size_t index = 0;
        value = executeParsedBlock(callable->body, index, signal);
        break;
      }
    }
    if (parkedCoroutineException) rethrowPendingCoroutineException();
  }
  if (shouldAbortForSoftRaisedError()) return Variable();
  if (signal == BlockSignal::Break) throw std::runtime_error("break used outside a loop");
  return value;
}

}  // namespace sorrel
