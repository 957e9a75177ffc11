#pragma once
// The state of one interpreter: its global slots and the os.exit status, plus the members by which
// the evaluator, the call machinery, the executor and the library reach each other.

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "lua/internal/environment.h"
#include "lua/internal/function_handle.h"
#include "lua/internal/homes.h"
#include "lua/internal/resolver.h"
#include "lua/internal/roads.h"
#include "lua/internal/syntax_tree.h"
#include "lua/internal/value.h"
#include "lua/lua.h"

namespace sorrel::lua {

struct LuaVM::Impl {
  explicit Impl(LuaVM* owner = nullptr) noexcept : owner(owner) {
    setHomeInterpreter(home.get(), this);
  }

  // First, so it ends last: it collects what the members below leave in cycles.
  CollectorRegistryPtr registry{newCollectorRegistry()};
  // Where this interpreter's functions run: the thread inside it, and what outlives it.
  std::shared_ptr<InterpreterHome> home = homeOf(registry.get());
  // The LuaVM natives are handed: the one holding this state now. A move changes it only from
  // inside the interpreter, so a running native keeps the LuaVM it was handed.
  LuaVM* owner;
  // Process-unique, so slots a chunk was bound to by another interpreter are never trusted here.
  const std::uint64_t serial = newSerial();
  static std::uint64_t newSerial() noexcept;
  std::unordered_map<std::string, std::size_t> globalSlots;
  std::vector<Value> globalValues;
  std::int32_t exitCode = -1;

  // Global slots.
  std::size_t resolveGlobalSlot(const std::string& name);
  Value getGlobalValue(std::size_t slot) const;
  Value getGlobalValue(const std::string& name);
  // Reads without giving the name a slot (nil when it has none).
  const Value& globalByName(const std::string& name) const noexcept {
    auto it = globalSlots.find(name);
    if (it == globalSlots.end() || it->second >= globalValues.size()) return kNilValue;
    return globalValues[it->second];
  }
  void setGlobalValue(std::size_t slot, const Value& value);
  void setGlobalValue(const std::string& name, const Value& value);

  // Global binding pass.
  void bindGlobalSlots(ResolvedChunk& chunk);
  void bindGlobalSlots(Block& statements);
  void bindGlobalSlots(const StmtPtr& statement);
  void bindGlobalSlots(const ExprPtr& expression);
  void bindGlobalSlots(FunctionExpr& function);
  void bindTarget(AssignTarget& target);

  // Environments.
  static Environment* resolveLocalEnvironment(Environment* environment, std::int32_t depth) {
    for (std::int32_t i = 0; i < depth && environment != nullptr; ++i) {
      environment = environment->parent;
    }
    return environment;
  }
  static void clearEnvironmentSlots(Environment* environment);
  static std::shared_ptr<Environment> requireSharedEnvironment(Environment* environment);

