// Metadata derived from a Program after every compile and load: slots, caches, fast shapes.
#include "ruby/program.h"

#include <algorithm>

namespace sorrel::ruby {
namespace {

// A fast tree up to this deep is evaluated by plain recursion, which is quickest; a deeper one
// (a long chain of operators) is walked in postfix order with a value stack instead, so the
// evaluator's native depth stays small whatever the script writes.
constexpr std::size_t kMaxRecursiveFastDepth = 64;

bool isOp(const Instruction& instruction, OpCode op) {
  return instruction.op == static_cast<std::uint8_t>(op);
}

}  // namespace

// Returns a pointer into program.constants, so it stays usable only as long as that element does;
// an index out of range or a constant that is not a string gives null rather than an error.
const std::string* getStringConstantPtr(const Program& program, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= program.constants.size()) return nullptr;
  const RubyValue& constant = program.constants[static_cast<std::size_t>(index)];
  if (constant.type != RubyValueType::String) return nullptr;
  return &constant.stringPayload();
}

// Only the eleven arithmetic and comparison opcodes have a node kind. Any other opcode falls back
// to Operand, which buildFastExpressionRange never meets, because it calls this only from those
// eleven cases.
FastNodeKind fastNodeKindForBinaryOp(OpCode op) {
  switch (op) {
    case OpCode::Add: return FastNodeKind::Add;
    case OpCode::Subtract: return FastNodeKind::Subtract;
    case OpCode::Multiply: return FastNodeKind::Multiply;
    case OpCode::Divide: return FastNodeKind::Divide;
    case OpCode::Modulo: return FastNodeKind::Modulo;
    case OpCode::Equal: return FastNodeKind::Equal;
    case OpCode::NotEqual: return FastNodeKind::NotEqual;
    case OpCode::Less: return FastNodeKind::Less;
    case OpCode::LessEqual: return FastNodeKind::LessEqual;
    case OpCode::Greater: return FastNodeKind::Greater;
    case OpCode::GreaterEqual: return FastNodeKind::GreaterEqual;
    default: return FastNodeKind::Operand;
  }
}

// Slots are numbered in first-seen order, and a repeated name returns its existing slot. For
// example, params (a, b) followed by StoreName c and StoreName a give a=0, b=1, c=2, and the
// second store to a returns 0.
std::int32_t ensureLocalSlot(CompiledFunction& function, const std::string& name) {
  auto found = function.localSlotByName.find(name);
  if (found != function.localSlotByName.end()) return found->second;
  const auto slot = static_cast<std::int32_t>(function.localNames.size());
  function.localNames.push_back(name);
  function.localSlotByName.emplace(name, slot);
  return slot;
}

// The entry function (index 0) gets no local slots at all, so every name in it resolves as a
// global. In other functions the parameters take the lowest slots; buildLoopSteps relies on this
// when it reads slot < params.size() as an argument.
void finalizeFunctionMetadata(CompiledFunction& function, const Program& program, bool isEntry) {
  function.localNames.clear();
  function.localSlotByName.clear();
  // localSlots runs parallel to code: one entry per instruction, kNoLocalSlot unless that
  // instruction reads or writes a local.
  function.localSlots.assign(function.code.size(), kNoLocalSlot);
  function.globalSlotCache.assign(function.code.size(), kNoGlobalSlot);
  if (!isEntry) {
    // Parameters go first so that they occupy slots 0 to params.size()-1.
    for (const std::string& param : function.params) ensureLocalSlot(function, param);
    // Any name stored anywhere in the function becomes local. A LoadName that comes before the
    // first StoreName of that name still reads the local slot, which is why this pass runs before
    // the one below.
    for (const Instruction& instruction : function.code) {
      if (!isOp(instruction, OpCode::StoreName)) continue;
      if (const std::string* name = getStringConstantPtr(program, instruction.a)) {
        ensureLocalSlot(function, *name);
      }
    }
    // Second pass: with every local now known, each LoadName and StoreName records its slot. Names
    // that are not string constants, and globals, keep kNoLocalSlot.
    for (std::size_t i = 0; i < function.code.size(); ++i) {
      const Instruction& instruction = function.code[i];
      if (!isOp(instruction, OpCode::LoadName) && !isOp(instruction, OpCode::StoreName)) continue;
      const std::string* name = getStringConstantPtr(program, instruction.a);
      if (!name) continue;
      auto found = function.localSlotByName.find(*name);
      if (found != function.localSlotByName.end()) function.localSlots[i] = found->second;
    }
  }
  // Both calls read localSlots and localNames, so they must come after the slot passes above.
  finalizeFastCallableMetadata(function, program, isEntry);
  buildLoopSteps(function, program, isEntry);
}

