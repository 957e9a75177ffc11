// The expression evaluator: operators, comparisons, indexing and table constructors.
#include <cmath>
#include <vector>

#include "common/stack_guard.h"
#include "lua/internal/number_code.h"
#include "lua/internal/vm_state.h"

namespace sorrel::lua {

namespace {

// Maps an arithmetic operator to its error text. Only evaluateBinaryGeneral calls it, after
// finding a non-number operand for one of the five arithmetic operators, so the default case
// covers only '%'.
const char* binaryOperatorText(TokenKind op) {
  switch (op) {
    case TokenKind::Plus: return "operator '+' expects numbers";
    case TokenKind::Minus: return "operator '-' expects numbers";
    case TokenKind::Star: return "operator '*' expects numbers";
    case TokenKind::Slash: return "operator '/' expects numbers";
    default: return "operator '%' expects numbers";
  }
}

// Reads through the per-node cache, which matches only the very table (by serial) at the version
// it had when the cache was filled.
template <typename Node>
Value cachedRead(Node& node, Table* table, const TableKey& key) {
  if (node.cachedTable == table->serial && node.cachedVersion == table->version) {
    return Value(node.cachedValue);
  }
  // On a miss, the full lookup refills all three cache fields, so the next read of the same
  // unchanged table hits.
  Value v = tableGetByKey(table, key);
  node.cachedTable = table->serial;
  node.cachedVersion = table->version;
  node.cachedValue = v.borrow();
  return v;
}

// Operator chains up to this long are evaluated by recursion down their left operands, the
// quickest road; a longer one (generated code may chain thousands of terms) is evaluated in a loop
// so that only real nesting costs native frames.
constexpr std::uint32_t kMaxRecursiveChain = 32;

// Arithmetic trees nested deeper than this take the general path, so the number road's recursion
// (and the check that finds such trees) stays shallow whatever the source.
constexpr int kMaxNumberTreeDepth = 12;
// These are the five operators evaluateBinaryGeneral treats as numeric. Concatenation is left out
// because it yields strings, so it can never sit inside a number tree.
bool isArithmetic(TokenKind op) noexcept {
  return op == TokenKind::Plus || op == TokenKind::Minus || op == TokenKind::Star ||
         op == TokenKind::Slash || op == TokenKind::Percent;
}

// Equality and inequality are included with the four ordered comparisons, so a number tree can
// answer all six without making a Value.
bool isComparison(TokenKind op) noexcept {
  return op == TokenKind::Less || op == TokenKind::LessEqual || op == TokenKind::Greater ||
         op == TokenKind::GreaterEqual || op == TokenKind::Equal || op == TokenKind::NotEqual;
}

// A literal counts as a leaf only when it holds a number. Plain reads and fields of plain reads
// qualify by shape alone; whether they hold numbers is checked at run time, where a miss sends
// evaluation back to the general path.
bool numberLeaf(const Expr& node) noexcept {
  if (node.kind == Expr::Kind::Literal) return static_cast<const LiteralExpr&>(node).value.isNumber();
  return LuaVM::Impl::isPlainRead(node) || LuaVM::Impl::isFieldOfPlain(node);
}

// Leaves pass at any depth, but a binary node at depth kMaxNumberTreeDepth or deeper fails. The
// root's operands start at depth 1, so binary nodes may sit at depths 1 to 11 below the root.
bool numberTreeWithin(const Expr& node, int depth) noexcept {
  if (numberLeaf(node)) return true;
  if (node.kind != Expr::Kind::Binary || depth >= kMaxNumberTreeDepth) return false;
  auto& b = static_cast<const BinaryExpr&>(node);
  return isArithmetic(b.op) && numberTreeWithin(*b.left, depth + 1) &&
         numberTreeWithin(*b.right, depth + 1);
}

}  // namespace

// Collects the left spine iteratively, top first, so spine.back() is the innermost operator. For
// ((a+b)+c)+d the spine is [+d, +c, +b], and the value starts at a and takes b, c, d in turn.
// Right operands still go through valueOf, so only their own nesting uses native frames.
Value LuaVM::Impl::evaluateChain(const BinaryExpr& top, Environment& environment) {
  std::vector<const BinaryExpr*> spine;
  spine.reserve(top.chainLength);
  for (const BinaryExpr* b = &top;;) {
    spine.push_back(b);
    // The first non-binary left operand ends the walk; it is the starting value read just below.
    if (b->left->kind != Expr::Kind::Binary) break;
    b = static_cast<const BinaryExpr*>(b->left.get());
  }
  // From the innermost operator out, as the recursion would: the left value first, then the
  // right operand, which and / or skip when the left value decides.
  Value value = valueOf(*spine.back()->left, environment);
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    const BinaryExpr& b = **it;
    // Like the recursive path, and / or yield the deciding operand itself rather than a boolean,
    // and the right operand is evaluated only when needed.
    if (b.op == TokenKind::And) {
      if (value.isTruthy()) value = valueOf(*b.right, environment);
      continue;
    }
    if (b.op == TokenKind::Or) {
      if (!value.isTruthy()) value = valueOf(*b.right, environment);
      continue;
    }
    const Value right = valueOf(*b.right, environment);
    BorrowedValue result;
    // When integerBinary declines, evaluateBinaryGeneral decides, including the errors for
    // non-number operands.
    if (value.tag == ValueTag::Integer && right.tag == ValueTag::Integer &&
        integerBinary(b.op, value.integer, right.integer, result)) {
      value = Value(result);
    } else {
      value = evaluateBinaryGeneral(b, value, right);
    }
  }
  return value;
}