  // Evaluator.
  Value evaluateExpression(const ExprPtr& expression, Environment& environment) {
    return evaluate(*expression, environment);
  }
  Value evaluate(const Expr& node, Environment& environment);
  // Literals and variables are read in place, without a call, by the operators, arguments and
  // assignments that use them; anything else is evaluated into scratch.
  static bool isPlainRead(const Expr& node) noexcept {
    return node.kind == Expr::Kind::Literal ||
           (node.kind == Expr::Kind::Variable &&
            (static_cast<const VariableExpr&>(node).depth >= 0 ||
             static_cast<const VariableExpr&>(node).hasGlobalSlot));
  }
  const Value& peek(const Expr& node, Environment& environment, Value& scratch) {
    if (node.kind == Expr::Kind::Literal) return static_cast<const LiteralExpr&>(node).value;
    if (node.kind == Expr::Kind::Variable) {
      auto& v = static_cast<const VariableExpr&>(node);
      if (v.depth >= 0) return localRef(v.depth, v.slot, environment);
      if (v.hasGlobalSlot && v.globalSlotOwner == serial) {
        return v.globalSlot < globalValues.size() ? globalValues[v.globalSlot] : kNilValue;
      }
    }
    scratch = evaluateDirect(node, environment);
    return scratch;
  }
  // A node that isPlainRead accepts, read in place.
  [[gnu::always_inline]] const Value& plainRef(const Expr& node,
                                               Environment& environment) const noexcept {
    if (node.kind == Expr::Kind::Literal) return static_cast<const LiteralExpr&>(node).value;
    auto& v = static_cast<const VariableExpr&>(node);
    if (v.depth >= 0) return localRef(v.depth, v.slot, environment);
    if (v.globalSlotOwner != serial) [[unlikely]] return globalByName(v.name);
    return v.globalSlot < globalValues.size() ? globalValues[v.globalSlot] : kNilValue;
  }
  static BinaryExpr::Operands operandsOf(const BinaryExpr& b) noexcept {
    if (b.operands == BinaryExpr::Operands::Unknown) {
      auto shallow = [](const Expr& e) {
        if (isPlainRead(e)) return true;
        if (e.kind != Expr::Kind::Binary) return false;
        auto& inner = static_cast<const BinaryExpr&>(e);
        return isPlainRead(*inner.left) && isPlainRead(*inner.right);
      };
      if (isPlainRead(*b.left) && isPlainRead(*b.right)) b.operands = BinaryExpr::Operands::Plain;
      else if (shallow(*b.left) && shallow(*b.right)) b.operands = BinaryExpr::Operands::Shallow;
      else if (b.op == TokenKind::And || b.op == TokenKind::Or) b.operands = BinaryExpr::Operands::Other;
      else if (b.left->kind == Expr::Kind::Call && b.right->kind == Expr::Kind::Call) {
        b.operands = BinaryExpr::Operands::Calls;
      } else if (isPlainRead(*b.left) && b.right->kind == Expr::Kind::Call) {
        b.operands = BinaryExpr::Operands::PlainCall;
      } else if (b.left->kind == Expr::Kind::Call && isPlainRead(*b.right)) {
        b.operands = BinaryExpr::Operands::CallPlain;
      } else b.operands = BinaryExpr::Operands::Other;
    }
    return b.operands;
  }
  static bool hasPlainOperands(const BinaryExpr& b) noexcept {
    return operandsOf(b) == BinaryExpr::Operands::Plain;
  }
  // An operand of a Shallow operator as an integer, when it is one without the general path; it
  // reads variables only, so trying it has no effect.
  [[gnu::always_inline]] bool shallowInteger(const Expr& node, Environment& environment,
                                             std::int64_t& out) const noexcept {
    if (node.kind != Expr::Kind::Binary) {
      const Value& v = plainRef(node, environment);
      out = v.integer;
      return v.tag == ValueTag::Integer;
    }
    auto& b = static_cast<const BinaryExpr&>(node);
    const Value& left = plainRef(*b.left, environment);
    const Value& right = plainRef(*b.right, environment);
    if (left.tag != ValueTag::Integer || right.tag != ValueTag::Integer) return false;
    BorrowedValue result;
    if (!integerBinary(b.op, left.integer, right.integer, result)) return false;
    out = result.word;
    return result.tag == ValueTag::Integer;
  }
  // Road switches (roads.h). They belong to this interpreter: another one, perhaps on another
  // thread, keeps its own, and a node's road made under one interpreter's switches is never taken
  // by an interpreter that switched it off, since every road is reached through a gate below.
  std::uint32_t roadsOff = 0;
  [[gnu::always_inline]] bool roadOn(LuaRoad road) const noexcept {
    return (roadsOff & luaRoadBit(road)) == 0;
  }
  void setRoad(LuaRoad road, bool on) noexcept {
    roadsOff = on ? roadsOff & ~luaRoadBit(road) : roadsOff | luaRoadBit(road);
  }
  void setNumberCode(bool on) noexcept { setRoad(LuaRoad::NumberCode, on); }
  void setStatementRoutines(bool on) noexcept { setRoad(LuaRoad::StatementRoutines, on); }

