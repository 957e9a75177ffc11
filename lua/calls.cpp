// Calls: script and native callees, argument passing, and the iterator step of generic for.
#include <algorithm>

#include "common/stack_guard.h"
#include "lua/internal/crossing.h"
#include "lua/internal/patterns.h"
#include "lua/internal/vm_state.h"

namespace sorrel::lua {

namespace {

// Slack above the shared guard's threshold, for the frames between the place the floor is measured
// and the place it is compared.
constexpr std::uintptr_t kStackFloorSlackBytes = 4096;

// The address below which this thread's stack counts as exhausted, learnt from the shared guard on
// the first check; a frame above it needs no call into the guard.
thread_local std::uintptr_t tStackFloor = 0;

// Comparing addresses assumes the stack grows down. While the frame is above the cached floor, the
// shared guard is not consulted. Otherwise the guard decides, and if there is room the floor is
// recomputed from the current frame. Since tStackFloor is per thread and starts at 0, each
// thread's first check goes to the guard.
bool callStackExhausted() noexcept {
  auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (tStackFloor != 0 && here > tStackFloor) return false;
  if (nativeStackExhausted()) return true;
  // The floor lies reserve plus slack bytes above the exhaustion point. For example, with 200000
  // bytes remaining and a 16384-byte reserve, floor = here − 200000 + 16384 + 4096.
  tStackFloor = here - nativeStackRemaining() + kNativeStackReserveBytes + kStackFloorSlackBytes;
  return false;
}

// Runs a function body; a final return is evaluated in place.
MultiValue runBody(LuaVM::Impl& vm, const Block& body, Environment& environment) {
  using Flow = LuaVM::Impl::Flow;
  if (!body.empty() && body.back()->kind == Stmt::Kind::Return) {
    for (std::size_t i = 0; i + 1 < body.size(); ++i) {
      const Flow flow = vm.executeStatement(body[i], environment);
      // A return inside a leading statement leaves its values in pendingReturn, which is moved out
      // as the result.
      if (flow == Flow::Return) return std::move(vm.pendingReturn);
      // A break that reaches the body level has no loop to end, so it goes to breakOutOfBody.
      if (flow == Flow::Break) LuaVM::Impl::breakOutOfBody();
    }
    return vm.evaluateExpressionList(static_cast<ReturnStmt&>(*body.back()).values, environment);
  }
  const Flow flow = vm.executeStatements(body, environment);
  if (flow == Flow::Return) return std::move(vm.pendingReturn);
  if (flow == Flow::Break) LuaVM::Impl::breakOutOfBody();
  return MultiValue();
}

}  // namespace

const std::string& LuaFunctionHandle::displayName() const noexcept {
  // Script functions (kind 0) show their node's name; natives, and a handle with no body, show the
  // handle's name.
  return kind == 0 && body ? body->name : name;
}

Value LuaVM::Impl::makeScriptFunction(const std::string& name,
                                      const std::shared_ptr<FunctionExpr>& function,
                                      Environment& environment) {
  // Every value made from one node shows the same name, so the node keeps it for them all.
  if (function->name.empty()) [[unlikely]] function->name = name;
  if (!function->capturesOuter) {
    // Closing over no record, the function refers to no container: counting frees it.
    auto handle = std::allocate_shared<LuaFunctionHandle>(
        SmallBlockAllocator<LuaFunctionHandle>(), Collectable::OnlyCounted{});
    handle->kind = 0;
    handle->body = function;
    return Value(std::move(handle));
  }
  auto handle =
      std::allocate_shared<LuaFunctionHandle>(SmallBlockAllocator<LuaFunctionHandle>());
  handle->kind = 0;
  handle->body = function;
  handle->closure = requireSharedEnvironment(&environment);
  // requireSharedEnvironment gives null when the environment is not shared-owned, and a capturing
  // closure cannot be built on such an environment.
  if (!handle->closure) {
    throw std::runtime_error("attempted to capture a non-owning SorrelLua environment");
  }
  return Value(std::move(handle));
}

MultiValue LuaVM::Impl::callValue(const CallExpr& call, Environment& environment) {
  SmallValueStore<6> arguments;
  Value callee;
  // For a method call the receiver is evaluated once, becomes the first argument, and is the value
  // the method is looked up on. The callee is evaluated before any argument.
  if (call.receiver) {
    arguments.push(valueOf(*call.receiver, environment));
    callee = methodOf(call, arguments[0]);
  } else {
    callee = valueOf(*call.callee, environment);
  }
  gatherArguments(call, environment, arguments);
  return callValue(callee, arguments.span(), call.line);
}

void LuaVM::Impl::gatherArguments(const CallExpr& call, Environment& environment,
                                  SmallValueStore<6>& arguments) {
  const auto& args = call.arguments;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Only a final call argument expands to all of its results; an earlier call gives just one
    // value through valueOf. So for f(g(), h()) where g and h each return two values, f receives 1
    // + 2 = 3 arguments.
    if (i + 1 == args.size() && args[i]->kind == Expr::Kind::Call) {
      MultiValue all = callValue(static_cast<CallExpr&>(*args[i]), environment);
      for (Value& v : all) arguments.push(std::move(v));
    } else {
      Value quick;
      // tryPlainIntegerBinary writes its result into quick when it applies; otherwise the general
      // evaluator is used.
      if (tryPlainIntegerBinary(*args[i], environment, quick)) arguments.push(std::move(quick));
      else arguments.push(valueOf(*args[i], environment));
    }
  }
}

