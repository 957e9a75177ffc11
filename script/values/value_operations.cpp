// Arithmetic, concatenation, equality, ordering, truthiness and type names. Every road through
// the interpreter computes values here, so they all agree.
#include "script/values/value_operations.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// Two's-complement wrap-around without signed overflow.
std::int32_t wrapInt(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

[[noreturn]] void divisionByZero() { throw std::runtime_error("Division by zero"); }

[[noreturn]] void unsupportedBetweenTypes(char op) {
  throw std::runtime_error(std::string("Unsupported operation '") + op + "' between types");
}

std::int32_t intDivide(std::int32_t a, std::int32_t b) {
  if (b == 0) divisionByZero();
  // INT_MIN / -1 overflows in C++; the language wraps it to INT_MIN.
  return wrapInt(static_cast<std::int64_t>(a) / b);
}

// The remainder takes the dividend's sign (-7 % 2 gives -1); working in 64 bits makes INT_MIN % -1
// give 0 instead of overflowing.
std::int32_t intModulo(std::int32_t a, std::int32_t b) {
  if (b == 0) divisionByZero();
  return wrapInt(static_cast<std::int64_t>(a) % b);
}

// An int 0 and a float 0.0 divisor both raise; fmod keeps the dividend's sign, so -7.5 % 2 gives
// -1.5.
float floatModulo(const Variable& a, const Variable& b) {
  if (toDouble(b) == 0.0) divisionByZero();
  return std::fmod(toFloat(a), toFloat(b));
}

bool isInt32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Int base with non-negative int exponent uses square-and-multiply in 64 bits; result and base are
// kept within int32, so no product overflows. For 3^5 the loop goes result 3, base 9, base 81,
// result 243, then returns.
Variable power(const Variable& a, const Variable& b) {
  const bool bothInts = a.type == VarType::Int && b.type == VarType::Int;
  if (bothInts && b.intValue() >= 0) {
    std::int64_t e = b.intValue();
    if (e == 0) return Variable(1);
    std::int64_t result = 1;
    std::int64_t base = a.intValue();
    while (e > 0) {
      if (e & 1) {
        result *= base;
        if (!isInt32(result)) break;
      }
      e >>= 1;
      // Returning before squaring keeps a large final base from ending the loop: 65536^1 returns
      // 65536 without computing 65536 squared.
      if (e == 0) return Variable(static_cast<std::int32_t>(result));
      base *= base;
      if (!isInt32(base)) break;
    }
  }
  // Reached on int overflow, on negative int exponents and on any float operand; 0^-1 gives
  // infinity and raises.
  const double r = std::pow(toDouble(a), toDouble(b));
  if (!std::isfinite(r)) throw std::runtime_error("Invalid exponentiation result");
  // An overflowed int power comes back as an int only if pow lands on an int32 value; 2^31 exceeds
  // INT32_MAX and yields the float 2147483648.
  if (bothInts && b.intValue() >= 0) {
    const double rounded = std::round(r);
    if (std::fabs(r - rounded) < 1e-6 && rounded >= INT32_MIN && rounded <= INT32_MAX) {
      return Variable(static_cast<std::int32_t>(rounded));
    }
  }
  return Variable(static_cast<float>(r));
}

// Both operands numeric: the result of one arithmetic operator.
Variable numericOperation(const Variable& a, char op, const Variable& b) {
  // A float on either side makes +, - and * float; otherwise they run in 64 bits and wrap, so
  // 2147483647 + 1 gives -2147483648.
  const bool anyFloat = a.type == VarType::Float || b.type == VarType::Float;
  switch (op) {
    case '+':
    case '-':
    case '*': {
      if (anyFloat) {
        const float x = toFloat(a);
        const float y = toFloat(b);
        return Variable(op == '+' ? x + y : op == '-' ? x - y : x * y);
      }
      const std::int64_t x = toInt(a);
      const std::int64_t y = toInt(b);
      return Variable(wrapInt(op == '+' ? x + y : op == '-' ? x - y : x * y));
    }
    // Always a float result, even for two ints: 7 / 2 gives 3.5.
    case '/': {
      const double divisor = toDouble(b);
      if (divisor == 0.0) divisionByZero();
      return Variable(static_cast<float>(toDouble(a) / divisor));
    }
    case '\\':
      return Variable(intDivide(toInt(a), toInt(b)));
    case '%':
      if (anyFloat) return Variable(floatModulo(a, b));
      return Variable(intModulo(toInt(a), toInt(b)));
    case '^':
      return power(a, b);
    default:
      throw std::runtime_error(std::string("Unsupported operation: ") + op);
  }
}

bool isArithmeticOperator(char op) {
  return op == '+' || op == '-' || op == '*' || op == '/' || op == '\\' || op == '%' || op == '^';
}

}  // namespace