  // The gate of the integer forms: an operator on integer reads, such as n - 1 or i % 7, computed
  // without a call; null when the node has none (or it was dropped) or the road is off.
  [[gnu::always_inline]] IntegerForm formOf(const BinaryExpr& b) const noexcept {
    const IntegerForm form = b.integerFormChecked ? b.integerForm : integerFormOf(b);
    return form != nullptr && roadOn(LuaRoad::IntegerForms) ? form : nullptr;
  }
  // Runs the node's form. A form that keeps failing (its operands hold floats, as in physics code)
  // is dropped, so the node stops paying for the attempt; the other roads give the same results.
  [[gnu::always_inline]] static bool runForm(const BinaryExpr& b, IntegerForm form,
                                             const Environment& environment,
                                             BorrowedValue& out) noexcept {
    if (form(b, environment, out)) [[likely]] return true;
    if (roadGivesUp(b.formMisses)) dropIntegerForm(b);
    return false;
  }
  // Drops the node's form and every form that reaches it through an inner operand.
  static void dropIntegerForm(const BinaryExpr& b) noexcept {
    for (const BinaryExpr* node = &b; node != nullptr; node = node->formHolder) {
      node->integerForm = nullptr;
    }
  }
  [[gnu::always_inline]] bool tryPlainIntegerBinary(const Expr& node, Environment& environment,
                                                    Value& out) {
    if (node.kind != Expr::Kind::Binary) return false;
    auto& b = static_cast<const BinaryExpr&>(node);
    if (const IntegerForm form = formOf(b)) {
      BorrowedValue result;
      if (runForm(b, form, environment, result)) {
        out = Value(result);
        return true;
      }
    }
    if (!hasPlainOperands(b)) return false;
    const Value& left = plainRef(*b.left, environment);
    const Value& right = plainRef(*b.right, environment);
    if (left.tag != ValueTag::Integer || right.tag != ValueTag::Integer) return false;
    BorrowedValue result;
    if (!integerBinary(b.op, left.integer, right.integer, result)) return false;
    out = Value(result);
    return true;
  }
  // tryPlainIntegerBinary, also for an operator whose operands are each a plain read or an
  // operator on two plain reads (such as sum + i % 7); it reads variables only.
  [[gnu::always_inline]] bool tryShallowIntegerBinary(const Expr& node, Environment& environment,
                                                      Value& out) {
    if (node.kind != Expr::Kind::Binary) return false;
    auto& b = static_cast<const BinaryExpr&>(node);
    if (const IntegerForm form = formOf(b)) {
      BorrowedValue result;
      if (runForm(b, form, environment, result)) {
        out = Value(result);
        return true;
      }
    }
    const BinaryExpr::Operands operands = operandsOf(b);
    if (operands != BinaryExpr::Operands::Plain && operands != BinaryExpr::Operands::Shallow) {
      return false;
    }
    std::int64_t left;
    std::int64_t right;
    BorrowedValue result;
    if (!shallowInteger(*b.left, environment, left) || !shallowInteger(*b.right, environment, right) ||
        !integerBinary(b.op, left, right, result)) {
      return false;
    }
    out = Value(result);
    return true;
  }
  // The exact integer cases of the number rules, as the two words of the result; false (out
  // untouched) for overflow, a zero or -1 divisor and every operator that takes the general path.
  [[gnu::always_inline]] static bool integerBinary(TokenKind op, std::int64_t a, std::int64_t b,
                                                   BorrowedValue& out) noexcept {
    std::int64_t r;
    bool truth;
    switch (op) {
      case TokenKind::Plus:
        if (__builtin_add_overflow(a, b, &r)) return false;
        break;
      case TokenKind::Minus:
        if (__builtin_sub_overflow(a, b, &r)) return false;
        break;
      case TokenKind::Star:
        if (__builtin_mul_overflow(a, b, &r)) return false;
        break;
      case TokenKind::Percent:
        if (b == 0 || b == -1) return false;
        r = a % b;
        break;
      case TokenKind::Less: truth = a < b; goto comparison;
      case TokenKind::LessEqual: truth = a <= b; goto comparison;
      case TokenKind::Greater: truth = a > b; goto comparison;
      case TokenKind::GreaterEqual: truth = a >= b; goto comparison;
      case TokenKind::Equal: truth = a == b; goto comparison;
      case TokenKind::NotEqual: truth = a != b; goto comparison;
      default: return false;
    }
    out = BorrowedValue{ValueTag::Integer, r};
    return true;
  comparison:
    out = Value(truth).borrow();
    return true;
  }
  // The number cases of the arithmetic and ordering operators that integerBinary leaves (a float
  // operand, or integers whose exact result overflows): what evaluateBinaryGeneral computes, inline.
  // False (out untouched) for other operands and operators, an ordering of two integers and a
  // divisor the general path rejects with its message.
  [[gnu::always_inline]] static bool floatBinary(TokenKind op, const Value& left, const Value& right,
                                                 Value& out) noexcept {
    if (!left.isNumber() || !right.isNumber()) return false;
    const double x = left.tag == ValueTag::Integer ? static_cast<double>(left.integer) : left.number;
    const double y =
        right.tag == ValueTag::Integer ? static_cast<double>(right.integer) : right.number;
    const bool integers = left.tag == ValueTag::Integer && right.tag == ValueTag::Integer;
    switch (op) {
      case TokenKind::Less: if (integers) return false; out = Value(x < y); return true;
      case TokenKind::LessEqual: if (integers) return false; out = Value(x <= y); return true;
      case TokenKind::Greater: if (integers) return false; out = Value(x > y); return true;
      case TokenKind::GreaterEqual: if (integers) return false; out = Value(x >= y); return true;
      case TokenKind::Equal:
        if (integers) return false;
        out = Value(numbersEqual(left, right, x, y));
        return true;
      case TokenKind::NotEqual:
        if (integers) return false;
        out = Value(!numbersEqual(left, right, x, y));
        return true;
      default: {
        double r;
        if (!floatArithmetic(op, x, y, integers, r)) return false;
        out = arithmeticResult(op, r);
        return true;
      }
    }
  }
  // The float step of an arithmetic operator on its operands as doubles, as evaluateBinaryGeneral
  // computes it. False for a divisor the general path rejects with its message, a remainder of two
  // integers (exact in integerBinary, else left to the general path) and other operators.
  [[gnu::always_inline]] static bool floatArithmetic(TokenKind op, double x, double y,
                                                     bool integers, double& r) noexcept {
    switch (op) {
      case TokenKind::Plus: r = x + y; return true;
      case TokenKind::Minus: r = x - y; return true;
      case TokenKind::Star: r = x * y; return true;
      case TokenKind::Slash:
        if (__builtin_fabs(y) <= kNumberEpsilon) return false;
        r = x / y;
        return true;
      case TokenKind::Percent:
        if (integers || __builtin_fabs(y) <= kNumberEpsilon) return false;
        r = std::fmod(x, y);
        return true;
      default: return false;
    }
  }
  // A float step's value: a quotient stays a float, any other whole result within range becomes
  // an integer again.
  [[gnu::always_inline]] static Value arithmeticResult(TokenKind op, double r) noexcept {
    return op == TokenKind::Slash ? Value(r) : numericResult(r);
  }
  // valuesEqual for two numbers that are not both integers, given as doubles x and y.
  [[gnu::always_inline]] static bool numbersEqual(const Value& left, const Value& right, double x,
                                                  double y) noexcept {
    if (left.tag == right.tag) return x == y;
    return __builtin_fabs(x - y) <= kNumberEpsilon;
  }
  // An ordering or equality of two numbers of which one at least is a float, as a truth; false
  // (nothing decided) for anything else.
  [[gnu::always_inline]] static bool floatComparison(TokenKind op, const Value& left,
                                                   const Value& right, bool& truth) noexcept {
    if (!left.isNumber() || !right.isNumber()) return false;
    if (left.tag == ValueTag::Integer && right.tag == ValueTag::Integer) return false;
    const double x = left.tag == ValueTag::Integer ? static_cast<double>(left.integer) : left.number;
    const double y =
        right.tag == ValueTag::Integer ? static_cast<double>(right.integer) : right.number;
    switch (op) {
      case TokenKind::Less: truth = x < y; return true;
      case TokenKind::LessEqual: truth = x <= y; return true;
      case TokenKind::Greater: truth = x > y; return true;
      case TokenKind::GreaterEqual: truth = x >= y; return true;
      case TokenKind::Equal: truth = numbersEqual(left, right, x, y); return true;
      case TokenKind::NotEqual: truth = !numbersEqual(left, right, x, y); return true;
      default: return false;
    }
  }
  // The truth of a condition: an integer comparison of plain reads inline, anything else out of
  // line, so that the common test costs no frame of its own.
  [[gnu::always_inline]] bool isTrue(const Expr& node, Environment& environment) {
    if (node.kind == Expr::Kind::Binary) {
      auto& b = static_cast<const BinaryExpr&>(node);
      if (const IntegerForm form = formOf(b)) {
        BorrowedValue result;
        if (runForm(b, form, environment, result)) {
          return result.tag != ValueTag::Boolean || result.word != 0;
        }
      }
      if (hasPlainOperands(b)) {
        const Value& left = plainRef(*b.left, environment);
        const Value& right = plainRef(*b.right, environment);
        if (left.tag == ValueTag::Integer && right.tag == ValueTag::Integer) {
          switch (b.op) {
            case TokenKind::Less: return left.integer < right.integer;
            case TokenKind::LessEqual: return left.integer <= right.integer;
            case TokenKind::Greater: return left.integer > right.integer;
            case TokenKind::GreaterEqual: return left.integer >= right.integer;
            case TokenKind::Equal: return left.integer == right.integer;
            case TokenKind::NotEqual: return left.integer != right.integer;
            default: break;
          }
        }
        bool truth;
        if (floatComparison(b.op, left, right, truth)) return truth;
      }
    }
    return isTrueGeneral(node, environment);
  }
  bool isTrueGeneral(const Expr& node, Environment& environment);
  [[gnu::always_inline]] Value valueOf(const Expr& node, Environment& environment) {
    if (isPlainRead(node)) return plainRef(node, environment);
    return evaluateDirect(node, environment);
  }
  // A named field of a plain read (e.x): reading it runs no script code and changes no variable.
  static bool isFieldOfPlain(const Expr& node) noexcept {
    return node.kind == Expr::Kind::Field &&
           isPlainRead(*static_cast<const FieldExpr&>(node).object);
  }
  // An operand read in place: a plain read, or a field of a table in a plain read (the entry itself,
  // valid until the table next changes); anything else is evaluated into scratch.
  [[gnu::always_inline]] const Value& operandRef(const Expr& node, Environment& environment,
                                                 Value& scratch) {
    if (isPlainRead(node)) return plainRef(node, environment);
    if (const Value* found = plainFieldRef(node, environment)) return *found;
    scratch = evaluateDirect(node, environment);
    return scratch;
  }
  // The entry a field of a plain read names in a table (nil's when the table lacks it); null when
  // the node is anything else or the object is not a table, which the evaluator handles.
  [[gnu::always_inline]] const Value* plainFieldRef(const Expr& node, Environment& environment) {
    if (!isFieldOfPlain(node)) return nullptr;
    auto& f = const_cast<FieldExpr&>(static_cast<const FieldExpr&>(node));
    const Value& object = plainRef(*f.object, environment);
    if (object.tag != ValueTag::Table) return nullptr;
    const Value* found = findStringField(object.tableRaw(), f.key, f.slotCache);
    return found != nullptr ? found : &kNilValue;
  }
  // evaluate, with operators and calls reached without the evaluator's dispatch.
  Value evaluateDirect(const Expr& node, Environment& environment) {
    if (node.kind == Expr::Kind::Binary) {
      return evaluateBinary(static_cast<const BinaryExpr&>(node), environment);
    }
    if (node.kind == Expr::Kind::Call) {
      return callOne(static_cast<const CallExpr&>(node), environment);
    }
    return evaluate(node, environment);
  }
  // Whether evaluating the node can neither change a variable nor run a call, so that an operand
  // before it may be read in place.
  static bool cannotChangeVariables(const Expr& node) noexcept {
    if (isPlainRead(node) || isFieldOfPlain(node)) return true;
    if (node.kind != Expr::Kind::Binary) return false;
    auto operands = operandsOf(static_cast<const BinaryExpr&>(node));
    return operands == BinaryExpr::Operands::Plain || operands == BinaryExpr::Operands::Shallow;
  }
  [[gnu::always_inline]] static const Value& localRef(std::int32_t depth, std::size_t slot,
                                                      Environment& environment) {
    Environment* record = &environment;
    for (std::int32_t i = 0; i < depth && record != nullptr; ++i) record = record->parent;
    if (record != nullptr && slot < record->slots.size()) return record->slots[slot];
    return kNilValue;
  }
  Value evaluateBinary(const BinaryExpr& node, Environment& environment);
  // The number road: an arithmetic tree over number reads computed without values or recursion
  // through the general evaluator. Reading variables and fields has no effect, so when an operand
  // turns out not to be a number (or an operation needs the general rules: a zero divisor) the
  // road gives up and the general path evaluates the node from the start.
  struct NumberValue {
    bool integer = true;
    std::int64_t whole = 0;
    double real = 0;
    double asDouble() const noexcept { return integer ? static_cast<double>(whole) : real; }
    // The words of a number value (an integer or a float).
    void set(const Value& v) noexcept {
      integer = v.tag == ValueTag::Integer;
      if (integer) whole = v.integer;
      else real = v.number;
    }
  };
  // Whether the node is a number tree whose road has not given up: once it is known (or the road
  // gave up), one read of the node.
  [[gnu::always_inline]] static bool isNumberTree(const BinaryExpr& node) noexcept {
    if (node.numberTree != BinaryExpr::NumberTree::Unknown) [[likely]] {
      return node.numberTree == BinaryExpr::NumberTree::Yes;
    }
    return classifyNumberTree(node);
  }
  static bool classifyNumberTree(const BinaryExpr& node) noexcept;
  // The node's compiled tree, made here when it has none yet: a routine chosen for the node may
  // find it ready, whatever the switches of the interpreter that chose it.
  static const NumberCode* compileNumberCode(const BinaryExpr& node);
  // The gate of the number code: the compiled tree of a number tree whose road holds, or null.
  // A tree whose road gave up has its code dropped with it, and the gate answers at its first read;
  // with the road switched off it answers at once, without the call.
  [[gnu::always_inline]] const NumberCode* numberCodeFor(const BinaryExpr& node) {
    if (!roadOn(LuaRoad::NumberCode)) return nullptr;
    if (node.numberCode) [[likely]] return node.numberCode.get();
    if (node.numberTree == BinaryExpr::NumberTree::No) return nullptr;
    return firstNumberCodeFor(node);
  }
  static void dropNumberRoad(const BinaryExpr& node) noexcept {
    node.numberTree = BinaryExpr::NumberTree::No;
    node.numberCode.reset();
  }
  const NumberCode* firstNumberCodeFor(const BinaryExpr& node);
  bool numberOf(const Expr& node, Environment& environment, NumberValue& out);
  bool compareNumbers(const BinaryExpr& node, Environment& environment, bool& truth);
  // The number road of a node isNumberTree accepts, compiled or walked as the switches allow;
  // false when it declined, which counts a miss towards dropping it.
  bool tryNumberTree(const BinaryExpr& node, Environment& environment, Value& out);
  bool tryNumberComparison(const BinaryExpr& node, Environment& environment, bool& truth);
  static Value numberToValue(const NumberValue& n) noexcept {
    return n.integer ? Value(n.whole) : Value(n.real);
  }
  // An operator on two values already taken: the exact integer case inline, else the general rules.
  [[gnu::always_inline]] Value binaryOfValues(const BinaryExpr& node, const Value& left,
                                              const Value& right) {
    if (left.tag == ValueTag::Integer && right.tag == ValueTag::Integer) {
      BorrowedValue result;
      if (integerBinary(node.op, left.integer, right.integer, result)) return Value(result);
    }
    Value out;
    if (floatBinary(node.op, left, right, out)) return out;
    return evaluateBinaryGeneral(node, left, right);
  }
  Value evaluateChain(const BinaryExpr& top, Environment& environment);
  Value evaluateBinaryGeneral(const BinaryExpr& node, const Value& left, const Value& right);
  Value evaluateUnary(const UnaryExpr& node, const Value& operand);
  Value evaluateTable(const TableExpr& node, Environment& environment);
  MultiValue evaluateExpressionMulti(const ExprPtr& expression, Environment& environment,
                                     bool expandCalls);
  MultiValue evaluateExpressionList(const std::vector<ExprPtr>& expressions,
                                    Environment& environment);
  Value compareValues(const Value& a, const Value& b, TokenKind op, std::uint32_t line);
  Value indexValue(const Value& object, const Value& key, std::uint32_t line);
  Value methodOf(const CallExpr& call, const Value& receiver);

