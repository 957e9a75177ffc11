// The fast-expression evaluators: a scalar road that allocates nothing for numbers and bools, a
// string-building road for "+" chains, and a node evaluator that always yields a value. Each gives
// what the full evaluator gives for the same tokens, errors and their reports included.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/saturating.h"
#include "script/executors/argument_buffer.h"
#include "script/executors/execution_guards.h"
#include "script/fast/road_chooser.h"
#include "script/sorrel_script.h"
#include "script/values/string_text.h"

namespace sorrel {
namespace {

using Scalar = SorrelScript::FastScalarValue;
using ScalarKind = SorrelScript::FastScalarKind;
using Kind = FastExprNodeKind;

// Narrows a 64-bit result to its low 32 bits through an unsigned cast, which gives
// two's-complement wrapping: 2147483647 + 1 computed as 2147483648 comes back as -2147483648.
std::int32_t wrapInt(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// Negates in unsigned arithmetic so that the most negative int has a defined result:
// -(-2147483648) comes back as -2147483648 instead of overflowing.
std::int32_t wrappingNegate(std::int32_t v) {
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v));
}

// Thrown as std::runtime_error, so the callers' runtime_error handlers can mark the failing node
// and rethrow it.
[[noreturn]] void divisionByZero() { throw std::runtime_error("Division by zero"); }

// The builtins the scalar road may call by itself; scalarCall and tryEvaluateNativeBuiltinScalar
// decline for any other id, which leaves the call to the value road.
bool isPureBuiltin(BuiltinId id) {
  switch (id) {
    case BuiltinId::GetTimeMs:
    case BuiltinId::ToNumber:
    case BuiltinId::Len:
    case BuiltinId::StringLen:
    case BuiltinId::StringByte:
    case BuiltinId::MathFloor:
    case BuiltinId::MathCeil:
    case BuiltinId::MathAbs:
    case BuiltinId::MathMin:
    case BuiltinId::MathMax:
    case BuiltinId::MathSin:
    case BuiltinId::MathCos:
    case BuiltinId::MathRad:
    case BuiltinId::MathLog:
    case BuiltinId::MathSqrt:
    case BuiltinId::Utf8Len:
      return true;
    default:
      return false;
  }
}

// Bool counts as numeric here: it converts to 1 or 0, so true + 1 on the scalar road reaches
// arithmetic's integer branch and gives 2.
bool isScalarNumeric(const Scalar& v) {
  return v.kind == ScalarKind::Int || v.kind == ScalarKind::Float || v.kind == ScalarKind::Bool;
}

// Goes through the double conversion and then narrows, so float operations run in 32-bit float as
// the value operations do.
float scalarToFloat(const Scalar& v) {
  return static_cast<float>(SorrelScript::fastScalarToDouble(v));
}

// The arithmetic of two numeric scalars, exactly as the value operations compute it (32-bit
// float steps included), so that no result depends on the road.
Scalar arithmetic(Kind kind, const Scalar& a, const Scalar& b) {
  // Only a Float operand selects the float branches; Int and Bool together stay integer.
  const bool anyFloat = a.kind == ScalarKind::Float || b.kind == ScalarKind::Float;
  switch (kind) {
    case Kind::Add:
    case Kind::Subtract:
    case Kind::Multiply: {
      // Example: 1 + 0.5 converts both to float and returns 1.5 as a Float scalar.
      if (anyFloat) {
        const float x = scalarToFloat(a);
        const float y = scalarToFloat(b);
        return SorrelScript::makeFastScalarFloat(kind == Kind::Add        ? x + y
                                                 : kind == Kind::Subtract ? x - y
                                                                          : x * y);
      }
      // Widened to 64 bits first, so the sum or product cannot overflow before wrapInt narrows it.
      const std::int64_t x = SorrelScript::fastScalarToInt(a);
      const std::int64_t y = SorrelScript::fastScalarToInt(b);
      return SorrelScript::makeFastScalarInt(wrapInt(kind == Kind::Add        ? x + y
                                                     : kind == Kind::Subtract ? x - y
                                                                              : x * y));
    }
    // Always yields a float, even for two ints: 7 / 2 gives 3.5. The zero test is made on the
    // double divisor, so 0.0 and -0.0 both throw.
    case Kind::Divide: {
      const double divisor = SorrelScript::fastScalarToDouble(b);
      if (divisor == 0.0) divisionByZero();
      return SorrelScript::makeFastScalarFloat(
          static_cast<float>(SorrelScript::fastScalarToDouble(a) / divisor));
    }
    case Kind::IntDivide: {
      const std::int32_t d = SorrelScript::fastScalarToInt(b);
      if (d == 0) divisionByZero();
      return SorrelScript::makeFastScalarInt(
          wrapInt(static_cast<std::int64_t>(SorrelScript::fastScalarToInt(a)) / d));
    }
    // With any float operand this is std::fmod, whose result takes the dividend's sign: fmod(-7,
    // 2) is -1. The integer branch uses C++ %, which also gives -1 for -7 % 2.
    case Kind::Modulo: {
      if (anyFloat) {
        if (SorrelScript::fastScalarToDouble(b) == 0.0) divisionByZero();
        return SorrelScript::makeFastScalarFloat(std::fmod(scalarToFloat(a), scalarToFloat(b)));
      }
      const std::int32_t d = SorrelScript::fastScalarToInt(b);
      if (d == 0) divisionByZero();
      return SorrelScript::makeFastScalarInt(
          wrapInt(static_cast<std::int64_t>(SorrelScript::fastScalarToInt(a)) % d));
    }
    // Power and the comparisons are not computed here; callers route Power through
    // performOperation.
    default:
      throw std::runtime_error("Invalid fast expression node");
  }
}

// compareVariables on numbers: a comparison with NaN gives 0.
int compareNumbers(double x, double y) { return x < y ? -1 : (x > y ? 1 : 0); }

// Maps a three-way result to one ordering; GreaterEqual is the default. Since compareNumbers gives
// 0 for NaN, LessEqual and GreaterEqual both hold against NaN.
bool orderingHolds(Kind kind, int c) {
  switch (kind) {
    case Kind::Less:
      return c < 0;
    case Kind::Greater:
      return c > 0;
    case Kind::LessEqual:
      return c <= 0;
    default:
      return c >= 0;
  }
}

// Both tests depend on the declaration order of FastExprNodeKind: every kind declared between the
// two bounds counts.
bool isComparison(Kind kind) { return kind >= Kind::Equal && kind <= Kind::GreaterEqual; }
bool isArithmetic(Kind kind) { return kind >= Kind::Add && kind <= Kind::Power; }

// One evaluation of one record over the tokens of its line.
class FastEvaluator {
 public:
  // Each entry point builds one evaluator, so every evaluation notes the road once, whichever
  // sub-road it ends up on.
  FastEvaluator(SorrelScript& script, const FastExpression& expr,
                const std::vector<std::string>& tokens,
                const std::vector<TokenAnalysis>& analyses)
      : s_(script), e_(expr), tokens_(tokens), analyses_(analyses) {
    noteRoadTaken(script, Road::FastEvaluator);
  }