Variable SorrelScript::performOperation(const Variable& a, char op, const Variable& b) {
  if (!isArithmeticOperator(op)) {
    throw std::runtime_error(std::string("Unsupported operation: ") + op);
  }
  // A string on either side of '+' concatenates display texts before the numeric check, so "n=" +
  // 1 gives "n=1"; other operators with a string raise.
  if (op == '+' && (a.type == VarType::String || b.type == VarType::String)) {
    return Variable(a.toString() + b.toString());
  }
  if (!isNumericVariable(a) || !isNumericVariable(b)) unsupportedBetweenTypes(op);
  return numericOperation(a, op, b);
}

Variable SorrelScript::performOperation(const Variable& a, const std::string& op,
                                        const Variable& b) {
  if (op.size() != 1) throw std::runtime_error("Unsupported operation: " + op);
  return performOperation(a, op[0], b);
}

// Mirrors performOperation but writes into target where the tag allows; false leaves target
// untouched, both for non-numeric operands and for '^'.
bool tryApplyOperationInPlace(Variable& target, char op, const Variable& b) {
  if (op == '+' && (target.type == VarType::String || b.type == VarType::String)) {
    // The tail is taken before target changes, so s += s appends the old text, not text being
    // extended.
    std::string tail = b.toString();
    if (target.type == VarType::String) {
      target.mutableStringValue() += tail;
    } else {
      target = Variable(target.toString() + tail);
    }
    return true;
  }
  if (!isNumericVariable(target) || !isNumericVariable(b)) return false;
  switch (op) {
    case '+':
    case '-':
    case '*':
      if (target.type == VarType::Int && b.type == VarType::Int) {
        const std::int64_t x = target.intValue();
        const std::int64_t y = b.intValue();
        target.intSlot() =
            wrapInt(op == '+' ? x + y : op == '-' ? x - y : x * y);
        return true;
      }
      if (target.type == VarType::Float) {
        const float y = toFloat(b);
        float& x = target.floatSlot();
        x = op == '+' ? x + y : op == '-' ? x - y : x * y;
        return true;
      }
      // Mixed cases, such as an int target with a float operand or a bool target, change tag
      // through numericOperation.
      target = numericOperation(target, op, b);
      return true;
    case '%':
      // An int target with an int or bool operand stays int in place; int % float becomes a float
      // below.
      if (target.type == VarType::Int && b.type != VarType::Float) {
        target.intSlot() = intModulo(target.intValue(), toInt(b));
        return true;
      }
      if (target.type == VarType::Float) {
        target.floatSlot() = floatModulo(target, b);
        return true;
      }
      target = numericOperation(target, op, b);
      return true;
    case '/':
    case '\\':
      target = numericOperation(target, op, b);
      return true;
    default:
      return false;
  }
}

bool SorrelScript::variablesEqual(const Variable& a, const Variable& b) const {
  // Numbers of any tag compare by value, so 1 == 1.0 holds; strings never count as numbers, so "1"
  // == 1 is false.
  if (isNumericVariable(a) && isNumericVariable(b)) return toDouble(a) == toDouble(b);
  if (a.type != b.type) return false;
  switch (a.type) {
    case VarType::Nil:
      return true;
    case VarType::String:
      return a.stringValue() == b.stringValue();
    case VarType::Raw:
      return a.rawValue() == b.rawValue();
    case VarType::Pointer:
      return a.pointerValue() == b.pointerValue();
    // Containers, functions and multi-values compare by identity: two arrays with equal elements
    // differ unless they share one object.
    case VarType::Array:
      return a.array() == b.array();
    case VarType::Table:
      return a.table() == b.table();
    case VarType::Function:
      return a.callable() == b.callable();
    case VarType::Multi:
      return a.multi() == b.multi();
    default:
      return false;
  }
}

int SorrelScript::compareVariables(const Variable& a, const Variable& b) const {
  if (isNumericVariable(a) && isNumericVariable(b)) {
    const double x = toDouble(a);
    const double y = toDouble(b);
    // A NaN operand compares as 0, neither less nor greater.
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.type == VarType::String && b.type == VarType::String) {
    const int c = a.stringValue().compare(b.stringValue());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  throw std::runtime_error("Cannot compare " + typeName(a.type) + " with " + typeName(b.type));
}

// Only nil and false are falsy; 0, the empty string and empty containers are truthy.
bool SorrelScript::isTruthy(const Variable& v) const {
  if (v.type == VarType::Nil) return false;
  if (v.type == VarType::Bool) return v.boolValue();
  return true;
}

std::string SorrelScript::typeName(VarType type) const {
  switch (type) {
    case VarType::Nil:
      return "not";
    case VarType::Int:
      return "int";
    case VarType::Float:
      return "float";
    case VarType::String:
      return "string";
    case VarType::Raw:
      return "raw";
    case VarType::Bool:
      return "bool";
    case VarType::Pointer:
      return "pointer";
    case VarType::Array:
      return "array";
    case VarType::Multi:
      return "multivalue";
    case VarType::Table:
      return "table";
    case VarType::Function:
      return "function";
  }
  return "unknown";
}

}  // namespace sorrel