  // Calls and iterators.
  Value makeScriptFunction(const std::string& name, const std::shared_ptr<FunctionExpr>& function,
                           Environment& environment);
  MultiValue callValue(const Value& callee, ValueSpan arguments, std::uint32_t line) {
    if (callee.tag != ValueTag::Function) failNotCallable(callee, line);
    return callHandle(callee.functionRaw(), arguments, line);
  }
  [[noreturn]] static void failNotCallable(const Value& callee, std::uint32_t line);
  MultiValue callValue(const std::shared_ptr<LuaFunctionHandle>& handle, ValueSpan arguments,
                       std::uint32_t line);
  MultiValue callValue(const CallExpr& call, Environment& environment);
  MultiValue callHandle(const LuaFunctionHandle* handle, ValueSpan arguments, std::uint32_t line);
  // Whether a function value runs in this interpreter: it made the function (script functions
  // are known by their body's home, natives by their registry), or the function has no home.
  [[gnu::always_inline]] bool runsHere(const LuaFunctionHandle& function) const noexcept {
    const bool made = function.body ? function.body->home.get() == home.get()
                                    : function.registryNow() == registry.get();
    return made || runsHereOtherwise(function);
  }
  bool runsHereOtherwise(const LuaFunctionHandle& function) const noexcept;
  // The call of a function value that runs under another interpreter: that interpreter is
  // entered for the call, and the arguments and results cross as copies (CrossingValues).
  MultiValue callAtHome(const LuaFunctionHandle& function, ValueSpan arguments, std::uint32_t line);
  MultiValue callHere(const LuaFunctionHandle& function, ValueSpan arguments, std::uint32_t line);
  // A call of which only the first result is used (an operand, an argument, an expression
  // statement): a script callee takes its arguments straight into its record's slots and hands
  // back one value, so neither an argument list nor a result list is built.
  Value callOne(const CallExpr& call, Environment& environment);
  void bindArguments(const CallExpr& call, Value& receiver, const FunctionExpr& function,
                     Environment& callee, Environment& environment);
  Value runScriptOne(const FunctionExpr& function, Environment& callee, std::uint32_t line);
  Value runBodyOne(const FunctionExpr& function, Environment& environment);
  static void planBody(const FunctionExpr& function) noexcept;
  static const Expr* guardValueOf(const IfStmt& statement) noexcept;
  void gatherArguments(const CallExpr& call, Environment& environment,
                       SmallValueStore<6>& arguments);
  bool nextIteratorItem(IteratorState* iterator, MultiValue& out);

