// Statement routines: the commonest statement shapes (a local or a field given an arithmetic value,
// a list of locals) get a routine of their own on their first run, so later runs go straight to the
// work without the executor's dispatch on statement kinds and assignment shapes. Each routine keeps
// the order and rules of the general executor: values first, in source order, then the stores.
#include "lua/internal/number_code.h"
#include "lua/internal/vm_state.h"

namespace sorrel::lua {

namespace {

using Impl = LuaVM::Impl;
using Flow = StatementFlow;

// A value computed without the general evaluator: an integer form, the compiled number road or an
// integer operator on plain reads. False (out untouched) when none applies or one gave up; none
// has an effect, so the general evaluator then starts the value afresh.
[[gnu::always_inline]] inline bool quickValue(Impl& vm, const Expr& e, Environment& environment,
                                              Value& out) {
  if (e.kind != Expr::Kind::Binary) return false;
  auto& b = static_cast<const BinaryExpr&>(e);
  if (const IntegerForm form = vm.formOf(b)) {
    BorrowedValue result;
    if (Impl::runForm(b, form, environment, result)) {
      out = Value(result);
      return true;
    }
  }
  if (b.numberTree == BinaryExpr::NumberTree::Yes) {
    // A miss leaves the count to the general path, which tries the road once more. With the
    // number roads switched off the general evaluator is asked at once, as without the routine:
    // the routines stand alone, never paying for a road that cannot run.
    const NumberCode* code = vm.numberCodeFor(b);
    if (code == nullptr) {
      return vm.roadOn(LuaRoad::NumberTrees) && vm.tryNumberTree(b, environment, out);
    }
    if (code->comparison) {
      bool truth;
      if (!runNumberComparison(*code, vm, environment, truth)) return false;
      out = Value(truth);
      return true;
    }
    Impl::NumberValue n;
    if (!runNumberCode(*code, vm, environment, n)) return false;
    out = Impl::numberToValue(n);
    return true;
  }
  if (b.operands != BinaryExpr::Operands::Plain) return false;
  const Value& left = vm.plainRef(*b.left, environment);
  const Value& right = vm.plainRef(*b.right, environment);
  if (left.tag != ValueTag::Integer || right.tag != ValueTag::Integer) return false;
  BorrowedValue result;
  if (!Impl::integerBinary(b.op, left.integer, right.integer, result)) return false;
  out = Value(result);
  return true;
}

[[gnu::always_inline]] inline Value valueOfQuick(Impl& vm, const Expr& e, Environment& environment) {
  Value v;
  if (!quickValue(vm, e, environment, v)) v = vm.valueOf(e, environment);
  return v;
}

// The slot a single-local assignment stores into; null when its record or slot is missing, where
// the general executor stores nothing. Finding it before the value is safe: evaluating the value
// cannot change the chain of records.
[[gnu::always_inline]] inline Value* localTargetSlot(const AssignmentStmt& a,
                                                     Environment& environment) {
  const AssignTarget& target = a.targets[0];
  Environment* record =
      a.isLocal ? &environment : Impl::resolveLocalEnvironment(&environment, target.depth);
  if (record == nullptr || target.slot >= record->slots.size()) [[unlikely]] return nullptr;
  return &record->slots[target.slot];
}

// The value stored into the local's slot through the quick roads, else the general evaluator.
// Out of line, so the number routine's own road stays lean.
[[gnu::noinline]] Flow storeArithmetic(Value& slot, const Expr& value, Impl& vm,
                                       Environment& environment) {
  if (!quickValue(vm, value, environment, slot)) slot = vm.valueOf(value, environment);
  return Flow::Normal;
}

// local x = <arithmetic>, or x = <arithmetic> for a local x.
Flow runLocalArithmetic(const Stmt& statement, Impl& vm, Environment& environment) {
  auto& a = static_cast<const AssignmentStmt&>(statement);
  const Expr& value = *a.values[0];
  Value* slot = localTargetSlot(a, environment);
  if (slot == nullptr) [[unlikely]] {
    vm.valueOf(value, environment);
    return Flow::Normal;
  }
  return storeArithmetic(*slot, value, vm, environment);
}

// A number stored into a slot: over a number already there only the words change.
[[gnu::always_inline]] inline void storeNumber(Value& slot, const Impl::NumberValue& n) {
  if (!slot.isReference()) {
    if (n.integer) {
      slot.tag = ValueTag::Integer;
      slot.integer = n.whole;
    } else {
      slot.tag = ValueTag::Float;
      slot.number = n.real;
    }
    return;
  }
  slot = Impl::numberToValue(n);
}

// local x = <arithmetic over number reads>, or x = ... for a local x, straight through the
// compiled tree (an integer form of the value runs before the routine, in runStatement); a tree
// that gives up leaves the value to runLocalArithmetic's roads.
Flow runLocalNumber(const Stmt& statement, Impl& vm, Environment& environment) {
  auto& a = static_cast<const AssignmentStmt&>(statement);
  const NumberCode* code = vm.numberCodeFor(static_cast<const BinaryExpr&>(*a.values[0]));
  Value* slot = localTargetSlot(a, environment);
  if (slot == nullptr) [[unlikely]] return runLocalArithmetic(statement, vm, environment);
  if (code != nullptr) [[likely]] {
    Impl::NumberValue n;
    if (code->root->run(*code->root, vm, environment, n)) {
      storeNumber(*slot, n);
      return Flow::Normal;
    }
  }
  return storeArithmetic(*slot, *a.values[0], vm, environment);
}

// x = y for a local x and a literal or variable y.
Flow runLocalCopy(const Stmt& statement, Impl& vm, Environment& environment) {
  auto& a = static_cast<const AssignmentStmt&>(statement);
  Value* slot = localTargetSlot(a, environment);
  if (slot == nullptr) [[unlikely]] return Flow::Normal;
  *slot = vm.plainRef(*a.values[0], environment);
  return Flow::Normal;
}

// local x = <anything else>, as the general executor stores a single local.
Flow runLocalValue(const Stmt& statement, Impl& vm, Environment& environment) {
  auto& a = static_cast<const AssignmentStmt&>(statement);
  const Expr& value = *a.values[0];
  Value* slot = localTargetSlot(a, environment);
  if (slot == nullptr) [[unlikely]] {
    vm.valueOf(value, environment);
    return Flow::Normal;
  }
  if (!vm.tryShallowIntegerBinary(value, environment, *slot)) *slot = vm.valueOf(value, environment);
  return Flow::Normal;
}

Flow runIf(const Stmt& statement, Impl& vm, Environment& environment) {
  return vm.executeIf(static_cast<const IfStmt&>(statement), environment);
}

// A compiled condition that keeps missing is dropped, as the general test then decides anyway.
[[gnu::always_inline]] inline bool branchTaken(const IfStmt::Branch& branch, Impl& vm,
                                               Environment& environment) {
  if (const NumberCode* code = vm.conditionCodeOf(branch)) {
    bool truth;
    if (code->compare(*code, vm, environment, truth)) [[likely]] return truth;
    if (roadGivesUp(branch.conditionMisses)) branch.conditionCode.reset();
  }
  return vm.isTrue(*branch.condition, environment);
}

// An if whose bodies all keep their statements in the enclosing record with no locals of their
// own: conditions through their compiled comparisons, the chosen body run in place. Reading the
// operands of a comparison has no effect, so a miss leaves the general test to start afresh.
Flow runFlatIf(const Stmt& statement, Impl& vm, Environment& environment) {
  auto& s = static_cast<const IfStmt&>(statement);
  for (const IfStmt::Branch& branch : s.branches) {
    if (branchTaken(branch, vm, environment)) return vm.executeStatements(branch.body, environment);
  }
  if (s.elseBody.empty()) return Flow::Normal;
  return vm.executeStatements(s.elseBody, environment);
}

// if c then break end, with a flat condition as in runFlatIf.
Flow runBreakIf(const Stmt& statement, Impl& vm, Environment& environment) {
  auto& s = static_cast<const IfStmt&>(statement);
  return branchTaken(s.branches[0], vm, environment) ? Flow::Break : Flow::Normal;
}

// Whether every body of the if runs in the enclosing record without locals of its own.
bool hasFlatBodies(const IfStmt& s) {
  for (const IfStmt::Branch& branch : s.branches) {
    if (!branch.closureFree || branch.slotCount != 0) return false;
  }
  return s.elseBody.empty() || (s.elseClosureFree && s.elseSlotCount == 0);
}

// A call whose results are dropped.
Flow runCallStatement(const Stmt& statement, Impl& vm, Environment& environment) {
  vm.callOne(static_cast<const CallExpr&>(*static_cast<const ExpressionStmt&>(statement).expression),
             environment);
  return Flow::Normal;
}

// local a, b, c = x, y, z with as many values as names (none a call).
Flow runLocalList(const Stmt& statement, Impl& vm, Environment& environment) {
  auto& a = static_cast<const AssignmentStmt&>(statement);
  Value values[Impl::kMaxLocalList];
  const std::size_t count = a.values.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Expr& e = *a.values[i];
    if (!quickValue(vm, e, environment, values[i])) values[i] = vm.valueOf(e, environment);
  }
  for (std::size_t i = 0; i < count; ++i) {
    Impl::storeLocal(a.targets[i], std::move(values[i]), environment, a.isLocal);
  }
  return Flow::Normal;
}

// obj.name = value, obj a local or a bound global.
Flow runFieldStore(const Stmt& statement, Impl& vm, Environment& environment) {
  auto& a = static_cast<const AssignmentStmt&>(statement);
  const AssignTarget& target = a.targets[0];
  const Value v = valueOfQuick(vm, *a.values[0], environment);
  const Value& object = vm.plainRef(*target.object, environment);
  if (object.tag == ValueTag::Table &&
      overwriteStringField(object.tableRaw(), target.fieldKey, v, target.slotCache)) {
    return Flow::Normal;
  }
  vm.assignTarget(target, v, environment, a.isLocal);
  return Flow::Normal;
}

// obj.name = <arithmetic over number reads>, through the compiled tree and the target's cached
// position; the tree reads without effects, so computing it before reading the object keeps the
// general order's results. Anything else goes runFieldStore's way.
Flow runFieldNumber(const Stmt& statement, Impl& vm, Environment& environment) {
  auto& a = static_cast<const AssignmentStmt&>(statement);
  const AssignTarget& target = a.targets[0];
  const NumberCode* code = vm.numberCodeFor(static_cast<const BinaryExpr&>(*a.values[0]));
  Impl::NumberValue n;
  if (code == nullptr || !code->root->run(*code->root, vm, environment, n)) [[unlikely]] {
    return runFieldStore(statement, vm, environment);
  }
  const Value& object = vm.plainRef(*target.object, environment);
  if (object.tag == ValueTag::Table) [[likely]] {
    Table* table = object.tableRaw();
    Value* slot = cachedStringSlot(table, target.slotCache);
    if (slot == nullptr) slot = samePositionSlot(table, target.fieldKey, target.slotCache);
    if (slot != nullptr) {
      // As overwriteFoundField: the store bumps the version, and a valid length stays valid.
      const bool lengthKnown = table->lengthVersion == table->version;
      storeNumber(*slot, n);
      ++table->version;
      if (lengthKnown) table->lengthVersion = table->version;
      return Flow::Normal;
    }
  }
  const Value v = Impl::numberToValue(n);
  if (object.tag == ValueTag::Table &&
      overwriteStringField(object.tableRaw(), target.fieldKey, v, target.slotCache)) {
    return Flow::Normal;
  }
  vm.assignTarget(target, v, environment, a.isLocal);
  return Flow::Normal;
}

// Compiles the number road of a value that takes it, so the routine finds it ready.
bool prepareValue(const Expr& e) {
  if (e.kind != Expr::Kind::Binary) return false;
  auto& b = static_cast<const BinaryExpr&>(e);
  Impl::operandsOf(b);
  if (!Impl::isNumberTree(b)) return false;
  Impl::compileNumberCode(b);
  return true;
}

}  // namespace

