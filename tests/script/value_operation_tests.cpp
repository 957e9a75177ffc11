/*
 * Checks value arithmetic and comparison on an interpreter built with BareInterpreter.
 * performOperation computes a result from two Variables and an operator, and
 * tryApplyOperationInPlace is a second path that must give the same result or decline, which sends
 * the caller back to performOperation. variablesEqual, compareVariables, isTruthy and typeName are
 * checked directly, and errorOf turns a thrown std::runtime_error into its message so failures
 * compare as text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "script/sorrel_script.h"
#include "script/values/value_operations.h"

namespace sorrel {
namespace {

// Returns the message of a std::runtime_error thrown by f, or the text "no error" when f returns;
// any other exception type passes through.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

// Expected results were computed independently in Python with float32 rounding through
// struct.pack('f') and 32-bit wrap-around by modular arithmetic.
TEST(Arithmetic, ResultTable) {
  SorrelScript s{SorrelScript::BareInterpreter{}};
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    Variable a;
    char op;
    Variable b;
    VarType type;
    double number;  // int or float results
  };
  const Case cases[] = {
      {Variable(2147483647), '+', Variable(1), VarType::Int, -2147483648.0},
      {Variable(-2147483647 - 1), '-', Variable(1), VarType::Int, 2147483647},
      {Variable(65536), '*', Variable(65536), VarType::Int, 0},
      {Variable(46341), '*', Variable(46341), VarType::Int, -2147479015},
      {Variable(1), '+', Variable(2.5f), VarType::Float, 3.5},
      {Variable(true), '+', Variable(true), VarType::Int, 2},
      {Variable(16777216.0f), '+', Variable(1), VarType::Float, 16777216.0},
      {Variable(0.1f), '+', Variable(0.2f), VarType::Float, 0.30000001192092896},
      {Variable(0.1f), '*', Variable(3), VarType::Float, 0.30000001192092896},
      {Variable(1.1f), '-', Variable(1), VarType::Float, 0.10000002384185791},
      {Variable(7), '/', Variable(2), VarType::Float, 3.5},
      {Variable(1), '/', Variable(3), VarType::Float, 0.3333333432674408},
      {Variable(7.9f), '\\', Variable(2), VarType::Int, 3},
      {Variable(-7), '\\', Variable(2), VarType::Int, -3},
      {Variable(-2147483647 - 1), '\\', Variable(-1), VarType::Int, -2147483648.0},
      {Variable(-2147483647 - 1), '%', Variable(-1), VarType::Int, 0},
      {Variable(-7), '%', Variable(3), VarType::Int, -1},
      {Variable(7), '%', Variable(-3), VarType::Int, 1},
      {Variable(true), '%', Variable(2), VarType::Int, 1},
      {Variable(5.5f), '%', Variable(2), VarType::Float, 1.5},
      {Variable(-5.5f), '%', Variable(2), VarType::Float, -1.5},
      {Variable(2), '^', Variable(10), VarType::Int, 1024},
      {Variable(2), '^', Variable(31), VarType::Float, 2147483648.0},
      {Variable(-2), '^', Variable(31), VarType::Int, -2147483648.0},
      {Variable(2), '^', Variable(-1), VarType::Float, 0.5},
      {Variable(2.0f), '^', Variable(2), VarType::Float, 4.0},
      {Variable(true), '^', Variable(2), VarType::Float, 1.0},
      {Variable(10.0f), '^', Variable(39), VarType::Float, inf},
      {Variable(3), '^', Variable(0), VarType::Int, 1},
      {Variable(0), '^', Variable(0), VarType::Int, 1},
      {Variable(-1), '^', Variable(1000001), VarType::Int, -1},
      {Variable(3), '^', Variable(20), VarType::Float, 3486784512.0},
      {Variable(46340), '^', Variable(2), VarType::Int, 2147395600},
      {Variable(46341), '^', Variable(2), VarType::Float, 2147488256.0},
  };
  for (const Case& c : cases) {
    // Here the operator is passed as a char; the failure loop below passes a std::string, which
    // also lets multi-character operators reach the error path.
    const Variable r = s.performOperation(c.a, c.op, c.b);
    const std::string label = c.a.toString() + " " + c.op + " " + c.b.toString();
    ASSERT_EQ(r.type, c.type) << label;
    EXPECT_EQ(toDouble(r), c.number) << label;

    // The in-place road gives the same result for the operators it takes.
    Variable target = c.a;
    // '^' is the only operator allowed to decline, so every other case must have an in-place form
    // that matches both type and value.
    if (tryApplyOperationInPlace(target, c.op, c.b)) {
      EXPECT_EQ(target.type, c.type) << label;
      EXPECT_EQ(toDouble(target), c.number) << label;
    } else {
      EXPECT_EQ(c.op, '^') << label;
    }
  }
}

TEST(Arithmetic, ConcatenationAndErrors) {
  SorrelScript s{SorrelScript::BareInterpreter{}};
  struct Concat {
    Variable a;
    Variable b;
    const char* text;
  };
  const Concat concats[] = {
      {Variable("a"), Variable(1), "a1"},        {Variable("x"), Variable(), "xnot"},
      {Variable("s"), Variable(1.5f), "s1.500000"}, {Variable(3), Variable("x"), "3x"},
      {Variable("n="), Variable(3), "n=3"},       {Variable(true), Variable("!"), "true!"},
  };
  for (const Concat& c : concats) {
    // With a string on either side '+' concatenates display forms, so an empty Variable adds "not"
    // and a float adds six decimals.
    EXPECT_EQ(s.performOperation(c.a, '+', c.b).stringValue(), c.text);
    Variable target = c.a;
    ASSERT_TRUE(tryApplyOperationInPlace(target, '+', c.b));
    EXPECT_EQ(target.stringValue(), c.text);
  }
  struct Failure {
    Variable a;
    const char* op;
    Variable b;
    const char* message;
  };
  // A zero divisor fails whether it is Int or Float, and '\' with a divisor of 0.4 also reports
  // division by zero. A negative base with a fractional exponent gives an invalid exponentiation
  // result.
  const Failure failures[] = {
      {Variable(1), "/", Variable(0), "Division by zero"},
      {Variable(1), "/", Variable(0.0f), "Division by zero"},
      {Variable(5), "%", Variable(0.0f), "Division by zero"},
      {Variable(5), "%", Variable(0), "Division by zero"},
      {Variable(5), "\\", Variable(0.4f), "Division by zero"},
      {Variable("a"), "-", Variable(1), "Unsupported operation '-' between types"},
      {Variable(), "+", Variable(1), "Unsupported operation '+' between types"},
      {Variable::makeArray(), "*", Variable(2), "Unsupported operation '*' between types"},
      {Variable(-8), "^", Variable(0.333f), "Invalid exponentiation result"},
      {Variable(1), "&", Variable(1), "Unsupported operation: &"},
      {Variable(1), "+=", Variable(1), "Unsupported operation: +="},
  };
  for (const Failure& f : failures) {
    EXPECT_EQ(errorOf([&] { s.performOperation(f.a, std::string(f.op), f.b); }), f.message)
        << f.op;
    // In place: the same error, or a refusal that sends the caller to performOperation.
    if (std::string(f.op).size() != 1) continue;
    Variable target = f.a;
    bool applied = false;
    const std::string error =
        errorOf([&] { applied = tryApplyOperationInPlace(target, f.op[0], f.b); });
    // Returning without an exception must mean the in-place path declined; it may not report
    // success on an input that performOperation rejects.
    if (error == "no error") {
      EXPECT_FALSE(applied) << f.op;
    } else {
      EXPECT_EQ(error, f.message) << f.op;
    }
  }
}

TEST(Comparison, EqualityOrderTruthAndNames) {
  SorrelScript s{SorrelScript::BareInterpreter{}};
  const Variable arr = Variable::makeArray();
  const Variable nan(std::numeric_limits<float>::quiet_NaN());
  // Equality is numeric across Int, Float and Bool, a string never equals a number, NaN is unequal
  // even to itself, arrays compare by identity and char vectors compare by content.
  EXPECT_TRUE(s.variablesEqual(Variable(1), Variable(1.0f)));
  EXPECT_TRUE(s.variablesEqual(Variable(true), Variable(1)));
  EXPECT_TRUE(s.variablesEqual(Variable(false), Variable(0)));
  EXPECT_FALSE(s.variablesEqual(Variable("1"), Variable(1)));
  EXPECT_FALSE(s.variablesEqual(nan, nan));
  EXPECT_TRUE(s.variablesEqual(Variable(), Variable()));
  EXPECT_TRUE(s.variablesEqual(arr, arr));
  EXPECT_FALSE(s.variablesEqual(arr, Variable::makeArray()));
  EXPECT_TRUE(s.variablesEqual(Variable(std::vector<char>{'a'}), Variable(std::vector<char>{'a'})));

  // compareVariables returns -1, 0 or 1; a NaN compares as 0, and mismatched or nil operands throw
  // a message naming both type names.
  EXPECT_EQ(s.compareVariables(Variable("a"), Variable("b")), -1);
  EXPECT_EQ(s.compareVariables(Variable("b"), Variable("a")), 1);
  EXPECT_EQ(s.compareVariables(Variable("\xff"), Variable("a")), 1);  // bytes compare unsigned
  EXPECT_EQ(s.compareVariables(Variable(2), Variable(1.5f)), 1);
  EXPECT_EQ(s.compareVariables(nan, Variable(1)), 0);
  EXPECT_EQ(errorOf([&] { s.compareVariables(Variable("a"), Variable(1)); }),
            "Cannot compare string with int");
  EXPECT_EQ(errorOf([&] { s.compareVariables(Variable(), Variable()); }),
            "Cannot compare not with not");

  // Only an empty Variable and false are falsy; 0, 0.0, the empty string and an empty array are
  // truthy.
  for (const Variable& v : {Variable(0), Variable(0.0f), Variable(""), arr}) {
    EXPECT_TRUE(s.isTruthy(v));
  }
  EXPECT_FALSE(s.isTruthy(Variable()));
  EXPECT_FALSE(s.isTruthy(Variable(false)));
  EXPECT_EQ(s.typeName(VarType::Nil), "not");
  EXPECT_EQ(s.typeName(VarType::Multi), "multivalue");
  // A value outside the named enumerators, here 11, is reported as "unknown".
  EXPECT_EQ(s.typeName(static_cast<VarType>(11)), "unknown");
}

}  // namespace
}  // namespace sorrel
