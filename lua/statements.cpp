// The statement executor: blocks, assignments, control flow, loops and returns.
#include <cmath>

#include "lua/internal/vm_state.h"

namespace sorrel::lua {

namespace {

using Flow = LuaVM::Impl::Flow;

// Releases a closure-free block's slots in the enclosing record however the block is left.
class FlatLocals {
 public:
  // Covers count slots from first in record. A count of zero makes the guard do nothing, which
  // LoopRecords uses for bodies that get records of their own.
  FlatLocals(Environment& record, std::size_t first, std::size_t count) noexcept
      : record(record), first(first), count(count) {}
  // Runs however the enclosing scope is left, whether by return or by an exception, so the slots
  // are released on every exit.
  ~FlatLocals() {
    if (count != 0) record.releaseSlots(first, count);
  }
  // Copying is deleted so that no second guard could release the same slots a second time.
  FlatLocals(const FlatLocals&) = delete;
  FlatLocals& operator=(const FlatLocals&) = delete;

 private:
  Environment& record;
  std::size_t first;
  std::size_t count;
};

// Runs one block: a closure-free block in the enclosing record, any other in a shared record of its
// own so that closures keep the chain alive.
Flow runBlock(LuaVM::Impl& vm, const Block& body, std::size_t slotCount, std::size_t firstSlot,
              bool closureFree, Environment& parent) {
  // The block reuses the parent record, where its locals already have slots starting at firstSlot;
  // the guard releases them when the block ends.
  if (closureFree) {
    FlatLocals locals(parent, firstSlot, slotCount);
    return vm.executeStatements(body, parent);
  }
  // A record of slotCount slots made for this run alone, with the ScopeRecordEnd guard tied to it
  // for as long as the block executes.
  auto env = makeSharedRecord(slotCount);
  ScopeRecordEnd scope(env);
  // When the parent has a shared owner, the new record links to it through that ownership;
  // otherwise it links to the parent record by plain pointer.
  auto owner = LuaVM::Impl::requireSharedEnvironment(&parent);
  if (owner) env->setParent(std::move(owner));
  else env->setParent(&parent);
  return vm.executeStatements(body, *env);
}

// Drives a loop body: a closure-free body runs in the enclosing record (each local is stored when
// declared, so nothing needs clearing between iterations), any other in a fresh shared record per
// iteration so each closure sees its own iteration's locals.
class LoopRecords {
 public:
  // The flat guard gets a count of zero unless the body is closure-free, so only closure-free
  // bodies release slots in the enclosing record when the loop ends.
  LoopRecords(std::size_t slotCount, std::size_t firstSlot, bool closureFree, Environment& parent)
      : slotCount(slotCount), closureFree(closureFree), parent(parent),
        flat(parent, firstSlot, closureFree ? slotCount : 0) {}
  // Called once per iteration before the body runs. A closure-free body gets the parent record
  // back every time, while any other body gets a newly made record.
  Environment& next() {
    if (closureFree) return parent;
    // The previous iteration's record is ended before fresh is pointed at a new one; the last
    // iteration's record is left to lastScope.
    if (fresh) ScopeRecordEnd::end(fresh);
    fresh = makeSharedRecord(slotCount);
    auto owner = LuaVM::Impl::requireSharedEnvironment(&parent);
    if (owner) fresh->setParent(std::move(owner));
    else fresh->setParent(&parent);
    return *fresh;
  }