  // Leaves the error position where the full evaluator leaves it after this subtree: its last
  // taken token.
  void markEnd(int n) {
    // A node with no end token, or one past the token list, leaves errorToken as it was.
    const std::uint16_t end = node(n).endToken;
    if (end != kNoFastToken && end < tokens_.size()) s_.errorToken.assign(tokens_[end]);
  }

  // Leaves the error position where the full evaluator stands when this node's own operation
  // fails: before any closing parenthesis around it.
  void markFailure(int n) {
    // For "(a - b)" the compiler moves endToken to the ")" but leaves operationEndToken on "b", so
    // a failing subtraction is reported at "b".
    const std::uint16_t end = node(n).operationEndToken;
    if (end != kNoFastToken && end < tokens_.size()) s_.errorToken.assign(tokens_[end]);
  }

  // A negative index is an absent operand, such as the right side of a prefix operator.
  bool valid(int n) const { return n >= 0 && static_cast<std::size_t>(n) < e_.nodes.size(); }
  const FastExprNode& node(int n) const { return e_.nodes[static_cast<std::size_t>(n)]; }

  // ---- Scalar road: declines only while nothing with an effect has run ----------------------

  bool scalar(int n, Scalar& out) {
    // An absent operand reads as nil instead of declining.
    if (!valid(n)) {
      out = SorrelScript::makeFastScalarNil();
      return true;
    }
    const FastExprNode& x = node(n);
    switch (x.kind) {
      case Kind::Int:
        out = SorrelScript::makeFastScalarInt(x.intValue);
        return true;
      case Kind::Float:
        out = SorrelScript::makeFastScalarFloat(x.floatValue);
        return true;
      case Kind::Bool:
        out = SorrelScript::makeFastScalarBool(x.boolValue);
        return true;
      case Kind::Nil:
        out = SorrelScript::makeFastScalarNil();
        return true;
      // Strings have no scalar form; declining here happens before anything has run.
      case Kind::String:
        return false;
      case Kind::Variable: {
        const Variable* v = resolve(n);
        // An unresolved name reads as nil, as in the value road.
        if (!v) {
          out = SorrelScript::makeFastScalarNil();
          return true;
        }
        // Ints are read directly; other types go through the general conversion, which declines
        // for strings, tables and functions.
        if (v->type == VarType::Int) {
          out = SorrelScript::makeFastScalarInt(v->intValue());
          return true;
        }
        return s_.tryFastScalarFromVariable(*v, out);
      }
      case Kind::Index:
        return scalarIndex(n, out);
      case Kind::Call:
        return scalarCall(n, out);
      // A non-numeric operand declines so that the value road raises the report. A Bool operand
      // negates as an int: -true gives -1.
      case Kind::Negate: {
        Scalar v;
        if (!scalar(x.left, v) || !isScalarNumeric(v)) return false;
        out = v.kind == ScalarKind::Float
                  ? SorrelScript::makeFastScalarFloat(-v.floatValue)
                  : SorrelScript::makeFastScalarInt(wrappingNegate(SorrelScript::fastScalarToInt(v)));
        return true;
      }
      case Kind::Not: {
        bool truth = false;
        if (!condition(x.left, truth)) return false;
        out = SorrelScript::makeFastScalarBool(!truth);
        return true;
      }
      // Declines when the operand calls anything, because lengthOf always evaluates its operand; a
      // later decline by an enclosing node would otherwise make the value road run that call
      // again.
      case Kind::Length: {
        if (node(x.left).hasCall) return false;
        const std::size_t length = lengthOf(n);
        out = SorrelScript::makeFastScalarInt(static_cast<int>(length));
        return true;
      }
      // Returns the deciding operand itself, not a bool: nil or 5 gives 5, and false and x gives
      // false without reading x. The test is true for And with a falsy left and for Or with a
      // truthy left.
      case Kind::And:
      case Kind::Or: {
        Scalar left;
        if (!scalar(x.left, left)) return false;
        const bool truth = SorrelScript::fastScalarIsTruthy(left);
        if ((x.kind == Kind::And) != truth) {
          out = left;
          return true;
        }
        return scalar(x.right, out);
      }
      default:
        break;
    }
    // Comparisons produce a bool scalar; a decline inside comparison propagates.
    if (isComparison(x.kind)) {
      bool holds = false;
      if (!comparison(n, holds)) return false;
      out = SorrelScript::makeFastScalarBool(holds);
      return true;
    }
    // Any other kind, such as a Length of a non-scalar, declines here before operands are read.
    if (!isArithmetic(x.kind)) return false;
    Scalar a;
    Scalar b;
    // The left operand is evaluated before the right, matching the full evaluator's order.
    if (!scalar(x.left, a) || !scalar(x.right, b)) return false;
    if (!isScalarNumeric(a) || !isScalarNumeric(b)) return false;
    // Two ints take a direct 64-bit path and avoid the general conversions.
    if (a.kind == ScalarKind::Int && b.kind == ScalarKind::Int) {
      const std::int64_t p = a.intValue;
      const std::int64_t q = b.intValue;
      switch (x.kind) {
        case Kind::Add:
          out = SorrelScript::makeFastScalarInt(wrapInt(p + q));
          return true;
        case Kind::Subtract:
          out = SorrelScript::makeFastScalarInt(wrapInt(p - q));
          return true;
        case Kind::Multiply:
          out = SorrelScript::makeFastScalarInt(wrapInt(p * q));
          return true;
        case Kind::IntDivide:
        case Kind::Modulo:
          // Computed in 64 bits, so INT_MIN by -1 wraps instead of trapping.
          if (q != 0) {
            out = SorrelScript::makeFastScalarInt(wrapInt(x.kind == Kind::Modulo ? p % q : p / q));
            return true;
          }
          break;  // the general road reports the division by zero
        default:
          break;
      }
    }
    // Power goes through performOperation and then converts the result; any other arithmetic kind,
    // including a zero divisor left over from the integer path, goes to arithmetic, which throws
    // divisionByZero.
    try {
      if (x.kind == Kind::Power) {
        const Variable r = s_.performOperation(SorrelScript::fastScalarToVariable(a), '^',
                                               SorrelScript::fastScalarToVariable(b));
        return s_.tryFastScalarFromVariable(r, out);
      }
      out = arithmetic(x.kind, a, b);
    } catch (const std::runtime_error&) {
      // The report is placed at the operation's own end before the error leaves, so it names the
      // same token as the full evaluator.
      markFailure(n);
      throw;
    }
    return true;
  }

