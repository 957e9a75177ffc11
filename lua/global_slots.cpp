// Globals by slot: names resolved to slots once, and the slot binding of a resolved chunk.
#include <atomic>

#include "lua/internal/vm_state.h"

namespace sorrel::lua {

// A process-wide counter starting at 1. Relaxed ordering is enough because only uniqueness of the
// values matters, not ordering against other memory.
std::uint64_t LuaVM::Impl::newSerial() noexcept {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The first sight of a name appends an empty Value and maps the name to its index; later lookups
// return the same index. With "print", "x", "print", the slots are 0, 1, 0. Slots are never
// removed, so bound indexes stay valid.
std::size_t LuaVM::Impl::resolveGlobalSlot(const std::string& name) {
  auto it = globalSlots.find(name);
  if (it != globalSlots.end()) return it->second;
  std::size_t slot = globalValues.size();
  globalSlots.emplace(name, slot);
  globalValues.emplace_back();
  return slot;
}

// A slot beyond the vector reads as nil rather than failing.
Value LuaVM::Impl::getGlobalValue(std::size_t slot) const {
  return slot < globalValues.size() ? globalValues[slot] : Value();
}

Value LuaVM::Impl::getGlobalValue(const std::string& name) {
  return getGlobalValue(resolveGlobalSlot(name));
}

// Grows the vector to cover the slot, so a slot index past the end can still be written.
void LuaVM::Impl::setGlobalValue(std::size_t slot, const Value& value) {
  if (slot >= globalValues.size()) globalValues.resize(slot + 1);
  globalValues[slot] = value;
}

void LuaVM::Impl::setGlobalValue(const std::string& name, const Value& value) {
  setGlobalValue(resolveGlobalSlot(name), value);
}

void LuaVM::Impl::bindGlobalSlots(ResolvedChunk& chunk) { bindGlobalSlots(chunk.statements); }

void LuaVM::Impl::bindGlobalSlots(Block& statements) {
  for (const auto& s : statements) bindGlobalSlots(s);
}

// A kind 0 target with a negative depth is a global name. It records its slot and this
// interpreter's serial, so evaluation can check who did the binding. Object and key expressions of
// indexed targets are bound as well.
void LuaVM::Impl::bindTarget(AssignTarget& target) {
  if (target.kind == 0 && target.depth < 0) {
    target.hasGlobalSlot = true;
    target.globalSlot = resolveGlobalSlot(target.name);
    target.globalSlotOwner = serial;
  }
  if (target.object) bindGlobalSlots(target.object);
  if (target.key) bindGlobalSlots(target.key);
}

// Binds every expression and nested block of each statement kind; break has nothing to bind.
void LuaVM::Impl::bindGlobalSlots(const StmtPtr& statement) {
  switch (statement->kind) {
    case Stmt::Kind::Expression:
      bindGlobalSlots(static_cast<ExpressionStmt&>(*statement).expression);
      break;
    case Stmt::Kind::Assignment: {
      auto& a = static_cast<AssignmentStmt&>(*statement);
      for (auto& t : a.targets) bindTarget(t);
      for (auto& v : a.values) bindGlobalSlots(v);
      break;
    }
    case Stmt::Kind::FunctionDeclaration: {
      auto& f = static_cast<FunctionDeclarationStmt&>(*statement);
      bindTarget(f.target);
      bindGlobalSlots(*f.function);
      break;
    }
    case Stmt::Kind::If: {
      auto& s = static_cast<IfStmt&>(*statement);
      for (auto& b : s.branches) {
        bindGlobalSlots(b.condition);
        bindGlobalSlots(b.body);
      }
      bindGlobalSlots(s.elseBody);
      break;
    }
    case Stmt::Kind::While: {
      auto& s = static_cast<WhileStmt&>(*statement);
      bindGlobalSlots(s.condition);
      bindGlobalSlots(s.body);
      break;
    }
    case Stmt::Kind::NumericFor: {
      auto& s = static_cast<NumericForStmt&>(*statement);
      bindGlobalSlots(s.start);
      bindGlobalSlots(s.limit);
      if (s.step) bindGlobalSlots(s.step);
      bindGlobalSlots(s.body);
      break;
    }
    case Stmt::Kind::GenericFor: {
      auto& s = static_cast<GenericForStmt&>(*statement);
      for (auto& e : s.iterators) bindGlobalSlots(e);
      bindGlobalSlots(s.body);
      break;
    }
    case Stmt::Kind::Return:
      for (auto& v : static_cast<ReturnStmt&>(*statement).values) bindGlobalSlots(v);
      break;
    case Stmt::Kind::Break: break;
  }
}

// Sets the function's home and binds its body, so nested functions are bound when the chunk is
// bound, not when they are called.
void LuaVM::Impl::bindGlobalSlots(FunctionExpr& function) {
  function.home = home;
  bindGlobalSlots(function.body);
}

// Absent expressions, such as an if without else or a for without step, return at once.
void LuaVM::Impl::bindGlobalSlots(const ExprPtr& expression) {
  if (!expression) return;
  switch (expression->kind) {
    case Expr::Kind::Literal: break;
    case Expr::Kind::Variable: {
      auto& v = static_cast<VariableExpr&>(*expression);
      if (v.depth < 0) {
        v.hasGlobalSlot = true;
        v.globalSlot = resolveGlobalSlot(v.name);
        v.globalSlotOwner = serial;
      }
      break;
    }
    case Expr::Kind::Unary: bindGlobalSlots(static_cast<UnaryExpr&>(*expression).operand); break;
    case Expr::Kind::Binary:
      // The binary node's operands are visited through forEachChainOperand.
      forEachChainOperand(static_cast<BinaryExpr&>(*expression),
                          [&](const ExprPtr& operand) { bindGlobalSlots(operand); });
      break;
    case Expr::Kind::Table:
      for (auto& f : static_cast<TableExpr&>(*expression).fields) {
        if (f.key) bindGlobalSlots(f.key);
        bindGlobalSlots(f.value);
      }
      break;
    case Expr::Kind::Field: bindGlobalSlots(static_cast<FieldExpr&>(*expression).object); break;
    case Expr::Kind::Index: {
      auto& x = static_cast<IndexExpr&>(*expression);
      bindGlobalSlots(x.object);
      bindGlobalSlots(x.index);
      break;
    }
    case Expr::Kind::Call: {
      auto& c = static_cast<CallExpr&>(*expression);
      if (c.receiver) bindGlobalSlots(c.receiver);
      if (c.callee) bindGlobalSlots(c.callee);
      for (auto& a : c.arguments) bindGlobalSlots(a);
      break;
    }
    case Expr::Kind::Function: bindGlobalSlots(static_cast<FunctionExpr&>(*expression)); break;
  }
}

// A null environment is allowed and does nothing; otherwise every slot is reset to nil.
void LuaVM::Impl::clearEnvironmentSlots(Environment* environment) {
  if (environment) environment->slots.fillNil();
}

// A null environment stays null. One that has already been made shared returns its recorded owner;
// otherwise weak_from_this is locked, which gives null when no shared_ptr owns it.
std::shared_ptr<Environment> LuaVM::Impl::requireSharedEnvironment(Environment* environment) {
  if (environment == nullptr) return nullptr;
  if (environment->madeShared()) return environment->sharedSelf();
  return environment->weak_from_this().lock();
}

}  // namespace sorrel::lua