// Builds one LoopStep per instruction plus a sentinel at n. A step may fuse the run of
// instructions that starts at its index, and span counts how many instructions the step covers. A
// step is built at every index, including those inside another step's run, so a jump that lands
// mid-run still finds one.
void buildLoopSteps(const CompiledFunction& function, const Program& program, bool isEntry) {
  const std::vector<Instruction>& code = function.code;
  const std::size_t n = code.size();
  // Guards against localSlots not being sized to code; without slots, every name is treated as a
  // global.
  const bool haveSlots = function.localSlots.size() == n;
  const std::size_t localCount = function.localNames.size();
  // A bounds-checked opcode test, so a lookahead past the end reads false instead of indexing out
  // of range.
  auto at = [&](std::size_t i, OpCode op) { return i < n && isOp(code[i], op); };
  auto isConstant = [&](std::size_t i) {
    return at(i, OpCode::PushConstant) && code[i].a >= 0 &&
           static_cast<std::size_t>(code[i].a) < program.constants.size();
  };
  // Operands the fused steps read in place: a constant that exists, or a name.
  auto isOperand = [&](std::size_t i) { return at(i, OpCode::LoadName) || isConstant(i); };
  // Where the operand instruction at i finds its value, and the constant index or slot.
  auto source = [&](std::size_t i, OperandSource& kind, std::int32_t& index) {
    if (isOp(code[i], OpCode::PushConstant)) {
      kind = OperandSource::Constant;
      index = code[i].a;
      return;
    }
    // A global operand keeps index 0 here; only locals and arguments carry a slot number.
    const std::int32_t slot = haveSlots ? function.localSlots[i] : kNoLocalSlot;
    if (localCount != 0 && slot >= 0 && static_cast<std::size_t>(slot) < localCount) {
      kind = !isEntry && static_cast<std::size_t>(slot) < function.params.size()
                 ? OperandSource::Argument
                 : OperandSource::Local;
      index = slot;
    } else {
      kind = OperandSource::Global;
      index = 0;
    }
  };
  // The slot a StoreName at i assigns (kNoLocalSlot: a global); false for a slot out of range,
  // whose error the plain instruction raises.
  auto storeTarget = [&](std::size_t i, std::int32_t& slot) {
    // In the entry function every store targets a global.
    slot = !isEntry && haveSlots ? function.localSlots[i] : kNoLocalSlot;
    return slot == kNoLocalSlot || (slot >= 0 && static_cast<std::size_t>(slot) < localCount);
  };
  // A target equal to n is allowed; it lands on the sentinel step at the end.
  auto jumpTarget = [&](std::size_t i) {
    return code[i].a >= 0 && static_cast<std::size_t>(code[i].a) <= n;
  };
  // These ranges depend on the declaration order of OpCode: Add through Modulo and Equal through
  // Or must stay contiguous.
  auto isBinary = [&](std::size_t i) {
    if (i >= n) return false;
    const std::uint8_t op = code[i].op;
    return (op >= static_cast<std::uint8_t>(OpCode::Add) &&
            op <= static_cast<std::uint8_t>(OpCode::Modulo)) ||
           (op >= static_cast<std::uint8_t>(OpCode::Equal) &&
            op <= static_cast<std::uint8_t>(OpCode::Or)) ||
           op == static_cast<std::uint8_t>(OpCode::Index);
  };
  // Absorbs a following JumpIfFalse, or a StoreName+Pop pair, into the step and widens span to
  // match. For example, LoadName x, PushConstant 1, Add, StoreName x, Pop becomes one Binary step
  // with span 3+2=5.
  auto withTail = [&](LoopStep step, std::size_t next) {
    std::int32_t slot = kNoLocalSlot;
    if (at(next, OpCode::JumpIfFalse) && jumpTarget(next)) {
      step.tail = LoopTail::JumpIfFalse;
      step.target = code[next].a;
      step.span = static_cast<std::uint8_t>(step.span + 1);
    } else if (at(next, OpCode::StoreName) && at(next + 1, OpCode::Pop) &&
               storeTarget(next, slot)) {
      step.tail = LoopTail::StorePop;
      step.target = slot;
      step.span = static_cast<std::uint8_t>(step.span + 2);
    }
    return step;
  };
  // The sentinel at index n uses kEndDispatch, so running off the end or jumping to n finishes the
  // loop.
  function.loopSteps.assign(n + 1, LoopStep{});
  function.loopSteps[n].dispatch = kEndDispatch;
  function.mapEntryCaches.assign(n, MapEntryCache{});
  for (std::size_t i = 0; i < n; ++i) {
    LoopStep& step = function.loopSteps[i];
    std::int32_t slot = kNoLocalSlot;
    // Both operands are read in place, and neither is pushed onto the stack.
    if (isOperand(i) && isOperand(i + 1) && isBinary(i + 2)) {
      LoopStep fused{LoopForm::Binary, LoopTail::Push, 3};
      fused.op = static_cast<OpCode>(code[i + 2].op);
      source(i, fused.leftSource, fused.left);
      source(i + 1, fused.rightSource, fused.right);
      step = withTail(fused, i + 3);
    } else if (isOperand(i) && isBinary(i + 1)) {
      LoopStep fused{LoopForm::BinaryRight, LoopTail::Push, 2};
      fused.op = static_cast<OpCode>(code[i + 1].op);
      source(i, fused.rightSource, fused.right);
      step = withTail(fused, i + 2);
    } else if (isBinary(i) && !at(i, OpCode::Index)) {
      LoopStep fused{LoopForm::Stack, LoopTail::Push, 1};
      fused.op = static_cast<OpCode>(code[i].op);
      step = withTail(fused, i + 1);
      step.integerCase = integerCaseOf(step.op, step.tail, false);
    } else if (at(i, OpCode::StoreName) && at(i + 1, OpCode::Pop) && storeTarget(i, slot)) {
      step = LoopStep{LoopForm::StorePop, LoopTail::Push, 2};
      step.target = slot;
    } else if (isConstant(i)) {
      step = LoopStep{LoopForm::Constant, LoopTail::Push, 1};
      step.left = code[i].a;
    } else if (at(i, OpCode::LoadName)) {
      LoopStep load{LoopForm::Load, LoopTail::Push, 1};
      source(i, load.leftSource, load.left);
      // A local read followed by Add two later may start s = s + t, which the plain
      // instruction runs in place.
      const bool local = load.leftSource == OperandSource::Local ||
                         load.leftSource == OperandSource::Argument;
      if (!local || !at(i + 2, OpCode::Add)) step = load;
    } else if (at(i, OpCode::Call)) {
      step = LoopStep{LoopForm::Call, LoopTail::Push, 1};
    } else if (at(i, OpCode::Return)) {
      step = LoopStep{LoopForm::Return, LoopTail::Push, 1};
    } else if (at(i, OpCode::Jump) && jumpTarget(i)) {
      step = LoopStep{LoopForm::Jump, LoopTail::Push, 1};
      step.target = code[i].a;
    }
    // The third argument is true only when both operands are read in place.
    if (step.form == LoopForm::Binary || step.form == LoopForm::BinaryRight) {
      step.integerCase = integerCaseOf(step.op, step.tail, step.form == LoopForm::Binary);
    }
    // The dispatch number defaults to the form's number. Loads of arguments and globals get their
    // own entries.
    step.dispatch = static_cast<std::uint16_t>(step.form);
    if (step.form == LoopForm::Load && step.leftSource == OperandSource::Argument) {
      step.dispatch = kLoadArgumentDispatch;
    } else if (step.form == LoopForm::Load && step.leftSource == OperandSource::Global) {
      step.dispatch = kLoadGlobalDispatch;
    }
    // A nonzero integerCase selects a block of dispatch numbers and offsets into it. For example,
    // a Binary step with a Local left, a Constant right and integerCase 3 dispatches to
    // kFirstLocalConstantDispatch+3. A constant-left Binary step uses kFirstIntegerDispatch.
    if (step.integerCase != 0) {
      std::uint16_t first = kFirstIntegerDispatch;
      if (step.form == LoopForm::Stack) {
        first = kFirstStackIntegerDispatch;
      } else if (step.form == LoopForm::Binary && step.rightSource == OperandSource::Constant) {
        switch (step.leftSource) {
          case OperandSource::Argument: first = kFirstArgumentConstantDispatch; break;
          case OperandSource::Local: first = kFirstLocalConstantDispatch; break;
          case OperandSource::Global: first = kFirstGlobalConstantDispatch; break;
          default: break;
        }
      }
      step.dispatch = static_cast<std::uint16_t>(first + step.integerCase);
    }
  }
}

