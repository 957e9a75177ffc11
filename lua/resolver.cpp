// The resolver: local variables to scope depths and slots, and which blocks hold no closures.
#include "lua/internal/resolver.h"

#include <algorithm>

namespace sorrel::lua {

// Both passes start from an empty scope stack, and clearing the stack and the function list
// between them keeps the second pass from seeing the first pass's leftovers.
ResolvedChunk Resolver::resolve(Block statements) {
  // The first pass finds the functions that capture nothing, which decides where the second puts
  // the locals of the blocks that make them; every field the first pass sets, the second sets again.
  beginScope();
  resolveStatements(statements);
  scopes.clear();
  functions.clear();
  beginScope();
  resolveStatements(statements);
  ResolvedChunk chunk;
  chunk.statements = std::move(statements);
  // The outermost scope's count from endScope is the number of slots the chunk's record needs.
  chunk.slotCount = endScope();
  return chunk;
}

// A flat scope opens no record of its own: its slots continue from the enclosing scope's nextSlot,
// and findLocal does not count it as a depth step. It needs a scope already on the stack.
void Resolver::beginFlatScope() {
  Scope scope;
  scope.ownsRecord = false;
  scope.firstSlot = scope.nextSlot = scope.highWater = scopes.back().nextSlot;
  scopes.push_back(std::move(scope));
}

// An owning scope returns its high-water mark, which is the size of its record. A flat scope
// raises the outer mark and returns only the slots it added. For example, with the outer nextSlot
// at 2 and three locals in the block, firstSlot is 2, highWater is 5, and 3 is returned.
std::size_t Resolver::endScope() {
  const Scope ended = std::move(scopes.back());
  scopes.pop_back();
  if (ended.ownsRecord) return ended.highWater;
  // Slots of a block that has ended are free again for the blocks after it: every local is stored
  // when it is declared, so a slot never shows what an earlier block left.
  Scope& outer = scopes.back();
  // The outer nextSlot is not advanced, so a sibling block that follows reuses slots 2 to 4.
  outer.highWater = std::max(outer.highWater, ended.highWater);
  return ended.highWater - ended.firstSlot;
}

// Declaring the same name twice in one scope gives it a new slot. The old slot stays counted in
// highWater.
std::size_t Resolver::declareLocal(const std::string& name) {
  Scope& scope = scopes.back();
  std::size_t slot = scope.nextSlot++;
  scope.highWater = std::max(scope.highWater, scope.nextSlot);
  scope.locals[name] = slot;
  return slot;
}

// Scopes are searched innermost first. The depth counts only the owning scopes passed, so flat
// scopes add none. On a miss, depth and slot are left as they were.
bool Resolver::findLocal(const std::string& name, std::int32_t& depth, std::size_t& slot) {
  std::int32_t passed = 0;
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    auto found = it->locals.find(name);
    if (found != it->locals.end()) {
      depth = passed;
      slot = found->second;
      // Every function begun inside the scope that declares the name captures it.
      const std::size_t declaredIn = static_cast<std::size_t>(scopes.rend() - it) - 1;
      // Functions are walked innermost out. The walk stops at the first function that encloses the
      // declaration, because it and all outer ones see the name as their own.
      for (auto f = functions.rbegin(); f != functions.rend() && f->first > declaredIn; ++f) {
        f->second->capturesOuter = true;
      }
      return true;
    }
    if (it->ownsRecord) ++passed;
  }
  return false;
}

void Resolver::beginBlockScope(const Block& body, bool& closureFree) {
  // Only a block that makes no function gets a flat scope.
  closureFree = !blockContainsFunction(body);
  if (closureFree) beginFlatScope();
  else beginScope();
}

void Resolver::resolveStatements(const Block& statements) {
  for (const auto& s : statements) resolveStatement(s);
}

void Resolver::resolveBlock(const Block& body, std::size_t& slotCount, std::size_t& firstSlot,
                            bool& closureFree) {
  beginBlockScope(body, closureFree);
  // This is read after the scope opens, so a flat block records where its slots begin in the
  // shared record.
  firstSlot = scopes.back().firstSlot;
  resolveStatements(body);
  slotCount = endScope();
}