[[gnu::always_inline]] inline Value LuaVM::Impl::runScriptOne(const FunctionExpr& function,
                                                             Environment& callee,
                                                             std::uint32_t line) {
  if (callStackExhausted()) failRuntime(line, "stack overflow (call nesting too deep)");
  try {
    return runBodyOne(function, callee);
  } catch (const RuntimeError&) {
    throw;
  } catch (const std::exception& e) {
    failRuntime(line, e.what());
  }
}

// The arguments in order, as gatherArguments takes them; those past the parameters are evaluated
// and dropped.
[[gnu::always_inline]] inline void LuaVM::Impl::bindArguments(const CallExpr& call, Value& receiver, const FunctionExpr& function,
                                Environment& callee, Environment& environment) {
  // count is bounded by both the parameter list and the record's slots, so no write goes past the
  // slots.
  const std::size_t count = std::min(function.parameters.size(), callee.slots.size());
  Value* slots = callee.slots.data();
  std::size_t next = 0;
  if (call.receiver) {
    // The receiver lands in slot 0 only if there is a slot for it. next still advances, so the
    // first listed argument always maps to position 1.
    if (count > 0) slots[0] = std::move(receiver);
    next = 1;
  }
  const auto& args = call.arguments;
  const std::size_t n = args.size();
  for (std::size_t i = 0; i < n; ++i, ++next) {
    const Expr& arg = *args[i];
    // A final call spreads its results over the remaining slots. Results past count are dropped,
    // and binding ends here.
    if (i + 1 == n && arg.kind == Expr::Kind::Call) {
      MultiValue all = callValue(static_cast<const CallExpr&>(arg), environment);
      for (Value& v : all) {
        if (next < count) slots[next] = std::move(v);
        ++next;
      }
      return;
    }
    if (next < count) {
      if (!tryPlainIntegerBinary(arg, environment, slots[next])) {
        slots[next] = valueOf(arg, environment);
      }
    } else {
      // An argument with no parameter is still evaluated, so its side effects happen in order.
      valueOf(arg, environment);
    }
  }
}

