// Integer forms: an operator whose operands are integer literals, locals or operators of that kind,
// compiled once into a function specialised on the operator and on how each operand is read.
#include <array>
#include <utility>

#include "lua/internal/vm_state.h"

namespace sorrel::lua {

namespace {

// Nested forms call each other, one native frame per level; deeper trees (and long chains, which
// may run to thousands of operators) keep the tree walk, whose chains need no frame per operator.
constexpr int kMaxIntegerFormDepth = 4;

// A field with a constant name of a table held in a local (self.total) reads like a local: a
// table read calls nothing, and a missing field or a non-table leaves it to the general path.
enum class OperandKind : std::uint8_t { Constant = 0, Local0, Local, Inner, LocalField };
constexpr std::size_t kOperandKinds = 5;

constexpr std::array kFormOperators{
    TokenKind::Plus, TokenKind::Minus, TokenKind::Star, TokenKind::Percent,
    TokenKind::Less, TokenKind::LessEqual, TokenKind::Greater, TokenKind::GreaterEqual,
    TokenKind::Equal, TokenKind::NotEqual,
};

template <OperandKind K>
[[gnu::always_inline]] inline bool readInteger(const Expr& node, std::int64_t word,
                                               std::int32_t depth, const Environment& environment,
                                               std::int64_t& out) noexcept {
  if constexpr (K == OperandKind::Constant) {
    out = word;
    return true;
  } else if constexpr (K == OperandKind::Inner) {
    // The inner node's form as it stands now, never a copy; it is in place, since dropping it
    // drops this form too (dropIntegerForm).
    auto& inner = static_cast<const BinaryExpr&>(node);
    BorrowedValue result;
    if (!inner.integerForm(inner, environment, result) || result.tag != ValueTag::Integer) {
      return false;
    }
    out = result.word;
    return true;
  } else if constexpr (K == OperandKind::LocalField) {
    auto& field = const_cast<FieldExpr&>(static_cast<const FieldExpr&>(node));
    auto& object = static_cast<const VariableExpr&>(*field.object);
    const Environment* record = &environment;
    for (std::int32_t i = 0; i < object.depth; ++i) {
      record = record->parent;
      if (record == nullptr) return false;
    }
    if (object.slot >= record->slots.size()) return false;
    const Value& table = record->slots[object.slot];
    if (table.tag != ValueTag::Table) return false;
    const Value* found = findStringField(table.tableRaw(), field.key, field.slotCache);
    if (found == nullptr) return false;
    out = found->integer;
    return found->tag == ValueTag::Integer;
  } else {
    const Environment* record = &environment;
    if constexpr (K == OperandKind::Local) {
      for (std::int32_t i = 0; i < depth; ++i) {
        record = record->parent;
        if (record == nullptr) return false;
      }
    }
    const auto slot = static_cast<std::size_t>(word);
    if (slot >= record->slots.size()) return false;
    const Value& v = record->slots[slot];
    out = v.integer;
    return v.tag == ValueTag::Integer;
  }
}

template <TokenKind Op, OperandKind L, OperandKind R>
bool integerForm(const BinaryExpr& node, const Environment& environment,
                 BorrowedValue& out) noexcept {
  std::int64_t left;
  std::int64_t right;
  if (!readInteger<L>(*node.left, node.leftWord, node.leftDepth, environment, left)) return false;
  if (!readInteger<R>(*node.right, node.rightWord, node.rightDepth, environment, right)) {
    return false;
  }
  return LuaVM::Impl::integerBinary(Op, left, right, out);
}

using FormTable = std::array<std::array<std::array<IntegerForm, kOperandKinds>, kOperandKinds>,
                             kFormOperators.size()>;

template <std::size_t O, std::size_t L, std::size_t... R>
constexpr std::array<IntegerForm, kOperandKinds> formRow(std::index_sequence<R...>) {
  return {&integerForm<kFormOperators[O], static_cast<OperandKind>(L), static_cast<OperandKind>(R)>...};
}
template <std::size_t O, std::size_t... L>
constexpr std::array<std::array<IntegerForm, kOperandKinds>, kOperandKinds> formPlane(
    std::index_sequence<L...>) {
  return {formRow<O, L>(std::make_index_sequence<kOperandKinds>())...};
}
template <std::size_t... O>
constexpr FormTable formTable(std::index_sequence<O...>) {
  return {formPlane<O>(std::make_index_sequence<kOperandKinds>())...};
}
constexpr FormTable kForms = formTable(std::make_index_sequence<kFormOperators.size()>());

IntegerForm compileForm(const BinaryExpr& node, int depth) noexcept;

// How the form reads one operand, or false when it cannot.
bool operandKind(const Expr& operand, int depth, OperandKind& kind, std::int64_t& word,
                 std::int32_t& recordDepth) noexcept {
  switch (operand.kind) {
    case Expr::Kind::Literal: {
      const Value& v = static_cast<const LiteralExpr&>(operand).value;
      if (v.tag != ValueTag::Integer) return false;
      kind = OperandKind::Constant;
      word = v.integer;
      return true;
    }
    case Expr::Kind::Variable: {
      auto& v = static_cast<const VariableExpr&>(operand);
      if (v.depth < 0) return false;
      kind = v.depth == 0 ? OperandKind::Local0 : OperandKind::Local;
      word = static_cast<std::int64_t>(v.slot);
      recordDepth = v.depth;
      return true;
    }
    case Expr::Kind::Field: {
      auto& field = static_cast<const FieldExpr&>(operand);
      if (field.object->kind != Expr::Kind::Variable ||
          static_cast<const VariableExpr&>(*field.object).depth < 0) {
        return false;
      }
      kind = OperandKind::LocalField;
      return true;
    }
    case Expr::Kind::Binary:
      if (compileForm(static_cast<const BinaryExpr&>(operand), depth + 1) == nullptr) return false;
      kind = OperandKind::Inner;
      return true;
    default: return false;
  }
}

IntegerForm compileForm(const BinaryExpr& node, int depth) noexcept {
  if (node.integerFormChecked) return node.integerForm;
  if (depth >= kMaxIntegerFormDepth) return nullptr;
  node.integerFormChecked = true;
  std::size_t op = 0;
  while (op < kFormOperators.size() && kFormOperators[op] != node.op) ++op;
  if (op == kFormOperators.size() || node.chainLength > 1 + kMaxIntegerFormDepth) return nullptr;
  OperandKind left;
  OperandKind right;
  if (!operandKind(*node.left, depth, left, node.leftWord, node.leftDepth) ||
      !operandKind(*node.right, depth, right, node.rightWord, node.rightDepth)) {
    return nullptr;
  }
  node.integerForm =
      kForms[op][static_cast<std::size_t>(left)][static_cast<std::size_t>(right)];
  if (left == OperandKind::Inner) static_cast<const BinaryExpr&>(*node.left).formHolder = &node;
  if (right == OperandKind::Inner) static_cast<const BinaryExpr&>(*node.right).formHolder = &node;
  return node.integerForm;
}

}  // namespace

IntegerForm integerFormOf(const BinaryExpr& node) noexcept { return compileForm(node, 0); }

}  // namespace sorrel::lua