// Conditions that are number-tree comparisons are answered by tryNumberComparison without building
// a Value. Everything else, and any comparison that road gives up on, is peeked and tested for
// truthiness.
bool LuaVM::Impl::isTrueGeneral(const Expr& node, Environment& environment) {
  if (node.kind == Expr::Kind::Binary) {
    auto& b = static_cast<const BinaryExpr&>(node);
    bool truth;
    if (isComparison(b.op) && isNumberTree(b) && tryNumberComparison(b, environment, truth)) {
      return truth;
    }
  }
  // peek may return a reference either into storage or to scratch; scratch keeps a computed value
  // alive for the test.
  Value scratch;
  return peek(node, environment, scratch).isTruthy();
}


// Records its verdict on the node so later checks need not walk the tree again. Chains longer than
// kMaxRecursiveChain are excluded because evaluateChain takes them. For example, a.x * 2 + b
// qualifies, while a .. b does not.
bool LuaVM::Impl::classifyNumberTree(const BinaryExpr& b) noexcept {
  // Operators on two plain reads have their own quick road already.
  const bool tree = b.chainLength <= kMaxRecursiveChain && !hasPlainOperands(b) &&
                    (isArithmetic(b.op) || isComparison(b.op)) &&
                    numberTreeWithin(*b.left, 1) && numberTreeWithin(*b.right, 1);
  b.numberTree = tree ? BinaryExpr::NumberTree::Yes : BinaryExpr::NumberTree::No;
  return tree;
}

// Interprets a number tree recursively into a NumberValue, holding either an integer in `whole` or
// a double in `real`. Any non-number leaf makes it return false rather than fail, so the caller
// falls back to the general path, which raises the proper error. Its recursion is bounded by the
// depth limit used in classification.
bool LuaVM::Impl::numberOf(const Expr& node, Environment& environment, NumberValue& out) {
  if (node.kind != Expr::Kind::Binary) {
    const Value* v;
    // A plain read always yields a reference. A field of a plain read may be absent, which gives
    // nullptr and a false result.
    if (isPlainRead(node)) v = &plainRef(node, environment);
    else if (!(v = plainFieldRef(node, environment))) return false;
    if (v->tag == ValueTag::Integer) {
      out.integer = true;
      out.whole = v->integer;
      return true;
    }
    // Any tag other than Integer or Float fails here, strings included; no coercion is attempted.
    if (v->tag != ValueTag::Float) return false;
    out.integer = false;
    out.real = v->number;
    return true;
  }
  auto& b = static_cast<const BinaryExpr&>(node);
  NumberValue left;
  NumberValue right;
  if (!numberOf(*b.left, environment, left) || !numberOf(*b.right, environment, right)) {
    return false;
  }
  // Two integers try integer arithmetic first: 7 + 5 stays the integer 12. Where integerBinary
  // declines, the same pair goes to floatArithmetic, which is told both operands were integers.
  if (left.integer && right.integer) {
    BorrowedValue result;
    if (integerBinary(b.op, left.whole, right.whole, result)) {
      out.integer = true;
      out.whole = result.word;
      return true;
    }
  }
  double r;
  if (!floatArithmetic(b.op, left.asDouble(), right.asDouble(), left.integer && right.integer, r)) {
    return false;
  }
  out.set(arithmeticResult(b.op, r));
  return true;
}