// Function 0 is the entry.
void finalizeProgramMetadata(Program& program) {
  for (std::size_t i = 0; i < program.functions.size(); ++i) {
    finalizeFunctionMetadata(program.functions[i], program, i == 0);
  }
}

// Runs the stack code in [first, last) symbolically and builds an expression tree. It fails on any
// opcode other than constants, loads, arithmetic and comparison, Negate/Not and MakeArray, and on
// stack underflow. Nodes are appended, so several ranges can share one vector. For example,
// LoadName a, PushConstant 2, Multiply gives root 2 at depth 2.
bool buildFastExpressionRange(const CompiledFunction& function, const Program& program,
                              std::size_t first, std::size_t last, std::vector<FastNode>& nodes,
                              std::int32_t& root, std::size_t& depth) {
  (void)program;
  // Each stack entry is a node index and the depth of the tree below it.
  struct Entry {
    std::int32_t node;
    std::size_t depth;
  };
  std::vector<Entry> stack;
  auto push = [&](FastNode node, std::size_t below) {
    nodes.push_back(std::move(node));
    stack.push_back({static_cast<std::int32_t>(nodes.size() - 1), below});
  };
  for (std::size_t i = first; i < last; ++i) {
    const Instruction& instruction = function.code[i];
    FastNode node;
    node.line = instruction.line;
    const auto op = static_cast<OpCode>(instruction.op);
    if (instruction.op > kLastOpCode) return false;
    switch (op) {
      case OpCode::PushConstant:
        node.operandKind = FastOperandKind::Constant;
        node.index = instruction.a;
        push(std::move(node), 1);
        break;
      case OpCode::LoadName: {
        // A name that has a slot must be a parameter. Any other local makes the range ineligible,
        // and a global node keeps the name's constant index.
        const std::int32_t slot = i < function.localSlots.size() ? function.localSlots[i]
                                                                 : kNoLocalSlot;
        if (slot != kNoLocalSlot) {
          if (slot < 0 || static_cast<std::size_t>(slot) >= function.params.size()) return false;
          node.operandKind = FastOperandKind::Local;
          node.index = slot;
        } else {
          node.operandKind = FastOperandKind::Global;
          node.index = instruction.a;
        }
        push(std::move(node), 1);
        break;
      }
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
      case OpCode::GreaterEqual: {
        if (stack.size() < 2) return false;
        const Entry right = stack.back();
        stack.pop_back();
        const Entry left = stack.back();
        stack.pop_back();
        node.kind = fastNodeKindForBinaryOp(op);
        node.left = left.node;
        node.right = right.node;
        // The depth is one more than the deeper child. For example, (a+b)*c has depth 3.
        push(std::move(node), std::max(left.depth, right.depth) + 1);
        break;
      }
      case OpCode::Negate:
      case OpCode::Not: {
        if (stack.empty()) return false;
        const Entry operand = stack.back();
        stack.pop_back();
        node.kind = op == OpCode::Negate ? FastNodeKind::Negate : FastNodeKind::Not;
        node.left = operand.node;
        push(std::move(node), operand.depth + 1);
        break;
      }
      case OpCode::MakeArray: {
        // A count of zero gives an empty array node at depth 1.
        if (instruction.a < 0 || static_cast<std::size_t>(instruction.a) > stack.size()) {
          return false;
        }
        const std::size_t count = static_cast<std::size_t>(instruction.a);
        std::size_t below = 0;
        node.kind = FastNodeKind::Array;
        // Children are taken in push order, so child 0 is the array's first element.
        for (std::size_t k = stack.size() - count; k < stack.size(); ++k) {
          node.children.push_back(stack[k].node);
          below = std::max(below, stack[k].depth);
        }
        stack.resize(stack.size() - count);
        push(std::move(node), below + 1);
        break;
      }
      default:
        return false;
    }
  }
  // Exactly one value must remain: an empty range, or extra values left over, fails.
  if (stack.size() != 1) return false;
  root = stack.back().node;
  depth = stack.back().depth;
  return true;
}

