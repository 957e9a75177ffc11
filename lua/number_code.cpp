// The compiled number road: each node of an arithmetic tree runs a routine chosen for its shape
// when the tree is compiled. The rules are those of numberOf and compareNumbers, which the tree
// walk keeps for trees not compiled; a routine gives up exactly where they give up.
#include "lua/internal/number_code.h"

namespace sorrel::lua {

namespace {

using NumberValue = LuaVM::Impl::NumberValue;
using Impl = LuaVM::Impl;

// Only the Integer and Float tags count as numbers; every other tag, nil included, returns false,
// which is how a compiled routine gives up. Only the member that matches the integer flag is
// written, so readers must check that flag first.
[[gnu::always_inline]] inline bool load(const Value& v, NumberValue& out) noexcept {
  if (v.tag == ValueTag::Integer) {
    out.integer = true;
    out.whole = v.integer;
    return true;
  }
  if (v.tag != ValueTag::Float) return false;
  out.integer = false;
  out.real = v.number;
  return true;
}

// Returns the number that compileInto loaded from the literal when the tree was compiled; nothing
// is read at run time.
bool runConstant(const NumberNode& n, Impl&, Environment&, NumberValue& out) {
  out = n.constant;
  return true;
}

// A local of the current frame, depth 0. A slot index past the end of the frame's slots is a
// variable that has not been stored yet, so it reads as nil and the routine gives up.
bool runSlot(const NumberNode& n, Impl&, Environment& environment, NumberValue& out) {
  if (n.slot >= environment.slots.size()) [[unlikely]] return false;  // nil
  return load(environment.slots[n.slot], out);
}

// A local of an enclosing frame, found through localRef by the node's depth and slot.
bool runOuterSlot(const NumberNode& n, Impl&, Environment& environment, NumberValue& out) {
  return load(Impl::localRef(n.depth, n.slot, environment), out);
}

// A global, read through plainRef with the variable expression kept as the node's source.
bool runGlobal(const NumberNode& n, Impl& vm, Environment& environment, NumberValue& out) {
  return load(vm.plainRef(*n.source, environment), out);
}

// Reads a named field of a table. A non-table object, a missing field or a non-number value each
// make it give up. The lookup uses the field expression's key and its slotCache, which is why the
// node keeps a non-const pointer to that expression.
[[gnu::always_inline]] inline bool fieldOf(const NumberNode& n, const Value& object,
                                           NumberValue& out) {
  if (object.tag != ValueTag::Table) return false;
  const Value* found = findStringField(object.tableRaw(), n.field->key, n.field->slotCache);
  return found != nullptr && load(*found, out);
}

// The field of a local in the current frame, with the same out-of-range slot rule as runSlot.
bool runFieldOfSlot(const NumberNode& n, Impl&, Environment& environment, NumberValue& out) {
  if (n.slot >= environment.slots.size()) [[unlikely]] return false;
  return fieldOf(n, environment.slots[n.slot], out);
}

bool runFieldOfOuterSlot(const NumberNode& n, Impl&, Environment& environment, NumberValue& out) {
  return fieldOf(n, Impl::localRef(n.depth, n.slot, environment), out);
}

bool runFieldOfGlobal(const NumberNode& n, Impl& vm, Environment& environment, NumberValue& out) {
  return fieldOf(n, vm.plainRef(*n.field->object, environment), out);
}

// How an operator reads an operand: the commonest leaves inline, anything else through the
// operand's own routine.
enum class Operand : std::uint8_t { Constant, Slot, FieldOfSlot, Routine };

// K is fixed when the routine is chosen, so the three leaf kinds are copies of runConstant,
// runSlot and runFieldOfSlot compiled in place with no indirect call, and a change to those
// routines must be made here too. Routine calls through the operand node's own function pointer,
// which may itself be an operator.
template <Operand K>
[[gnu::always_inline]] inline bool readOperand(const NumberNode& n, Impl& vm,
                                               Environment& environment, NumberValue& out) {
  if constexpr (K == Operand::Constant) {
    out = n.constant;
    return true;
  } else if constexpr (K == Operand::Slot) {
    if (n.slot >= environment.slots.size()) [[unlikely]] return false;  // nil
    return load(environment.slots[n.slot], out);
  } else if constexpr (K == Operand::FieldOfSlot) {
    if (n.slot >= environment.slots.size()) [[unlikely]] return false;
    return fieldOf(n, environment.slots[n.slot], out);
  } else {
    return n.run(n, vm, environment, out);
  }
}

template <TokenKind Op, Operand L, Operand R>
bool runOperator(const NumberNode& n, Impl& vm, Environment& environment, NumberValue& out) {
  NumberValue left;
  NumberValue right;
  // The left operand is read before the right; if either is not a number, the routine gives up
  // before any arithmetic.
  if (!readOperand<L>(*n.left, vm, environment, left) ||
      !readOperand<R>(*n.right, vm, environment, right)) {
    return false;
  }
  // Two integers first try for an integer result. If integerBinary declines, they fall through to
  // the float path, and its last argument still tells floatArithmetic that both operands were
  // integers.
  if (left.integer && right.integer) {
    BorrowedValue result;
    if (Impl::integerBinary(Op, left.whole, right.whole, result)) {
      out.integer = true;
      out.whole = result.word;
      return true;
    }
  }
  double r;
  if (!Impl::floatArithmetic(Op, left.asDouble(), right.asDouble(), left.integer && right.integer,
                             r)) {
    return false;
  }
  out.set(Impl::arithmeticResult(Op, r));
  return true;
}

// Tells the leaf kind by comparing the node's function pointer, so the node's run must already be
// set. runOuterSlot, runGlobal, runFieldOfOuterSlot, runFieldOfGlobal and every operator map to
// Routine.
Operand operandOf(const NumberNode& n) {
  if (n.run == runConstant) return Operand::Constant;
  if (n.run == runSlot) return Operand::Slot;
  if (n.run == runFieldOfSlot) return Operand::FieldOfSlot;
  return Operand::Routine;
}

template <TokenKind Op, Operand L>
NumberRoutine operatorRoutineRight(Operand right) {
  switch (right) {
    case Operand::Constant: return runOperator<Op, L, Operand::Constant>;
    case Operand::Slot: return runOperator<Op, L, Operand::Slot>;
    case Operand::FieldOfSlot: return runOperator<Op, L, Operand::FieldOfSlot>;
    default: return runOperator<Op, L, Operand::Routine>;
  }
}

// Turns the runtime pair of operand kinds into one template instantiation. Each operator has four
// left kinds times four right kinds, 16 routines, so the five arithmetic operators have 80 and the
// six comparisons 96.
template <TokenKind Op>
NumberRoutine operatorRoutineOf(Operand left, Operand right) {
  switch (left) {
    case Operand::Constant: return operatorRoutineRight<Op, Operand::Constant>(right);
    case Operand::Slot: return operatorRoutineRight<Op, Operand::Slot>(right);
    case Operand::FieldOfSlot: return operatorRoutineRight<Op, Operand::FieldOfSlot>(right);
    default: return operatorRoutineRight<Op, Operand::Routine>(right);
  }
}

// The operator's routine, for the way each operand is read (the operands are compiled first).
NumberRoutine operatorRoutine(TokenKind op, const NumberNode& left, const NumberNode& right) {
  const Operand l = operandOf(left);
  const Operand r = operandOf(right);
  switch (op) {
    case TokenKind::Plus: return operatorRoutineOf<TokenKind::Plus>(l, r);
    case TokenKind::Minus: return operatorRoutineOf<TokenKind::Minus>(l, r);
    case TokenKind::Star: return operatorRoutineOf<TokenKind::Star>(l, r);
    case TokenKind::Slash: return operatorRoutineOf<TokenKind::Slash>(l, r);
    // Every operator other than the four listed gets the Percent routine.
    default: return operatorRoutineOf<TokenKind::Percent>(l, r);
  }
}

// The root of a comparison has no routine of its own. Its two operands are read as an operator's
// would be, and compareNumberValues writes the outcome to truth. A false return means an operand
// was not a number.
template <TokenKind Op, Operand L, Operand R>
bool compareOperands(const NumberCode& code, Impl& vm, Environment& environment, bool& truth) {
  const NumberNode& root = *code.root;
  NumberValue left;
  NumberValue right;
  if (!readOperand<L>(*root.left, vm, environment, left) ||
      !readOperand<R>(*root.right, vm, environment, right)) {
    return false;
  }
  return compareNumberValues(Op, left, right, truth);
}

template <TokenKind Op, Operand L>
NumberComparison comparisonRight(Operand right) {
  switch (right) {
    case Operand::Constant: return compareOperands<Op, L, Operand::Constant>;
    case Operand::Slot: return compareOperands<Op, L, Operand::Slot>;
    case Operand::FieldOfSlot: return compareOperands<Op, L, Operand::FieldOfSlot>;
    default: return compareOperands<Op, L, Operand::Routine>;
  }
}

template <TokenKind Op>
NumberComparison comparisonOf(Operand left, Operand right) {
  switch (left) {
    case Operand::Constant: return comparisonRight<Op, Operand::Constant>(right);
    case Operand::Slot: return comparisonRight<Op, Operand::Slot>(right);
    case Operand::FieldOfSlot: return comparisonRight<Op, Operand::FieldOfSlot>(right);
    default: return comparisonRight<Op, Operand::Routine>(right);
  }
}

NumberComparison comparisonRoutine(TokenKind op, const NumberNode& left, const NumberNode& right) {
  const Operand l = operandOf(left);
  const Operand r = operandOf(right);
  switch (op) {
    case TokenKind::Less: return comparisonOf<TokenKind::Less>(l, r);
    case TokenKind::LessEqual: return comparisonOf<TokenKind::LessEqual>(l, r);
    case TokenKind::Greater: return comparisonOf<TokenKind::Greater>(l, r);
    case TokenKind::GreaterEqual: return comparisonOf<TokenKind::GreaterEqual>(l, r);
    case TokenKind::Equal: return comparisonOf<TokenKind::Equal>(l, r);
    // Every operator other than the five listed gets the NotEqual routine.
    default: return comparisonOf<TokenKind::NotEqual>(l, r);
  }
}

bool isComparisonOperator(TokenKind op) noexcept {
  return op == TokenKind::Less || op == TokenKind::LessEqual || op == TokenKind::Greater ||
         op == TokenKind::GreaterEqual || op == TokenKind::Equal || op == TokenKind::NotEqual;
}

// A number literal or a variable read in place: what a compiled comparison may read directly.
bool isNumberLeaf(const Expr& e) noexcept {
  // A literal qualifies only if its value is a number, and a variable only if isPlainRead accepts
  // it.
  if (e.kind == Expr::Kind::Literal) return static_cast<const LiteralExpr&>(e).value.isNumber();
  return e.kind == Expr::Kind::Variable && Impl::isPlainRead(e);
}

// Counts exactly the nodes that compileInto creates: one for each binary operator and one for each
// leaf. A field counts as one, since its object is not compiled. For a + b * c the count is 5.
// compileNumberTree reserves this many, so the vector never reallocates and the pointers that
// nodes hold to each other stay valid.
std::size_t countNodes(const Expr& e) {
  if (e.kind != Expr::Kind::Binary) return 1;
  auto& b = static_cast<const BinaryExpr&>(e);
  return 1 + countNodes(*b.left) + countNodes(*b.right);
}

// Variables read in place are locals (a depth) or bound globals; numberTreeWithin admitted only
// those, number literals, fields of them and arithmetic operators.
const NumberNode* compileInto(const Expr& e, std::vector<NumberNode>& nodes) {
  // The slot is taken before the children are compiled, so a parent always comes before its
  // children. The node is built in a local and stored once they are done.
  nodes.emplace_back();
  const std::size_t at = nodes.size() - 1;
  NumberNode node;
  node.source = &e;
  if (e.kind == Expr::Kind::Literal) {
    const Value& v = static_cast<const LiteralExpr&>(e).value;
    node.run = runConstant;
    load(v, node.constant);
  } else if (e.kind == Expr::Kind::Variable) {
    auto& v = static_cast<const VariableExpr&>(e);
    node.depth = v.depth;
    node.slot = v.slot;
    // A negative depth is a global, zero is the current frame, and above zero is an enclosing
    // frame.
    node.run = v.depth < 0 ? runGlobal : v.depth == 0 ? runSlot : runOuterSlot;
  } else if (e.kind == Expr::Kind::Field) {
    auto& f = const_cast<FieldExpr&>(static_cast<const FieldExpr&>(e));
    node.field = &f;
    // A field of a local is read through the local's depth and slot; for any other object, the
    // object expression is read through plainRef.
    if (f.object->kind == Expr::Kind::Variable &&
        static_cast<const VariableExpr&>(*f.object).depth >= 0) {
      auto& v = static_cast<const VariableExpr&>(*f.object);
      node.depth = v.depth;
      node.slot = v.slot;
      node.run = v.depth == 0 ? runFieldOfSlot : runFieldOfOuterSlot;
    } else {
      node.run = runFieldOfGlobal;
    }
  } else {
    auto& b = static_cast<const BinaryExpr&>(e);
    // The operands are compiled first because operatorRoutine picks the routine from their run
    // pointers.
    node.left = compileInto(*b.left, nodes);
    node.right = compileInto(*b.right, nodes);
    node.run = operatorRoutine(b.op, *node.left, *node.right);
  }
  nodes[at] = node;
  return &nodes[at];
}

}  // namespace

// The tree lives in one vector with its root at index 0. For a comparison, the root is a bare node
// whose operands are compiled after it, and compare is chosen from them. For arithmetic,
// compileInto builds the root itself, and the root's run routine is the entry point.
std::shared_ptr<const NumberCode> compileNumberTree(const BinaryExpr& node) {
  auto code = std::make_shared<NumberCode>();
  code->nodes.reserve(countNodes(node));
  code->op = node.op;
  code->comparison = isComparisonOperator(node.op);
  if (code->comparison) {
    code->nodes.emplace_back();
    NumberNode root;
    root.source = &node;
    root.left = compileInto(*node.left, code->nodes);
    root.right = compileInto(*node.right, code->nodes);
    code->nodes[0] = root;
    code->root = &code->nodes[0];
    code->compare = comparisonRoutine(node.op, *root.left, *root.right);
  } else {
    code->root = compileInto(node, code->nodes);
  }
  return code;
}

// Returns null for anything but a comparison. Between plain operands, both sides must be number
// literals or plainly read variables; otherwise isNumberTree must accept the whole comparison. A
// null result leaves the condition to the tree walk.
std::shared_ptr<const NumberCode> compileCondition(const Expr& condition) {
  if (condition.kind != Expr::Kind::Binary) return nullptr;
  auto& b = static_cast<const BinaryExpr&>(condition);
  if (!isComparisonOperator(b.op)) return nullptr;
  if (Impl::operandsOf(b) == BinaryExpr::Operands::Plain) {
    if (!isNumberLeaf(*b.left) || !isNumberLeaf(*b.right)) return nullptr;
  } else if (!Impl::isNumberTree(b)) {
    return nullptr;
  }
  return compileNumberTree(b);
}

}  // namespace sorrel::lua
