// The expression evaluator: operators, comparisons, indexing and table constructors.
#include <cmath>

#include "common/stack_guard.h"
#include "lua/internal/vm_state.h"

namespace sorrel::lua {

namespace {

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
// it had when the cache was filled. Tables and functions are not kept in the cache: a syntax node
// holding a function whose body holds that node would keep both alive for ever.
template <typename Node>
Value cachedRead(Node& node, Table* table, const TableKey& key) {
  if (node.cachedTable == table->serial && node.cachedVersion == table->version) {
    return node.cachedValue;
  }
  Value v = tableGetByKey(table, key);
  if (v.isReference()) {
    if (v.tag != ValueTag::String) {
      node.cachedTable = 0;
      node.cachedValue = Value();
      return v;
    }
  }
  node.cachedTable = table->serial;
  node.cachedVersion = table->version;
  node.cachedValue = v;
  return v;
}

}  // namespace

Value LuaVM::Impl::evaluateExpression(const ExprPtr& expression, Environment& environment) {
  Expr& node = *expression;
  switch (node.kind) {
    case Expr::Kind::Literal: return static_cast<LiteralExpr&>(node).value;
    case Expr::Kind::Variable: {
      auto& v = static_cast<VariableExpr&>(node);
      if (v.depth < 0) {
        if (v.hasGlobalSlot) return getGlobalValue(v.globalSlot);
        return getGlobalValue(v.name);
      }
      Environment* record = resolveLocalEnvironment(&environment, v.depth);
      if (record != nullptr && v.slot < record->slots.size()) return record->slots[v.slot];
      return Value();
    }
    case Expr::Kind::Unary: {
      auto& u = static_cast<UnaryExpr&>(node);
      Value operand = evaluateExpression(u.operand, environment);
      switch (u.op) {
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
    case Expr::Kind::Binary: {
      auto& b = static_cast<BinaryExpr&>(node);
      if (b.op == TokenKind::And) {
        Value left = evaluateExpression(b.left, environment);
        if (!left.isTruthy()) return left;
        return evaluateExpression(b.right, environment);
      }
      if (b.op == TokenKind::Or) {
        Value left = evaluateExpression(b.left, environment);
        if (left.isTruthy()) return left;
        return evaluateExpression(b.right, environment);
      }
      Value left = evaluateExpression(b.left, environment);
      Value right = evaluateExpression(b.right, environment);
      // Two integers: the exact cases of the number rules inline, without the general path's calls;
      // overflow, a zero or -1 divisor and every other operator take the general path below.
      if (left.tag == ValueTag::Integer && right.tag == ValueTag::Integer) {
        std::int64_t r;
        switch (b.op) {
          case TokenKind::Plus:
            if (!__builtin_add_overflow(left.integer, right.integer, &r)) return Value(r);
            break;
          case TokenKind::Minus:
            if (!__builtin_sub_overflow(left.integer, right.integer, &r)) return Value(r);
            break;
          case TokenKind::Star:
            if (!__builtin_mul_overflow(left.integer, right.integer, &r)) return Value(r);
            break;
          case TokenKind::Percent:
            if (right.integer != 0 && right.integer != -1) return Value(left.integer % right.integer);
            break;
          case TokenKind::Less: return Value(left.integer < right.integer);
          case TokenKind::LessEqual: return Value(left.integer <= right.integer);
          case TokenKind::Greater: return Value(left.integer > right.integer);
          case TokenKind::GreaterEqual: return Value(left.integer >= right.integer);
          case TokenKind::Equal: return Value(left.integer == right.integer);
          case TokenKind::NotEqual: return Value(left.integer != right.integer);
          default: break;
        }
      }
      switch (b.op) {
        case TokenKind::Less:
        case TokenKind::LessEqual:
        case TokenKind::Greater:
        case TokenKind::GreaterEqual: return compareValues(left, right, b.op, node.line);
        case TokenKind::Equal: return Value(valuesEqual(left, right));
        case TokenKind::NotEqual: return Value(!valuesEqual(left, right));
        case TokenKind::Plus:
        case TokenKind::Minus:
        case TokenKind::Star:
        case TokenKind::Slash:
        case TokenKind::Percent: {
          if (!left.isNumber() || !right.isNumber()) failRuntime(node.line, binaryOperatorText(b.op));
          if (b.op == TokenKind::Plus) return addNumbers(left, right);
          if (b.op == TokenKind::Minus) return subtractNumbers(left, right);
          if (b.op == TokenKind::Star) return multiplyNumbers(left, right);
          double divisor = right.asFloat();
          if (b.op == TokenKind::Slash) {
            if (std::fabs(divisor) <= kNumberEpsilon) failRuntime(node.line, "division by zero");
            return Value(left.asFloat() / divisor);
          }
          if (std::fabs(divisor) <= kNumberEpsilon) failRuntime(node.line, "modulo by zero");
          return moduloNumbers(left, right);
        }
        case TokenKind::DotDot: {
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
    case Expr::Kind::Table: {
      auto& t = static_cast<TableExpr&>(node);
      auto table = std::make_shared<Table>();
      std::int64_t counter = 1;
      for (const auto& field : t.fields) {
        TableKey key;
        if (field.kind == TableExpr::FieldKind::Positional) {
          key = TableKey::makeInteger(counter++);
        } else if (field.kind == TableExpr::FieldKind::Named) {
          key = TableKey::makeString(field.name);
        } else {
          Value k = evaluateExpression(field.key, environment);
          if (!tryMakeKeyFromValue(k, key)) {
            failRuntime(field.line, "table keys must be numbers, strings, or booleans");
          }
        }
        Value v = evaluateExpression(field.value, environment);
        tableSetByKey(table.get(), key, v);
      }
      return Value(std::move(table));
    }
    case Expr::Kind::Field: {
      auto& f = static_cast<FieldExpr&>(node);
      Value object = evaluateExpression(f.object, environment);
      if (object.tag != ValueTag::Table) return indexValue(object, Value(f.name), node.line);
      return cachedRead(f, object.tableRaw(), f.key);
    }
    case Expr::Kind::Index: {
      auto& x = static_cast<IndexExpr&>(node);
      Value object = evaluateExpression(x.object, environment);
      if (!x.keyChecked) {
        x.keyChecked = true;
        if (x.index->kind == Expr::Kind::Literal) {
          x.hasConstantKey =
              tryMakeKeyFromValue(static_cast<LiteralExpr&>(*x.index).value, x.constantKey);
        }
      }
      if (x.hasConstantKey && object.tag == ValueTag::Table) {
        return cachedRead(x, object.tableRaw(), x.constantKey);
      }
      Value key = evaluateExpression(x.index, environment);
      return indexValue(object, key, node.line);
    }
    case Expr::Kind::Call:
      return firstOrNil(callValue(static_cast<CallExpr&>(node), environment));
    case Expr::Kind::Function:
      return makeScriptFunction("<anonymous>", std::static_pointer_cast<FunctionExpr>(expression),
                                environment);
  }
  failRuntime(node.line, "unsupported expression");
}

MultiValue LuaVM::Impl::evaluateExpressionMulti(const ExprPtr& expression,
                                                Environment& environment, bool expandCalls) {
  if (expression->kind == Expr::Kind::Call) {
    MultiValue all = callValue(static_cast<CallExpr&>(*expression), environment);
    if (expandCalls) return all;
    return MultiValue(firstOrNil(all));
  }
  return MultiValue(evaluateExpression(expression, environment));
}

MultiValue LuaVM::Impl::evaluateExpressionList(const std::vector<ExprPtr>& expressions,
                                               Environment& environment) {
  MultiValue out;
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    if (i + 1 == expressions.size() && expressions[i]->kind == Expr::Kind::Call) {
      MultiValue last = callValue(static_cast<CallExpr&>(*expressions[i]), environment);
      if (out.empty()) return last;
      for (Value& v : last) out.push(std::move(v));
    } else {
      out.push(evaluateExpression(expressions[i], environment));
    }
  }
  return out;
}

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