// Matches exactly the four instructions LoadName "error", PushConstant of a string, Call with one
// argument, and Pop, and copies out that string.
bool extractFastErrorCall(const CompiledFunction& function, const Program& program,
                          std::size_t first, std::size_t last, std::string& message) {
  // The last < first test comes first, so the unsigned subtraction cannot wrap.
  if (last < first || last - first != 4) return false;
  const Instruction* code = &function.code[first];
  if (!isOp(code[0], OpCode::LoadName)) return false;
  const std::string* callee = getStringConstantPtr(program, code[0].a);
  if (!callee || *callee != "error") return false;
  if (!isOp(code[1], OpCode::PushConstant)) return false;
  const std::string* text = getStringConstantPtr(program, code[1].a);
  if (!text) return false;
  if (!isOp(code[2], OpCode::Call) || code[2].a != 1) return false;
  if (!isOp(code[3], OpCode::Pop)) return false;
  message = *text;
  return true;
}

// Recognises two body shapes ending in Return. The first is a single expression. The second is
// guard; JumpIfFalse; error("text"); Jump; expression, where both jumps target the instruction
// after Jump, so a truthy guard reaches the error call. Any other shape leaves FastMode::None.
void finalizeFastCallableMetadata(CompiledFunction& function, const Program& program,
                                  bool isEntry) {
  function.fastMode = static_cast<std::uint8_t>(FastMode::None);
  function.fastNodes.clear();
  function.fastRoot = -1;
  function.fastGuardRoot = -1;
  function.fastErrorMessage.clear();
  function.fastPostfix = false;
  if (isEntry || function.code.empty()) return;
  const std::size_t last = function.code.size() - 1;
  // The final Return is excluded from every range below.
  if (!isOp(function.code[last], OpCode::Return)) return;

  {
    std::vector<FastNode> nodes;
    std::int32_t root = -1;
    std::size_t depth = 0;
    if (buildFastExpressionRange(function, program, 0, last, nodes, root, depth)) {
      function.fastMode = static_cast<std::uint8_t>(FastMode::ReturnExpression);
      function.fastNodes = std::move(nodes);
      function.fastRoot = root;
      // Trees deeper than the limit are evaluated in postfix order.
      function.fastPostfix = depth > kMaxRecursiveFastDepth;
      return;
    }
  }

  std::size_t jf = 0;
  std::size_t j = 0;
  std::size_t jumpIfFalseCount = 0;
  std::size_t jumpCount = 0;
  // The scan requires exactly one JumpIfFalse and one Jump, with the JumpIfFalse first.
  for (std::size_t i = 0; i < last; ++i) {
    if (isOp(function.code[i], OpCode::JumpIfFalse)) {
      ++jumpIfFalseCount;
      jf = i;
    } else if (isOp(function.code[i], OpCode::Jump)) {
      ++jumpCount;
      j = i;
    }
  }
  if (jumpIfFalseCount != 1 || jumpCount != 1 || jf >= j) return;
  const std::int64_t afterJump = static_cast<std::int64_t>(j) + 1;
  const Instruction& conditional = function.code[jf];
  const Instruction& jump = function.code[j];
  if (conditional.a < 0 || jump.a < 0) return;
  // j + 1 >= last would leave no body expression before the Return.
  if (conditional.a != afterJump || jump.a != afterJump || j + 1 >= last) return;

  std::vector<FastNode> nodes;
  std::int32_t guardRoot = -1;
  std::int32_t root = -1;
  std::string message;
  std::size_t guardDepth = 0;
  std::size_t depth = 0;
  // The guard and the body share one node vector; both roots index into it.
  if (!buildFastExpressionRange(function, program, 0, jf, nodes, guardRoot, guardDepth)) return;
  if (!extractFastErrorCall(function, program, jf + 1, j, message)) return;
  if (!buildFastExpressionRange(function, program, j + 1, last, nodes, root, depth)) return;
  function.fastMode = static_cast<std::uint8_t>(FastMode::GuardedReturn);
  function.fastNodes = std::move(nodes);
  function.fastGuardRoot = guardRoot;
  function.fastRoot = root;
  function.fastErrorMessage = std::move(message);
  function.fastPostfix = std::max(guardDepth, depth) > kMaxRecursiveFastDepth;
}

}  // namespace sorrel::ruby
