#pragma once
// The program form that the evaluator walks: expression and statement nodes, annotated by the
// resolver with slots and by the global binding pass with global slot numbers.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lua/internal/lexer.h"
#include "lua/internal/value.h"
#include "lua/lua.h"

namespace sorrel::lua {

class Environment;
struct BinaryExpr;
struct NumberCode;

// An operator on integer reads compiled to one specialised function: false when an operand is not
// an integer or the operator leaves the exact integer cases, and the caller takes the general path.
using IntegerForm = bool (*)(const BinaryExpr& node, const Environment& environment,
                             BorrowedValue& out);

struct Expr {
  enum class Kind : std::uint8_t {
    Literal = 0, Variable, Unary, Binary, Table, Field, Index, Call, Function,
  };
  Expr(Kind kind, std::uint32_t line) : kind(kind), line(line) {}
  virtual ~Expr() = default;
  Kind kind;
  std::uint32_t line;
};

// How a statement ended: normally, by a return (values pending in the interpreter) or a break.
enum class StatementFlow : std::uint8_t { Normal, Return, Break };
struct Stmt;
// A statement's own routine, chosen for its shape on its first run (see chooseStatementRoutine).
using StatementRoutine = StatementFlow (*)(const Stmt& statement, LuaVM::Impl& vm,
                                           Environment& environment);

struct Stmt {
  enum class Kind : std::uint8_t {
    Expression = 0, Assignment, FunctionDeclaration, If, While, NumericFor, GenericFor, Return,
    Break,
  };
  Stmt(Kind kind, std::uint32_t line) : kind(kind), line(line) {}
  virtual ~Stmt() = default;
  Kind kind;
  mutable bool routineChosen = false;
  std::uint32_t line;
  mutable StatementRoutine routine = nullptr;  // null: the general executor runs the statement
};

using ExprPtr = std::shared_ptr<Expr>;
using StmtPtr = std::shared_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

// No table's version reaches this, so a fresh cache never matches.
constexpr std::uint64_t kNoCachedVersion = std::numeric_limits<std::uint64_t>::max();

struct LiteralExpr : Expr {
  LiteralExpr(Value value, std::uint32_t line) : Expr(Kind::Literal, line), value(std::move(value)) {}
  Value value;
};

struct VariableExpr : Expr {
  VariableExpr(std::string name, std::uint32_t line)
      : Expr(Kind::Variable, line), name(std::move(name)) {}
  std::string name;
  std::int32_t depth = -1;
  std::size_t slot = 0;
  bool hasGlobalSlot = false;
  std::size_t globalSlot = 0;
  // The interpreter whose globals `globalSlot` counts in: a function value can be called by
  // another interpreter, which then reaches its globals by name.
  std::uint64_t globalSlotOwner = 0;
};

struct UnaryExpr : Expr {
  UnaryExpr(TokenKind op, ExprPtr operand, std::uint32_t line)
      : Expr(Kind::Unary, line), op(op), operand(std::move(operand)) {}
  TokenKind op;
  ExprPtr operand;
};

struct BinaryExpr : Expr {
  BinaryExpr(ExprPtr left, TokenKind op, ExprPtr right, std::uint32_t line)
      : Expr(Kind::Binary, line), left(std::move(left)), op(op), right(std::move(right)) {
    if (this->left && this->left->kind == Kind::Binary) {
      chainLength = static_cast<BinaryExpr&>(*this->left).chainLength + 1;
    }
  }
  // A chain a + b + c ... leans left and may be thousands of operators long; releasing it one
  // destructor inside the next would take a native frame per operator.
  ~BinaryExpr() override;
  ExprPtr left;
  TokenKind op;
  ExprPtr right;
  // Operators on the left spine down from this one, itself included: the length of the chain it
  // ends. Only the right operands of a chain are real nesting.
  std::uint32_t chainLength = 1;
  // Whether both operands are literals or slot-bound variables (Plain), or each is either that or
  // an operator on two of them (Shallow), or both are calls (Calls, as in fib(n - 1) + fib(n - 2)),
  // or one is a call and the other such a read (PlainCall as in sum + next(), CallPlain), worked
  // out on the first evaluation (the resolver and the binding pass have run by then), so later
  // ones read them without a test. And and Or are never of the call kinds.
  enum class Operands : std::uint8_t { Unknown, Plain, Shallow, Calls, PlainCall, CallPlain, Other };
  mutable Operands operands = Operands::Unknown;
  // The compiled integer form, looked for on the first evaluation (null when the operands are not
  // all integer literals, locals or such forms); each operand as the form reads it: a constant or
  // a slot, and the depth of the slot's record.
  mutable bool integerFormChecked = false;
  mutable IntegerForm integerForm = nullptr;
  mutable std::uint8_t formMisses = 0;  // failed runs of the form, which drop it at a limit
  // The operator whose form reads this one's form as an operand: dropping this form drops that
  // one too, so a form that runs always finds its inner forms in place.
  mutable const BinaryExpr* formHolder = nullptr;
  // Whether the node is arithmetic over number reads only (literals, variables, fields of
  // variables, such operators), which the number road computes in one pass; found on the first
  // evaluation, dropped after repeated misses.
  enum class NumberTree : std::uint8_t { Unknown, Yes, No };
  mutable NumberTree numberTree = NumberTree::Unknown;
  mutable std::uint8_t numberMisses = 0;
  // The tree compiled for the number road, made when the road is first taken.
  mutable std::shared_ptr<const NumberCode> numberCode;
  mutable std::int64_t leftWord = 0;
  mutable std::int64_t rightWord = 0;
  mutable std::int32_t leftDepth = 0;
  mutable std::int32_t rightDepth = 0;
};

// The node's integer form, compiled on the first call; null when it has none.
IntegerForm integerFormOf(const BinaryExpr& node) noexcept;

struct TableExpr : Expr {
  // {v}, {name = v} and {[key] = v}.
  enum class FieldKind : std::uint8_t { Positional = 0, Named = 1, Keyed = 2 };
  struct Field {
    FieldKind kind = FieldKind::Positional;
    std::string name;
    ExprPtr key;
    ExprPtr value;
    std::uint32_t line = 1;
    TableKey nameKey;  // Named: the name as a key, made on the first evaluation
  };
  explicit TableExpr(std::uint32_t line) : Expr(Kind::Table, line) {}
  std::vector<Field> fields;
  // Worked out on the first evaluation: the named fields' keys and the positional fields' count.
  bool nameKeysMade = false;
  std::size_t positionalCount = 0;
};

// Read caches identify the table by its serial, never by its address. The cached value is borrowed:
// while that very table keeps the version it had at the read, its entry still holds the value, so
// the cache keeps nothing alive (a node caching a function whose body holds the node would
// otherwise keep both for ever).
struct FieldExpr : Expr {
  FieldExpr(ExprPtr object, std::string name, std::uint32_t line)
      : Expr(Kind::Field, line), object(std::move(object)), name(std::move(name)),
        key(TableKey::makeString(this->name)) {}
  ExprPtr object;
  std::string name;
  TableKey key;  // the name as a key, made once
  HashSlotCache slotCache;
};

struct IndexExpr : Expr {
  IndexExpr(ExprPtr object, ExprPtr index, std::uint32_t line)
      : Expr(Kind::Index, line), object(std::move(object)), index(std::move(index)) {}
  ExprPtr object;
  ExprPtr index;
  bool keyChecked = false;
  bool hasConstantKey = false;
  TableKey constantKey;
  std::uint64_t cachedTable = 0;
  std::uint64_t cachedVersion = kNoCachedVersion;
  BorrowedValue cachedValue;
};

struct CallExpr : Expr {
  explicit CallExpr(std::uint32_t line) : Expr(Kind::Call, line) {}
  ExprPtr callee;
  std::vector<ExprPtr> arguments;
  ExprPtr receiver;
  std::string methodName;
  // Method lookup on a table receiver: the name as a key, made on the first call, and where it was
  // found, as in FieldExpr.
  mutable bool methodKeyMade = false;
  mutable TableKey methodKey;
  mutable HashSlotCache slotCache;
  // No receiver, a callee read in place and no call as the last argument (so the arguments are
  // exactly the listed ones), worked out on the first call, when the globals are bound.
  enum class Shape : std::uint8_t { Unknown, Plain, Other };
  mutable Shape shape = Shape::Unknown;
};

// Made by the parser through a shared pointer, so a function value made from the node can share it.
struct FunctionExpr : Expr, std::enable_shared_from_this<FunctionExpr> {
  explicit FunctionExpr(std::uint32_t line) : Expr(Kind::Function, line) {}
  std::shared_ptr<FunctionExpr> self() { return shared_from_this(); }
  std::vector<std::string> parameters;
  Block body;
  std::size_t slotCount = 0;
  bool closureFree = false;
  // Whether the body (or a function inside it) reads or writes a local of an enclosing function;
  // one that does not needs no record to close over, so it forms no ring with the scope that
  // makes it. Found by the resolver's first pass.
  bool capturesOuter = true;
  // The interpreter that parsed the node, which alone runs it and writes the caches of its tree
  // (null until bound: such a tree runs wherever it is called).
  std::shared_ptr<InterpreterHome> home;
  // The name function values made from the node show, set when the first is made: one per node.
  std::string name;
  // How a call that keeps one result runs the body, worked out on the first such call: the
  // statements before a final return, and that return's one value (null: none or several).
  enum class BodyPlan : std::uint8_t { Unknown, NoFinalReturn, ReturnsOne, ReturnsCall, ReturnsList };
  mutable BodyPlan bodyPlan = BodyPlan::Unknown;
  mutable std::uint32_t leadCount = 0;
  mutable const Expr* finalValue = nullptr;
};

struct AssignTarget {
  std::uint8_t kind = 0;  // 0 name, 1 field, 2 index
  std::string name;
  TableKey fieldKey;  // kind 1: the name as a key, made once by the parser
  mutable HashSlotCache slotCache;  // kind 1: where the field was last stored
  ExprPtr object;
  ExprPtr key;
  std::uint32_t line = 1;
  std::int32_t depth = -1;
  std::size_t slot = 0;
  bool hasGlobalSlot = false;
  std::size_t globalSlot = 0;
  // The interpreter whose globals `globalSlot` counts in: a function value can be called by
  // another interpreter, which then reaches its globals by name.
  std::uint64_t globalSlotOwner = 0;
};

struct ExpressionStmt : Stmt {
  ExpressionStmt(ExprPtr expression, std::uint32_t line)
      : Stmt(Kind::Expression, line), expression(std::move(expression)) {}
  ExprPtr expression;
};

struct AssignmentStmt : Stmt {
  AssignmentStmt(bool isLocal, std::uint32_t line) : Stmt(Kind::Assignment, line), isLocal(isLocal) {}
  bool isLocal;
  std::vector<AssignTarget> targets;
  std::vector<ExprPtr> values;
  // One value stored into one local name (SingleLocal), or a few values each into a local name
  // (LocalList, as in local dx, dy = x1 - x0, y1 - y0), worked out on the first run, when the
  // resolver has given the targets their depths.
  enum class Shape : std::uint8_t { Unknown, SingleLocal, LocalList, Other };
  mutable Shape shape = Shape::Unknown;
};

struct FunctionDeclarationStmt : Stmt {
  FunctionDeclarationStmt(bool isLocal, std::uint32_t line)
      : Stmt(Kind::FunctionDeclaration, line), isLocal(isLocal) {}
  bool isLocal;
  AssignTarget target;
  std::shared_ptr<FunctionExpr> function;
};

// A block that holds a function expression runs in a record of its own (slotCount slots), which a
// closure may keep. A closure-free block keeps its locals in the enclosing record, in the slots
// firstSlot .. firstSlot + slotCount, so entering it makes no record and no read walks past it.
struct IfStmt : Stmt {
  struct Branch {
    ExprPtr condition;
    Block body;
    std::size_t slotCount = 0;
    std::size_t firstSlot = 0;
    bool closureFree = false;
    // The condition compiled as a number comparison by the if's routine (null when it is none),
    // dropped after repeated misses (operands that are not numbers).
    mutable std::shared_ptr<const NumberCode> conditionCode;
    mutable std::uint8_t conditionMisses = 0;
  };
  explicit IfStmt(std::uint32_t line) : Stmt(Kind::If, line) {}
  std::vector<Branch> branches;
  Block elseBody;
  std::size_t elseSlotCount = 0;
  std::size_t elseFirstSlot = 0;
  bool elseClosureFree = false;
  // The guard "if c then return x end" (one branch, no else, a closure-free body, one
  // value that is not a call): its value, found on the first run; null for any other shape.
  mutable bool guardChecked = false;
  mutable const Expr* guardValue = nullptr;
};

struct WhileStmt : Stmt {
  explicit WhileStmt(std::uint32_t line) : Stmt(Kind::While, line) {}
  ExprPtr condition;
  Block body;
  std::size_t slotCount = 0;
  std::size_t firstSlot = 0;
  bool closureFree = false;
};

struct NumericForStmt : Stmt {
  explicit NumericForStmt(std::uint32_t line) : Stmt(Kind::NumericFor, line) {}
  std::string variable;
  ExprPtr start, limit, step;
  Block body;
  std::size_t slotCount = 0;
  std::size_t firstSlot = 0;
  std::size_t variableSlot = 0;
  bool closureFree = false;
};

struct GenericForStmt : Stmt {
  explicit GenericForStmt(std::uint32_t line) : Stmt(Kind::GenericFor, line) {}
  std::vector<std::string> names;
  std::vector<ExprPtr> iterators;
  Block body;
  std::size_t slotCount = 0;
  std::size_t firstSlot = 0;
  std::vector<std::size_t> slots;
  bool closureFree = false;
};

struct ReturnStmt : Stmt {
  explicit ReturnStmt(std::uint32_t line) : Stmt(Kind::Return, line) {}
  std::vector<ExprPtr> values;
};

struct BreakStmt : Stmt {
  explicit BreakStmt(std::uint32_t line) : Stmt(Kind::Break, line) {}
};

template <typename T>
struct NodeKindOf;
#define SORREL_LUA_EXPR_KIND(T, K) \
  template <> struct NodeKindOf<T> { static constexpr Expr::Kind kind = Expr::Kind::K; };
SORREL_LUA_EXPR_KIND(LiteralExpr, Literal)
SORREL_LUA_EXPR_KIND(VariableExpr, Variable)
SORREL_LUA_EXPR_KIND(UnaryExpr, Unary)
SORREL_LUA_EXPR_KIND(BinaryExpr, Binary)
SORREL_LUA_EXPR_KIND(TableExpr, Table)
SORREL_LUA_EXPR_KIND(FieldExpr, Field)
SORREL_LUA_EXPR_KIND(IndexExpr, Index)
SORREL_LUA_EXPR_KIND(CallExpr, Call)
SORREL_LUA_EXPR_KIND(FunctionExpr, Function)
#undef SORREL_LUA_EXPR_KIND
#define SORREL_LUA_STMT_KIND(T, K) \
  template <> struct NodeKindOf<T> { static constexpr Stmt::Kind kind = Stmt::Kind::K; };
SORREL_LUA_STMT_KIND(ExpressionStmt, Expression)
SORREL_LUA_STMT_KIND(AssignmentStmt, Assignment)
SORREL_LUA_STMT_KIND(FunctionDeclarationStmt, FunctionDeclaration)
SORREL_LUA_STMT_KIND(IfStmt, If)
SORREL_LUA_STMT_KIND(WhileStmt, While)
SORREL_LUA_STMT_KIND(NumericForStmt, NumericFor)
SORREL_LUA_STMT_KIND(GenericForStmt, GenericFor)
SORREL_LUA_STMT_KIND(ReturnStmt, Return)
SORREL_LUA_STMT_KIND(BreakStmt, Break)
#undef SORREL_LUA_STMT_KIND

// Checked down-casts: null when the node is of another type.
template <typename T>
std::shared_ptr<T> asExpr(const ExprPtr& e) {
  if (!e || e->kind != NodeKindOf<T>::kind) return nullptr;
  return std::static_pointer_cast<T>(e);
}
template <typename T>
std::shared_ptr<T> asStmt(const StmtPtr& s) {
  if (!s || s->kind != NodeKindOf<T>::kind) return nullptr;
  return std::static_pointer_cast<T>(s);
}

bool expressionContainsFunction(const ExprPtr& e);

// Calls visit on each operand of the chain of operators that ends at top, in source order (the
// innermost left operand, then each right operand from the innermost operator out), in a loop:
// a long chain costs no native frame per operator, and only its operands are visited recursively.
template <typename Node, typename Visit>
void forEachChainOperand(Node& top, Visit&& visit) {
  std::vector<Node*> spine;
  spine.reserve(top.chainLength);
  for (Node* b = &top;;) {
    spine.push_back(b);
    if (!b->left || b->left->kind != Expr::Kind::Binary) break;
    b = static_cast<Node*>(b->left.get());
  }
  visit(spine.back()->left);
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) visit((*it)->right);
}
// Whether a function that captures locals of enclosing functions is made in the statement or block
// (then the block's locals need a record closures can share).
bool statementContainsFunction(const StmtPtr& s);
bool blockContainsFunction(const Block& block);
bool assignTargetContainsFunction(const AssignTarget& target);

}  // namespace sorrel::lua
