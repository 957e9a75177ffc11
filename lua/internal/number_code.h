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

// The compiled form of one tree; the tree it was made from outlives it (the root node owns it).
struct NumberCode {
  std::vector<NumberNode> nodes;  // sized once, so the operand pointers stay valid
  const NumberNode* root = nullptr;
  bool comparison = false;        // the root is an ordering or equality, read as a truth
  TokenKind op = TokenKind::Plus;
};

// Compiles a node that isNumberTree accepts.
std::shared_ptr<const NumberCode> compileNumberTree(const BinaryExpr& node);

// The number road of the compiled tree: false when an operand is not a number or an operation
// needs the general rules, as numberOf and compareNumbers give up.
inline bool runNumberCode(const NumberCode& code, LuaVM::Impl& vm, Environment& environment,
                          LuaVM::Impl::NumberValue& out) {
  return code.root->run(*code.root, vm, environment, out);
}
bool runNumberComparison(const NumberCode& code, LuaVM::Impl& vm, Environment& environment,
                         bool& truth);

}  // namespace sorrel::lua