Value LuaVM::Impl::callOne(const CallExpr& call, Environment& environment) {
  // The shape is decided on the first call through this node and cached on it. Plain means no
  // receiver, a plain read as callee, and no final call argument, so argument i maps straight to
  // slot i.
  if (call.shape == CallExpr::Shape::Unknown) [[unlikely]] {
    const bool plain = !call.receiver && isPlainRead(*call.callee) &&
                       (call.arguments.empty() || call.arguments.back()->kind != Expr::Kind::Call);
    call.shape = plain ? CallExpr::Shape::Plain : CallExpr::Shape::Other;
  }
  if (call.shape == CallExpr::Shape::Plain) {
    // The commonest call: a named closure-free script function with listed arguments, each
    // stored straight into its parameter's slot. The callee is held for the call, since the
    // call may rebind the name it was read from.
    const Value callee = plainRef(*call.callee, environment);
    const LuaFunctionHandle* handle =
        callee.tag == ValueTag::Function ? callee.functionRaw() : nullptr;
    // The fast path needs a script function (not kind 1) that is closure-free and belongs to this
    // interpreter. Any other callee, including a native read the same way, falls to the general
    // path below.
    if (handle != nullptr && handle->kind != 1 && handle->body->closureFree &&
        handle->body->home == home) {
      const FunctionExpr& function = *handle->body;
      ScopedRecord record(function.slotCount, handle->closure.get());
      const std::size_t count = std::min(function.parameters.size(), record.slots.size());
      Value* slots = record.slots.data();
      const auto& args = call.arguments;
      for (std::size_t i = 0; i < args.size(); ++i) {
        const Expr& arg = *args[i];
        // Arguments beyond the slot count are evaluated only for their side effects.
        if (i >= count) {
          valueOf(arg, environment);
        } else if (!tryPlainIntegerBinary(arg, environment, slots[i])) {
          slots[i] = valueOf(arg, environment);
        }
      }
      return runScriptOne(function, record, call.line);
    }
  }
  Value receiver;
  Value callee;
  if (call.receiver) {
    // The receiver is evaluated once and reused both for the lookup and as the first argument.
    receiver = valueOf(*call.receiver, environment);
    // A method found where the last call on this node found it is read without the lookup call.
    const Value* cached = receiver.tag == ValueTag::Table && call.methodKeyMade
                              ? cachedStringSlot(receiver.tableRaw(), call.slotCache)
                              : nullptr;
    callee = cached != nullptr ? *cached : methodOf(call, receiver);
  } else {
    callee = valueOf(*call.callee, environment);
  }
  // A script function of this interpreter is bound and run directly. Natives, functions of another
  // interpreter and non-functions go through callValue below.
  if (callee.tag == ValueTag::Function && callee.functionRaw() != nullptr &&
      callee.functionRaw()->kind != 1 && callee.functionRaw()->body->home == home) {
    const LuaFunctionHandle& handle = *callee.functionRaw();
    const FunctionExpr& function = *handle.body;
    if (function.closureFree) {
      ScopedRecord env(function.slotCount, handle.closure.get());
      bindArguments(call, receiver, function, env, environment);
      return runScriptOne(function, env, call.line);
    }
    // A function that is not closure-free gets a shared-owned record parented to its closure,
    // since requireSharedEnvironment accepts only such a record when the body makes a capturing
    // function. ScopeRecordEnd ends that scope when the call returns or throws.
    auto env = makeSharedRecord(function.slotCount);
    ScopeRecordEnd scope(env);
    env->setParent(handle.closure);
    bindArguments(call, receiver, function, *env, environment);
    return runScriptOne(function, *env, call.line);
  }
  SmallValueStore<6> arguments;
  // Here the receiver was never bound, so it is moved in as the first argument. Of the callee's
  // results only the first is kept, or nil if there are none.
  if (call.receiver) arguments.push(std::move(receiver));
  gatherArguments(call, environment, arguments);
  MultiValue all = callValue(callee, arguments.span(), call.line);
  return all.empty() ? Value() : std::move(all[0]);
}