// Both sides become NumberValues, and compareNumberValues gives the answer; a false result means a
// side was not a number and nothing was decided.
bool LuaVM::Impl::compareNumbers(const BinaryExpr& b, Environment& environment, bool& truth) {
  NumberValue left;
  NumberValue right;
  if (!numberOf(*b.left, environment, left) || !numberOf(*b.right, environment, right)) {
    return false;
  }
  return compareNumberValues(b.op, left, right, truth);
}

// Compiles on first request and keeps the code on the node, so later calls return the same code.
const NumberCode* LuaVM::Impl::compileNumberCode(const BinaryExpr& b) {
  if (!b.numberCode) b.numberCode = compileNumberTree(b);
  return b.numberCode.get();
}

// Only nodes classified as number trees get compiled code; every other node gets nullptr.
const NumberCode* LuaVM::Impl::firstNumberCodeFor(const BinaryExpr& b) {
  return isNumberTree(b) ? compileNumberCode(b) : nullptr;
}

// Tries compiled code when numberCodeFor has some, otherwise the interpreting numberOf road when
// the NumberTrees road is on. With the road off it returns false without counting a miss. Each
// failed attempt counts in b.numberMisses, and once roadGivesUp says so, dropNumberRoad stops the
// node from trying again.
bool LuaVM::Impl::tryNumberComparison(const BinaryExpr& b, Environment& environment, bool& truth) {
  if (const NumberCode* code = numberCodeFor(b)) {
    if (runNumberComparison(*code, *this, environment, truth)) return true;
  } else if (!roadOn(LuaRoad::NumberTrees)) {
    return false;
  } else if (compareNumbers(b, environment, truth)) {
    return true;
  }
  if (roadGivesUp(b.numberMisses)) dropNumberRoad(b);
  return false;
}

// Works like tryNumberComparison for arithmetic. A comparison is delegated to tryNumberComparison
// and its answer is wrapped as a boolean Value.
bool LuaVM::Impl::tryNumberTree(const BinaryExpr& b, Environment& environment, Value& out) {
  if (isComparison(b.op)) {
    bool truth;
    if (!tryNumberComparison(b, environment, truth)) return false;
    out = Value(truth);
    return true;
  }
  NumberValue n;
  if (const NumberCode* code = numberCodeFor(b)) {
    if (runNumberCode(*code, *this, environment, n)) {
      out = numberToValue(n);
      return true;
    }
  } else if (!roadOn(LuaRoad::NumberTrees)) {
    return false;
  } else if (numberOf(b, environment, n)) {
    out = numberToValue(n);
    return true;
  }
  if (roadGivesUp(b.numberMisses)) dropNumberRoad(b);
  return false;
}