  // Truthiness of a subtree without making a value where it can.
  bool condition(int n, bool& out) {
    // An absent operand counts as false.
    if (!valid(n)) {
      out = false;
      return true;
    }
    const FastExprNode& x = node(n);
    switch (x.kind) {
      // A resolved name of any type is tested with isTruthy directly, so strings and tables never
      // decline here; an unresolved name is false.
      case Kind::Variable: {
        const Variable* v = resolve(n);
        out = v && s_.isTruthy(*v);
        return true;
      }
      // A string literal, even an empty one, counts as true here.
      case Kind::String:
        out = true;
        return true;
      case Kind::Not: {
        bool inner = false;
        if (!condition(x.left, inner)) return false;
        out = !inner;
        return true;
      }
      case Kind::And:
      case Kind::Or: {
        bool left = false;
        if (!condition(x.left, left)) return false;
        // Same short circuit as scalar(): the right side is read only when the left does not
        // decide.
        if ((x.kind == Kind::And) != left) {
          out = left;
          return true;
        }
        return condition(x.right, out);
      }
      default:
        break;
    }
    if (isComparison(x.kind)) return comparison(n, out);
    // Anything else needs a scalar; a decline there declines the whole condition.
    Scalar v;
    if (!scalar(n, v)) return false;
    out = SorrelScript::fastScalarIsTruthy(v);
    return true;
  }

  // The text of a string leaf (a literal or a variable holding a string), read in place.
  const std::string* stringLeaf(int n) {
    // Returns a pointer into the record's strings or into the variable's own storage; it stays
    // usable only while that variable is not changed.
    if (!valid(n)) return nullptr;
    const FastExprNode& x = node(n);
    if (x.kind == Kind::String) return &e_.strings[x.stringIndex];
    if (x.kind != Kind::Variable) return nullptr;
    const Variable* v = resolve(n);
    return v && v->type == VarType::String ? &v->stringValue() : nullptr;
  }

  bool comparison(int n, bool& out) {
    const FastExprNode& x = node(n);
    // A named left operand is resolved once, for the text test and the scalar alike.
    const std::string* ls = nullptr;
    Scalar a;
    bool haveLeft = false;
    // Three outcomes for a named left operand: a string takes the text test, an unresolved name
    // becomes nil, and any other type must convert to a scalar or the comparison declines.
    if (valid(x.left) && node(x.left).kind == Kind::Variable) {
      const Variable* v = resolve(x.left);
      if (v && v->type == VarType::String) {
        ls = &v->stringValue();
      } else if (!v) {
        a = SorrelScript::makeFastScalarNil();
        haveLeft = true;
      } else {
        if (!s_.tryFastScalarFromVariable(*v, a)) return false;
        haveLeft = true;
      }
    } else {
      // A left operand that is not a name is a string only if it is a literal; "a" + "b" gives
      // null here and goes the scalar way.
      ls = stringLeaf(x.left);
    }
    if (ls) {
      const std::string* rs = stringLeaf(x.right);
      // A string compared with anything but a string leaf declines, so "a" == 1 is left to the
      // value road.
      if (!rs) return false;
      // std::string::compare orders by character, so "abc" < "abd"; its sign is normalized before
      // orderingHolds.
      const int c = ls->compare(*rs);
      if (x.kind == Kind::Equal || x.kind == Kind::NotEqual) {
        out = (c == 0) == (x.kind == Kind::Equal);
      } else {
        out = orderingHolds(x.kind, c < 0 ? -1 : (c > 0 ? 1 : 0));
      }
      return true;
    }
    Scalar b;
    // The left scalar is computed only when the name lookup did not already provide it; left is
    // still read before right.
    if ((!haveLeft && !scalar(x.left, a)) || !scalar(x.right, b)) return false;
    if (x.kind == Kind::Equal || x.kind == Kind::NotEqual) {
      if (a.kind == ScalarKind::None || b.kind == ScalarKind::None) return false;
      bool equal = false;
      // Nil equals only nil: nil == nil holds, nil == 0 does not.
      if (a.kind == ScalarKind::Nil || b.kind == ScalarKind::Nil) {
        equal = a.kind == b.kind;
      } else if (a.kind == ScalarKind::Int && b.kind == ScalarKind::Int) {
        equal = a.intValue == b.intValue;
      } else {
        // Mixed kinds compare as doubles, so 1 == 1.0 holds and true == 1 holds, since a Bool
        // converts to 1.0.
        equal = SorrelScript::fastScalarToDouble(a) == SorrelScript::fastScalarToDouble(b);
      }
      out = equal == (x.kind == Kind::Equal);
      return true;
    }
    // An ordering with nil or another non-numeric operand declines, leaving the report to
    // compareVariables on the value road.
    if (!isScalarNumeric(a) || !isScalarNumeric(b)) return false;
    if (a.kind == ScalarKind::Int && b.kind == ScalarKind::Int) {
      out = orderingHolds(x.kind, a.intValue < b.intValue ? -1 : (a.intValue > b.intValue ? 1 : 0));
      return true;
    }
    // Compared as doubles; any NaN gives 0, as compareNumbers states.
    out = orderingHolds(x.kind, compareNumbers(SorrelScript::fastScalarToDouble(a),
                                               SorrelScript::fastScalarToDouble(b)));
    return true;
  }