 private:
  std::size_t slotCount;
  bool closureFree;
  Environment& parent;
  FlatLocals flat;
  // Record of the current iteration; it stays empty until the first call to next for a body that
  // is not closure-free.
  std::shared_ptr<Environment> fresh;
  // Declared after fresh, so it is constructed after fresh and destroyed before it, while fresh
  // still holds the last iteration's record.
  ScopeRecordEnd lastScope{fresh};
};

// A slot index past the record's end is ignored: nothing is stored and no error is raised.
void storeSlot(Environment& env, std::size_t slot, Value value) {
  if (slot < env.slots.size()) env.slots[slot] = std::move(value);
}

}  // namespace

// Statements run in order. The first Return or Break flow stops the block and is passed up
// unchanged for the enclosing loop or call to handle.
LuaVM::Impl::Flow LuaVM::Impl::executeStatements(const Block& statements,
                                                 Environment& environment) {
  for (const auto& s : statements) {
    const Flow flow = runStatement(s, environment);
    if (flow != Flow::Normal) return flow;
  }
  return Flow::Normal;
}

// The shape is worked out on the first call and cached in the statement, so later calls only read
// it. For example, local a, b = 1, 2 is LocalList. x = 1 with x a global (depth below zero, not
// local) is Other. a, b = f() is also Other, because two targets face one value.
AssignmentStmt::Shape LuaVM::Impl::assignmentShapeOf(const AssignmentStmt& a) noexcept {
  if (a.shape == AssignmentStmt::Shape::Unknown) [[unlikely]] {
    bool locals = a.targets.size() == a.values.size() && a.targets.size() <= kMaxLocalList;
    for (const AssignTarget& target : a.targets) {
      locals = locals && target.kind == 0 && (a.isLocal || target.depth >= 0);
    }
    a.shape = !locals                 ? AssignmentStmt::Shape::Other
              : a.targets.size() == 1 ? AssignmentStmt::Shape::SingleLocal
                                      : AssignmentStmt::Shape::LocalList;
  }
  return a.shape;
}

LuaVM::Impl::Flow LuaVM::Impl::executeStatement(const StmtPtr& statement,
                                                Environment& environment) {
  Stmt& node = *statement;
  // On the first run the statement's routine is chosen. When one exists it handles this run; when
  // none exists the switch below does.
  if (!node.routineChosen) [[unlikely]] {
    chooseStatementRoutine(node);
    if (const StatementRoutine routine = routineOf(node)) return routine(node, *this, environment);
  }
  switch (node.kind) {
    case Stmt::Kind::Expression: {
      const Expr& e = *static_cast<ExpressionStmt&>(node).expression;
      // A call statement goes through callOne and any other expression is evaluated only for its
      // effects; either way the result is dropped.
      if (e.kind == Expr::Kind::Call) callOne(static_cast<const CallExpr&>(e), environment);
      else evaluate(e, environment);
      return Flow::Normal;
    }
    case Stmt::Kind::Assignment: {
      auto& a = static_cast<AssignmentStmt&>(node);
      assignmentShapeOf(a);
      if (a.shape == AssignmentStmt::Shape::SingleLocal) {
        // Finding the record first is safe: evaluating the value cannot change the chain.
        const AssignTarget& target = a.targets[0];
        // A declaration writes into the current record, while an existing local is found depth
        // records up the chain.
        Environment* record =
            a.isLocal ? &environment : resolveLocalEnvironment(&environment, target.depth);
        // With no record or an out-of-range slot, the value is still evaluated so its side effects
        // happen, but nothing is stored.
        if (record == nullptr || target.slot >= record->slots.size()) [[unlikely]] {
          valueOf(*a.values[0], environment);
          return Flow::Normal;
        }
        Value& slot = record->slots[target.slot];
        // The integer shortcut writes its result straight into the slot; the general evaluator
        // runs only when the shortcut declines.
        if (!tryShallowIntegerBinary(*a.values[0], environment, slot)) {
          slot = valueOf(*a.values[0], environment);
        }
        return Flow::Normal;
      }
      if (a.shape == AssignmentStmt::Shape::LocalList) {
        // As many values as names: each value's first result, all taken before any store, with
        // no result list built.
        Value values[kMaxLocalList];
        const std::size_t count = a.values.size();
        for (std::size_t i = 0; i < count; ++i) {
          if (!tryPlainIntegerBinary(*a.values[i], environment, values[i])) {
            values[i] = valueOf(*a.values[i], environment);
          }
        }
        // Stores happen only after every value is computed, so a, b = b, a swaps: both old values
        // are read before either local changes.
        for (std::size_t i = 0; i < count; ++i) {
          storeLocal(a.targets[i], std::move(values[i]), environment, a.isLocal);
        }
        return Flow::Normal;
      }
      if (a.targets.size() == 1 && a.values.size() == 1) {
        // An integer operation on plain reads (obj.n = obj.n + k) skips the general evaluator.
        Value v;
        if (!tryPlainIntegerBinary(*a.values[0], environment, v)) v = valueOf(*a.values[0], environment);
        const AssignTarget& target = a.targets[0];
        if (target.kind == 0 && (a.isLocal || target.depth >= 0)) {
          storeLocal(target, std::move(v), environment, a.isLocal);
          return Flow::Normal;
        }
        if (target.kind == 1 && isPlainRead(*target.object)) {
          // obj.name = v on a table whose entry the target found last time: stored in place.
          const Value& object = plainRef(*target.object, environment);
          if (object.tag == ValueTag::Table &&
              overwriteStringField(object.tableRaw(), target.fieldKey, v, target.slotCache)) {
            return Flow::Normal;
          }
        }
        // Any other single target, such as a global or a field whose cached entry did not match,
        // takes the general path.
        assignTarget(target, v, environment, a.isLocal);
        return Flow::Normal;
      }
      // Missing values become nil and surplus values are dropped, so a, b, c = 1, 2 leaves c nil;
      // with no values at all, every target receives nil.
      MultiValue values;
      if (!a.values.empty()) values = evaluateExpressionList(a.values, environment);
      for (std::size_t i = 0; i < a.targets.size(); ++i) {
        assignTarget(a.targets[i], i < values.size() ? values[i] : Value(), environment, a.isLocal);
      }
      return Flow::Normal;
    }
    case Stmt::Kind::FunctionDeclaration: {
      auto& f = static_cast<FunctionDeclarationStmt&>(node);
      static const std::string kFieldFunctionName = "<function>";
      // Only a plain name target gives the function its name; a field target such as function
      // t.f() gets the fixed text instead.
      const std::string& name = f.target.kind == 0 ? f.target.name : kFieldFunctionName;
      Value function = makeScriptFunction(name, f.function, environment);
      if (f.isLocal) {
        // A local function is stored directly into its slot in this record, without going through
        // assignTarget.
        storeSlot(environment, f.target.slot, std::move(function));
      } else {
        assignTarget(f.target, function, environment, false);
      }
      return Flow::Normal;
    }
    case Stmt::Kind::If: return executeIf(static_cast<const IfStmt&>(node), environment);
    case Stmt::Kind::While: return executeWhile(static_cast<const WhileStmt&>(node), environment);
    case Stmt::Kind::NumericFor:
      return executeNumericFor(static_cast<const NumericForStmt&>(node), environment);
    case Stmt::Kind::GenericFor:
      return executeGenericFor(static_cast<const GenericForStmt&>(node), environment);
    case Stmt::Kind::Return: {
      const auto& values = static_cast<ReturnStmt&>(node).values;
      // A single non-call value fills the pending return with one value and builds no list. A call
      // or several values go through evaluateExpressionList instead.
      if (values.size() == 1 && values[0]->kind != Expr::Kind::Call) {
        pendingReturn.assignOne(valueOf(*values[0], environment));
      } else {
        pendingReturn = evaluateExpressionList(values, environment);
      }
      return Flow::Return;
    }
    case Stmt::Kind::Break: return Flow::Break;
  }
  // Reached only for a statement kind that the switch does not handle.
  failRuntime(node.line, "unsupported statement");
}

LuaVM::Impl::Flow LuaVM::Impl::executeIf(const IfStmt& s, Environment& environment) {
  // Conditions are tested in order and only the first true branch runs; the else body runs only
  // when no condition was true.
  for (const auto& branch : s.branches) {
    if (isTrue(*branch.condition, environment)) {
      // The shortcut needs a closure-free branch with no locals, so skipping runBlock leaves no
      // record to make and no slots to release. A return of several values or of a call falls
      // through to runBlock.
      if (branch.closureFree && branch.slotCount == 0 && branch.body.size() == 1 &&
          branch.body[0]->kind == Stmt::Kind::Return) {
        // The guard idiom "if c then return x end": the return runs without going through the
        // block runner.
        const auto& values = static_cast<const ReturnStmt&>(*branch.body[0]).values;
        if (values.size() == 1 && values[0]->kind != Expr::Kind::Call) {
          pendingReturn.assignOne(valueOf(*values[0], environment));
          return Flow::Return;
        }
      }
      return runBlock(*this, branch.body, branch.slotCount, branch.firstSlot,
                      branch.closureFree, environment);
    }
  }
  if (!s.elseBody.empty()) {
    return runBlock(*this, s.elseBody, s.elseSlotCount, s.elseFirstSlot, s.elseClosureFree,
                    environment);
  }
  return Flow::Normal;
}

// Loops live outside executeStatement so that its frame stays small for the statements that run
// most often; each runs its body through executeStatements like any block.
LuaVM::Impl::Flow LuaVM::Impl::executeWhile(const WhileStmt& s, Environment& environment) {
  LoopRecords records(s.slotCount, s.firstSlot, s.closureFree, environment);
  // A BreakSignal thrown from inside the body ends the loop the same way a Break flow does.
  try {
    // The condition is evaluated in the enclosing record on each pass, not in the iteration's
    // record, so it never sees the body's locals.
    while (isTrue(*s.condition, environment)) {
      const Flow flow = executeStatements(s.body, records.next());
      // A return leaves at once with the pending return already set. A break ends only this loop,
      // which then reports Normal.
      if (flow == Flow::Return) return Flow::Return;
      if (flow == Flow::Break) break;
    }
  } catch (const BreakSignal&) {
  }
  return Flow::Normal;
}

LuaVM::Impl::Flow LuaVM::Impl::executeNumericFor(const NumericForStmt& s, Environment& environment) {
  // Start, limit and step are each evaluated once, before the first iteration; a missing step is
  // the integer 1.
  Value start = evaluateExpression(s.start, environment);
  Value limit = evaluateExpression(s.limit, environment);
  Value step = s.step ? evaluateExpression(s.step, environment) : Value(std::int64_t{1});
  if (!start.isNumber() || !limit.isNumber() || !step.isNumber()) {
    failRuntime(s.line, "numeric for loop expects numeric bounds");
  }
  LoopRecords records(s.slotCount, s.firstSlot, s.closureFree, environment);
  try {
    // The integer path is taken only when all three values are integers; a single float among them
    // sends every value through the float path.
    if (start.tag == ValueTag::Integer && limit.tag == ValueTag::Integer &&
        step.tag == ValueTag::Integer) {
      std::int64_t i = start.integer;
      std::int64_t last = limit.integer;
      std::int64_t by = step.integer;
      if (by == 0) failRuntime(s.line, "numeric for step cannot be zero");
      // Direct slot access needs a closure-free body and a variable slot that exists in this
      // record; otherwise the loop uses LoopRecords below.
      if (s.closureFree && s.variableSlot < environment.slots.size()) {
        // The body runs in this record; the loop variable's slot stays put for the whole loop.
        Value& variable = environment.slots[s.variableSlot];
        const StmtPtr* const first = s.body.data();
        const StmtPtr* const end = first + s.body.size();
        // For example, for i = 1, 10, 3 runs with i at 1, 4, 7 and 10; then 13 passes the limit
        // and the loop ends.
        while (by > 0 ? i <= last : i >= last) {
          // A reference-holding value is first replaced as a whole Value; on other iterations only
          // the tag and integer fields are overwritten.
          if (variable.isReference()) [[unlikely]] variable = Value(i);  // the body stored one
          variable.tag = ValueTag::Integer;
          variable.integer = i;
          for (const StmtPtr* statement = first; statement != end; ++statement) {
            const Flow flow = runStatement(*statement, environment);
            if (flow != Flow::Normal) [[unlikely]] {
              // A break from the body ends the loop and reports Normal, while a return is passed
              // up.
              return flow == Flow::Return ? Flow::Return : Flow::Normal;
            }
          }
          // Stepping past the int64 range ends the loop instead of wrapping. With limit INT64_MAX
          // and step 1, the add after i reaches INT64_MAX overflows and the loop stops.
          if (__builtin_add_overflow(i, by, &i)) break;
        }
        return Flow::Normal;
      }
      while ((by > 0 && i <= last) || (by < 0 && i >= last)) {
        Environment& env = records.next();
        // Each iteration's record receives the current i before the body runs.
        storeSlot(env, s.variableSlot, Value(i));
        const Flow flow = executeStatements(s.body, env);
        if (flow == Flow::Return) return Flow::Return;
        if (flow == Flow::Break) break;
        if (__builtin_add_overflow(i, by, &i)) break;
      }
    } else {
      double i = start.asFloat();
      double last = limit.asFloat();
      double by = step.asFloat();
      // A step within kNumberEpsilon of zero counts as zero.
      if (std::fabs(by) <= kNumberEpsilon) failRuntime(s.line, "numeric for step cannot be zero");
      while ((by > 0 && i <= last) || (by < 0 && i >= last)) {
        Environment& env = records.next();
        storeSlot(env, s.variableSlot, numericResult(i));
        const Flow flow = executeStatements(s.body, env);
        if (flow == Flow::Return) return Flow::Return;
        if (flow == Flow::Break) break;
        // The counter advances by repeated addition of the float step.
        i += by;
      }
    }
  } catch (const BreakSignal&) {
  }
  return Flow::Normal;
}

LuaVM::Impl::Flow LuaVM::Impl::executeGenericFor(const GenericForStmt& s, Environment& environment) {
  // Only the first value of the iterator list is used, and it must be an iterator value; any
  // further values are ignored.
  MultiValue values = evaluateExpressionList(s.iterators, environment);
  if (values.empty() || values[0].tag != ValueTag::Iterator) {
    failRuntime(s.line, "generic for loop expects an iterator");
  }
  std::shared_ptr<IteratorState> iterator = values[0].iterator();
  LoopRecords records(s.slotCount, s.firstSlot, s.closureFree, environment);
  MultiValue item;
  try {
    // Each item fills the loop variables in order. Missing entries become nil and extra entries
    // are dropped, so a two-name loop given a one-value item sees nil in the second name.
    while (nextIteratorItem(iterator.get(), item)) {
      Environment& env = records.next();
      for (std::size_t i = 0; i < s.slots.size(); ++i) {
        storeSlot(env, s.slots[i], i < item.size() ? item[i] : Value());
      }
      const Flow flow = executeStatements(s.body, env);
      if (flow == Flow::Return) return Flow::Return;
      if (flow == Flow::Break) break;
    }
  } catch (const BreakSignal&) {
  }
  return Flow::Normal;
}

void LuaVM::Impl::assignTarget(const AssignTarget& target, const Value& value,
                               Environment& environment, bool declareLocal) {
  // Kind 1 stores under the fixed field key, and kind 2 under a key expression evaluated here.
  if (target.kind == 1 || target.kind == 2) {
    // The object is read in place unless evaluating the key could rebind the variable it sits in.
    Value objectScratch;
    // For an index target whose key might rebind variables, the object is copied into
    // objectScratch first, so evaluating the key cannot change which table receives the store.
    const Value& object =
        target.kind == 1 || cannotChangeVariables(*target.key)
            ? peek(*target.object, environment, objectScratch)
            : (objectScratch = evaluateExpression(target.object, environment), objectScratch);
    if (object.tag != ValueTag::Table) {
      failRuntime(target.line,
                  std::string("attempt to assign into a ") + describeValueType(object) + " value");
    }
    if (target.kind == 1) {
      // The slot cache lets a field seen before be overwritten in place; a miss falls back to
      // tableSetByKey with the same key.
      if (!overwriteStringField(object.tableRaw(), target.fieldKey, value, target.slotCache)) {
        tableSetByKey(object.tableRaw(), target.fieldKey, value);
      }
      return;
    }
    // The key is evaluated only after the object has been read.
    Value keyValue = evaluateExpression(target.key, environment);
    TableKey key;
    if (!tryMakeKeyFromValue(keyValue, key)) {
      failRuntime(target.line, "table index must be a number, string, or boolean");
    }
    tableSetByKey(object.tableRaw(), key, value);
    return;
  }
  if (!declareLocal && target.depth < 0) {
    // The cached global slot is used only when it was recorded under this VM's current serial; in
    // any other case the global is looked up by name.
    if (target.hasGlobalSlot && target.globalSlotOwner == serial) {
      setGlobalValue(target.globalSlot, value);
    } else {
      setGlobalValue(target.name, value);
    }
    return;
  }
  // Every remaining target is a local, stored in its slot by storeLocal.
  storeLocal(target, value, environment, declareLocal);
}

}  // namespace sorrel::lua
