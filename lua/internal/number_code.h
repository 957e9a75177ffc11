#pragma once
// Arithmetic trees over number reads, compiled once into nodes that each carry the routine for
// their own shape (a constant, a slot of the current record, a field of a local, an operator), so
// evaluating one makes no decision about node kinds, depths or operand shapes again.

#include <memory>
#include <vector>

#include "lua/internal/vm_state.h"

namespace sorrel::lua {

struct NumberNode;
using NumberRoutine = bool (*)(const NumberNode& node, LuaVM::Impl& vm, Environment& environment,
                               LuaVM::Impl::NumberValue& out);

struct NumberNode {
  NumberRoutine run = nullptr;
  const NumberNode* left = nullptr;   // operators: their operands
  const NumberNode* right = nullptr;
  std::int32_t depth = 0;             // locals and fields of locals: where the local lives
  std::size_t slot = 0;
  LuaVM::Impl::NumberValue constant;  // literals
  const Expr* source = nullptr;       // the node read, for the reads kept general
  FieldExpr* field = nullptr;         // fields: the key and the node's position cache
};

struct NumberCode;
// The comparison at a compiled tree's root, made for the way it reads its two operands.
using NumberComparison = bool (*)(const NumberCode& code, LuaVM::Impl& vm,
                                  Environment& environment, bool& truth);

// The compiled form of one tree; the tree it was made from outlives it (the root node owns it).
struct NumberCode {
  std::vector<NumberNode> nodes;  // sized once, so the operand pointers stay valid
  const NumberNode* root = nullptr;
  bool comparison = false;        // the root is an ordering or equality, read as a truth
  TokenKind op = TokenKind::Plus;
  NumberComparison compare = nullptr;  // comparisons only
};

// An ordering or equality of two numbers under the number rules (those of compareValues and
// valuesEqual): integers exactly, otherwise as doubles, an integer and a float equal within one
// epsilon. False (nothing decided) for any other operator.
[[gnu::always_inline]] inline bool compareNumberValues(TokenKind op,
                                                       const LuaVM::Impl::NumberValue& left,
                                                       const LuaVM::Impl::NumberValue& right,
                                                       bool& truth) noexcept {
  if (left.integer && right.integer) {
    const std::int64_t a = left.whole;
    const std::int64_t b = right.whole;
    switch (op) {
      case TokenKind::Less: truth = a < b; return true;
      case TokenKind::LessEqual: truth = a <= b; return true;
      case TokenKind::Greater: truth = a > b; return true;
      case TokenKind::GreaterEqual: truth = a >= b; return true;
      case TokenKind::Equal: truth = a == b; return true;
      case TokenKind::NotEqual: truth = a != b; return true;
      default: return false;
    }
  }
  const double x = left.asDouble();
  const double y = right.asDouble();
  switch (op) {
    case TokenKind::Less: truth = x < y; return true;
    case TokenKind::LessEqual: truth = x <= y; return true;
    case TokenKind::Greater: truth = x > y; return true;
    case TokenKind::GreaterEqual: truth = x >= y; return true;
    case TokenKind::Equal:
    case TokenKind::NotEqual: {
      const bool equal =
          left.integer == right.integer ? x == y : __builtin_fabs(x - y) <= kNumberEpsilon;
      truth = op == TokenKind::Equal ? equal : !equal;
      return true;
    }
    default: return false;
  }
}

// Compiles a node that isNumberTree accepts.
std::shared_ptr<const NumberCode> compileNumberTree(const BinaryExpr& node);

// The number road of the compiled tree: false when an operand is not a number or an operation
// needs the general rules, as numberOf and compareNumbers give up.
inline bool runNumberCode(const NumberCode& code, LuaVM::Impl& vm, Environment& environment,
                          LuaVM::Impl::NumberValue& out) {
  return code.root->run(*code.root, vm, environment, out);
}
inline bool runNumberComparison(const NumberCode& code, LuaVM::Impl& vm, Environment& environment,
                                bool& truth) {
  return code.compare(code, vm, environment, truth);
}
// The condition of an if as a compiled comparison, when it is an ordering or equality whose
// operands are number literals, variables or arithmetic trees over number reads; null otherwise.
std::shared_ptr<const NumberCode> compileCondition(const Expr& condition);

}  // namespace sorrel::lua
