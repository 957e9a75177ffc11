// The instruction VM: the stack machine loop, calls, and the builtins error, pcall and table_set.
#include <array>
#include <stdexcept>
#include <string>

#include "common/container_limits.h"
#include "common/stack_guard.h"
#include "ruby/value_operations.h"
#include "ruby/vm_state.h"

namespace sorrel::ruby {
namespace {

// Functions with at most this many locals keep them inside the frame and allocate nothing.
constexpr std::size_t kInlineLocals = 16;
// The operand stack is reserved once per call at the code length, but never below this.
constexpr std::size_t kMinStackReserve = 8;

RubyValue popStack(std::vector<RubyValue>& stack, const Program& program, std::uint32_t line) {
  if (stack.empty()) runtimeError(program, line, "stack underflow");
  RubyValue value = std::move(stack.back());
  stack.pop_back();
  return value;
}

std::string arityMessage(const CompiledFunction& function, std::size_t argumentCount) {
  return "function '" + function.name + "' expected " + std::to_string(function.params.size()) +
         " arguments but received " + std::to_string(argumentCount);
}

// Locals of one call: inline for small functions, on the heap past kInlineLocals.
class Locals {
 public:
  explicit Locals(std::size_t count) : count_(count) {
    if (count > kInlineLocals) {
      heapValues_.resize(count);
      heapDefined_.assign(count, 0);
      values_ = heapValues_.data();
      defined_ = heapDefined_.data();
    } else {
      values_ = inlineValues_.data();
      defined_ = inlineDefined_.data();
    }
  }
  std::size_t size() const { return count_; }
  RubyValue& value(std::size_t i) { return values_[i]; }
  bool defined(std::size_t i) const { return defined_[i] != 0; }
  void set(std::size_t i, const RubyValue& v) {
    values_[i] = v;
    defined_[i] = 1;
  }
  void set(std::size_t i, RubyValue&& v) {
    values_[i] = std::move(v);
    defined_[i] = 1;
  }