void Resolver::resolveStatement(const StmtPtr& statement) {
  switch (statement->kind) {
    case Stmt::Kind::Expression:
      resolveExpression(static_cast<ExpressionStmt&>(*statement).expression);
      break;
    case Stmt::Kind::Assignment: {
      auto& a = static_cast<AssignmentStmt&>(*statement);
      if (a.isLocal) {
        // The values are resolved before the names are declared, so in `local x = x` the right
        // side refers to the outer x.
        resolveExpressionList(a.values);
        for (auto& t : a.targets) {
          // The name is declared in the current scope, which is 0 records out, whether or not that
          // scope is flat.
          t.depth = 0;
          t.slot = declareLocal(t.name);
        }
      } else {
        for (auto& t : a.targets) resolveAssignTarget(t);
        resolveExpressionList(a.values);
      }
      break;
    }
    case Stmt::Kind::FunctionDeclaration: {
      auto& f = static_cast<FunctionDeclarationStmt&>(*statement);
      if (f.isLocal) {
        f.target.depth = 0;
        // The name is declared before the body is resolved, so the function can refer to itself.
        f.target.slot = declareLocal(f.target.name);
      } else {
        resolveAssignTarget(f.target);
      }
      resolveFunction(*f.function);
      break;
    }
    case Stmt::Kind::If: {
      auto& s = static_cast<IfStmt&>(*statement);
      for (auto& b : s.branches) {
        resolveExpression(b.condition);
        resolveBlock(b.body, b.slotCount, b.firstSlot, b.closureFree);
      }
      if (!s.elseBody.empty()) {
        resolveBlock(s.elseBody, s.elseSlotCount, s.elseFirstSlot, s.elseClosureFree);
      }
      break;
    }
    case Stmt::Kind::While: {
      auto& s = static_cast<WhileStmt&>(*statement);
      resolveExpression(s.condition);
      resolveBlock(s.body, s.slotCount, s.firstSlot, s.closureFree);
      break;
    }
    case Stmt::Kind::NumericFor: {
      auto& s = static_cast<NumericForStmt&>(*statement);
      // The bounds and the step are resolved outside the loop scope, so they cannot see the loop
      // variable.
      resolveExpression(s.start);
      resolveExpression(s.limit);
      if (s.step) resolveExpression(s.step);
      beginBlockScope(s.body, s.closureFree);
      // firstSlot is taken before the variable is declared, so the variable's slot counts in
      // slotCount.
      s.firstSlot = scopes.back().firstSlot;
      s.variableSlot = declareLocal(s.variable);
      resolveStatements(s.body);
      s.slotCount = endScope();
      break;
    }
    case Stmt::Kind::GenericFor: {
      auto& s = static_cast<GenericForStmt&>(*statement);
      resolveExpressionList(s.iterators);
      beginBlockScope(s.body, s.closureFree);
      s.firstSlot = scopes.back().firstSlot;
      // The second pass fills the list again, and clearing it first stops it from doubling.
      s.slots.clear();
      for (const auto& name : s.names) s.slots.push_back(declareLocal(name));
      resolveStatements(s.body);
      s.slotCount = endScope();
      break;
    }
    case Stmt::Kind::Return:
      resolveExpressionList(static_cast<ReturnStmt&>(*statement).values);
      break;
    case Stmt::Kind::Break: break;
  }
}

void Resolver::resolveExpressionList(const std::vector<ExprPtr>& expressions) {
  for (const auto& e : expressions) resolveExpression(e);
}

void Resolver::resolveAssignTarget(AssignTarget& target) {
  if (target.kind == 0) {
    findLocal(target.name, target.depth, target.slot);
    return;
  }
  resolveExpression(target.object);
  if (target.key) resolveExpression(target.key);
}

void Resolver::resolveExpression(const ExprPtr& expression) {
  if (!expression) return;
  switch (expression->kind) {
    case Expr::Kind::Literal: break;
    case Expr::Kind::Variable: {
      auto& v = static_cast<VariableExpr&>(*expression);
      findLocal(v.name, v.depth, v.slot);
      break;
    }
    case Expr::Kind::Unary: resolveExpression(static_cast<UnaryExpr&>(*expression).operand); break;
    case Expr::Kind::Binary:
      forEachChainOperand(static_cast<BinaryExpr&>(*expression),
                          [&](const ExprPtr& operand) { resolveExpression(operand); });
      break;
    case Expr::Kind::Table:
      for (auto& f : static_cast<TableExpr&>(*expression).fields) {
        if (f.key) resolveExpression(f.key);
        resolveExpression(f.value);
      }
      break;
    case Expr::Kind::Field: resolveExpression(static_cast<FieldExpr&>(*expression).object); break;
    case Expr::Kind::Index: {
      auto& x = static_cast<IndexExpr&>(*expression);
      resolveExpression(x.object);
      resolveExpression(x.index);
      break;
    }
    case Expr::Kind::Call: {
      auto& c = static_cast<CallExpr&>(*expression);
      // With a receiver, the callee itself is not resolved.
      if (c.receiver) resolveExpression(c.receiver);
      else resolveExpression(c.callee);
      resolveExpressionList(c.arguments);
      break;
    }
    case Expr::Kind::Function: resolveFunction(static_cast<FunctionExpr&>(*expression)); break;
  }
}

void Resolver::resolveFunction(FunctionExpr& function) {
  // The flag is reset on each pass and set again by findLocal while the body resolves.
  function.capturesOuter = false;
  // scopes.size() here is the index the parameters' scope is about to take.
  functions.emplace_back(scopes.size(), &function);
  beginScope();
  // The parameters are declared before the body, so they take the scope's earliest slots.
  for (const auto& p : function.parameters) declareLocal(p);
  resolveStatements(function.body);
  function.slotCount = endScope();
  functions.pop_back();
  function.closureFree = !blockContainsFunction(function.body);
}

}  // namespace sorrel::lua
