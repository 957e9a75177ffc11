// The instruction VM: the stack machine loop, calls, and the builtins error, pcall and table_set.
#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>
#include <string>

#include "common/container_limits.h"
#include "common/stack_guard.h"
#include "ruby/frame_arena.h"
#include "ruby/value_operations.h"
#include "ruby/vm_state.h"

namespace sorrel::ruby {
namespace {

// Functions with at most this many locals keep their defined flags inside the frame.
constexpr std::size_t kInlineLocals = 16;
// The operand stack gets room for the code length, but never less than this. Compiled code never
// needs more (each instruction pushes at most one value and every statement leaves the stack as
// it found it); crafted bytecode that does is moved to a larger region.
constexpr std::size_t kMinStackReserve = 8;

std::string arityMessage(const CompiledFunction& function, std::size_t argumentCount) {
  return "function '" + function.name + "' expected " + std::to_string(function.params.size()) +
         " arguments but received " + std::to_string(argumentCount);
}

// One call's locals and operand stack, in the interpreter's frame arena: whatever way the call
// ends, the values it holds are destroyed and the room is given back. The arguments are copied
// straight into their slots; a frame with many locals keeps its defined flags in the arena too,
// in front of the locals, so a call allocates nothing else.
struct Frame {
  Frame(FrameArena& arena, std::size_t localCount, std::size_t stackCapacity,
        const RubyValue* arguments, std::size_t boundArguments)
      : arena(arena), localCount(localCount) {
    if (localCount <= kInlineLocals) [[likely]] {
      locals = arena.take(localCount + stackCapacity, mark);
      defined = inlineDefined.data();
    } else {
      const std::size_t flagValues = (localCount + sizeof(RubyValue) - 1) / sizeof(RubyValue);
      RubyValue* room = arena.take(flagValues + localCount + stackCapacity, mark);
      defined = ::new (static_cast<void*>(room)) std::uint8_t[flagValues * sizeof(RubyValue)]();
      locals = room + flagValues;
    }
    for (std::size_t i = 0; i < boundArguments; ++i) {
      new (locals + i) RubyValue(arguments[i]);
      defined[i] = 1;
    }
    for (std::size_t i = boundArguments; i < localCount; ++i) new (locals + i) RubyValue();
    stackBase = sp = locals + localCount;
    limit = stackBase + stackCapacity;
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame() {
    for (RubyValue* v = stackBase; v != sp; ++v) v->~RubyValue();
    for (std::size_t i = 0; i < localCount; ++i) locals[i].~RubyValue();
    arena.release(mark);
  }

  bool isDefined(std::size_t i) const { return defined[i] != 0; }
  template <class V>
  void setLocal(std::size_t i, V&& value) {
    locals[i] = std::forward<V>(value);
    defined[i] = 1;
  }

  std::size_t depth() const { return static_cast<std::size_t>(sp - stackBase); }
  template <class V>
  void push(V&& value) {
    if (sp == limit) grow();
    new (sp) RubyValue(std::forward<V>(value));
    ++sp;
  }
  RubyValue pop() {
    --sp;
    RubyValue value = std::move(*sp);
    sp->~RubyValue();
    return value;
  }
  void drop() {
    --sp;
    sp->~RubyValue();
  }
  // Destroys the top count values.
  void dropTo(RubyValue* newTop) {
    while (sp != newTop) drop();
  }

  // Only crafted code gets here: the stack moves to a region twice as large, later in the arena.
  void grow() {
    const std::size_t used = depth();
    const std::size_t capacity = 2 * static_cast<std::size_t>(limit - stackBase);
    FrameArena::Mark ignored;
    RubyValue* moved = arena.take(capacity, ignored);
    for (std::size_t i = 0; i < used; ++i) {
      new (moved + i) RubyValue(std::move(stackBase[i]));
      stackBase[i].~RubyValue();
    }
    stackBase = moved;
    sp = moved + used;
    limit = moved + capacity;
  }

  FrameArena& arena;
  FrameArena::Mark mark;
  std::size_t localCount;
  RubyValue* locals = nullptr;
  RubyValue* stackBase = nullptr;
  RubyValue* sp = nullptr;
  RubyValue* limit = nullptr;
  std::uint8_t* defined = nullptr;
  std::array<std::uint8_t, kInlineLocals> inlineDefined{};
};

// One past the highest dispatch number a step can have (the last integer case of a shape whose
// left operand is a global).
constexpr std::size_t kDispatchCount =
    kFirstGlobalConstantDispatch + 6 * std::size(kIntegerCaseOps) + 1;
static_assert(kEndDispatch < kFirstIntegerDispatch, "the end step needs a number of its own");

// The code address of each dispatch number in the instruction loop.
using StepLabels = std::array<const void*, kDispatchCount>;
struct StepLabel {
  std::uint16_t dispatch;
  const void* label;
};
template <std::size_t N>
StepLabels stepLabelTable(const void* plain, const StepLabel (&labels)[N]) {
  StepLabels table;
  table.fill(plain);
  for (const StepLabel& entry : labels) table.at(entry.dispatch) = entry.label;
  return table;
}

// Appends to a text value in place when no other copy shares its box, else into a new text.
// Grows to the exact size: a copied operand has no spare capacity, and doubling it would put a
// twice-as-large block on the heap for every concatenation of a long text.
void appendText(RubyValue& value, const std::string& tail) {
  const bool shared = value.payload.box->refs != 1;
  const std::string& text = value.stringPayload();
  if (shared || text.capacity() - text.size() < tail.size()) {
    std::string joined;
    joined.reserve(text.size() + tail.size());
    joined += text;
    joined += tail;
    value = RubyValue(std::move(joined));
    return;
  }
  value.mutableStringPayload() += tail;
}

// The integer cases of the two-operand instructions, with the same results as the value
// operations (wrap-around; ordered comparison through doubles). False when the general operation
// must run (division, remainder and the logical operators).
bool combineIntegers(OpCode op, std::int64_t a, std::int64_t b, RubyValue& result) {
  const auto ua = static_cast<std::uint64_t>(a);
  const auto ub = static_cast<std::uint64_t>(b);
  const auto da = static_cast<double>(a);
  const auto db = static_cast<double>(b);
  switch (op) {
    case OpCode::Add: result = RubyValue(static_cast<std::int64_t>(ua + ub)); return true;
    case OpCode::Subtract: result = RubyValue(static_cast<std::int64_t>(ua - ub)); return true;
    case OpCode::Multiply: result = RubyValue(static_cast<std::int64_t>(ua * ub)); return true;
    case OpCode::Equal: result = RubyValue(a == b); return true;
    case OpCode::NotEqual: result = RubyValue(a != b); return true;
    case OpCode::Less: result = RubyValue(da < db); return true;
    case OpCode::LessEqual: result = RubyValue(da <= db); return true;
    case OpCode::Greater: result = RubyValue(da > db); return true;
    case OpCode::GreaterEqual: result = RubyValue(da >= db); return true;
    default: return false;
  }
}

// left op right for the two-operand instructions, through the value operations.
RubyValue combineValues(OpCode op, const RubyValue& left, const RubyValue& right,
                        const Program& program, std::uint32_t line) {
  RubyValue result;
  if (left.type == RubyValueType::Integer && right.type == RubyValueType::Integer &&
      combineIntegers(op, left.integerPayload(),
                      right.integerPayload(), result)) {
    return result;
  }
  switch (op) {
    case OpCode::Add: return addValues(left, right, program, line);
    case OpCode::Subtract: return subtractValues(left, right, program, line);
    case OpCode::Multiply: return multiplyValues(left, right, program, line);
    case OpCode::Divide: return divideValues(left, right, program, line);
    case OpCode::Modulo: return moduloValues(left, right, program, line);
    case OpCode::Equal: return RubyValue(valuesEqual(left, right));
    case OpCode::NotEqual: return RubyValue(!valuesEqual(left, right));
    case OpCode::And: return RubyValue(left.isTruthy() && right.isTruthy());
    case OpCode::Or: return RubyValue(left.isTruthy() || right.isTruthy());
    default: return compareOrdered(left, right, op, program, line);
  }
}

// The element an Index instruction gives: the two common cases here, the rest in arrayGet.
RubyValue indexValue(const RubyValue& container, const RubyValue& index, const Program& program,
                     std::uint32_t line) {
  if (container.type == RubyValueType::Array && index.type == RubyValueType::Integer) {
    const std::int64_t position = index.integerPayload();
    if (position < 0) runtimeError(program, line, "array index must be non-negative");
    const RubyArray& array = container.arrayPayload();
    if (static_cast<std::uint64_t>(position) < array.size()) {
      return array[static_cast<std::size_t>(position)];
    }
    return RubyValue();
  }
  if (container.type == RubyValueType::Map && index.type == RubyValueType::String) {
    const RubyMap& map = container.mapPayload();
    auto found = map.find(index.stringPayload());
    return found == map.end() ? RubyValue() : found->second;
  }
  return arrayGet(container, index, program, line);
}

// Instructions of the statement s = s + t: LoadName s, the operand, Add, StoreName s, Pop.
constexpr std::size_t kAppendStatementLength = 5;

// The statement s = s + t on a local text s, with t a constant or a defined local, appends to
// the local where it lies: the same value and the same lastPopped as the five instructions, without
// copying the text twice per statement (which made building a text in a loop quadratic). Only
// operands that cannot fail are taken here; anything else runs instruction by instruction.
bool appendToLocalText(const CompiledFunction& function, const Program& program, std::size_t at,
                       Frame& frame, std::size_t slot) {
  RubyValue& target = frame.locals[slot];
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
    if (other < 0 || static_cast<std::size_t>(other) >= frame.localCount ||
        !frame.isDefined(static_cast<std::size_t>(other))) {
      return false;
    }
    tail = frame.locals[static_cast<std::size_t>(other)].toString();
  } else {
    return false;
  }
  if (target.payload.box->refs != 1) {
    target = RubyValue(target.stringPayload() + tail);
  } else {
    target.mutableStringPayload() += tail;  // amortised growth: the loop appends again
  }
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
    setMapValue(container.mapEntriesForInsert(), key) = stored;
    return stored;
  }
  if (container.type != RubyValueType::Array) {
    throw std::runtime_error("table_set expects an array or map");
  }
  if (!isNumeric(key)) throw std::runtime_error("table_set array index must be numeric");
  const std::int64_t position = key.asInteger();
  if (position < 0) throw std::runtime_error("table_set array index must be non-negative");
  RubyArray& array = container.arrayPayload();
  const auto at = static_cast<std::uint64_t>(position);
  if (at >= array.size()) {
    if (at >= kMaxContainerGrowElements) throw std::runtime_error("table_set array index is too large");
    array.resize(static_cast<std::size_t>(at) + 1);
  }
  array[static_cast<std::size_t>(at)] = stored;
  return stored;
}

namespace {

// The builtin number of table_set in a function handle.
constexpr std::uint8_t kTableSetBuiltin = 3;

// table_set from a call instruction: a store into a map under a text key goes through the
// instruction's cache of the entry it stored into last time, which spares hashing the key when
// the same object's field is set again; everything else is tableSetBuiltin's.
RubyValue tableSetThroughCache(const RubyValue* arguments, std::size_t argumentCount,
                               MapEntryCache& cache) {
  if (argumentCount != 3 || arguments[0].type != RubyValueType::Map ||
      arguments[1].type != RubyValueType::String) {
    return tableSetBuiltin(arguments, argumentCount);
  }
  const auto* box = static_cast<const RubyMapBox*>(arguments[0].payload.box);
  const std::string& key = arguments[1].stringPayload();
  if (cache.box != box || cache.serial != box->entries.serial() || *cache.key != key) {
    auto [entry, added] = arguments[0].mapEntriesForInsert().try_emplace(key);
    cache = MapEntryCache{box, box->entries.serial(), &entry->second, &entry->first};
  }
  const RubyValue stored = arguments[2];
  *cache.value = stored;
  return stored;
}

// The first read of a global by a name instruction: found by name, and its slot and value
// cached for the reads after it. Out of line and given what it needs, so the loop's frame set-up
// builds nothing for the rare path.
[[gnu::noinline]] const RubyValue& readGlobalSlow(RubyVM::Impl& vm, const Program& program,
                                                  const Instruction& in, std::size_t& slotCache,
                                                  RubyValue*& valueCache) {
  const std::string& name = requireStringConstant(program, in.a, in.line);
  const std::size_t slot = vm.resolveGlobalSlot(name);
  const RubyValue* value = vm.findGlobalBySlot(slot);
  if (!value) undefinedName(program, in.line, name);
  slotCache = slot;
  valueCache = &vm.globalValues[slot];
  return *value;
}

// The global a name instruction at `at` reads: through its cached slot, else found by name and
// cached. A filled cache means the name constant was already checked when it was filled. A
// function of its own rather than a closure of the loop, which other closures would refer to
// and so have built in memory on every call.
[[gnu::always_inline]] inline const RubyValue& readCachedGlobal(
    RubyVM::Impl& vm, const Program& program, const std::vector<Instruction>& code,
    std::size_t* slotCache, RubyValue** valueCache, std::size_t at) {
  if (const RubyValue* value = valueCache[at]) [[likely]] return *value;
  return readGlobalSlow(vm, program, code[at], slotCache[at], valueCache[at]);
}

// The first store of a global by a name instruction, which caches the slot it stored into.
[[gnu::noinline]] void storeGlobalSlow(RubyVM::Impl& vm, const Program& program,
                                       const Instruction& in, std::size_t& slotCache,
                                       RubyValue*& valueCache, const RubyValue& value) {
  const std::string& name = requireStringConstant(program, in.a, in.line);
  std::size_t global = slotCache;
  if (global == kNoGlobalSlot) {
    global = vm.ensureGlobalSlot(name);
    slotCache = global;
  }
  vm.storeGlobalAt(global, value);
  valueCache = &vm.globalValues[global];
}

// The same for an integer or boolean result, made into a value here: the loop's many integer
// steps then keep no room of their own for it in the loop's native frame.
template <class Scalar>
[[gnu::noinline]] void storeGlobalScalarSlow(RubyVM::Impl& vm, const Program& program,
                                             const Instruction& in, std::size_t& slotCache,
                                             RubyValue*& valueCache, Scalar scalar) {
  storeGlobalSlow(vm, program, in, slotCache, valueCache, RubyValue(scalar));
}

}  // namespace

const std::vector<RubyValue>& emptyArguments() {
  static const std::vector<RubyValue> kEmptyArguments;
  return kEmptyArguments;
}

void RubyVM::Impl::readyFunction(const CompiledFunction& function, const Program& program,
                                 bool isEntry) {
  const std::size_t codeLength = function.code.size();
  // The metadata pass sizes these to the code; a function changed after it is repaired here.
  if (function.globalSlotCache.size() != codeLength) {
    function.globalSlotCache.assign(codeLength, kNoGlobalSlot);
  }
  if (function.globalValueCache.size() != codeLength) {
    function.globalValueCache.assign(codeLength, nullptr);
  }
  claimSlotCaches(function);
  if (function.loopSteps.size() != codeLength + 1 ||
      function.mapEntryCaches.size() != codeLength) {
    buildLoopSteps(function, program, isEntry);
  }
  function.readyLength = codeLength;
}

RubyValue RubyVM::Impl::executeFunction(const std::shared_ptr<Program>& programPointer,
                                        std::int32_t functionIndex, const RubyValue* arguments,
                                        std::size_t argumentCount, CallSite site) {
  if (!programPointer) throw std::runtime_error("script function program is missing");
  const Program& program = *programPointer;
  if (functionIndex < 0 || static_cast<std::size_t>(functionIndex) >= program.functions.size()) {
    runtimeError(program, 0, "function index is out of range");
  }
  return runFunction(programPointer, program.functions[static_cast<std::size_t>(functionIndex)],
                     functionIndex == 0, arguments, argumentCount, site);
}

// The loop keeps its step addresses in a table made on the first call; a copy of the function
// inlined or cloned elsewhere would have addresses of its own, so there is only this one.
#if defined(__clang__)
#define SORREL_RUN_FUNCTION_ATTRIBUTES __attribute__((noinline))
#else
#define SORREL_RUN_FUNCTION_ATTRIBUTES __attribute__((noinline, noclone))
#endif
SORREL_RUN_FUNCTION_ATTRIBUTES RubyValue RubyVM::Impl::runFunction(
    const std::shared_ptr<Program>& programPointer,
                                    const CompiledFunction& function, const bool isEntry,
                                    const RubyValue* arguments, std::size_t argumentCount,
                                    CallSite site) {
  const Program& program = *programPointer;
  if (argumentCount != function.params.size()) {
    runtimeError(program, 0, arityMessage(function, argumentCount));
  }
  // Every script-to-script call nests one native frame; endless recursion ends here as an
  // ordinary failed run, at the call that went too deep.
  if (nativeStackExhausted()) runtimeError(*site.program, site.line, "call nesting is too deep");

  const std::vector<Instruction>& code = function.code;
  const std::size_t codeLength = code.size();
  if (function.globalSlotOwner != serial || function.readyLength != codeLength) [[unlikely]] {
    readyFunction(function, program, isEntry);
  }
  const std::int32_t* localSlots =
      function.localSlots.size() == codeLength ? function.localSlots.data() : nullptr;
  std::size_t* slotCache = function.globalSlotCache.data();
  RubyValue** valueCache = function.globalValueCache.data();
  const LoopStep* steps = function.loopSteps.data();
  MapEntryCache* mapEntryCaches = function.mapEntryCaches.data();
  const RubyValue* constants = program.constants.data();

  const std::size_t localCount = function.localNames.size();
  // Duplicate parameter names share a slot, so there may be fewer locals than arguments.
  Frame frame(frames, localCount, std::max(codeLength, kMinStackReserve), arguments,
              std::min(argumentCount, localCount));

  RubyValue lastPopped;
  // An assignment statement (StoreName then Pop) moves its value into the local instead of
  // copying it twice; lastPopped then lives in that local until the local changes again.
  std::int32_t lastPoppedLocal = kNoLocalSlot;

  // The defined local that a LoadName at `at` reads, or null when it reads a global.
  auto definedLocal = [&](std::size_t at) __attribute__((always_inline)) -> RubyValue* {
    if (localCount == 0 || !localSlots) return nullptr;
    const std::int32_t slot = localSlots[at];
    if (slot < 0 || static_cast<std::size_t>(slot) >= localCount ||
        !frame.isDefined(static_cast<std::size_t>(slot))) {
      return nullptr;
    }
    return frame.locals + slot;
  };
  // The global a LoadName at `at` reads.
  auto readGlobal = [&](std::size_t at) __attribute__((always_inline)) -> const RubyValue& {
    return readCachedGlobal(*this, program, code, slotCache, valueCache, at);
  };
  // StoreName at `at` of a global: through the cached slot when there is one.
  auto storeGlobalName = [&](std::size_t at, const RubyValue& value) __attribute__((always_inline)) {
    if (RubyValue* global = valueCache[at]) [[likely]] {
      *global = value;
      return;
    }
    storeGlobalSlow(*this, program, code[at], slotCache[at], valueCache[at], value);
  };
  // The local slot a StoreName at `at` assigns, or kNoLocalSlot for a global; checked.
  auto storeSlot = [&](std::size_t at) __attribute__((always_inline)) -> std::int32_t {
    const std::int32_t slot = !isEntry && localSlots ? localSlots[at] : kNoLocalSlot;
    if (slot != kNoLocalSlot && (slot < 0 || static_cast<std::size_t>(slot) >= localCount)) {
      runtimeError(program, code[at].line, "local slot is out of range");
    }
    return slot;
  };
  std::size_t pc = 0;
  // The target of a conditional jump, checked before the loop goes there.
  auto conditionalJumpTarget = [&](const Instruction& jump) __attribute__((always_inline)) {
    if (jump.a < 0 || static_cast<std::size_t>(jump.a) > codeLength) {
      runtimeError(program, jump.line, "conditional jump target is out of range");
    }
    return static_cast<std::size_t>(jump.a);
  };
  // The value an operand of a fused step reads where it lies (not the stack operand).
  auto sourceValue = [&](OperandSource source, std::int32_t index, std::size_t operandAt)
      __attribute__((always_inline)) -> const RubyValue& {
    if (source == OperandSource::Constant) return constants[index];
    if (source == OperandSource::Argument) return frame.locals[index];
    if (source == OperandSource::Local && frame.defined[index]) return frame.locals[index];
    return readCachedGlobal(*this, program, code, slotCache, valueCache, operandAt);
  };
  // The assignment of a fused step: a local slot the metadata checked, or the global the
  // StoreName at storeAt names.
  auto assignTo = [&](std::int32_t slot, std::size_t storeAt, RubyValue&& value)
      __attribute__((always_inline)) {
    if (slot != kNoLocalSlot) {
      frame.setLocal(static_cast<std::size_t>(slot), std::move(value));
      lastPoppedLocal = slot;
      lastPopped = RubyValue();
      return;
    }
    storeGlobalName(storeAt, value);
    lastPopped = std::move(value);
    lastPoppedLocal = kNoLocalSlot;
  };
  // The integer case of a fused two-operand step, made once per instruction, tail and form so
  // each runs straight through (wrap-around arithmetic; ordered comparison through doubles, as
  // the value operations compare). False when the general operation must run: a remainder by
  // zero, which raises its error there.
  auto integerStep = [&]<OpCode op, LoopTail tail, bool both>(
      const LoopStep& step, std::size_t tailAt, std::int64_t a, std::int64_t b)
      __attribute__((always_inline)) -> bool {
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    constexpr bool isNumber = op == OpCode::Add || op == OpCode::Subtract ||
                              op == OpCode::Multiply || op == OpCode::Modulo;
    std::int64_t number = 0;
    bool condition = false;
    if constexpr (op == OpCode::Add) number = static_cast<std::int64_t>(ua + ub);
    if constexpr (op == OpCode::Subtract) number = static_cast<std::int64_t>(ua - ub);
    if constexpr (op == OpCode::Multiply) number = static_cast<std::int64_t>(ua * ub);
    if constexpr (op == OpCode::Modulo) {
      if (b == 0) return false;
      // The one quotient that overflows has the remainder 0.
      number = b == -1 ? 0 : a % b;
    }
    if constexpr (op == OpCode::Equal) condition = a == b;
    if constexpr (op == OpCode::NotEqual) condition = a != b;
    if constexpr (op == OpCode::Less) condition = static_cast<double>(a) < static_cast<double>(b);
    if constexpr (op == OpCode::LessEqual) {
      condition = static_cast<double>(a) <= static_cast<double>(b);
    }
    if constexpr (op == OpCode::Greater) condition = static_cast<double>(a) > static_cast<double>(b);
    if constexpr (op == OpCode::GreaterEqual) {
      condition = static_cast<double>(a) >= static_cast<double>(b);
    }
    if constexpr (tail == LoopTail::Push) {
      if constexpr (both) {
        if constexpr (isNumber) frame.push(number);
        else frame.push(condition);
      } else if constexpr (isNumber) {
        frame.sp[-1].setInteger(number);
      } else {
        frame.sp[-1].setBoolean(condition);
      }
    } else if constexpr (tail == LoopTail::JumpIfFalse) {
      if constexpr (!both) frame.drop();
      // An integer is always truthy.
      if constexpr (!isNumber) {
        if (!condition) pc = static_cast<std::size_t>(step.target);
      }
    } else {
      if constexpr (!both) frame.drop();
      // Written out here rather than through a helper of the loop: a closure that other steps'
      // closures refer to is built in memory on every call of the loop.
      auto setScalar = [&](RubyValue& target) __attribute__((always_inline)) {
        if constexpr (isNumber) target.setInteger(number);
        else target.setBoolean(condition);
      };
      const std::int32_t slot = step.target;
      if (slot != kNoLocalSlot) {
        setScalar(frame.locals[slot]);
        frame.defined[slot] = 1;
        lastPoppedLocal = slot;
        lastPopped = RubyValue();
      } else {
        if (RubyValue* global = valueCache[tailAt]) [[likely]] {
          setScalar(*global);
        } else if constexpr (isNumber) {
          storeGlobalScalarSlow(*this, program, code[tailAt], slotCache[tailAt],
                                valueCache[tailAt], number);
        } else {
          storeGlobalScalarSlow(*this, program, code[tailAt], slotCache[tailAt],
                                valueCache[tailAt], condition);
        }
        setScalar(lastPopped);
        lastPoppedLocal = kNoLocalSlot;
      }
    }
    return true;
  };
  // A Binary or BinaryRight step on two integers; false, having changed nothing, when the
  // operands are not both integers or the operation needs the general path.
  // With a shape (OperandSource::Stack: none), the left operand is read from where the shape
  // says and the right one is a constant; a local not yet assigned, or a global not yet cached,
  // goes to the general step.
  auto fusedIntegerStep = [&]<OpCode op, LoopTail tail, bool both,
                              OperandSource shape = OperandSource::Stack>(const LoopStep& step,
                                                                          std::size_t at)
      __attribute__((always_inline)) -> bool {
    const RubyValue* left;
    const RubyValue* right;
    if constexpr (shape != OperandSource::Stack) {
      if constexpr (shape == OperandSource::Argument) {
        left = frame.locals + step.left;
      } else if constexpr (shape == OperandSource::Local) {
        if (!frame.defined[step.left]) return false;
        left = frame.locals + step.left;
      } else {
        left = valueCache[at];
        if (!left) return false;
      }
      right = constants + step.right;
    } else if constexpr (both) {
      left = &sourceValue(step.leftSource, step.left, at);
      right = &sourceValue(step.rightSource, step.right, at + 1);
    } else {
      if (frame.depth() < 1) return false;
      right = &sourceValue(step.rightSource, step.right, at);
      left = frame.sp - 1;
    }
    if (left->type != RubyValueType::Integer || right->type != RubyValueType::Integer) {
      return false;
    }
    pc = at + step.span;
    return integerStep.template operator()<op, tail, both>(step, at + (both ? 3 : 2),
                                                          left->integerPayload(),
                                                          right->integerPayload());
  };
  // The same for a Stack step, whose operands are the two values on top of the stack.
  auto stackIntegerStep = [&]<OpCode op, LoopTail tail>(const LoopStep& step, std::size_t at)
      __attribute__((always_inline)) -> bool {
    if (frame.depth() < 2) return false;
    const RubyValue& left = frame.sp[-2];
    const RubyValue& right = frame.sp[-1];
    if (left.type != RubyValueType::Integer || right.type != RubyValueType::Integer) return false;
    const std::int64_t a = left.integerPayload();
    const std::int64_t b = right.integerPayload();
    if constexpr (op == OpCode::Modulo) {
      if (b == 0) return false;  // the general operation raises the error
    }
    pc = at + step.span;
    frame.drop();
    return integerStep.template operator()<op, tail, false>(step, at + 1, a, b);
  };
  // The Call instruction at `at`: the callee and its arguments on the stack give way to the result.
  auto callAt = [&](std::size_t at) __attribute__((always_inline)) {
    const Instruction& in = code[at];
    const std::uint32_t line = in.line;
    if (in.a < 0) runtimeError(program, line, "argument count is invalid");
    const auto count = static_cast<std::size_t>(in.a);
    if (frame.depth() < count + 1) runtimeError(program, line, "call stack is incomplete");
    RubyValue* callee = frame.sp - count - 1;
    RubyValue result;
    // A script function goes straight to the loop or the fast path; callValue takes every
    // other call, and raises the errors of calls that cannot be made.
    const RubyFunctionHandle* handle =
        callee->type == RubyValueType::Function ? callee->functionHandle().get() : nullptr;
    if (handle && handle->kind == RubyFunctionKind::Script && handle->program &&
        handle->functionIndex >= 0 &&
        static_cast<std::size_t>(handle->functionIndex) < handle->program->functions.size()) {
      const CompiledFunction& target =
          handle->program->functions[static_cast<std::size_t>(handle->functionIndex)];
      if (target.fastMode == static_cast<std::uint8_t>(FastMode::None)) {
        result = runFunction(handle->program, target, handle->functionIndex == 0, callee + 1,
                             count, CallSite{&program, line});
      } else {
        result = executeFastFunction(handle->program, target, callee + 1, count);
      }
    } else if (handle && handle->builtin == kTableSetBuiltin) {
      result = tableSetThroughCache(callee + 1, count, mapEntryCaches[at]);
    } else {
      result = callValue(programPointer, *callee, callee + 1, count, line);
    }
    // The callee may have run this function in another interpreter (through a native).
    claimSlotCaches(function);
    frame.dropTo(callee + 1);
    *callee = std::move(result);
  };
  // What a Return instruction returns.
  auto returnedValue = [&]() __attribute__((always_inline)) -> RubyValue {
    if (frame.depth() == 0) return RubyValue();
    return std::move(frame.sp[-1]);
  };
// The step at pc: each step ends by going straight to the next one's own code, so every step's
// jump is predicted by itself rather than one shared switch predicting them all.
#define SORREL_NEXT_STEP()                  \
  do {                                      \
    at = pc;                                \
    current = steps + at;                   \
    goto* kStepLabels[current->dispatch];   \
  } while (false)
#define SORREL_INTEGER_OPERATORS(CASES, ...)                                                 \
  CASES(Add, __VA_ARGS__) CASES(Subtract, __VA_ARGS__) CASES(Multiply, __VA_ARGS__)          \
  CASES(Modulo, __VA_ARGS__) CASES(Equal, __VA_ARGS__) CASES(NotEqual, __VA_ARGS__)          \
  CASES(Less, __VA_ARGS__) CASES(LessEqual, __VA_ARGS__) CASES(Greater, __VA_ARGS__)         \
  CASES(GreaterEqual, __VA_ARGS__)
#define SORREL_OPERAND_TAILS(OP, INTEGER, STACK, SHAPE)                                      \
  INTEGER(OP, Push, false) INTEGER(OP, Push, true) INTEGER(OP, JumpIfFalse, false)           \
  INTEGER(OP, JumpIfFalse, true) INTEGER(OP, StorePop, false) INTEGER(OP, StorePop, true)    \
  STACK(OP, Push) STACK(OP, JumpIfFalse) STACK(OP, StorePop)                                 \
  SHAPE(kFirstArgumentConstantDispatch, Argument, OP, Push)                                  \
  SHAPE(kFirstArgumentConstantDispatch, Argument, OP, JumpIfFalse)                           \
  SHAPE(kFirstArgumentConstantDispatch, Argument, OP, StorePop)                              \
  SHAPE(kFirstLocalConstantDispatch, Local, OP, Push)                                        \
  SHAPE(kFirstLocalConstantDispatch, Local, OP, JumpIfFalse)                                 \
  SHAPE(kFirstLocalConstantDispatch, Local, OP, StorePop)                                    \
  SHAPE(kFirstGlobalConstantDispatch, Global, OP, Push)                                      \
  SHAPE(kFirstGlobalConstantDispatch, Global, OP, JumpIfFalse)                               \
  SHAPE(kFirstGlobalConstantDispatch, Global, OP, StorePop)
// The table entries of the integer steps, then their code.
#define SORREL_INTEGER_ENTRY(OP, TAIL, BOTH)                                                 \
  {kFirstIntegerDispatch + integerCaseOf(OpCode::OP, LoopTail::TAIL, BOTH),                  \
   &&stepInteger_##OP##_##TAIL##_##BOTH},
#define SORREL_STACK_ENTRY(OP, TAIL)                                                         \
  {kFirstStackIntegerDispatch + integerCaseOf(OpCode::OP, LoopTail::TAIL, false),            \
   &&stepStack_##OP##_##TAIL},
#define SORREL_SHAPE_ENTRY(FIRST, SHAPE, OP, TAIL)                                           \
  {FIRST + integerCaseOf(OpCode::OP, LoopTail::TAIL, true), &&stepShape_##SHAPE##_##OP##_##TAIL},
  // The code of each dispatch number; numbers no step has run the plain instruction. The entries
  // are a static array, so the table's one-time making takes no room in the loop's frame.
  static const StepLabel kStepEntries[] = {
      {static_cast<std::uint16_t>(LoopForm::Constant), &&stepConstant},
      {static_cast<std::uint16_t>(LoopForm::Load), &&stepLoad},
      {kLoadArgumentDispatch, &&stepLoadArgument},
      {kLoadGlobalDispatch, &&stepLoadGlobal},
      {static_cast<std::uint16_t>(LoopForm::Jump), &&stepJump},
      {static_cast<std::uint16_t>(LoopForm::Call), &&stepCall},
      {static_cast<std::uint16_t>(LoopForm::Return), &&stepReturn},
      {static_cast<std::uint16_t>(LoopForm::Binary), &&binaryStep},
      {static_cast<std::uint16_t>(LoopForm::BinaryRight), &&binaryStep},
      {static_cast<std::uint16_t>(LoopForm::StorePop), &&stepStorePop},
      {static_cast<std::uint16_t>(LoopForm::Stack), &&stackStep},
      {kEndDispatch, &&stepEnd},
      SORREL_INTEGER_OPERATORS(SORREL_OPERAND_TAILS, SORREL_INTEGER_ENTRY, SORREL_STACK_ENTRY,
                               SORREL_SHAPE_ENTRY)};
  static const StepLabels kStepLabels = stepLabelTable(&&stepPlain, kStepEntries);
#undef SORREL_SHAPE_ENTRY
#undef SORREL_STACK_ENTRY
#undef SORREL_INTEGER_ENTRY
  std::size_t at = 0;
  const LoopStep* current = steps;
  SORREL_NEXT_STEP();

// The integer steps go straight to their own code; operands of any other type, and a remainder
// by zero, go on to the general step of their form.
#define SORREL_INTEGER_CODE(OP, TAIL, BOTH)                                                  \
  stepInteger_##OP##_##TAIL##_##BOTH:                                                        \
    if (fusedIntegerStep.template operator()<OpCode::OP, LoopTail::TAIL, BOTH>(*current, at)) { \
      SORREL_NEXT_STEP();                                                                    \
    }                                                                                        \
    goto binaryStep;
#define SORREL_STACK_CODE(OP, TAIL)                                                          \
  stepStack_##OP##_##TAIL:                                                                   \
    if (stackIntegerStep.template operator()<OpCode::OP, LoopTail::TAIL>(*current, at)) {    \
      SORREL_NEXT_STEP();                                                                    \
    }                                                                                        \
    goto stackStep;
#define SORREL_SHAPE_CODE(FIRST, SHAPE, OP, TAIL)                                            \
  stepShape_##SHAPE##_##OP##_##TAIL:                                                         \
    if (fusedIntegerStep.template operator()<OpCode::OP, LoopTail::TAIL, true,               \
                                             OperandSource::SHAPE>(*current, at)) {          \
      SORREL_NEXT_STEP();                                                                    \
    }                                                                                        \
    goto binaryStep;
  SORREL_INTEGER_OPERATORS(SORREL_OPERAND_TAILS, SORREL_INTEGER_CODE, SORREL_STACK_CODE,
                           SORREL_SHAPE_CODE)
#undef SORREL_SHAPE_CODE
#undef SORREL_STACK_CODE
#undef SORREL_INTEGER_CODE
#undef SORREL_OPERAND_TAILS
#undef SORREL_INTEGER_OPERATORS

  stepConstant:
    frame.push(constants[current->left]);
    pc = at + 1;
    SORREL_NEXT_STEP();

  stepLoad:
    frame.push(sourceValue(current->leftSource, current->left, at));
    pc = at + 1;
    SORREL_NEXT_STEP();

  stepLoadArgument:
    frame.push(frame.locals[current->left]);
    pc = at + 1;
    SORREL_NEXT_STEP();

  stepLoadGlobal:
    frame.push(readGlobal(at));
    pc = at + 1;
    SORREL_NEXT_STEP();

  stepJump:
    pc = static_cast<std::size_t>(current->target);
    SORREL_NEXT_STEP();

  stepCall:
    pc = at + 1;
    callAt(at);
    SORREL_NEXT_STEP();

  stepReturn:
    return returnedValue();

  binaryStep: {
    const LoopStep& step = *current;
    const bool both = step.form == LoopForm::Binary;
    const std::size_t opAt = at + (both ? 2 : 1);
    const OpCode op = step.op;
    if (both && op == OpCode::Add && step.tail == LoopTail::StorePop &&
        (step.leftSource == OperandSource::Local ||
         step.leftSource == OperandSource::Argument)) {
      RubyValue* local = definedLocal(at);
      if (local && appendToLocalText(function, program, at, frame,
                                     static_cast<std::size_t>(local - frame.locals))) {
        pc = at + kAppendStatementLength;
        lastPoppedLocal = static_cast<std::int32_t>(local - frame.locals);
        lastPopped = RubyValue();
        SORREL_NEXT_STEP();
      }
    }
    const RubyValue* leftPointer;
    const RubyValue* rightPointer;
    if (both) {
      leftPointer = &sourceValue(step.leftSource, step.left, at);
      rightPointer = &sourceValue(step.rightSource, step.right, at + 1);
    } else {
      rightPointer = &sourceValue(step.rightSource, step.right, at);
      if (frame.depth() < 1) runtimeError(program, code[opAt].line, "stack underflow");
      leftPointer = frame.sp - 1;
    }
    const std::size_t tailAt = opAt + 1;
    pc = at + step.span;
    RubyValue result;
    if (op == OpCode::Index && step.rightSource == OperandSource::Constant &&
        leftPointer->type == RubyValueType::Map &&
        rightPointer->type == RubyValueType::String) {
      // A constant key read from a map, such as an object's field or method: the entry this
      // instruction found last time, while the map still holds it.
      MapEntryCache& cache = mapEntryCaches[opAt];
      const auto* box = static_cast<const RubyMapBox*>(leftPointer->payload.box);
      if (cache.box != box || cache.serial != box->entries.serial()) {
        RubyMap& entries = leftPointer->mapEntriesForInsert();
        auto found = entries.find(rightPointer->stringPayload());
        cache = found == entries.end()
                    ? MapEntryCache{}
                    : MapEntryCache{box, box->entries.serial(), &found->second, &found->first};
      }
      if (cache.value) result = *cache.value;
      if (!both) frame.drop();
    } else if (op == OpCode::Index && leftPointer->type == RubyValueType::Array &&
               rightPointer->type == RubyValueType::Integer &&
               rightPointer->integerPayload() >= 0) {
      // An element read such as pair[0], without a call: indexValue's array case.
      const RubyArray& array = leftPointer->arrayPayload();
      const auto position = static_cast<std::uint64_t>(rightPointer->integerPayload());
      if (position < array.size()) result = array[static_cast<std::size_t>(position)];
      if (!both) frame.drop();
    } else if (op == OpCode::Index) {
      result = indexValue(*leftPointer, *rightPointer, program, code[opAt].line);
      if (!both) frame.drop();
    } else if (both) {
      result = combineValues(op, *leftPointer, *rightPointer, program, code[opAt].line);
    } else {
      const RubyValue& right = *rightPointer;
      RubyValue& left = frame.sp[-1];
      if (step.tail == LoopTail::Push && op == OpCode::Add &&
          left.type == RubyValueType::String) {
        // The left operand is this frame's own copy, so the text grows in place.
        if (right.type == RubyValueType::String) {
          appendText(left, right.stringPayload());
        } else {
          appendText(left, right.toString());
        }
        goto binaryStepDone;
      }
      result = combineValues(op, left, right, program, code[opAt].line);
      frame.drop();
    }
    switch (step.tail) {
      case LoopTail::Push:
        frame.push(std::move(result));
        break;
      case LoopTail::JumpIfFalse:
        if (!result.isTruthy()) pc = static_cast<std::size_t>(step.target);
        break;
      case LoopTail::StorePop:
        assignTo(step.target, tailAt, std::move(result));
        break;
    }
  }
  // Out of the block first: an indirect jump may not leave the scope of `result`.
  binaryStepDone:
    SORREL_NEXT_STEP();

  stepStorePop:
    if (frame.depth() == 0) runtimeError(program, code[at].line, "assignment requires a value");
    assignTo(current->target, at, frame.pop());
    pc = at + 2;
    SORREL_NEXT_STEP();

  stackStep: {
    const LoopStep& step = *current;
    const std::uint32_t line = code[at].line;
    if (frame.depth() < 2) runtimeError(program, line, "stack underflow");
    const std::size_t tailAt = at + 1;
    pc = at + step.span;
    RubyValue& left = frame.sp[-2];
    const RubyValue& right = frame.sp[-1];
    if (step.op == OpCode::Add && left.type == RubyValueType::String) {
      // The left operand is this frame's own copy, so the text grows in place.
      if (right.type == RubyValueType::String) appendText(left, right.stringPayload());
      else appendText(left, right.toString());
      frame.drop();
    } else {
      RubyValue result = combineValues(step.op, left, right, program, line);
      frame.drop();
      frame.sp[-1] = std::move(result);
    }
    if (step.tail == LoopTail::JumpIfFalse) {
      const bool truthy = frame.sp[-1].isTruthy();
      frame.drop();
      if (!truthy) pc = static_cast<std::size_t>(step.target);
    } else if (step.tail == LoopTail::StorePop) {
      assignTo(step.target, tailAt, frame.pop());
    }
    SORREL_NEXT_STEP();
  }

  stepPlain: {
    const Instruction& in = code[pc++];
    const std::uint32_t line = in.line;
    switch (static_cast<OpCode>(in.op)) {
      case OpCode::PushConstant:
        if (in.a < 0 || static_cast<std::size_t>(in.a) >= program.constants.size()) {
          runtimeError(program, line, "constant index is out of range");
        }
        frame.push(constants[in.a]);
        break;

      case OpCode::LoadName: {
        if (RubyValue* local = definedLocal(at)) {
          const auto slot = static_cast<std::size_t>(local - frame.locals);
          if (at + kAppendStatementLength <= codeLength &&
              code[at + 2].op == static_cast<std::uint8_t>(OpCode::Add) &&
              appendToLocalText(function, program, at, frame, slot)) {
            pc = at + kAppendStatementLength;
            lastPoppedLocal = static_cast<std::int32_t>(slot);
            lastPopped = RubyValue();
            break;
          }
          frame.push(*local);
          break;
        }
        frame.push(readGlobal(at));
        break;
      }

      case OpCode::StoreName: {
        if (frame.depth() == 0) runtimeError(program, line, "assignment requires a value");
        const std::int32_t slot = storeSlot(at);
        if (slot != kNoLocalSlot) {
          if (slot == lastPoppedLocal) {
            lastPopped = frame.locals[slot];
            lastPoppedLocal = kNoLocalSlot;
          }
          frame.setLocal(static_cast<std::size_t>(slot), frame.sp[-1]);
          break;
        }
        storeGlobalName(at, frame.sp[-1]);
        break;
      }

      case OpCode::Pop:
        if (frame.depth() == 0) runtimeError(program, line, "stack underflow");
        lastPopped = frame.pop();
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
        if (frame.depth() < 2) runtimeError(program, line, "stack underflow");
        RubyValue& left = frame.sp[-2];
        const RubyValue& right = frame.sp[-1];
        const auto op = static_cast<OpCode>(in.op);
        if (left.type == RubyValueType::Integer && right.type == RubyValueType::Integer) {
          const auto a = static_cast<std::uint64_t>(left.integerPayload());
          const auto b = static_cast<std::uint64_t>(right.integerPayload());
          if (op == OpCode::Add || op == OpCode::Subtract || op == OpCode::Multiply) {
            left.setInteger(static_cast<std::int64_t>(op == OpCode::Add        ? a + b
                                                      : op == OpCode::Subtract ? a - b
                                                                               : a * b));
            frame.drop();
            break;
          }
        }
        if (op == OpCode::Add && left.type == RubyValueType::String) {
          // The left operand is this frame's own copy, so the text grows in place.
          if (right.type == RubyValueType::String) appendText(left, right.stringPayload());
          else appendText(left, right.toString());
          frame.drop();
          break;
        }
        RubyValue result = combineValues(op, left, right, program, line);
        frame.drop();
        frame.sp[-1] = std::move(result);
        break;
      }

      case OpCode::Negate: {
        if (frame.depth() == 0) runtimeError(program, line, "stack underflow");
        frame.sp[-1] = negateValue(frame.sp[-1], program, line);
        break;
      }

      case OpCode::Not: {
        if (frame.depth() == 0) runtimeError(program, line, "stack underflow");
        frame.sp[-1] = RubyValue(!frame.sp[-1].isTruthy());
        break;
      }

      case OpCode::Jump:
        if (in.a < 0 || static_cast<std::size_t>(in.a) > codeLength) {
          runtimeError(program, line, "jump target is out of range");
        }
        pc = static_cast<std::size_t>(in.a);
        break;

      case OpCode::JumpIfFalse: {
        if (frame.depth() == 0) runtimeError(program, line, "stack underflow");
        const bool truthy = frame.sp[-1].isTruthy();
        frame.drop();
        if (truthy) break;
        pc = conditionalJumpTarget(in);
        break;
      }

      case OpCode::Call:
        callAt(at);
        break;

      case OpCode::DefineFunction: {
        const std::string& name = requireStringConstant(program, in.a, line);
        RubyValue value = makeFunctionValue(makeScriptFunction(name, in.b, programPointer));
        std::size_t global = slotCache[at];
        if (global == kNoGlobalSlot) {
          global = ensureGlobalSlot(name);
          slotCache[at] = global;
        }
        storeGlobalAt(global, value);
        break;
      }

      case OpCode::Return:
        return returnedValue();

      case OpCode::MakeArray: {
        if (in.a < 0) runtimeError(program, line, "array element count is invalid");
        const auto count = static_cast<std::size_t>(in.a);
        if (count > frame.depth()) runtimeError(program, line, "array literal is missing values");
        RubyValue* first = frame.sp - count;
        RubyArray elements(std::make_move_iterator(first), std::make_move_iterator(frame.sp));
        frame.dropTo(first);
        frame.push(RubyValue(std::move(elements)));
        break;
      }

      case OpCode::Index: {
        if (frame.depth() < 2) {
          // The index pops first; an empty stack and a one-value stack both underflow.
          runtimeError(program, line, "stack underflow");
        }
        RubyValue element = indexValue(frame.sp[-2], frame.sp[-1], program, line);
        frame.drop();
        frame.sp[-1] = std::move(element);
        break;
      }

      default:
        break;  // unknown opcodes do nothing
    }
    SORREL_NEXT_STEP();
  }
#undef SORREL_NEXT_STEP

stepEnd:
  if (lastPoppedLocal != kNoLocalSlot) return frame.locals[lastPoppedLocal];
  return lastPopped;
}

RubyValue RubyVM::Impl::callValue(const std::shared_ptr<Program>& program, const RubyValue& callee,
                                  const RubyValue* arguments, std::size_t argumentCount,
                                  std::uint32_t line) {
  if (callee.type != RubyValueType::Function) {
    runtimeError(*program, line, "attempted to call a non-function value");
  }
  // Every caller keeps the callee value alive, and untouched, until the call returns: the loop on
  // its operand stack, which the callee's frame lies above, and the others in their arguments.
  const std::shared_ptr<RubyFunctionHandle>& handle = callee.functionHandle();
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
      return executeFunction(handle->program, handle->functionIndex, arguments, argumentCount,
                             CallSite{program.get(), line});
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
      // A native may call back into the interpreter, which may call natives again: each depth of
      // nesting has its own vector, kept with its capacity for the next call.
      if (nativeArgumentDepth == nativeArguments.size()) nativeArguments.emplace_back();
      std::vector<RubyValue>& copies = nativeArguments[nativeArgumentDepth];
      copies.assign(arguments, arguments + argumentCount);
      struct Leave {
        std::vector<RubyValue>& copies;
        std::size_t& depth;
        ~Leave() {
          copies.clear();
          --depth;
        }
      } leave{copies, ++nativeArgumentDepth};
      return handle->native(*owner, copies);
    }
  }
}

}  // namespace sorrel::ruby
