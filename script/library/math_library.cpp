// The math table: rounding, abs, min/max, trigonometry, logarithms, square root and reseeding.
// Results narrow to the interpreter's 32-bit floats and ints.
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "common/saturating.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

constexpr double kDegreesPerHalfTurn = 180.0;

// Narrows a double result to the 32-bit float the script holds.
Variable floatResult(double v) { return Variable(static_cast<float>(v)); }

}  // namespace

// Rounds toward negative infinity, so -2.3 gives -3 and 2.7 gives 2, then saturatingCast turns the
// result into an Int.
Variable SorrelScript::floorFunction(BuiltinArguments args) {
  if (args.size() != 1) throw std::runtime_error("math['floor'](x) requires exactly 1 argument");
  return Variable(saturatingCast<std::int32_t>(std::floor(toDouble(args[0]))));
}

// Rounds toward positive infinity: -2.3 gives -2 and 2.1 gives 3.
Variable SorrelScript::ceilFunction(BuiltinArguments args) {
  if (args.size() != 1) throw std::runtime_error("math['ceil'](x) requires exactly 1 argument");
  return Variable(saturatingCast<std::int32_t>(std::ceil(toDouble(args[0]))));
}

// A Float argument stays a Float. Anything else is read through toInt and comes back as an Int, so
// -5 gives 5.
Variable SorrelScript::absFunction(BuiltinArguments args) {
  if (args.size() != 1) throw std::runtime_error("math['abs'](x) requires exactly 1 argument");
  if (args[0].type == VarType::Float) return Variable(std::fabs(args[0].floatValue()));
  const std::int32_t v = toInt(args[0]);
  // Two's complement: the most negative int has no positive counterpart and stays as it is.
  if (v == std::numeric_limits<std::int32_t>::min()) return Variable(v);
  return Variable(v < 0 ? -v : v);
}

// A later argument replaces the current best only when compareVariables ranks it strictly lower,
// so ties keep the earliest. The winning argument is returned as it is, with its own type.
Variable SorrelScript::minFunction(BuiltinArguments args) {
  if (args.size() < 1) throw std::runtime_error("math['min'](...) requires at least 1 argument");
  const Variable* best = &args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (compareVariables(args[i], *best) < 0) best = &args[i];
  }
  return *best;
}

// Mirrors min with a strict greater-than test, so ties here also keep the earliest argument.
Variable SorrelScript::maxFunction(BuiltinArguments args) {
  if (args.size() < 1) throw std::runtime_error("math['max'](...) requires at least 1 argument");
  const Variable* best = &args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (compareVariables(args[i], *best) > 0) best = &args[i];
  }
  return *best;
}

Variable SorrelScript::sinFunction(BuiltinArguments args) {
  if (args.size() != 1) throw std::runtime_error("math['sin'](x) requires exactly 1 argument");
  return floatResult(std::sin(toDouble(args[0])));
}

Variable SorrelScript::cosFunction(BuiltinArguments args) {
  if (args.size() != 1) throw std::runtime_error("math['cos'](x) requires exactly 1 argument");
  return floatResult(std::cos(toDouble(args[0])));
}

// Converts degrees to radians: 180 gives pi and 90 gives about 1.5708.
Variable SorrelScript::radFunction(BuiltinArguments args) {
  if (args.size() != 1) throw std::runtime_error("math['rad'](x) requires exactly 1 argument");
  return floatResult((toDouble(args[0]) * std::numbers::pi) / kDegreesPerHalfTurn);
}

// With a base, uses the change-of-base rule ln x / ln base, so log(8, 2) is 2.0794 / 0.6931 = 3.
// Base 1 is refused because ln 1 is 0 and would be the divisor.
Variable SorrelScript::logFunction(BuiltinArguments args) {
  if (args.size() < 1 || args.size() > 2) {
    throw std::runtime_error("math['log'](x[, base]) requires 1 or 2 arguments");
  }
  const double x = toDouble(args[0]);
  if (x <= 0.0) throw std::runtime_error("math['log'] requires a positive value");
  if (args.size() == 1) return floatResult(std::log(x));
  const double base = toDouble(args[1]);
  if (base <= 0.0 || base == 1.0) {
    throw std::runtime_error("math['log'] base must be positive and not equal to 1");
  }
  return floatResult(std::log(x) / std::log(base));
}

// Negative input is an error instead of producing NaN.
Variable SorrelScript::sqrtFunction(BuiltinArguments args) {
  if (args.size() != 1) throw std::runtime_error("math['sqrt'](x) requires exactly 1 argument");
  const double x = toDouble(args[0]);
  if (x < 0.0) throw std::runtime_error("math['sqrt'] requires a non-negative value");
  return floatResult(std::sqrt(x));
}

// Reseeds the interpreter's randomEngine, so later draws repeat for the same seed. The Int is
// reinterpreted as unsigned, so -1 seeds with 4294967295.
Variable SorrelScript::randomSeedFunction(const std::vector<Variable>& args) {
  if (args.size() != 1) throw std::runtime_error("math['randomSeed'](seed) requires exactly 1 argument");
  randomEngine.seed(static_cast<std::uint32_t>(toInt(args[0])));
  return Variable();
}

}  // namespace sorrel
