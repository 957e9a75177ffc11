// Syntax-tree queries: whether an expression, statement or block contains a function.
#include "lua/internal/syntax_tree.h"

namespace sorrel::lua {

// Tears down a left-leaning chain of binary nodes iteratively, so destroying a long a + b + c +
// ... expression does not nest one destructor call per node. A node shared elsewhere (use count
// above one), or one of another kind, ends the loop and is released normally.
BinaryExpr::~BinaryExpr() {
  // Detach the spine below while this node still owns it; each node dropped in the loop then has
  // no left operand of its own to release.
  ExprPtr next = std::move(left);
  while (next && next->kind == Expr::Kind::Binary && next.use_count() == 1) {
    ExprPtr below = std::move(static_cast<BinaryExpr&>(*next).left);
    // Assigning below to next destroys the node next held. Its left is already empty, so its
    // destructor ends without reaching further down.
    next = std::move(below);
  }
}

// A function expression counts only when its capturesOuter flag is set; one that captures nothing
// does not. A null expression counts as none.
bool expressionContainsFunction(const ExprPtr& e) {
  if (!e) return false;
  switch (e->kind) {
    case Expr::Kind::Literal:
    case Expr::Kind::Variable: return false;
    case Expr::Kind::Unary: return expressionContainsFunction(static_cast<UnaryExpr&>(*e).operand);
    case Expr::Kind::Binary: {
      bool found = false;
      forEachChainOperand(static_cast<BinaryExpr&>(*e), [&](const ExprPtr& operand) {
        // Once found is set, the recursion is short-circuited, though the callback is still
        // invoked for the remaining operands.
        found = found || expressionContainsFunction(operand);
      });
      return found;
    }
    case Expr::Kind::Table:
      for (const auto& f : static_cast<TableExpr&>(*e).fields) {
        if (expressionContainsFunction(f.key) || expressionContainsFunction(f.value)) return true;
      }
      return false;
    case Expr::Kind::Field: return expressionContainsFunction(static_cast<FieldExpr&>(*e).object);
    case Expr::Kind::Index: {
      auto& x = static_cast<IndexExpr&>(*e);
      return expressionContainsFunction(x.object) || expressionContainsFunction(x.index);
    }
    case Expr::Kind::Call: {
      auto& c = static_cast<CallExpr&>(*e);
      // Receiver, callee and every argument are checked; a null receiver or callee counts as no
      // function.
      if (expressionContainsFunction(c.receiver) || expressionContainsFunction(c.callee)) return true;
      for (const auto& a : c.arguments) {
        if (expressionContainsFunction(a)) return true;
      }
      return false;
    }
    case Expr::Kind::Function: return static_cast<FunctionExpr&>(*e).capturesOuter;
  }
  return false;
}

bool assignTargetContainsFunction(const AssignTarget& target) {
  return expressionContainsFunction(target.object) || expressionContainsFunction(target.key);
}

static bool anyContains(const std::vector<ExprPtr>& list) {
  for (const auto& e : list) {
    if (expressionContainsFunction(e)) return true;
  }
  return false;
}

// blockContainsFunction applies this to each statement and stops at the first one that answers
// true.
bool statementContainsFunction(const StmtPtr& s) {
  if (!s) return false;
  switch (s->kind) {
    case Stmt::Kind::Expression:
      return expressionContainsFunction(static_cast<ExpressionStmt&>(*s).expression);
    case Stmt::Kind::Assignment: {
      auto& a = static_cast<AssignmentStmt&>(*s);
      for (const auto& t : a.targets) {
        if (assignTargetContainsFunction(t)) return true;
      }
      return anyContains(a.values);
    }
    case Stmt::Kind::FunctionDeclaration: {
      auto& f = static_cast<FunctionDeclarationStmt&>(*s);
      // A declared function counts only when it captures outer variables, or when its target's
      // object or key expressions contain such a function.
      return f.function->capturesOuter || assignTargetContainsFunction(f.target);
    }
    case Stmt::Kind::If: {
      auto& i = static_cast<IfStmt&>(*s);
      for (const auto& b : i.branches) {
        if (expressionContainsFunction(b.condition) || blockContainsFunction(b.body)) return true;
      }
      return blockContainsFunction(i.elseBody);
    }
    case Stmt::Kind::While: {
      auto& w = static_cast<WhileStmt&>(*s);
      return expressionContainsFunction(w.condition) || blockContainsFunction(w.body);
    }
    case Stmt::Kind::NumericFor: {
      auto& f = static_cast<NumericForStmt&>(*s);
      return expressionContainsFunction(f.start) || expressionContainsFunction(f.limit) ||
             expressionContainsFunction(f.step) || blockContainsFunction(f.body);
    }
    case Stmt::Kind::GenericFor: {
      auto& f = static_cast<GenericForStmt&>(*s);
      return anyContains(f.iterators) || blockContainsFunction(f.body);
    }
    case Stmt::Kind::Return: return anyContains(static_cast<ReturnStmt&>(*s).values);
    // A break has no expressions, so it never counts.
    case Stmt::Kind::Break: return false;
  }
  return false;
}

bool blockContainsFunction(const Block& block) {
  for (const auto& s : block) {
    if (statementContainsFunction(s)) return true;
  }
  return false;
}

}  // namespace sorrel::lua
