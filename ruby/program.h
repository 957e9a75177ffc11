#pragma once
// Compiled programs: a constant pool and flat instruction lists for the stack machine, plus the
// metadata derived from the instructions after every compilation and load (local slots, slot
// caches, and the tiny-function shapes the fast path evaluates without the instruction loop).

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "ruby/ruby_value.h"

namespace sorrel::ruby {

enum class OpCode : std::uint8_t {
  PushConstant = 0,
  LoadName = 1,
  StoreName = 2,
  Pop = 3,
  Add = 4,
  Subtract = 5,
  Multiply = 6,
  Divide = 7,
  Modulo = 8,
  Negate = 9,
  Not = 10,
  Equal = 11,
  NotEqual = 12,
  Less = 13,
  LessEqual = 14,
  Greater = 15,
  GreaterEqual = 16,
  And = 17,
  Or = 18,
  Jump = 19,
  JumpIfFalse = 20,
  Call = 21,
  DefineFunction = 22,
  Return = 23,
  MakeArray = 24,
  Index = 25,
};

// Opcodes above this are skipped by the VM without effect.
constexpr std::uint8_t kLastOpCode = 25;

// Marks an instruction that names no local.
constexpr std::int32_t kNoLocalSlot = -1;
// Marks a global slot cache that has not been filled yet.
constexpr std::size_t kNoGlobalSlot = std::numeric_limits<std::size_t>::max();

struct Instruction {
  std::uint8_t op = 0;
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::uint32_t line = 0;  // source line of the token that produced it
};

enum class FastNodeKind : std::uint8_t {
  Operand = 0,
  Add = 1,
  Subtract = 2,
  Multiply = 3,
  Divide = 4,
  Modulo = 5,
  Negate = 6,
  Not = 7,
  Equal = 8,
  NotEqual = 9,
  Less = 10,
  LessEqual = 11,
  Greater = 12,
  GreaterEqual = 13,
  Array = 14,
};

enum class FastOperandKind : std::uint8_t { Constant = 0, Local = 1, Global = 2 };

struct FastNode {
  FastNodeKind kind = FastNodeKind::Operand;
  FastOperandKind operandKind = FastOperandKind::Constant;  // for operand nodes
  std::int32_t index = 0;        // constant index, parameter slot, or the name's constant index
  std::int32_t left = -1;        // left operand, or the single operand of negate and not
  std::int32_t right = -1;
  std::vector<std::int32_t> children;  // elements of an array node, in order
  std::uint32_t line = 1;
  mutable std::size_t globalSlotCache = kNoGlobalSlot;  // filled once a global operand is found
  // Serial of the interpreter whose slot fills the cache: a function value may be called by
  // another interpreter, whose slot numbers name other globals.
  mutable std::uint64_t globalSlotOwner = 0;
};

// How the instruction loop runs the instruction at one position: as it stands, or together with
// the few after it that the compiler always emits beside it. Every position keeps its own step, so
// a jump into the middle of a fused run still finds the plain instruction there. Only well-formed
// runs are fused (constants and slots that exist, jump targets inside the code): anything else
// stays plain and raises its error where the plain instruction does.
enum class LoopForm : std::uint8_t {
  Plain = 0,        // the instruction alone
  Binary = 1,       // operand, operand, two-operand instruction (Index counts as one)
  BinaryRight = 2,  // operand, two-operand instruction (left operand on the stack)
  StorePop = 3,     // StoreName then Pop: an assignment statement
  Constant = 4,     // PushConstant of a constant that exists
  Load = 5,         // LoadName that cannot start an in-place append
  Jump = 6,         // Jump to a target inside the code
  Stack = 7,        // two-operand instruction on the two stack values, with its tail
  Call = 8,         // a Call instruction
  Return = 9,       // a Return instruction
};

// What a fused two-operand step does with its result.
enum class LoopTail : std::uint8_t {
  Push = 0,         // leaves it on the stack
  JumpIfFalse = 1,  // the JumpIfFalse after it consumes it
  StorePop = 2,     // the StoreName and Pop after it assign it
};

// Where a fused step finds an operand, decided once from the instruction and its local slot.
enum class OperandSource : std::uint8_t {
  Stack = 0,     // the top of the operand stack (the left operand of BinaryRight)
  Constant = 1,  // a constant that exists
  Local = 2,     // a local slot; until the local is assigned the name reads the global
  Global = 3,    // a global, through the slot cache of the operand's instruction
  // A local slot every call binds an argument to before the first step (the arity is checked on
  // entry), so it is always assigned and read without looking at its flag.
  Argument = 4,
};

// What the loop switches on: the form, or for a two-operand step with an integer case that case
// counted from the first dispatch of its shape. A Binary step whose right operand is a constant
// and whose left one is an argument, local or global has a shape of its own, so its integer case
// reads both operands without asking where they lie; every other Binary or BinaryRight step
// counts from kFirstIntegerDispatch, a Stack step from kFirstStackIntegerDispatch.
constexpr std::uint16_t kFirstIntegerDispatch = 16;
constexpr std::uint16_t kFirstStackIntegerDispatch = 96;
constexpr std::uint16_t kFirstArgumentConstantDispatch = 160;
constexpr std::uint16_t kFirstLocalConstantDispatch = 224;
constexpr std::uint16_t kFirstGlobalConstantDispatch = 288;
// A Load step by where its value lies.
constexpr std::uint16_t kLoadArgumentDispatch = 10;
constexpr std::uint16_t kLoadGlobalDispatch = 11;
// The step one past the last instruction, which ends the loop: the loop never compares its
// position with the code length.
constexpr std::uint16_t kEndDispatch = 12;

struct LoopStep {
  LoopForm form = LoopForm::Plain;
  LoopTail tail = LoopTail::Push;
  std::uint8_t span = 1;  // instructions the step covers, its tail included
  OpCode op = OpCode::Pop;  // the two-operand instruction of a Binary, BinaryRight or Stack step
  OperandSource leftSource = OperandSource::Stack;
  OperandSource rightSource = OperandSource::Stack;
  // Which specialised integer case of the loop runs a Binary or BinaryRight step whose operands
  // are both integers (integerCaseOf); 0 when the operation has none.
  std::uint8_t integerCase = 0;
  std::uint16_t dispatch = static_cast<std::uint16_t>(LoopForm::Plain);
  // The left (or only) and right operand: a constant index or a local slot.
  std::int32_t left = 0;
  std::int32_t right = 0;
  // A JumpIfFalse tail's or a Jump's target; the local slot a StorePop tail or form assigns
  // (kNoLocalSlot: a global).
  std::int32_t target = kNoLocalSlot;
};

// The two-operand instructions with an integer case in the loop, in the order integerCaseOf
// numbers them.
constexpr OpCode kIntegerCaseOps[] = {OpCode::Add,   OpCode::Subtract,  OpCode::Multiply,
                                      OpCode::Modulo, OpCode::Equal,    OpCode::NotEqual,
                                      OpCode::Less,  OpCode::LessEqual, OpCode::Greater,
                                      OpCode::GreaterEqual};

// The number of the integer case of one instruction, tail and form (1 and up), 0 for none.
constexpr std::uint8_t integerCaseOf(OpCode op, LoopTail tail, bool both) {
  for (std::uint8_t i = 0; i < std::size(kIntegerCaseOps); ++i) {
    if (kIntegerCaseOps[i] == op) {
      return static_cast<std::uint8_t>(1 + i * 6 + static_cast<std::uint8_t>(tail) * 2 +
                                       (both ? 1 : 0));
    }
  }
  return 0;
}

// Where an Index instruction, or a call of table_set, last found its key: the map's box and
// serial, and the key and value in its entry. A box at the same address with the same serial is
// the same map with the entry still in it (a map renews its serial whenever it may lose an
// entry); entries stay where they are while others are added.
struct MapEntryCache {
  const RubyBox* box = nullptr;
  std::uint64_t serial = 0;
  RubyValue* value = nullptr;
  const std::string* key = nullptr;
};

enum class FastMode : std::uint8_t { None = 0, ReturnExpression = 1, GuardedReturn = 2 };

struct CompiledFunction {
  // Persistent part, stored in SRBC.
  std::string name;
  std::vector<std::string> params;
  std::vector<Instruction> code;