// Tries roads from cheapest to most general: long chains, then call-operand shapes, integer forms,
// two plain reads, shallow integers, number trees, and / or, and finally the general operand path.
// Each road either returns or falls through to the next.
Value LuaVM::Impl::evaluateBinary(const BinaryExpr& b, Environment& environment) {
  if (b.chainLength > kMaxRecursiveChain) [[unlikely]] return evaluateChain(b, environment);
  // Operands that are calls or plain reads: left first, each call giving its first value, as the
  // general path takes them; a plain left operand is copied, since the call may assign to it.
  if (b.operands == BinaryExpr::Operands::Calls) {
    const Value left = callOne(static_cast<const CallExpr&>(*b.left), environment);
    const Value right = callOne(static_cast<const CallExpr&>(*b.right), environment);
    return binaryOfValues(b, left, right);
  }
  if (b.operands == BinaryExpr::Operands::PlainCall) {
    const Value left = plainRef(*b.left, environment);
    const Value right = callOne(static_cast<const CallExpr&>(*b.right), environment);
    return binaryOfValues(b, left, right);
  }
  if (b.operands == BinaryExpr::Operands::CallPlain) {
    const Value left = callOne(static_cast<const CallExpr&>(*b.left), environment);
    // The plain right operand is read after the call, so it sees any assignment the call made.
    return binaryOfValues(b, left, plainRef(*b.right, environment));
  }
  // formOf gives a false value when the node has no integer form. A runForm that fails falls
  // through to the later roads.
  if (const IntegerForm form = formOf(b)) {
    BorrowedValue result;
    if (runForm(b, form, environment, result)) return Value(result);
  }
  // Both operands are read in place by reference, since reading a plain variable runs no code that
  // could change the other.
  if (hasPlainOperands(b)) {
    const Value& left = plainRef(*b.left, environment);
    const Value& right = plainRef(*b.right, environment);
    if (left.tag == ValueTag::Integer && right.tag == ValueTag::Integer) {
      BorrowedValue result;
      if (integerBinary(b.op, left.integer, right.integer, result)) return Value(result);
    }
    // And and Or on plain reads: evaluating the right operand has no effect, so reading it early
    // changes nothing.
    if (b.op == TokenKind::And) return left.isTruthy() ? right : left;
    if (b.op == TokenKind::Or) return left.isTruthy() ? left : right;
    Value out;
    // floatBinary covers the remaining number cases. Anything it rejects reaches
    // evaluateBinaryGeneral, which handles comparisons and concatenation and raises the type
    // errors.
    if (floatBinary(b.op, left, right, out)) return out;
    return evaluateBinaryGeneral(b, left, right);
  }
  // Any operand that shallowInteger cannot read as an integer, or a pair integerBinary declines,
  // falls through to the later roads.
  if (b.operands == BinaryExpr::Operands::Shallow) {
    std::int64_t left;
    std::int64_t right;
    BorrowedValue result;
    if (shallowInteger(*b.left, environment, left) &&
        shallowInteger(*b.right, environment, right) && integerBinary(b.op, left, right, result)) {
      return Value(result);
    }
  }
  // After the integer roads, which integer code takes quicker.
  if (isNumberTree(b)) {
    Value out;
    if (tryNumberTree(b, environment, out)) return out;
  }
  // Here the deciding operand is returned itself; nil and f() gives nil without calling f.
  if (b.op == TokenKind::And) {
    Value left = valueOf(*b.left, environment);
    if (!left.isTruthy()) return left;
    return valueOf(*b.right, environment);
  }
  if (b.op == TokenKind::Or) {
    Value left = valueOf(*b.left, environment);
    if (left.isTruthy()) return left;
    return valueOf(*b.right, environment);
  }
  // The left operand is read in place only when reading the right one cannot change it.
  Value leftScratch;
  Value rightScratch;
  // When the right operand might assign variables, the left value is copied first. In x + g(),
  // where g assigns x, the old x is used.
  const Value& left = cannotChangeVariables(*b.right)
                          ? operandRef(*b.left, environment, leftScratch)
                          : (leftScratch = valueOf(*b.left, environment), leftScratch);
  // When the quick integer road applies to the right operand, it writes its result into
  // rightScratch; otherwise the operand is read or evaluated through operandRef.
  const Value& right = tryPlainIntegerBinary(*b.right, environment, rightScratch)
                           ? rightScratch
                           : operandRef(*b.right, environment, rightScratch);
  if (left.tag == ValueTag::Integer && right.tag == ValueTag::Integer) {
    BorrowedValue result;
    if (integerBinary(b.op, left.integer, right.integer, result)) return Value(result);
  }
  Value out;
  if (floatBinary(b.op, left, right, out)) return out;
  return evaluateBinaryGeneral(b, left, right);
}

