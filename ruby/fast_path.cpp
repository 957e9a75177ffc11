// The fast path: tiny functions run from their expression trees, without the instruction loop.
#include <stdexcept>
#include <iterator>
#include <string>
#include <vector>

#include "ruby/value_operations.h"
#include "ruby/vm_state.h"

namespace sorrel::ruby {
namespace {

// Shared wording of the arity failure: executeFastFunction raises it as a runtime error, and
// tryCallValueForPCall returns it as the failure text.
std::string arityText(const CompiledFunction& function, std::size_t argumentCount) {
  return "function '" + function.name + "' expected " + std::to_string(function.params.size()) +
         " arguments but received " + std::to_string(argumentCount);
}

// The integer cases of the two-operand nodes, with the results of the value operations
// (wrap-around; ordered comparison through doubles; a zero divisor left to moduloValues, which
// raises its error). The result replaces left; false when the general operation must run.
bool combineFastIntegers(FastNodeKind kind, RubyValue& left, const RubyValue& right) {
  const std::int64_t a = left.integerPayload();
  const std::int64_t b = right.integerPayload();
  // Unsigned copies make Add, Subtract and Multiply wrap modulo 2^64 without signed overflow, so
  // 9223372036854775807 + 1 gives -9223372036854775808.
  const auto ua = static_cast<std::uint64_t>(a);
  const auto ub = static_cast<std::uint64_t>(b);
  // Ordered comparisons go through these doubles, so integers above 2^53 can compare equal:
  // 9007199254740993 and 9007199254740992 both become 9007199254740992, and Greater gives false.
  const auto da = static_cast<double>(a);
  const auto db = static_cast<double>(b);
  switch (kind) {
    case FastNodeKind::Add: left.setInteger(static_cast<std::int64_t>(ua + ub)); return true;
    case FastNodeKind::Subtract: left.setInteger(static_cast<std::int64_t>(ua - ub)); return true;
    case FastNodeKind::Multiply: left.setInteger(static_cast<std::int64_t>(ua * ub)); return true;
    case FastNodeKind::Modulo:
      if (b == 0) return false;
      // C++ % takes the dividend's sign (-7 % 3 is -1); a divisor of -1 always gives 0 here, which
      // keeps INT64_MIN % -1 from overflowing.
      left.setInteger(b == -1 ? 0 : a % b);
      return true;
    case FastNodeKind::Equal: left.setBoolean(a == b); return true;
    case FastNodeKind::NotEqual: left.setBoolean(a != b); return true;
    case FastNodeKind::Less: left.setBoolean(da < db); return true;
    case FastNodeKind::LessEqual: left.setBoolean(da <= db); return true;
    case FastNodeKind::Greater: left.setBoolean(da > db); return true;
    case FastNodeKind::GreaterEqual: left.setBoolean(da >= db); return true;
    // Divide is never handled here, so integer division always takes the general path.
    default: return false;
  }
}

// The value of a two-operand node from its operands' values.
RubyValue combineFastNode(const FastNode& node, const RubyValue& left, const RubyValue& right,
                          const Program& program) {
  if (left.type == RubyValueType::Integer && right.type == RubyValueType::Integer) {
    // A copy of the left integer, because combineFastIntegers writes its result into its first
    // argument.
    RubyValue result(left.integerPayload());
    if (combineFastIntegers(node.kind, result, right)) return result;
  }
  // Reached for non-integer operands, for Divide, and for a Modulo by zero.
  switch (node.kind) {
    case FastNodeKind::Divide: return divideValues(left, right, program, node.line);
    case FastNodeKind::Add: return addValues(left, right, program, node.line);
    case FastNodeKind::Subtract: return subtractValues(left, right, program, node.line);
    case FastNodeKind::Multiply: return multiplyValues(left, right, program, node.line);
    case FastNodeKind::Modulo: return moduloValues(left, right, program, node.line);
    case FastNodeKind::Equal: return RubyValue(valuesEqual(left, right));
    case FastNodeKind::NotEqual: return RubyValue(!valuesEqual(left, right));
    case FastNodeKind::Less: return compareOrdered(left, right, OpCode::Less, program, node.line);
    case FastNodeKind::LessEqual:
      return compareOrdered(left, right, OpCode::LessEqual, program, node.line);
    case FastNodeKind::Greater:
      return compareOrdered(left, right, OpCode::Greater, program, node.line);
    // GreaterEqual, and any other kind that reaches this switch, is compared as GreaterEqual; both
    // evaluators handle Operand, Negate, Not and Array themselves before calling here.
    default: return compareOrdered(left, right, OpCode::GreaterEqual, program, node.line);
  }
}

// The value of an operand node where it lies, when reading it can neither fail nor find a
// global: an argument the call received or a constant that exists. Null for anything else, which
// the node's own evaluation reads (and raises its error for).
const RubyValue* operandInPlace(const Program& program, const CompiledFunction& function,
                                std::int32_t nodeIndex, const RubyValue* arguments,
                                std::size_t argumentCount) {
  // An index outside the node list gives null, so the recursive evaluation of that index raises
  // its range error.
  if (nodeIndex < 0 || static_cast<std::size_t>(nodeIndex) >= function.fastNodes.size()) {
    return nullptr;
  }
  const FastNode& node = function.fastNodes[static_cast<std::size_t>(nodeIndex)];
  // Global operands always give null: their read may raise or fill a slot cache, which only
  // fastOperandValue does.
  if (node.kind != FastNodeKind::Operand || node.index < 0) return nullptr;
  const auto index = static_cast<std::size_t>(node.index);
  if (node.operandKind == FastOperandKind::Local) {
    // A local past the received arguments gives null; fastOperandValue then yields a default value
    // for it.
    return index < argumentCount ? arguments + index : nullptr;
  }
  if (node.operandKind == FastOperandKind::Constant) {
    return index < program.constants.size() ? &program.constants[index] : nullptr;
  }
  return nullptr;
}

}  // namespace

// Reads one leaf: a constant is checked and copied, a local indexes the argument array, and a
// global goes through a per-node slot cache that counts only for the interpreter whose serial
// filled it.
RubyValue RubyVM::Impl::fastOperandValue(const Program& program, const FastNode& node,
                                         const RubyValue* arguments, std::size_t argumentCount) {
  switch (node.operandKind) {
    case FastOperandKind::Constant:
      if (node.index < 0 || static_cast<std::size_t>(node.index) >= program.constants.size()) {
        runtimeError(program, node.line, "constant index is out of range");
      }
      return program.constants[static_cast<std::size_t>(node.index)];
    case FastOperandKind::Local:
      if (node.index < 0 || static_cast<std::size_t>(node.index) >= argumentCount) {
        // A local slot with no argument yields a default-constructed value rather than an error.
        return RubyValue();
      }
      return arguments[node.index];
    case FastOperandKind::Global: {
      // The serial tells interpreters apart: another interpreter numbers its slots differently, so
      // its cached slot is ignored here.
      if (node.globalSlotOwner == serial) {
        // A cached slot that finds no global falls through to the lookup by name, which raises if
        // the name is still missing.
        if (const RubyValue* value = findGlobalBySlot(node.globalSlotCache)) return *value;
      }
      // The node's index names the string constant that holds the global's name.
      const std::string* name = getStringConstantPtr(program, node.index);
      if (!name) runtimeError(program, node.line, "global name constant is invalid");
      const std::size_t slot = resolveGlobalSlot(*name);
      const RubyValue* value = findGlobalBySlot(slot);
      if (!value) {
        runtimeError(program, node.line, "undefined variable or function '" + *name + "'");
      }
      // Filled only after a successful lookup; it holds a slot, not a pointer, so each later read
      // still goes through findGlobalBySlot.
      node.globalSlotCache = slot;
      node.globalSlotOwner = serial;
      return *value;
    }
  }
  // Reached only when operandKind holds none of the three enumerators.
  return RubyValue();
}

// Evaluates the subtree under nodeIndex by recursion, one native call per tree level; the range
// check turns a bad child index into a runtime error instead of an out-of-bounds read.
RubyValue RubyVM::Impl::evaluateFastNode(const std::shared_ptr<Program>& programPointer,
                                         const CompiledFunction& function, std::int32_t nodeIndex,
                                         const RubyValue* arguments, std::size_t argumentCount) {
  const Program& program = *programPointer;
  if (nodeIndex < 0 || static_cast<std::size_t>(nodeIndex) >= function.fastNodes.size()) {
    runtimeError(program, 0, "fast callable node is out of range");
  }
  const FastNode& node = function.fastNodes[static_cast<std::size_t>(nodeIndex)];
  auto evaluate = [&](std::int32_t index) {
    return evaluateFastNode(programPointer, function, index, arguments, argumentCount);
  };
  switch (node.kind) {
    case FastNodeKind::Operand:
      return fastOperandValue(program, node, arguments, argumentCount);
    case FastNodeKind::Negate:
      return negateValue(evaluate(node.left), program, node.line);
    case FastNodeKind::Not:
      return RubyValue(!evaluate(node.left).isTruthy());
    case FastNodeKind::Array: {
      RubyArray elements;
      elements.reserve(node.children.size());
      // Elements are evaluated in child order, so the first element that fails is the one whose
      // error is raised.
      for (std::int32_t child : node.children) elements.push_back(evaluate(child));
      return RubyValue(std::move(elements));
    }
    default: {
      // Operands read where they lie spare a nested call and a copy per leaf of the tree.
      RubyValue leftValue;
      const RubyValue* left = operandInPlace(program, function, node.left, arguments, argumentCount);
      if (!left) {
        leftValue = evaluate(node.left);
        left = &leftValue;
      }
      // Evaluated after the left operand, so when both fail, the left one's error is the one
      // raised.
      RubyValue rightValue;
      const RubyValue* right =
          operandInPlace(program, function, node.right, arguments, argumentCount);
      if (!right) {
        rightValue = evaluate(node.right);
        right = &rightValue;
      }
      return combineFastNode(node, *left, *right, program);
    }
  }
}

// Without fastPostfix the tree is evaluated recursively; with it, the code takes fastNodes to be
// in postfix order, and one loop from first to root keeps intermediate values on a local stack, so
// deep expressions use no native recursion.
RubyValue RubyVM::Impl::evaluateFastExpression(const std::shared_ptr<Program>& programPointer,
                                               const CompiledFunction& function,
                                               std::int32_t root, const RubyValue* arguments,
                                               std::size_t argumentCount) {
  if (!function.fastPostfix) {
    return evaluateFastNode(programPointer, function, root, arguments, argumentCount);
  }
  const Program& program = *programPointer;
  // Only root is checked; every node the loop visits lies at or below it, and so within fastNodes.
  if (root < 0 || static_cast<std::size_t>(root) >= function.fastNodes.size()) {
    runtimeError(program, 0, "fast callable node is out of range");
  }
  // The returned expression's nodes follow the guard's; each operator's operands are the values
  // last left on the stack, in the order the recursive evaluator would produce them.
  const bool afterGuard = root == function.fastRoot &&
                          function.fastMode == static_cast<std::uint8_t>(FastMode::GuardedReturn);
  // Example: with fastGuardRoot 3 and fastRoot 7, the guard runs nodes 0 to 3 and the returned
  // expression runs nodes 4 to 7.
  const auto first = static_cast<std::size_t>(afterGuard ? function.fastGuardRoot + 1 : 0);
  std::vector<RubyValue> stack;
  for (std::size_t i = first; i <= static_cast<std::size_t>(root); ++i) {
    const FastNode& node = function.fastNodes[i];
    switch (node.kind) {
      case FastNodeKind::Operand:
        stack.push_back(fastOperandValue(program, node, arguments, argumentCount));
        break;
      case FastNodeKind::Negate:
        stack.back() = negateValue(stack.back(), program, node.line);
        break;
      case FastNodeKind::Not:
        stack.back() = RubyValue(!stack.back().isTruthy());
        break;
      case FastNodeKind::Array: {
        // The last children.size() values are the elements in order; they are moved out, erased,
        // and replaced by the single array.
        const auto from = stack.end() - static_cast<std::ptrdiff_t>(node.children.size());
        RubyArray elements(std::make_move_iterator(from), std::make_move_iterator(stack.end()));
        stack.erase(from, stack.end());
        stack.emplace_back(std::move(elements));
        break;
      }
      default: {
        // The top is the right operand and the value below it the left one, which the result
        // overwrites.
        RubyValue right = std::move(stack.back());
        stack.pop_back();
        stack.back() = combineFastNode(node, std::move(stack.back()), right, program);
      }
    }
  }
  // The root's value is the one left on top.
  return std::move(stack.back());
}

// Checks the arity, runs the guard only for a GuardedReturn function, then returns the value of
// the returned expression.
RubyValue RubyVM::Impl::executeFastFunction(const std::shared_ptr<Program>& program,
                                            const CompiledFunction& function,
                                            const RubyValue* arguments,
                                            std::size_t argumentCount) {
  if (argumentCount != function.params.size()) {
    runtimeError(*program, 0, arityText(function, argumentCount));
  }
  if (function.fastMode == static_cast<std::uint8_t>(FastMode::GuardedReturn) &&
      evaluateFastExpression(program, function, function.fastGuardRoot, arguments, argumentCount)
          .isTruthy()) {
    // The global named error is found by name on every truthy guard, not through a slot cache.
    const RubyValue* error = findGlobalBySlot(resolveGlobalSlot("error"));
    if (!error) runtimeError(*program, 0, "undefined variable or function 'error'");
    // Held by value, so the call does not rest on the global's storage while it runs.
    const RubyValue errorFunction = *error;
    const RubyValue message(function.fastErrorMessage);
    // The builtin error throws, which ends this function; a global error that returns normally has
    // its result dropped, and the returned expression still runs.
    callValue(program, errorFunction, &message, 1, 0);
  }
  return evaluateFastExpression(program, function, function.fastRoot, arguments, argumentCount);
}

// Settles a pcall without raising where it can: a non-function, the builtin error and a
// GuardedReturn script function end here as Succeeded or Failed. Other natives, malformed handles
// and script functions of other modes return NotSettled and are left to callValue.
RubyVM::Impl::PCallOutcome RubyVM::Impl::tryCallValueForPCall(
    const std::shared_ptr<Program>& program, const RubyValue& callee, const RubyValue* arguments,
    std::size_t argumentCount, std::uint32_t line, RubyValue& result,
    std::string& error) noexcept {
  (void)program;  // the direct path reports failures as values, never located
  (void)line;
  try {
    if (callee.type != RubyValueType::Function) {
      error = "pcall expects a function";
      return PCallOutcome::Failed;
    }
    const auto& handle = callee.functionHandle();
    if (!handle) {
      error = "pcall function handle is empty";
      return PCallOutcome::Failed;
    }
    if (handle->kind == RubyFunctionKind::Native) {
      // Builtin 1 is error (callValue's case 1 throws the same message); here its text becomes the
      // failure without throwing. With two or more arguments errorBuiltinMessage throws, and the
      // catch below makes that text the failure.
      if (handle->builtin != 1) return PCallOutcome::NotSettled;
      error = errorBuiltinMessage(arguments, argumentCount);
      return PCallOutcome::Failed;
    }
    // A malformed handle is left to callValue, which raises the range or missing-program error for
    // pcall to catch.
    if (!handle->program || handle->functionIndex < 0 ||
        static_cast<std::size_t>(handle->functionIndex) >= handle->program->functions.size()) {
      return PCallOutcome::NotSettled;
    }
    // A shared owner keeps the callee's program alive while its nodes are evaluated.
    const std::shared_ptr<Program> calleeProgram = handle->program;
    const CompiledFunction& function =
        calleeProgram->functions[static_cast<std::size_t>(handle->functionIndex)];
    if (function.fastMode != static_cast<std::uint8_t>(FastMode::GuardedReturn)) {
      return PCallOutcome::NotSettled;
    }
    if (argumentCount != function.params.size()) {
      error = arityText(function, argumentCount);
      return PCallOutcome::Failed;
    }
    // Unlike executeFastFunction, a truthy guard fails with fastErrorMessage directly; the global
    // error is neither looked up nor called.
    if (evaluateFastExpression(calleeProgram, function, function.fastGuardRoot, arguments,
                               argumentCount)
            .isTruthy()) {
      error = function.fastErrorMessage;
      return PCallOutcome::Failed;
    }
    result = evaluateFastExpression(calleeProgram, function, function.fastRoot, arguments,
                                    argumentCount);
    return PCallOutcome::Succeeded;
  } catch (const std::exception& e) {
    error = e.what();
    return PCallOutcome::Failed;
  } catch (...) {
    error = "unknown error";
    return PCallOutcome::Failed;
  }
}

}  // namespace sorrel::ruby