 private:
  std::size_t count_;
  std::array<RubyValue, kInlineLocals> inlineValues_{};
  std::array<std::uint8_t, kInlineLocals> inlineDefined_{};
  std::vector<RubyValue> heapValues_;
  std::vector<std::uint8_t> heapDefined_;
  RubyValue* values_;
  std::uint8_t* defined_;
};

// Grows to the exact size: a copied operand has no spare capacity, and doubling it would put a
// twice-as-large block on the heap for every concatenation of a long text.
void appendText(std::string& text, const std::string& tail) {
  if (text.capacity() - text.size() < tail.size()) {
    std::string joined;
    joined.reserve(text.size() + tail.size());
    joined += text;
    joined += tail;
    text = std::move(joined);
    return;
  }
  text += tail;
}

// The integer cases of the two-operand instructions, computed in place with the same results as
// the value operations (wrap-around; ordered comparison through doubles). False when the
// general operation must run (division, remainder and the logical operators).
bool combineIntegers(OpCode op, RubyValue& left, const RubyValue& right) {
  std::int64_t& a = std::get<std::int64_t>(left.payload);
  const std::int64_t b = std::get<std::int64_t>(right.payload);
  const auto ua = static_cast<std::uint64_t>(a);
  const auto ub = static_cast<std::uint64_t>(b);
  switch (op) {
    case OpCode::Add: a = static_cast<std::int64_t>(ua + ub); return true;
    case OpCode::Subtract: a = static_cast<std::int64_t>(ua - ub); return true;
    case OpCode::Multiply: a = static_cast<std::int64_t>(ua * ub); return true;
    case OpCode::Equal: left = RubyValue(a == b); return true;
    case OpCode::NotEqual: left = RubyValue(a != b); return true;
    case OpCode::Less: left = RubyValue(static_cast<double>(a) < static_cast<double>(b)); return true;
    case OpCode::LessEqual: left = RubyValue(static_cast<double>(a) <= static_cast<double>(b)); return true;
    case OpCode::Greater: left = RubyValue(static_cast<double>(a) > static_cast<double>(b)); return true;
    case OpCode::GreaterEqual: left = RubyValue(static_cast<double>(a) >= static_cast<double>(b)); return true;
    default: return false;
  }
}

// Instructions of the statement s = s + t: LoadName s, the operand, Add, StoreName s, Pop.
constexpr std::size_t kAppendStatementLength = 5;

// The statement s = s + t on a local text s, with t a constant or a defined local, appends to
// the local where it lies: the same value and the same lastPopped as the five instructions, without
// copying the text twice per statement (which made building a text in a loop quadratic). Only
// operands that cannot fail are taken here; anything else runs instruction by instruction.
bool appendToLocalText(const CompiledFunction& function, const Program& program, std::size_t at,
                       Locals& locals, std::size_t slot) {
  RubyValue& target = locals.value(slot);
  if (target.type != RubyValueType::String) return false;
  const std::vector<Instruction>& code = function.code;
  if (at + kAppendStatementLength > code.size()) return false;
  const Instruction& operand = code[at + 1];
  if (code[at + 2].op != static_cast<std::uint8_t>(OpCode::Add) ||
      code[at + 3].op != static_cast<std::uint8_t>(OpCode::StoreName) ||
      code[at + 4].op != static_cast<std::uint8_t>(OpCode::Pop) ||
      function.localSlots[at + 3] != static_cast<std::int32_t>(slot)) {
    return false;
  }
  std::string tail;
  if (operand.op == static_cast<std::uint8_t>(OpCode::PushConstant)) {
    if (operand.a < 0 || static_cast<std::size_t>(operand.a) >= program.constants.size()) {
      return false;
    }
    tail = program.constants[static_cast<std::size_t>(operand.a)].toString();
  } else if (operand.op == static_cast<std::uint8_t>(OpCode::LoadName)) {
    const std::int32_t other = function.localSlots[at + 1];
    if (other < 0 || static_cast<std::size_t>(other) >= locals.size() ||
        !locals.defined(static_cast<std::size_t>(other))) {
      return false;
    }
    tail = locals.value(static_cast<std::size_t>(other)).toString();
  } else {
    return false;
  }
  std::get<std::string>(target.payload) += tail;
  return true;
}

[[noreturn]] void undefinedName(const Program& program, std::uint32_t line,
                                const std::string& name) {
  runtimeError(program, line, "undefined variable or function '" + name + "'");
}

}  // namespace

std::string errorBuiltinMessage(const RubyValue* arguments, std::size_t argumentCount) {
  if (argumentCount > 1) throw std::runtime_error("error expects between 0 and 1 arguments");
  return argumentCount == 1 ? arguments[0].toString() : "error";
}

RubyValue tableSetBuiltin(const RubyValue* arguments, std::size_t argumentCount) {
  if (argumentCount != 3) throw std::runtime_error("table_set expects exactly 3 arguments");
  const RubyValue& container = arguments[0];
  const RubyValue& key = arguments[1];
  const RubyValue stored = arguments[2];
  if (container.type == RubyValueType::Map) {
    // setMapValue converts the key before inserting, so a key without text changes nothing.
    setMapValue(*std::get<std::shared_ptr<RubyMap>>(container.payload), key) = stored;
    return stored;
  }
  if (container.type != RubyValueType::Array) {
    throw std::runtime_error("table_set expects an array or map");
  }
  if (!isNumeric(key)) throw std::runtime_error("table_set array index must be numeric");
  const std::int64_t position = key.asInteger();
  if (position < 0) throw std::runtime_error("table_set array index must be non-negative");
  RubyArray& array = *std::get<std::shared_ptr<RubyArray>>(container.payload);
  const auto at = static_cast<std::uint64_t>(position);
  if (at >= array.size()) {
    if (at >= kMaxContainerGrowElements) throw std::runtime_error("table_set array index is too large");
    array.resize(static_cast<std::size_t>(at) + 1);
  }
  array[static_cast<std::size_t>(at)] = stored;
  return stored;
}

const std::vector<RubyValue>& emptyArguments() {
  static const std::vector<RubyValue> kEmptyArguments;
  return kEmptyArguments;
}

RubyValue RubyVM::Impl::executeFunction(const std::shared_ptr<Program>& programPointer,
                                        std::int32_t functionIndex, const RubyValue* arguments,
                                        std::size_t argumentCount) {
  if (!programPointer) throw std::runtime_error("script function program is missing");
  const Program& program = *programPointer;
  if (functionIndex < 0 || static_cast<std::size_t>(functionIndex) >= program.functions.size()) {
    runtimeError(program, 0, "function index is out of range");
  }
  const CompiledFunction& function = program.functions[static_cast<std::size_t>(functionIndex)];
  if (argumentCount != function.params.size()) {
    runtimeError(program, 0, arityMessage(function, argumentCount));
  }
  // Every script-to-script call nests one native frame; endless recursion ends here as an
  // ordinary failed run.
  if (nativeStackExhausted()) runtimeError(program, 0, "call nesting is too deep");

  const bool isEntry = functionIndex == 0;
  Locals locals(function.localNames.size());
  // Duplicate parameter names share a slot, so there may be fewer locals than arguments.
  for (std::size_t i = 0; i < argumentCount && i < locals.size(); ++i) locals.set(i, arguments[i]);

  std::vector<RubyValue> stack;
  stack.reserve(std::max(function.code.size(), kMinStackReserve));
  RubyValue lastPopped;
  // An assignment statement (StoreName then Pop) moves its value into the local instead of
  // copying it twice; lastPopped then lives in that local until the local changes again.
  std::int32_t lastPoppedLocal = kNoLocalSlot;
  const std::vector<Instruction>& code = function.code;
  const std::size_t codeLength = code.size();
  std::vector<std::size_t>& slotCache = function.globalSlotCache;
  std::size_t pc = 0;

  while (pc < codeLength) {
    const std::size_t at = pc;
    const Instruction& in = code[pc++];
    const std::uint32_t line = in.line;
    switch (static_cast<OpCode>(in.op)) {
      case OpCode::PushConstant:
        if (in.a < 0 || static_cast<std::size_t>(in.a) >= program.constants.size()) {
          runtimeError(program, line, "constant index is out of range");
        }
        stack.push_back(program.constants[static_cast<std::size_t>(in.a)]);
        break;

      case OpCode::LoadName: {
        if (locals.size() > 0 && at < function.localSlots.size()) {
          const std::int32_t slot = function.localSlots[at];
          if (slot >= 0 && static_cast<std::size_t>(slot) < locals.size() &&
              locals.defined(static_cast<std::size_t>(slot))) {
            if (appendToLocalText(function, program, at, locals, static_cast<std::size_t>(slot))) {
              pc = at + kAppendStatementLength;
              lastPoppedLocal = slot;
              lastPopped = RubyValue();
              break;
            }
            stack.push_back(locals.value(static_cast<std::size_t>(slot)));
            break;
          }
        }
        // A filled cache means the name constant was already checked when it was filled.
        const std::size_t cached = at < slotCache.size() ? slotCache[at] : kNoGlobalSlot;
        if (const RubyValue* value = findGlobalBySlot(cached)) {
          stack.push_back(*value);
          break;
        }
        const std::string& name = requireStringConstant(program, in.a, line);
        const std::size_t slot = resolveGlobalSlot(name);
        const RubyValue* value = findGlobalBySlot(slot);
        if (!value) undefinedName(program, line, name);
        if (at < slotCache.size()) slotCache[at] = slot;
        stack.push_back(*value);
        break;
      }

      case OpCode::StoreName: {
        if (stack.empty()) runtimeError(program, line, "assignment requires a value");
        const std::int32_t slot =
            !isEntry && at < function.localSlots.size() ? function.localSlots[at] : kNoLocalSlot;
        if (slot != kNoLocalSlot) {
          if (slot < 0 || static_cast<std::size_t>(slot) >= locals.size()) {
            runtimeError(program, line, "local slot is out of range");
          }
          const bool statement =
              pc < codeLength && code[pc].op == static_cast<std::uint8_t>(OpCode::Pop);
          if (statement) {
            // The Pop that follows would make this value lastPopped: keep it in the local.
            locals.set(static_cast<std::size_t>(slot), std::move(stack.back()));
            stack.pop_back();
            ++pc;
            lastPoppedLocal = slot;
            lastPopped = RubyValue();
            break;
          }
          if (slot == lastPoppedLocal) {
            lastPopped = locals.value(static_cast<std::size_t>(slot));
            lastPoppedLocal = kNoLocalSlot;
          }
          locals.set(static_cast<std::size_t>(slot), stack.back());
          break;
        }
        const std::string& name = requireStringConstant(program, in.a, line);
        std::size_t global = at < slotCache.size() ? slotCache[at] : kNoGlobalSlot;
        if (global == kNoGlobalSlot) {
          global = ensureGlobalSlot(name);
          if (at < slotCache.size()) slotCache[at] = global;
        }
        storeGlobalAt(global, name, stack.back());
        break;
      }

      case OpCode::Pop:
        lastPopped = popStack(stack, program, line);
        lastPoppedLocal = kNoLocalSlot;
        break;

      case OpCode::Add:
      case OpCode::Subtract:
      case OpCode::Multiply:
      case OpCode::Divide:
      case OpCode::Modulo:
      case OpCode::Equal:
      case OpCode::NotEqual:
      case OpCode::Less:
      case OpCode::LessEqual:
      case OpCode::Greater:
      case OpCode::GreaterEqual:
      case OpCode::And:
      case OpCode::Or: {
        // Operands are combined where they lie: the left slot receives the result.
        if (stack.size() < 2) runtimeError(program, line, "stack underflow");
        RubyValue& left = stack[stack.size() - 2];
        const RubyValue& right = stack.back();
        const auto op = static_cast<OpCode>(in.op);
        if (left.type == RubyValueType::Integer && right.type == RubyValueType::Integer &&
            combineIntegers(op, left, right)) {
          stack.pop_back();
          break;
        }
        if (op == OpCode::Add && left.type == RubyValueType::String) {
          // The left operand is this frame's own copy, so the text grows in place.
          std::string& text = std::get<std::string>(left.payload);
          if (right.type == RubyValueType::String) appendText(text, std::get<std::string>(right.payload));
          else appendText(text, right.toString());
          stack.pop_back();
          break;
        }
        RubyValue result;
        switch (op) {
          case OpCode::Add: result = addValues(left, right, program, line); break;
          case OpCode::Subtract: result = subtractValues(left, right, program, line); break;
          case OpCode::Multiply: result = multiplyValues(left, right, program, line); break;
          case OpCode::Divide: result = divideValues(left, right, program, line); break;
          case OpCode::Modulo: result = moduloValues(left, right, program, line); break;
          case OpCode::Equal: result = RubyValue(valuesEqual(left, right)); break;
          case OpCode::NotEqual: result = RubyValue(!valuesEqual(left, right)); break;
          case OpCode::And: result = RubyValue(left.isTruthy() && right.isTruthy()); break;
          case OpCode::Or: result = RubyValue(left.isTruthy() || right.isTruthy()); break;
          default: result = compareOrdered(left, right, op, program, line); break;
        }
        stack.pop_back();
        stack.back() = std::move(result);
        break;
      }

      case OpCode::Negate: {
        const RubyValue value = popStack(stack, program, line);
        stack.push_back(negateValue(value, program, line));
        break;
      }

      case OpCode::Not: {
        const RubyValue value = popStack(stack, program, line);
        stack.emplace_back(!value.isTruthy());
        break;
      }

      case OpCode::Jump:
        if (in.a < 0 || static_cast<std::size_t>(in.a) > codeLength) {
          runtimeError(program, line, "jump target is out of range");
        }
        pc = static_cast<std::size_t>(in.a);
        break;

      case OpCode::JumpIfFalse: {
        if (stack.empty()) runtimeError(program, line, "stack underflow");
        const bool truthy = stack.back().isTruthy();
        stack.pop_back();
        if (truthy) break;
        if (in.a < 0 || static_cast<std::size_t>(in.a) > codeLength) {
          runtimeError(program, line, "conditional jump target is out of range");
        }
        pc = static_cast<std::size_t>(in.a);
        break;
      }

      case OpCode::Call: {
        if (in.a < 0) runtimeError(program, line, "argument count is invalid");
        const auto count = static_cast<std::size_t>(in.a);
        if (stack.size() < count + 1) runtimeError(program, line, "call stack is incomplete");
        const std::size_t base = stack.size() - count - 1;
        RubyValue result = callValue(programPointer, stack[base], stack.data() + base + 1, count,
                                     line);
        stack.resize(base);
        stack.push_back(std::move(result));
        break;
      }

      case OpCode::DefineFunction: {
        const std::string& name = requireStringConstant(program, in.a, line);
        RubyValue value = makeFunctionValue(makeScriptFunction(name, in.b, programPointer));
        std::size_t global = at < slotCache.size() ? slotCache[at] : kNoGlobalSlot;
        if (global == kNoGlobalSlot) {
          global = ensureGlobalSlot(name);
          if (at < slotCache.size()) slotCache[at] = global;
        }
        storeGlobalAt(global, name, value);
        break;
      }

      case OpCode::Return:
        if (stack.empty()) return RubyValue();
        return std::move(stack.back());

      case OpCode::MakeArray: {
        if (in.a < 0) runtimeError(program, line, "array element count is invalid");
        const auto count = static_cast<std::size_t>(in.a);
        if (count > stack.size()) runtimeError(program, line, "array literal is missing values");
        const std::size_t base = stack.size() - count;
        RubyArray elements(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(base)),
                           std::make_move_iterator(stack.end()));
        stack.resize(base);
        stack.emplace_back(std::move(elements));
        break;
      }

      case OpCode::Index: {
        const RubyValue index = popStack(stack, program, line);
        const RubyValue container = popStack(stack, program, line);
        if (container.type == RubyValueType::Array && index.type == RubyValueType::Integer) {
          const std::int64_t position = std::get<std::int64_t>(index.payload);
          if (position < 0) runtimeError(program, line, "array index must be non-negative");
          const RubyArray& array = container.asArray();
          stack.push_back(static_cast<std::uint64_t>(position) < array.size()
                              ? array[static_cast<std::size_t>(position)]
                              : RubyValue());
        } else if (container.type == RubyValueType::Map && index.type == RubyValueType::String) {
          const RubyMap& map = container.asMap();
          auto found = map.find(std::get<std::string>(index.payload));
          stack.push_back(found == map.end() ? RubyValue() : found->second);
        } else {
          stack.push_back(arrayGet(container, index, program, line));
        }
        break;
      }

      default:
        break;  // unknown opcodes do nothing
    }
  }
  if (lastPoppedLocal != kNoLocalSlot) return locals.value(static_cast<std::size_t>(lastPoppedLocal));
  return lastPopped;
}