  bool scalarIndex(int n, Scalar& out) {
    const FastExprNode& x = node(n);
    // A container read in place must not change under the key, so any call in it sends the
    // whole read to the node evaluator.
    if (node(x.left).hasCall || (valid(x.right) && node(x.right).hasCall)) return false;
    Variable held;
    // containerOf never returns null: a missing name yields the default Variable held here.
    const Variable* container = containerOf(x.left, held);
    const FastExprNode* key = valid(x.right) ? &node(x.right) : nullptr;
    // A string literal key on a table is looked up by its text without building a key Variable;
    // missing table storage or a missing entry gives nil.
    if (key && key->kind == Kind::String && container->type == VarType::Table) {
      const VariableTable* t = container->table();
      if (!t) {
        out = SorrelScript::makeFastScalarNil();
        return true;
      }
      const auto it = t->find(e_.strings[key->stringIndex]);
      if (it == t->end()) {
        out = SorrelScript::makeFastScalarNil();
        return true;
      }
      // An entry that is not a scalar, such as a string or table, declines.
      return s_.tryFastScalarFromVariable(it->second, out);
    }
    Scalar k;
    // A scalar key is converted and looked up; only a key that is not a scalar, such as a string
    // variable, is evaluated as a full value below.
    if (scalar(x.right, k)) {
      return s_.tryFastScalarFromIndexedValue(*container, SorrelScript::fastScalarToVariable(k),
                                              out);
    }
    const Variable keyValue = value(x.right);
    return s_.tryFastScalarFromIndexedValue(*container, keyValue, out);
  }

  // The callee of a call, found without running anything: a name, or a string-keyed entry of a
  // table held by a name. Null when finding it would need evaluation.
  const Variable* calleeInPlace(int n) {
    // Only two shapes qualify, e.g. f or math.floor; the result may point into the table's
    // storage.
    const FastExprNode& c = node(n);
    if (c.kind == Kind::Variable) return resolve(n);
    if (c.kind != Kind::Index || !valid(c.left) || !valid(c.right)) return nullptr;
    if (node(c.left).kind != Kind::Variable || node(c.right).kind != Kind::String) return nullptr;
    const Variable* t = resolve(c.left);
    if (!t || t->type != VarType::Table || !t->table()) return nullptr;
    const auto it = t->table()->find(e_.strings[node(c.right).stringIndex]);
    return it == t->table()->end() ? nullptr : &it->second;
  }

  bool scalarCall(int n, Scalar& out) {
    const FastExprNode& x = node(n);
    if (!valid(x.left)) return false;
    const Variable* callee = calleeInPlace(x.left);
    // A missing name or a value that is not a function declines before any argument runs.
    if (!callee || callee->type != VarType::Function) return false;
    const CallablePtr* held = callee->callablePtr();
    if (!held || !*held) return false;
    const ScriptCallable& callable = **held;
    // A script function is called on the value road: decline before any argument runs.
    if (!callable.isNative || !isPureBuiltin(callable.builtinId)) return false;
    // Held, so a callee replaced while its arguments are read stays alive for this call.
    const CallablePtr function = *held;
    // The compiler stores a call's argument count in intValue and its first index into callArgs in
    // right.
    const std::size_t count = static_cast<std::size_t>(x.intValue);
    if (x.right < 0 || static_cast<std::size_t>(x.right) + count > e_.callArgs.size()) {
      return false;
    }
    // Arguments without calls are evaluated as values; an argument that calls must itself give a
    // scalar, or the whole call declines.
    ArgumentBuffer args(count);
    for (std::size_t i = 0; i < count; ++i) {
      const int a = e_.callArgs[static_cast<std::size_t>(x.right) + i];
      if (!valid(a)) return false;
      if (!node(a).hasCall) {
        args[i] = value(a);
      } else {
        Scalar v;
        if (!scalar(a, v)) return false;
        args[i] = SorrelScript::fastScalarToVariable(v);
      }
    }
    // The full evaluator has taken the ")" when it calls; a call refused at its entry is
    // reported there at once.
    markFailure(n);
    Variable result;
    try {
      checkCallDepth(s_);
      CallDepthGuard depth(s_.callDepth);
      result = s_.dispatchBuiltinFast(function->builtinId, args.data(), count);
    } catch (...) {
      markFailure(n);
      throw;
    }
    // The builtin's result must convert to a scalar for this road to return it.
    return s_.tryFastScalarFromVariable(result, out);
  }