// A guard is an if with one branch, no else, and no locals, whose body is just "return x" where x
// is not a call. The analysis runs once per node, and guardValue stays null when the statement is
// not a guard.
const Expr* LuaVM::Impl::guardValueOf(const IfStmt& s) noexcept {
  if (!s.guardChecked) {
    s.guardChecked = true;
    if (s.branches.size() == 1 && s.elseBody.empty()) {
      const IfStmt::Branch& branch = s.branches[0];
      if (branch.closureFree && branch.slotCount == 0 && branch.body.size() == 1 &&
          branch.body[0]->kind == Stmt::Kind::Return) {
        const auto& values = static_cast<const ReturnStmt&>(*branch.body[0]).values;
        if (values.size() == 1 && values[0]->kind != Expr::Kind::Call) s.guardValue = values[0].get();
      }
    }
  }
  return s.guardValue;
}

// leadCount counts the statements before the final return. For example, a three-statement body
// ending in "return a, b" gets leadCount 2 and ReturnsList, while "return f(x)" gets ReturnsCall.
void LuaVM::Impl::planBody(const FunctionExpr& function) noexcept {
  using Plan = FunctionExpr::BodyPlan;
  const Block& body = function.body;
  if (body.empty() || body.back()->kind != Stmt::Kind::Return) {
    function.bodyPlan = Plan::NoFinalReturn;
    return;
  }
  function.leadCount = static_cast<std::uint32_t>(body.size() - 1);
  const auto& values = static_cast<const ReturnStmt&>(*body.back()).values;
  if (values.size() != 1) {
    function.bodyPlan = Plan::ReturnsList;
    return;
  }
  function.finalValue = values[0].get();
  function.bodyPlan = values[0]->kind == Expr::Kind::Call ? Plan::ReturnsCall : Plan::ReturnsOne;
}

// This is the one-value form of runBody, used by callOne. The plan is computed on the first run
// and kept on the node.
Value LuaVM::Impl::runBodyOne(const FunctionExpr& function, Environment& environment) {
  using Plan = FunctionExpr::BodyPlan;
  auto firstReturned = [this] { return pendingReturn.takeFirst(); };
  if (function.bodyPlan == Plan::Unknown) [[unlikely]] planBody(function);
  const Block& body = function.body;
  const Plan plan = function.bodyPlan;
  if (plan != Plan::NoFinalReturn) {
    const StmtPtr* lead = body.data();
    for (const StmtPtr* end = lead + function.leadCount; lead != end; ++lead) {
      const Stmt& statement = **lead;
      if (statement.kind == Stmt::Kind::If) {
        // A guard hands its value straight back, without the pending return list.
        auto& guard = static_cast<const IfStmt&>(statement);
        if (const Expr* value = guard.guardChecked ? guard.guardValue : guardValueOf(guard)) {
          // A false guard condition skips to the next statement; a true one returns its value at
          // once.
          if (!isTrue(*guard.branches[0].condition, environment)) continue;
          return valueOf(*value, environment);
        }
      }
      const Flow flow = runStatement(*lead, environment);
      // A return inside a nested statement still goes through pendingReturn, and only its first
      // value is taken.
      if (flow == Flow::Return) return firstReturned();
      if (flow == Flow::Break) breakOutOfBody();
    }
    if (plan == Plan::ReturnsOne) return valueOf(*function.finalValue, environment);
    if (plan == Plan::ReturnsCall) {
      // The final call goes through callOne, so only its first result is produced.
      return callOne(static_cast<const CallExpr&>(*function.finalValue), environment);
    }
    const auto& values = static_cast<const ReturnStmt&>(*body.back()).values;
    // A bare "return", or "return" with two or more values, yields nil or the first value.
    if (values.empty()) return Value();
    MultiValue all = evaluateExpressionList(values, environment);
    return all.empty() ? Value() : std::move(all[0]);
  }
  const Flow flow = executeStatements(body, environment);
  if (flow == Flow::Return) return firstReturned();
  if (flow == Flow::Break) breakOutOfBody();
  // Falling off the end of a body with no final return gives nil.
  return Value();
}

void LuaVM::Impl::failNotCallable(const Value& callee, std::uint32_t line) {
  failRuntime(line, std::string("attempt to call a ") + describeValueType(callee) + " value");
}