  // Statements. A return is reported as Flow::Return with its values in pendingReturn rather than
  // thrown: an exception per return made every early return cost microseconds of unwinding. A
  // break travels as Flow::Break up to its loop; only a break that leaves its function (which ends
  // a loop running in a caller) becomes a BreakSignal, thrown by the body runner.
  using Flow = StatementFlow;
  // A function body or chunk ended by a break outside any loop of its own.
  [[noreturn]] static void breakOutOfBody() { throw BreakSignal{}; }
  Flow executeStatements(const Block& statements, Environment& environment);
  Flow executeStatement(const StmtPtr& statement, Environment& environment);
  MultiValue pendingReturn;
  // One statement, with the commonest loop statement, an integer form stored into a local
  // (sum = sum + i % 7), run in place; the form reads variables only, so finding the record before
  // or after it is the same.
  [[gnu::always_inline]] Flow runStatement(const StmtPtr& statement, Environment& environment) {
    const Stmt& node = *statement;
    if (node.kind == Stmt::Kind::Assignment) {
      auto& a = static_cast<const AssignmentStmt&>(node);
      if (a.shape == AssignmentStmt::Shape::SingleLocal && a.values[0]->kind == Expr::Kind::Binary) {
        auto& b = static_cast<const BinaryExpr&>(*a.values[0]);
        if (const IntegerForm form = formOf(b)) {
          const AssignTarget& target = a.targets[0];
          Environment* record =
              a.isLocal ? &environment : resolveLocalEnvironment(&environment, target.depth);
          BorrowedValue result;
          if (record != nullptr && target.slot < record->slots.size() &&
              runForm(b, form, environment, result)) {
            record->slots[target.slot] = Value(result);
            return Flow::Normal;
          }
        }
      }
    }
    if (const StatementRoutine routine = routineOf(node)) return routine(node, *this, environment);
    return executeStatement(statement, environment);
  }
  // Gives the statement a routine of its own when its shape has one (statement_routines.cpp); with
  // the road off the statement stays unchosen, for an interpreter that takes the road.
  void chooseStatementRoutine(const Stmt& statement);
  // The gate of the statement routines.
  [[gnu::always_inline]] StatementRoutine routineOf(const Stmt& statement) const noexcept {
    if (statement.routine == nullptr || !roadOn(LuaRoad::StatementRoutines)) return nullptr;
    return statement.routine;
  }
  // The gate of the compiled conditions of the if routines.
  [[gnu::always_inline]] const NumberCode* conditionCodeOf(const IfStmt::Branch& branch) const noexcept {
    return roadOn(LuaRoad::CompiledConditions) ? branch.conditionCode.get() : nullptr;
  }
  // Multiple assignments to locals up to this many names take their values on the stack; longer
  // lists are rare enough to build a result list.
  static constexpr std::size_t kMaxLocalList = 6;
  static AssignmentStmt::Shape assignmentShapeOf(const AssignmentStmt& a) noexcept;
  Flow executeIf(const IfStmt& statement, Environment& environment);
  Flow executeWhile(const WhileStmt& statement, Environment& environment);
  Flow executeNumericFor(const NumericForStmt& statement, Environment& environment);
  Flow executeGenericFor(const GenericForStmt& statement, Environment& environment);
  void assignTarget(const AssignTarget& target, const Value& value, Environment& environment,
                    bool declareLocal);
  // The name target that is a local (or is being declared one): a missing record or slot stores
  // nothing.
  static void storeLocal(const AssignTarget& target, Value value, Environment& environment,
                         bool declareLocal) {
    Environment* record =
        declareLocal ? &environment : resolveLocalEnvironment(&environment, target.depth);
    if (record != nullptr && target.slot < record->slots.size()) {
      record->slots[target.slot] = std::move(value);
    }
  }