RubyValue RubyVM::Impl::callValue(const std::shared_ptr<Program>& program, const RubyValue& callee,
                                  const RubyValue* arguments, std::size_t argumentCount,
                                  std::uint32_t line) {
  if (callee.type != RubyValueType::Function) {
    runtimeError(*program, line, "attempted to call a non-function value");
  }
  // Copied: the callee's slot on the caller's stack may be overwritten while it runs.
  const std::shared_ptr<RubyFunctionHandle> handle =
      std::get<std::shared_ptr<RubyFunctionHandle>>(callee.payload);
  if (!handle) runtimeError(*program, line, "function handle is empty");

  if (handle->kind == RubyFunctionKind::Script) {
    if (!handle->program) runtimeError(*program, line, "script function program is missing");
    if (handle->functionIndex < 0 ||
        static_cast<std::size_t>(handle->functionIndex) >= handle->program->functions.size()) {
      runtimeError(*program, line, "function index is out of range");
    }
    const CompiledFunction& function =
        handle->program->functions[static_cast<std::size_t>(handle->functionIndex)];
    if (function.fastMode == static_cast<std::uint8_t>(FastMode::None)) {
      return executeFunction(handle->program, handle->functionIndex, arguments, argumentCount);
    }
    return executeFastFunction(handle->program, function, arguments, argumentCount);
  }

  switch (handle->builtin) {
    case 1:
      throw std::runtime_error(errorBuiltinMessage(arguments, argumentCount));

    case 2: {  // pcall
      if (argumentCount < 1) throw std::runtime_error("pcall expects at least 1 arguments");
      RubyValue result;
      std::string error;
      switch (tryCallValueForPCall(program, arguments[0], arguments + 1, argumentCount - 1, line,
                                   result, error)) {
        case PCallOutcome::Succeeded:
          return RubyValue(RubyArray{RubyValue(true), std::move(result)});
        case PCallOutcome::Failed:
          return RubyValue(RubyArray{RubyValue(false), RubyValue(std::move(error))});
        case PCallOutcome::NotSettled:
          break;
      }
      try {
        result = callValue(program, arguments[0], arguments + 1, argumentCount - 1, line);
      } catch (const std::exception& e) {
        return RubyValue(RubyArray{RubyValue(false), RubyValue(e.what())});
      }
      return RubyValue(RubyArray{RubyValue(true), std::move(result)});
    }

    case 3:
      return tableSetBuiltin(arguments, argumentCount);

    default: {
      if (!handle->native) throw std::runtime_error("native function '" + handle->name +
                                                    "' has no implementation");
      if (argumentCount == 0) return handle->native(*owner, emptyArguments());
      const std::vector<RubyValue> copies(arguments, arguments + argumentCount);
      return handle->native(*owner, copies);
    }
  }
}

}  // namespace sorrel::ruby