MultiValue LuaVM::Impl::callValue(const std::shared_ptr<LuaFunctionHandle>& handle,
                                  ValueSpan arguments, std::uint32_t line) {
  return callHandle(handle.get(), arguments, line);
}

MultiValue LuaVM::Impl::callHandle(const LuaFunctionHandle* handle, ValueSpan arguments,
                                   std::uint32_t line) {
  if (handle == nullptr) failRuntime(line, "attempt to call an empty function");
  // A function owned by another interpreter is run there through callAtHome.
  if (!runsHere(*handle)) [[unlikely]] return callAtHome(*handle, arguments, line);
  return callHere(*handle, arguments, line);
}

MultiValue LuaVM::Impl::callHere(const LuaFunctionHandle& function, ValueSpan arguments,
                                 std::uint32_t line) {
  const LuaFunctionHandle* handle = &function;
  // The run may start on an already deep host stack; runaway recursion ends as an ordinary error.
  if (callStackExhausted()) failRuntime(line, "stack overflow (call nesting too deep)");
  try {
    if (handle->kind == 1) {
      if (!handle->native) failRuntime(line, "attempt to call an empty function");
      // A native receives the owning LuaVM and the arguments as given, with no count check here.
      return handle->native(*owner, arguments, line);
    }
    const FunctionExpr& function = *handle->body;
    auto bind = [&](Environment& env) {
      std::size_t count = std::min(function.parameters.size(), env.slots.size());
      for (std::size_t i = 0; i < count; ++i) {
        // Parameters without an argument get nil, and extra arguments are ignored. So a function
        // with parameters a and b called with (1) binds a=1 and b=nil.
        env.slots[i] = i < arguments.size() ? arguments[i] : Value();
      }
    };
    if (function.closureFree) {
      ScopedRecord env(function.slotCount, handle->closure.get());
      bind(env);
      return runBody(*this, function.body, env);
    }
    auto env = makeSharedRecord(function.slotCount);
    ScopeRecordEnd scope(env);
    env->setParent(handle->closure);
    bind(*env);
    return runBody(*this, function.body, *env);
  } catch (const RuntimeError&) {
    throw;
  } catch (const std::exception& e) {
    failRuntime(line, e.what());
  }
}

bool LuaVM::Impl::runsHereOtherwise(const LuaFunctionHandle& function) const noexcept {
  // A native without a registry was made where no interpreter ran, or its interpreter ended
  // and it now only reports that.
  return function.body ? function.body->home == nullptr : function.registryNow() == nullptr;
}

MultiValue LuaVM::Impl::callAtHome(const LuaFunctionHandle& function, ValueSpan arguments,
                                   std::uint32_t line) {
  // Nothing of this interpreter may reach the other, nor the reverse: each collects and writes
  // only what it made, so tables are copied across and functions go in holds.
  CrossingValues passed;
  CrossingValues returned;
  try {
    // Arguments are converted before the other interpreter is entered, so a conversion failure
    // leaves it untouched and surfaces at the call's line.
    for (const Value& a : arguments) passed.add(a);
  } catch (const std::exception& e) {
    failRuntime(line, e.what());
  }
  {
    InterpreterScope scope(function);
    // The scope may refuse entry while the other interpreter is busy, or report that it has ended.
    // Both cases become runtime errors here.
    if (scope.refused()) {
      failRuntime(line, std::string("cannot call a function of another interpreter now: ") +
                            kInterpreterBusyText);
    }
    if (scope.ended()) failRuntime(line, kInterpreterEndedText);
    Impl& there = scope.interpreter() != nullptr ? *scope.interpreter() : *this;
    // Made, used and dropped inside the other interpreter.
    MultiValue results;
    {
      const MultiValue values = passed.take();
      results = there.callHere(function, values.span(), line);
    }
    try {
      // Results are converted while still inside the scope, so nothing made by the other
      // interpreter is used after it is left.
      for (const Value& r : results) returned.add(r);
    } catch (const std::exception& e) {
      failRuntime(line, e.what());
    }
  }
  // Back from the other interpreter: a safe point for what was handed back here meanwhile.
  if (home) releaseHandedBack(*home);
  return returned.take();
}