  // ---- String building ---------------------------------------------------------------------

  bool concat(int n, std::string& out) {
    // Builds text only from "+" chains of string literals and one-argument tostring calls,
    // appending left then right; "a" + tostring(n) + "b" yields its three pieces in order. On a
    // decline, out may already hold the pieces appended before it.
    if (!valid(n)) return false;
    const FastExprNode& x = node(n);
    switch (x.kind) {
      case Kind::Add:
        return concat(x.left, out) && concat(x.right, out);
      case Kind::String:
        out += e_.strings[x.stringIndex];
        return true;
      case Kind::Call: {
        // Only a single-argument call qualifies; its argument index must lie inside callArgs.
        if (x.intValue != 1 || x.right < 0 ||
            static_cast<std::size_t>(x.right) >= e_.callArgs.size()) {
          return false;
        }
        const int arg = e_.callArgs[static_cast<std::size_t>(x.right)];
        // An argument that calls would run again if a later piece sent the chain elsewhere.
        if (!valid(arg) || node(arg).hasCall || !valid(x.left)) return false;
        if (node(x.left).kind != Kind::Variable) return false;
        const Variable* callee = resolve(x.left);
        const ScriptCallable* c =
            callee && callee->type == VarType::Function ? callee->callable() : nullptr;
        // Only the native ToString builtin qualifies; instead of calling it, the argument's value
        // is rendered straight into the text.
        if (!c || !c->isNative || c->builtinId != BuiltinId::ToString) return false;
        const Variable v = value(arg);
        // A soft error raised while reading the argument declines the chain.
        if (s_.shouldAbortForSoftRaisedError()) return false;
        appendVariableStringFast(out, v);
        return true;
      }
      default:
        return false;
    }
  }

  // ---- Node evaluator: always a value --------------------------------------------------------

  Variable value(int n) {
    // An absent operand evaluates to nil.
    if (!valid(n)) return Variable();
    const FastExprNode& x = node(n);
    switch (x.kind) {
      case Kind::Int:
        return Variable(static_cast<int>(x.intValue));
      case Kind::Float:
        return Variable(x.floatValue);
      case Kind::Bool:
        return Variable(x.boolValue);
      case Kind::Nil:
        return Variable();
      case Kind::String:
        return Variable(e_.strings[x.stringIndex]);
      case Kind::Variable: {
        const Variable* v = resolve(n);
        return v ? *v : Variable();
      }
      default:
        break;
    }
    // Leaves do not recurse; everything below may.
    checkScriptStack();
    switch (x.kind) {
      case Kind::Or:
      case Kind::And: {
        Variable left = value(x.left);
        if ((x.kind == Kind::And) != s_.isTruthy(left)) return left;
        return value(x.right);
      }
      case Kind::Not: {
        const Variable v = value(x.left);
        return Variable(!s_.isTruthy(v));
      }
      // The length is narrowed to int; lengthOf reports its own failures.
      case Kind::Length:
        return Variable(static_cast<int>(lengthOf(n)));
      case Kind::Negate: {
        const Variable v = value(x.left);
        // Failure is marked before the throw, so the report lands on the negation's operand end.
        if (!isNumericVariable(v)) {
          markFailure(n);
          throw std::runtime_error("Unary '-' requires a numeric value");
        }
        if (v.type == VarType::Float) return Variable(-v.floatValue());
        // Ints negate with wrapping, so -(-2147483648) stays -2147483648.
        return Variable(static_cast<int>(wrappingNegate(toInt(v))));
      }
      case Kind::Index:
        return index(n);
      case Kind::Call:
        return call(n);
      default:
        break;
    }
    if (isComparison(x.kind)) {
      // Both operands are evaluated, left first, before comparing; Equal and NotEqual never throw
      // here, while the orderings may through compareVariables.
      const Variable a = value(x.left);
      const Variable b = value(x.right);
      if (x.kind == Kind::Equal) return Variable(s_.variablesEqual(a, b));
      if (x.kind == Kind::NotEqual) return Variable(!s_.variablesEqual(a, b));
      int c = 0;
      try {
        c = s_.compareVariables(a, b);
      } catch (const std::runtime_error&) {
        markFailure(n);
        throw;
      }
      return Variable(orderingHolds(x.kind, c));
    }
    if (isArithmetic(x.kind)) {
      // The text attempt is skipped for the node the root already tried; a nested "+" may still
      // try its own subtree.
      if (x.kind == Kind::Add && n != concatTried_) {
        std::string text;
        if (concat(n, text)) return Variable(std::move(text));
      }
      const Variable a = value(x.left);
      const Variable b = value(x.right);
      // Two ints under +, - or * wrap in 64 bits here; every other pairing goes through
      // performOperation.
      if (a.type == VarType::Int && b.type == VarType::Int &&
          (x.kind == Kind::Add || x.kind == Kind::Subtract || x.kind == Kind::Multiply)) {
        const std::int64_t p = a.intValue();
        const std::int64_t q = b.intValue();
        return Variable(static_cast<int>(wrapInt(x.kind == Kind::Add        ? p + q
                                                 : x.kind == Kind::Subtract ? p - q
                                                                            : p * q)));
      }
      try {
        return s_.performOperation(a, fastOperatorCharacter(x.kind), b);
      } catch (const std::runtime_error&) {
        markFailure(n);
        throw;
      }
    }
    // Reached only by a kind neither switch nor test handles.
    markFailure(n);
    throw std::runtime_error("Invalid fast expression node");
  }