// Dispatches on the node kind and returns the value by copy. Binary, table and call nodes go to
// their own evaluators.
Value LuaVM::Impl::evaluate(const Expr& node, Environment& environment) {
  switch (node.kind) {
    case Expr::Kind::Literal: return static_cast<const LiteralExpr&>(node).value;
    case Expr::Kind::Variable: {
      auto& v = static_cast<const VariableExpr&>(node);
      // A negative depth marks a global. Its bound slot is used only when this interpreter did the
      // binding, which is checked by comparing serials. Otherwise the name is looked up, which
      // creates an empty slot on first use.
      if (v.depth < 0) {
        if (v.hasGlobalSlot && v.globalSlotOwner == serial) return getGlobalValue(v.globalSlot);
        return getGlobalValue(v.name);
      }
      return localRef(v.depth, v.slot, environment);
    }
    case Expr::Kind::Unary: {
      auto& u = static_cast<const UnaryExpr&>(node);
      Value scratch;
      return evaluateUnary(u, peek(*u.operand, environment, scratch));
    }
    case Expr::Kind::Binary:
      return evaluateBinary(static_cast<const BinaryExpr&>(node), environment);
    case Expr::Kind::Table: return evaluateTable(static_cast<const TableExpr&>(node), environment);
    case Expr::Kind::Field: {
      // The const_cast lets the lookup update the node's slotCache.
      auto& f = const_cast<FieldExpr&>(static_cast<const FieldExpr&>(node));
      Value scratch;
      const Value& object = peek(*f.object, environment, scratch);
      // A non-table object is indexed by the field name as a string key, which finds string
      // library methods or userdata fields, or raises an error.
      if (object.tag != ValueTag::Table) return indexValue(object, Value(f.name), node.line);
      const Value* found = findStringField(object.tableRaw(), f.key, f.slotCache);
      // A missing field reads as nil.
      return found != nullptr ? *found : Value();
    }
    case Expr::Kind::Index: {
      auto& x = const_cast<IndexExpr&>(static_cast<const IndexExpr&>(node));
      // The key is inspected only once per node. A literal index such as t[1] or t["x"] becomes a
      // prebuilt constantKey when tryMakeKeyFromValue accepts it; any other index is evaluated
      // every time.
      if (!x.keyChecked) {
        x.keyChecked = true;
        if (x.index->kind == Expr::Kind::Literal) {
          x.hasConstantKey =
              tryMakeKeyFromValue(static_cast<LiteralExpr&>(*x.index).value, x.constantKey);
        }
      }
      Value objectScratch;
      Value keyScratch;
      if (x.hasConstantKey) {
        const Value& object = peek(*x.object, environment, objectScratch);
        // Table reads with a constant key go through the node's cachedRead cache.
        if (object.tag == ValueTag::Table) return cachedRead(x, object.tableRaw(), x.constantKey);
        return indexValue(object, peek(*x.index, environment, keyScratch), node.line);
      }
      // The object is peeked in place only when the index is a plain read, because evaluating any
      // other index could change the object first; otherwise the object is copied.
      const Value& object = isPlainRead(*x.index)
                                ? peek(*x.object, environment, objectScratch)
                                : (objectScratch = valueOf(*x.object, environment), objectScratch);
      const Value& key = peek(*x.index, environment, keyScratch);
      if (object.tag == ValueTag::Table && key.tag == ValueTag::Integer) {
        // An integer key inside the array part needs no key object.
        const Table* table = object.tableRaw();
        auto k = static_cast<std::uint64_t>(key.integer);
        // For example, t[3] on a table with five array entries reads array[2] directly. An
        // out-of-range key or a nil slot goes to indexValue, which searches the whole table, since
        // the key may live in the hash part.
        if (key.integer >= 1 && k <= table->array.size() && !table->array[k - 1].isNil()) {
          return table->array[k - 1];
        }
      }
      return indexValue(object, key, node.line);
    }
    case Expr::Kind::Call: return callOne(static_cast<const CallExpr&>(node), environment);
    case Expr::Kind::Function: {
      // The node is held by its parent through a shared pointer; the function value shares it.
      auto& f = const_cast<FunctionExpr&>(static_cast<const FunctionExpr&>(node));
      // Every anonymous function value shares this one static name.
      static const std::string kAnonymous = "<anonymous>";
      return makeScriptFunction(kAnonymous, f.self(), environment);
    }
  }
  failRuntime(node.line, "unsupported expression");
}

// The operand has already been evaluated by the caller. '#' on a string gives its byte count from
// std::string::size.
Value LuaVM::Impl::evaluateUnary(const UnaryExpr& node, const Value& operand) {
  switch (node.op) {
    case TokenKind::Minus:
      if (!operand.isNumber()) failRuntime(node.line, "unary '-' expects a number");
      return negateNumber(operand);
    case TokenKind::Hash:
      if (operand.tag == ValueTag::String) {
        return Value(static_cast<std::int64_t>(operand.str().size()));
      }
      if (operand.tag == ValueTag::Table) {
        return Value(static_cast<std::int64_t>(tableSequenceLength(operand.tableRaw())));
      }
      failRuntime(node.line, "length operator expects a string or table");
    case TokenKind::Not: return Value(!operand.isTruthy());
    default: failRuntime(node.line, "unsupported expression");
  }
}