bool LuaVM::Impl::nextIteratorItem(IteratorState* iterator, MultiValue& out) {
  if (iterator == nullptr) return false;
  switch (iterator->kind) {
    // Kind 0 replays a stored list of items, one per step.
    case 0:
      if (iterator->position < iterator->items.size()) {
        out = iterator->items[iterator->position++];
        return true;
      }
      return false;
    case 1: {
      Table* table = iterator->table.get();
      if (table == nullptr) return false;
      // arrayIndex counts the array slots visited and doubles as the 1-based key. Nil slots are
      // skipped, so an array of a, nil, c yields (1,a) and then (3,c).
      while (iterator->arrayIndex < table->array.size()) {
        ++iterator->arrayIndex;
        const Value& v = table->array[iterator->arrayIndex - 1];
        if (!v.isNil()) {
          out = MultiValue{Value(static_cast<std::int64_t>(iterator->arrayIndex)), v};
          return true;
        }
      }
      HashPart& hash = table->hash;
      if (iterator->hashLayout != hash.moves) {
        // The entries moved: find the place again after the last key handed out.
        std::size_t position = 0;
        if (iterator->hasLastKey) {
          // If the last key handed out is no longer present, the iteration ends. If no key has
          // been handed out yet, the walk restarts at position 0.
          if (!hash.findPosition(iterator->lastKey, position)) return false;
          ++position;
        }
        iterator->hashPosition = position;
        iterator->hashEnd = hash.entries.size();
        iterator->hashLayout = hash.moves;
      }
      // The min guards against entries having shrunk below the end recorded earlier.
      std::size_t end = std::min(iterator->hashEnd, hash.entries.size());
      while (iterator->hashPosition < end) {
        const HashPart::Entry& e = hash.entries[iterator->hashPosition++];
        if (!e.live) continue;
        iterator->lastKey = e.key;
        iterator->hasLastKey = true;
        out = MultiValue{keyToValue(e.key), e.value};
        return true;
      }
      return false;
    }
    case 2:
      // Iteration stops at the length fixed by ipairs. Values are read fresh each step, so a
      // removed element shows as nil.
      if (!iterator->table || iterator->position >= iterator->limit) return false;
      ++iterator->position;
      out = MultiValue{Value(static_cast<std::int64_t>(iterator->position)),
                       tableGetByKey(iterator->table.get(),
                                     TableKey::makeInteger(static_cast<std::int64_t>(iterator->position)))};
      return true;
    case 3: {
      // After the last match, matches is null, so any further step returns false at once.
      if (!iterator->matches) return false;
      const std::string& subject = iterator->subject.str();
      PatternCursor& cursor = *iterator->matches;
      try {
        if (!nextPatternMatch(cursor, subject)) {
          // Nothing more to find: the expression and the cursor go now, not with the iterator.
          iterator->matches.reset();
          return false;
        }
      } catch (const RegexWorkLimitError& e) {
        // The work limit becomes a runtime error at the line stored on the iterator, prefixed with
        // string.gmatch.
        failRuntime(iterator->line, std::string("string.gmatch: ") + e.what());
      }
      const RegexMatch& m = cursor.match;
      MultiValue item;
      // A match with no capture groups yields the whole matched text; otherwise each group is
      // returned in order.
      if (m.size() == 1) {
        item.push(Value(subject.substr(m.start(), m.length())));
      } else {
        // A group that took no part gives an empty text.
        for (std::size_t g = 1; g < m.size(); ++g) {
          item.push(m.matched(g) ? Value(subject.substr(m.start(g), m.length(g))) : Value(std::string()));
        }
      }
      out = std::move(item);
      return true;
    }
    default: return false;
  }
}

}  // namespace sorrel::lua