  Variable index(int n) {
    const FastExprNode& x = node(n);
    Variable held;
    // When the key calls nothing, the container is read in place; otherwise it is copied into held
    // first, so a call in the key cannot change the container under the read.
    const bool inPlace = !(valid(x.right) && node(x.right).hasCall);
    const Variable* container = inPlace ? containerOf(x.left, held) : nullptr;
    if (!inPlace) {
      held = value(x.left);
      container = &held;
    }
    const FastExprNode* key = valid(x.right) ? &node(x.right) : nullptr;
    // A string literal key on a table is looked up directly; missing storage or a missing entry
    // gives nil.
    if (key && key->kind == Kind::String && container->type == VarType::Table) {
      const VariableTable* t = container->table();
      if (!t) return Variable();
      const auto it = t->find(e_.strings[key->stringIndex]);
      return it == t->end() ? Variable() : it->second;
    }
    const Variable k = value(x.right);
    // Arrays are 1-based: with three elements, a[0] and a[4] both give nil and a[1] is element 0.
    if (container->type == VarType::Array && k.type == VarType::Int) {
      const VariableArray* a = container->array();
      const std::int32_t i = k.intValue();
      if (!a || i < 1 || static_cast<std::size_t>(i) > a->size()) return Variable();
      return (*a)[static_cast<std::size_t>(i) - 1];
    }
    try {
      // Every other container and key pair goes to getIndexedValue, whose errors are reported at
      // this node.
      return s_.getIndexedValue(*container, k);
    } catch (const std::runtime_error&) {
      markFailure(n);
      throw;
    }
  }

  // The full evaluator takes the callee first and the arguments after it.
  Variable call(int n) {
    const FastExprNode& x = node(n);
    // A negative argument count is treated as zero.
    const std::size_t count = static_cast<std::size_t>(x.intValue < 0 ? 0 : x.intValue);
    if (x.right < 0 || static_cast<std::size_t>(x.right) + count > e_.callArgs.size()) {
      markFailure(n);
      throw std::runtime_error("Invalid fast call argument range");
    }
    // If any argument calls something, the callee is copied into held instead of pointed at, so an
    // argument that reassigns the name cannot change the callee under the call.
    bool argsCall = false;
    for (std::size_t i = 0; i < count; ++i) {
      const int a = e_.callArgs[static_cast<std::size_t>(x.right) + i];
      argsCall = argsCall || (valid(a) && node(a).hasCall);
    }
    Variable held;
    const Variable* callee = nullptr;
    if (!argsCall && valid(x.left) && node(x.left).kind == Kind::Variable) {
      callee = resolve(x.left);
    }
    // A callee that is not a plain name, or a name that does not resolve, is evaluated into held;
    // an unresolved name gives the default Variable.
    if (!callee) {
      held = value(x.left);
      callee = &held;
    }
    ArgumentBuffer args(count);
    // Like the full evaluator, every argument is evaluated and the call made even after one of
    // them raised a soft error; the call itself then comes back as nil.
    for (std::size_t i = 0; i < count; ++i) {
      const int a = e_.callArgs[static_cast<std::size_t>(x.right) + i];
      // An argument that calls nothing takes the scalar road first, as a whole expression
      // does; its decline has had no effect.
      Scalar v;
      if (valid(a) && !node(a).hasCall && scalar(a, v)) {
        args[i] = SorrelScript::fastScalarToVariable(v);
      } else {
        args[i] = value(a);
      }
    }
    // Whatever the call throws, the full evaluator had taken the ")" before it; a call refused at
    // its entry is reported there at once.
    markFailure(n);
    try {
      // Arguments are evaluated left to right before this point, and the callee before all of
      // them.
      return s_.invokeCallableFast(*callee, args.data(), count);
    } catch (...) {
      markFailure(n);
      throw;
    }
  }

  // ---- Shared pieces -------------------------------------------------------------------------

  const Variable* resolve(int n) {
    // A node with no token, such as kNoFastToken, or one past the list resolves to null; the
    // token's analysis is passed when one exists.
    const std::size_t t = node(n).token;
    if (t >= tokens_.size()) return nullptr;
    return s_.resolveVariableFastPtr(tokens_[t], t < analyses_.size() ? &analyses_[t] : nullptr);
  }

  // The container of an index: a named variable in place, anything else evaluated into `held`.
  const Variable* containerOf(int n, Variable& held) {
    // A named container is used in place; a name that does not resolve yields held, which is still
    // the default Variable.
    if (valid(n) && node(n).kind == Kind::Variable) {
      if (const Variable* v = resolve(n)) return v;
      return &held;
    }
    held = value(n);
    return &held;
  }

  std::size_t lengthOf(int n) {
    const FastExprNode& x = node(n);
    Variable held;
    const Variable* v = containerOf(x.left, held);
    try {
      // Errors from arrayLength are reported at the Length node's operation end.
      return s_.arrayLength(*v);
    } catch (const std::runtime_error&) {
      markFailure(n);
      throw;
    }
  }

  // A node whose string building already failed in this evaluation (it calls nothing on that
  // road before it fails, so trying again would only repeat the same reads).
  int concatTried_ = -1;

 private:
  // Every field is a reference, so an evaluator must not outlive the script, the record or the
  // line's tokens and analyses.
  SorrelScript& s_;
  const FastExpression& e_;
  const std::vector<std::string>& tokens_;
  const std::vector<TokenAnalysis>& analyses_;
};

}  // namespace

// ---- Scalars ------------------------------------------------------------------------------

bool SorrelScript::fastScalarIsNumeric(const FastScalarValue& v) { return isScalarNumeric(v); }

// Only nil, false and a None scalar are falsy; 0 and 0.0 count as true.
bool SorrelScript::fastScalarIsTruthy(const FastScalarValue& v) {
  if (v.kind == FastScalarKind::Nil) return false;
  if (v.kind == FastScalarKind::Bool) return v.boolValue;
  return v.kind != FastScalarKind::None;
}