// Every faster road ends here when it declines. This function performs the full operation or
// raises the runtime error for unsupported operand types.
Value LuaVM::Impl::evaluateBinaryGeneral(const BinaryExpr& node, const Value& left,
                                         const Value& right) {
  switch (node.op) {
    case TokenKind::Less:
    case TokenKind::LessEqual:
    case TokenKind::Greater:
    case TokenKind::GreaterEqual: return compareValues(left, right, node.op, node.line);
    case TokenKind::Equal: return Value(valuesEqual(left, right));
    case TokenKind::NotEqual: return Value(!valuesEqual(left, right));
    case TokenKind::Plus:
    case TokenKind::Minus:
    case TokenKind::Star:
    case TokenKind::Slash:
    case TokenKind::Percent: {
      if (!left.isNumber() || !right.isNumber()) failRuntime(node.line, binaryOperatorText(node.op));
      if (node.op == TokenKind::Plus) return addNumbers(left, right);
      if (node.op == TokenKind::Minus) return subtractNumbers(left, right);
      if (node.op == TokenKind::Star) return multiplyNumbers(left, right);
      // The divisor's size is checked as a float, so both integer and float zero are refused.
      // Slash always yields a float: 7/2 gives 3.5, and 4/2 gives 2.0.
      double divisor = right.asFloat();
      if (node.op == TokenKind::Slash) {
        if (std::fabs(divisor) <= kNumberEpsilon) failRuntime(node.line, "division by zero");
        return Value(left.asFloat() / divisor);
      }
      if (std::fabs(divisor) <= kNumberEpsilon) failRuntime(node.line, "modulo by zero");
      return moduloNumbers(left, right);
    }
    case TokenKind::DotDot: {
      // Two strings are joined with a single reservation; any other pair is joined through
      // toString on each side.
      if (left.tag == ValueTag::String && right.tag == ValueTag::String) {
        std::string text;
        text.reserve(left.str().size() + right.str().size());
        text += left.str();
        text += right.str();
        return Value(std::move(text));
      }
      return Value(left.toString() + right.toString());
    }
    default: failRuntime(node.line, "unsupported expression");
  }
}

// The first evaluation builds the name keys and counts positional fields once, then stores both on
// the node. Fields are evaluated in source order, so a later field with the same key sets it again
// and the last one stands.
Value LuaVM::Impl::evaluateTable(const TableExpr& node, Environment& environment) {
  if (!node.nameKeysMade) [[unlikely]] {
    auto& made = const_cast<TableExpr&>(node);
    for (auto& field : made.fields) {
      if (field.kind == TableExpr::FieldKind::Named) field.nameKey = TableKey::makeString(field.name);
      // The bool adds 1 for each positional field.
      made.positionalCount += field.kind == TableExpr::FieldKind::Positional;
    }
    made.nameKeysMade = true;
  }
  auto table = std::make_shared<Table>();
  const std::size_t positional = node.positionalCount;
  if (positional != 0) table->array.reserve(positional);
  // The hash part is sized for the named and keyed fields, which are all the non-positional ones.
  table->hash.reserve(node.fields.size() - positional);
  // Positional fields are numbered 1, 2, 3 regardless of any named or keyed fields between them:
  // {a, x = 1, b} puts a at 1 and b at 2.
  std::int64_t counter = 1;
  for (const auto& field : node.fields) {
    if (field.kind == TableExpr::FieldKind::Named) {
      Value v = valueOf(*field.value, environment);
      tableSetByKey(table.get(), field.nameKey, v);
      continue;
    }
    TableKey key;
    if (field.kind == TableExpr::FieldKind::Positional) {
      key = TableKey::makeInteger(counter++);
    } else {
      // A computed key is evaluated before its value. A key that tryMakeKeyFromValue rejects, such
      // as nil or a table, is an error.
      Value k = evaluate(*field.key, environment);
      if (!tryMakeKeyFromValue(k, key)) {
        failRuntime(field.line, "table keys must be numbers, strings, or booleans");
      }
    }
    Value v = valueOf(*field.value, environment);
    tableSetByKey(table.get(), key, v);
  }
  return Value(std::move(table));
}

// A call yields all of its results when expandCalls is set, and only the first result (or nil)
// otherwise; any other expression yields one value.
MultiValue LuaVM::Impl::evaluateExpressionMulti(const ExprPtr& expression,
                                                Environment& environment, bool expandCalls) {
  if (expression->kind == Expr::Kind::Call) {
    MultiValue all = callValue(static_cast<CallExpr&>(*expression), environment);
    if (expandCalls) return all;
    return MultiValue(firstOrNil(all));
  }
  return MultiValue(evaluateExpression(expression, environment));
}