  // Conversion.
  // Host: iterators and userdata cannot leave the interpreter. Display: the value is only
  // printed, so an iterator shows as the function it stands for.
  enum class BridgeUse : std::uint8_t { Host, Display };
  Value publicToValue(const LuaValue& value);
  LuaValue valueToPublic(const Value& value, BridgeUse use = BridgeUse::Host);

  // Run pipeline.
  ResolvedChunk parseScript(const std::string& source, const std::string& chunkName);
  MultiValue executeScript(const std::string& source, const std::string& chunkName);
  LuaResult makeSuccess(const MultiValue& values);
  Value sequenceToTable(const MultiValue& values);
  LuaResult runScriptString(const std::string& source, const std::string& chunkName);
  void bindFunction(const std::string& name, LuaHostFunction function);

  // Library registration and argument checks.
  void bindDefaults();
  void bindNativeGlobal(const std::string& name, NativeFunction function);
  void bindTableFunction(const std::shared_ptr<Table>& table, const std::string& key,
                         NativeFunction function);
  Value nativeObjectField(const std::shared_ptr<NativeObject>& object, const std::string& field,
                          std::uint32_t line);
};

// Argument checks shared by every library function.
constexpr std::size_t kUnboundedArguments = static_cast<std::size_t>(-1);
void requireArgumentCount(const std::string& name, std::size_t count, std::size_t min,
                          std::size_t max);
const std::string& requireString(const std::string& name, ValueSpan args, std::size_t index,
                                 std::uint32_t line);
std::int64_t requireInteger(const std::string& name, ValueSpan args, std::size_t index,
                            std::uint32_t line);
double requireNumber(const std::string& name, ValueSpan args, std::size_t index,
                     std::uint32_t line);
std::shared_ptr<Table> requireTable(const std::string& name, ValueSpan args, std::size_t index,
                                    std::uint32_t line);
std::shared_ptr<NativeObject> requireUserData(const std::string& name, ValueSpan args,
                                              std::size_t index, std::uint32_t line,
                                              NativeObject::Kind kind);

// Library tables, registered by bindDefaults.
void bindStringLibrary(LuaVM::Impl& vm, const std::shared_ptr<Table>& table);
void bindTableLibrary(LuaVM::Impl& vm, const std::shared_ptr<Table>& table);
void bindMathLibrary(LuaVM::Impl& vm, const std::shared_ptr<Table>& table);
void bindOsLibrary(LuaVM::Impl& vm, const std::shared_ptr<Table>& table);
void bindIoLibrary(LuaVM::Impl& vm, const std::shared_ptr<Table>& table);

inline LuaVM::Impl& implOf(LuaVM& vm) { return *vm.state(); }

}  // namespace sorrel::lua