// Bool converts to 1.0 or 0.0; nil and None throw "Expected a numeric value".
double SorrelScript::fastScalarToDouble(const FastScalarValue& v) {
  switch (v.kind) {
    case FastScalarKind::Int:
      return static_cast<double>(v.intValue);
    case FastScalarKind::Float:
      return static_cast<double>(v.floatValue);
    case FastScalarKind::Bool:
      return v.boolValue ? 1.0 : 0.0;
    default:
      throw std::runtime_error("Expected a numeric value");
  }
}

// Floats go through saturatingCast rather than a plain cast; Bool gives 1 or 0, and nil or None
// throws.
int SorrelScript::fastScalarToInt(const FastScalarValue& v) {
  switch (v.kind) {
    case FastScalarKind::Int:
      return v.intValue;
    case FastScalarKind::Float:
      return saturatingCast<std::int32_t>(static_cast<double>(v.floatValue));
    case FastScalarKind::Bool:
      return v.boolValue ? 1 : 0;
    default:
      throw std::runtime_error("Expected a numeric value");
  }
}

SorrelScript::FastScalarValue SorrelScript::makeFastScalarInt(int v) {
  FastScalarValue s;
  s.kind = FastScalarKind::Int;
  s.intValue = v;
  return s;
}

SorrelScript::FastScalarValue SorrelScript::makeFastScalarFloat(float v) {
  FastScalarValue s;
  s.kind = FastScalarKind::Float;
  s.floatValue = v;
  return s;
}

SorrelScript::FastScalarValue SorrelScript::makeFastScalarBool(bool v) {
  FastScalarValue s;
  s.kind = FastScalarKind::Bool;
  s.boolValue = v;
  return s;
}

// Only the kind is set; the value fields keep their defaults.
SorrelScript::FastScalarValue SorrelScript::makeFastScalarNil() {
  FastScalarValue s;
  s.kind = FastScalarKind::Nil;
  return s;
}

// Nil and None both become the default Variable.
Variable SorrelScript::fastScalarToVariable(const FastScalarValue& v) {
  switch (v.kind) {
    case FastScalarKind::Int:
      return Variable(static_cast<int>(v.intValue));
    case FastScalarKind::Float:
      return Variable(v.floatValue);
    case FastScalarKind::Bool:
      return Variable(v.boolValue);
    default:
      return Variable();
  }
}

// An Int target keeps its slot and only its int changes; every other case replaces the target.
void SorrelScript::assignFastScalarToVariable(Variable& target, const FastScalarValue& v) {
  switch (v.kind) {
    case FastScalarKind::Int:
      if (target.type == VarType::Int) {
        target.intSlot() = v.intValue;
      } else {
        target = Variable(static_cast<int>(v.intValue));
      }
      return;
    case FastScalarKind::Float:
      target = Variable(v.floatValue);
      return;
    case FastScalarKind::Bool:
      target = Variable(v.boolValue);
      return;
    default:
      target = Variable();
      return;
  }
}

// Only nil, int, float and bool convert; any other type returns false with out unchanged.
bool SorrelScript::tryFastScalarFromVariable(const Variable& v, FastScalarValue& out) const {
  switch (v.type) {
    case VarType::Nil:
      out = makeFastScalarNil();
      return true;
    case VarType::Int:
      out = makeFastScalarInt(v.intValue());
      return true;
    case VarType::Float:
      out = makeFastScalarFloat(v.floatValue());
      return true;
    case VarType::Bool:
      out = makeFastScalarBool(v.boolValue());
      return true;
    default:
      return false;
  }
}

bool SorrelScript::tryFastScalarFromIndexedValue(const Variable& container, const Variable& key,
                                                 FastScalarValue& out) const {
  // An array takes a key that tryGetArrayIndex accepts, 1-based; an index outside 1..size, or
  // missing storage, gives nil.
  if (container.type == VarType::Array) {
    int index = 0;
    if (!tryGetArrayIndex(key, index)) return false;
    const VariableArray* a = container.array();
    if (!a || index < 1 || static_cast<std::size_t>(index) > a->size()) {
      out = makeFastScalarNil();
      return true;
    }
    return tryFastScalarFromVariable((*a)[static_cast<std::size_t>(index) - 1], out);
  }
  if (container.type != VarType::Table) return false;
  // Table keys must be int, float, string or bool; a nil or other key declines. Non-string keys
  // are looked up by their keyToString text.
  if (key.type != VarType::Int && key.type != VarType::Float && key.type != VarType::String &&
      key.type != VarType::Bool) {
    return false;
  }
  const VariableTable* t = container.table();
  if (!t) {
    out = makeFastScalarNil();
    return true;
  }
  const auto it = key.type == VarType::String ? t->find(key.stringValue()) : t->find(keyToString(key));
  if (it == t->end()) {
    out = makeFastScalarNil();
    return true;
  }
  return tryFastScalarFromVariable(it->second, out);
}