// Only a call in the last position expands into all its results; earlier expressions give one
// value each. If f returns 2 and 3, then a, f() gives a, 2, 3, while f(), a gives 2, a.
MultiValue LuaVM::Impl::evaluateExpressionList(const std::vector<ExprPtr>& expressions,
                                               Environment& environment) {
  if (expressions.size() == 1 && expressions[0]->kind != Expr::Kind::Call) {
    return MultiValue(valueOf(*expressions[0], environment));
  }
  MultiValue out;
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    if (i + 1 == expressions.size() && expressions[i]->kind == Expr::Kind::Call) {
      MultiValue last = callValue(static_cast<CallExpr&>(*expressions[i]), environment);
      // When the call is the only expression, its results are returned as they are.
      if (out.empty()) return last;
      for (Value& v : last) out.push(std::move(v));
    } else {
      out.push(evaluateExpression(expressions[i], environment));
    }
  }
  return out;
}

// Two integers compare exactly, while mixed numbers compare as doubles: 1 < 2.5 compares 1.0 with
// 2.5 and gives true. A NaN on either side makes every ordered comparison false. Strings compare
// by std::string::compare.
Value LuaVM::Impl::compareValues(const Value& a, const Value& b, TokenKind op, std::uint32_t line) {
  int order;  // -1, 0, 1, or 2 for unordered (NaN)
  if (a.tag == ValueTag::Integer && b.tag == ValueTag::Integer) {
    order = a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
  } else if (a.isNumber() && b.isNumber()) {
    double x = a.asFloat();
    double y = b.asFloat();
    order = x < y ? -1 : (x > y ? 1 : (x == y ? 0 : 2));
  } else if (a.tag == ValueTag::String && b.tag == ValueTag::String) {
    int c = a.str().compare(b.str());
    order = c < 0 ? -1 : (c > 0 ? 1 : 0);
  } else {
    failRuntime(line, "ordered comparisons require matching numbers or strings");
  }
  if (order == 2) return Value(false);
  switch (op) {
    case TokenKind::Less: return Value(order < 0);
    case TokenKind::LessEqual: return Value(order <= 0);
    case TokenKind::Greater: return Value(order > 0);
    default: return Value(order >= 0);
  }
}

// The method key is built once per call node. A table receiver's lookup uses the node's slot
// cache, and a missing method gives nil; any other receiver goes through indexValue.
Value LuaVM::Impl::methodOf(const CallExpr& call, const Value& receiver) {
  if (!call.methodKeyMade) {
    call.methodKey = TableKey::makeString(call.methodName);
    call.methodKeyMade = true;
  }
  if (receiver.tag == ValueTag::Table) {
    const Value* found = findStringField(receiver.tableRaw(), call.methodKey, call.slotCache);
    return found != nullptr ? *found : Value();
  }
  return indexValue(receiver, Value(call.methodName), call.line);
}

// A table accepts only keys that tryMakeKeyFromValue converts. A string can only be indexed by a
// string naming an entry of the global "string" table, which is how s:upper() finds its function.
// Userdata accepts only string keys; every other type is an error.
Value LuaVM::Impl::indexValue(const Value& object, const Value& key, std::uint32_t line) {
  switch (object.tag) {
    case ValueTag::Table: {
      TableKey k;
      if (!tryMakeKeyFromValue(key, k)) {
        failRuntime(line, "table index must be a number, string, or boolean");
      }
      return tableGetByKey(object.tableRaw(), k);
    }
    case ValueTag::String: {
      if (key.tag == ValueTag::String) {
        // Looking up the library by name resolves its global slot, creating an empty one if it has
        // never been seen.
        Value library = getGlobalValue("string");
        if (library.tag == ValueTag::Table) {
          Value method = tableGetByKey(library.tableRaw(), TableKey::makeString(key.str()));
          if (!method.isNil()) return method;
        }
      }
      failRuntime(line, "string indexing only supports library methods");
    }
    case ValueTag::UserData:
      if (key.tag != ValueTag::String) failRuntime(line, "userdata fields must be strings");
      return nativeObjectField(object.userData(), key.str(), line);
    default:
      failRuntime(line, std::string("attempt to index a ") + describeValueType(object) + " value");
  }
}

}  // namespace sorrel::lua