  // Derived by the metadata pass, never stored.
  std::vector<std::string> localNames;
  std::unordered_map<std::string, std::int32_t> localSlotByName;
  std::vector<std::int32_t> localSlots;     // per instruction
  mutable std::vector<std::size_t> globalSlotCache;  // per instruction, filled by the VM
  // Serial of the interpreter whose slots fill globalSlotCache (0 none); another interpreter
  // running the function empties the caches first.
  mutable std::uint64_t globalSlotOwner = 0;
  // Per instruction: the value of the defined global a name instruction reads or assigns, once
  // found. A global's value never moves and never becomes undefined again, so the address holds
  // for as long as the slot caches' owner does.
  mutable std::vector<RubyValue*> globalValueCache;
  // The code length the per-instruction vectors were last found sized to, while the slot caches
  // had their present owner: a call that finds both unchanged skips checking them again.
  mutable std::size_t readyLength = 0;
  // Per instruction, and one end step after them; rebuilt by the VM if out of step.
  mutable std::vector<LoopStep> loopSteps;
  // Per instruction: the entry an Index of a constant text key last found in a map. Sized with
  // the loop steps.
  mutable std::vector<MapEntryCache> mapEntryCaches;
  std::uint8_t fastMode = 0;                // a FastMode
  std::vector<FastNode> fastNodes;
  std::int32_t fastRoot = -1;
  std::int32_t fastGuardRoot = -1;
  std::string fastErrorMessage;
  // The trees are too deep to evaluate recursively. Each expression's nodes are stored in postfix
  // order (the guard's from 0 to fastGuardRoot, the returned one's up to fastRoot), so they are
  // evaluated in order with a value stack instead.
  bool fastPostfix = false;
};

struct Program {
  std::string name = "<string>";  // chunk name; prefixes run-time error locations
  std::vector<RubyValue> constants;
  std::vector<CompiledFunction> functions;  // 0 is the entry function "<main>"
};

void finalizeProgramMetadata(Program& program);
void finalizeFunctionMetadata(CompiledFunction& function, const Program& program, bool isEntry);
void finalizeFastCallableMetadata(CompiledFunction& function, const Program& program,
                                  bool isEntry);
std::int32_t ensureLocalSlot(CompiledFunction& function, const std::string& name);
// Fills function.loopSteps from its code (pure function of code, constants, localSlots and
// localNames). The entry function's names are all globals.
void buildLoopSteps(const CompiledFunction& function, const Program& program, bool isEntry);
bool buildFastExpressionRange(const CompiledFunction& function, const Program& program,
                              std::size_t first, std::size_t last, std::vector<FastNode>& nodes,
                              std::int32_t& root, std::size_t& depth);
bool extractFastErrorCall(const CompiledFunction& function, const Program& program,
                          std::size_t first, std::size_t last, std::string& message);
const std::string* getStringConstantPtr(const Program& program, std::int32_t index);
FastNodeKind fastNodeKindForBinaryOp(OpCode op);

}  // namespace sorrel::ruby