bool SorrelScript::tryApplyFastScalarOperationInPlace(Variable& target, char op,
                                                      const FastScalarValue& value) {
  // Int += int, -= and *= wrap in place without building a scalar.
  if (target.type == VarType::Int && value.kind == FastScalarKind::Int &&
      (op == '+' || op == '-' || op == '*')) {
    const std::int64_t x = target.intValue();
    const std::int64_t y = value.intValue;
    target.intSlot() = wrapInt(op == '+' ? x + y : op == '-' ? x - y : x * y);
    return true;
  }
  if (!isNumericVariable(target) || !isScalarNumeric(value)) return false;
  Kind kind = Kind::None;
  switch (op) {
    case '+':
      kind = Kind::Add;
      break;
    case '-':
      kind = Kind::Subtract;
      break;
    case '*':
      kind = Kind::Multiply;
      break;
    case '/':
      kind = Kind::Divide;
      break;
    // The "\\" character selects integer division; "^" and other operators are not handled and
    // return false.
    case '\\':
      kind = Kind::IntDivide;
      break;
    case '%':
      kind = Kind::Modulo;
      break;
    default:
      return false;
  }
  if (target.type == VarType::Int && value.kind == FastScalarKind::Int &&
      (kind == Kind::Add || kind == Kind::Subtract || kind == Kind::Multiply)) {
    const std::int64_t x = target.intValue();
    const std::int64_t y = value.intValue;
    target.intSlot() =
        wrapInt(kind == Kind::Add ? x + y : kind == Kind::Subtract ? x - y : x * y);
    return true;
  }
  // Since the target is numeric, converting it always succeeds. arithmetic may throw
  // divisionByZero, and the assignment only follows a result, so a throw leaves the target
  // unchanged.
  FastScalarValue current;
  tryFastScalarFromVariable(target, current);
  assignFastScalarToVariable(target, arithmetic(kind, current, value));
  return true;
}

bool SorrelScript::tryEvaluateNativeBuiltinScalar(BuiltinId id, const Variable* args,
                                                  std::size_t count, FastScalarValue& out) {
  if (!isPureBuiltin(id)) return false;
  // StringByte qualifies only when stringByteRangeReturnsScalar accepts its arguments; any other
  // result that is not a scalar returns false after the dispatch.
  if (id == BuiltinId::StringByte && !stringByteRangeReturnsScalar(args, count)) return false;
  const Variable result = dispatchBuiltinFast(id, args, count);
  return tryFastScalarFromVariable(result, out);
}

// ---- Evaluators ---------------------------------------------------------------------------

bool SorrelScript::tryEvaluateFastExpressionScalar(const FastExpression& expr,
                                                   const std::vector<std::string>& tokens,
                                                   const std::vector<TokenAnalysis>& analyses,
                                                   FastScalarValue& out) {
  return tryEvaluateFastExpressionScalarNode(expr, expr.root, tokens, analyses, out);
}

bool SorrelScript::tryEvaluateFastExpressionScalarNode(const FastExpression& expr, int node,
                                                       const std::vector<std::string>& tokens,
                                                       const std::vector<TokenAnalysis>& analyses,
                                                       FastScalarValue& out) {
  FastEvaluator eval(*this, expr, tokens, analyses);
  if (!eval.scalar(node, out)) return false;
  // The error position moves only on success; a decline leaves errorToken untouched for whichever
  // road runs next.
  if (eval.valid(node)) eval.markEnd(node);
  return true;
}

bool SorrelScript::tryEvaluateFastExpressionIntNode(const FastExpression& expr, int node,
                                                    const std::vector<std::string>& tokens,
                                                    const std::vector<TokenAnalysis>& analyses,
                                                    int& out) {
  FastEvaluator eval(*this, expr, tokens, analyses);
  if (!eval.valid(node)) return false;
  FastScalarValue v;
  if (!eval.scalar(node, v)) return false;
  // Only Int or Bool results are accepted: 7 / 2 evaluates but declines, since its result is a
  // Float.
  if (v.kind != FastScalarKind::Int && v.kind != FastScalarKind::Bool) return false;
  out = fastScalarToInt(v);
  eval.markEnd(node);
  return true;
}

bool SorrelScript::tryEvaluateFastExpressionBoolNode(const FastExpression& expr, int node,
                                                     const std::vector<std::string>& tokens,
                                                     const std::vector<TokenAnalysis>& analyses,
                                                     bool& out) {
  FastEvaluator eval(*this, expr, tokens, analyses);
  if (!eval.valid(node)) return false;
  if (!eval.condition(node, out)) return false;
  eval.markEnd(node);
  return true;
}

bool SorrelScript::appendFastStringConcatNode(const FastExpression& expr, int node,
                                              const std::vector<std::string>& tokens,
                                              const std::vector<TokenAnalysis>& analyses,
                                              std::string& out) {
  FastEvaluator eval(*this, expr, tokens, analyses);
  // On a decline, out may already hold the pieces appended before it.
  if (!eval.concat(node, out)) return false;
  eval.markEnd(node);
  return true;
}

Variable SorrelScript::evaluateFastExpression(const FastExpression& expr,
                                              const std::vector<std::string>& tokens,
                                              const std::vector<TokenAnalysis>& analyses) {
  FastEvaluator eval(*this, expr, tokens, analyses);
  const int root = expr.root;
  if (!eval.valid(root)) return Variable();
  // The roads are tried in order: text building for a "+" root, then the scalar road, then the
  // node evaluator. Recording the failed root keeps value() from trying text building on it again.
  if (eval.node(root).kind == Kind::Add) {
    std::string text;
    if (eval.concat(root, text)) {
      eval.markEnd(root);
      return Variable(std::move(text));
    }
    eval.concatTried_ = root;
  }
  FastScalarValue v;
  if (eval.scalar(root, v)) {
    eval.markEnd(root);
    return fastScalarToVariable(v);
  }
  // The node evaluator always yields a value or throws; its errors have marked their own positions
  // before leaving.
  Variable result = eval.value(root);
  eval.markEnd(root);
  return result;
}

Variable SorrelScript::evaluateFastExpressionNode(const FastExpression& expr, int node,
                                                  const std::vector<std::string>& tokens,
                                                  const std::vector<TokenAnalysis>& analyses) {
  FastEvaluator eval(*this, expr, tokens, analyses);
  Variable result = eval.value(node);
  // An invalid node returns nil without moving the error position.
  if (eval.valid(node)) eval.markEnd(node);
  return result;
}

}  // namespace sorrel