void LuaVM::Impl::chooseStatementRoutine(const Stmt& statement) {
  if (!roadOn(LuaRoad::StatementRoutines)) return;
  statement.routineChosen = true;
  if (statement.kind == Stmt::Kind::If) {
    auto& s = static_cast<const IfStmt&>(statement);
    if (!hasFlatBodies(s)) {
      statement.routine = runIf;
      return;
    }
    for (const IfStmt::Branch& branch : s.branches) {
      branch.conditionCode = compileCondition(*branch.condition);
    }
    const bool breakOnly = s.branches.size() == 1 && s.elseBody.empty() &&
                           s.branches[0].body.size() == 1 &&
                           s.branches[0].body[0]->kind == Stmt::Kind::Break;
    statement.routine = breakOnly ? runBreakIf : runFlatIf;
    return;
  }
  if (statement.kind == Stmt::Kind::Expression) {
    if (static_cast<const ExpressionStmt&>(statement).expression->kind == Expr::Kind::Call) {
      statement.routine = runCallStatement;
    }
    return;
  }
  if (statement.kind != Stmt::Kind::Assignment) return;
  auto& a = static_cast<const AssignmentStmt&>(statement);
  const AssignmentStmt::Shape shape = assignmentShapeOf(a);
  if (shape == AssignmentStmt::Shape::SingleLocal) {
    // While the value's integer form holds, runStatement runs it inline before the routine.
    const Expr& value = *a.values[0];
    if (prepareValue(value)) {
      auto& b = static_cast<const BinaryExpr&>(value);
      const bool compiled = b.numberCode && !b.numberCode->comparison;
      statement.routine = compiled ? runLocalNumber : runLocalArithmetic;
    }
    else if (isPlainRead(value)) statement.routine = runLocalCopy;
    else statement.routine = runLocalValue;
    return;
  }
  if (shape == AssignmentStmt::Shape::LocalList) {
    bool any = false;
    for (const ExprPtr& e : a.values) {
      if (e->kind == Expr::Kind::Call) return;  // a call's first value: the general list rules
      any = prepareValue(*e) || any;
    }
    if (any) statement.routine = runLocalList;
    return;
  }
  if (a.targets.size() == 1 && a.values.size() == 1 && a.targets[0].kind == 1 &&
      isPlainRead(*a.targets[0].object)) {
    const bool number = prepareValue(*a.values[0]);
    auto* b = number ? static_cast<const BinaryExpr*>(a.values[0].get()) : nullptr;
    const bool compiled = b != nullptr && b->numberCode && !b->numberCode->comparison;
    statement.routine = compiled ? runFieldNumber : runFieldStore;
  }
}

}  // namespace sorrel::lua
