// The four global functions: a float-precision add and three height conversions of the
// visual-novel scripts. Unlike module natives they insist on an exact argument count.
#include <stdexcept>

#include "common/saturating.h"
#include "engine/natives.h"

namespace sorrel {
namespace {

constexpr double kInchesPerFoot = 12.0;
constexpr double kFeetPerMetre = 3.280839895;
constexpr double kFeetPerCentimetre = 0.032808399;
// Height in feet at which a character is drawn at its base size, and the pixels per foot above it.
constexpr double kBaseHeightFeet = 5.8825;
constexpr double kPixelsPerFoot = 184.95;

void requireCount(const std::vector<Variable>& args, std::size_t count, const char* message) {
  if (args.size() != count) throw std::runtime_error(message);
}

}  // namespace

Variable addNative(const std::vector<Variable>& args) {
  requireCount(args, 2, "add requires exactly 2 arguments");
  const float left = floatValue(args[0], "add", "left");
  const float right = floatValue(args[1], "add", "right");
  // Deliberately single precision, also for ints: scripts rely on the same sums as ever.
  const float sum = left + right;
  if (args[0].type == VarType::Float || args[1].type == VarType::Float) return Variable(sum);
  return Variable(saturatingCast<std::int32_t>(static_cast<double>(sum)));
}

Variable dFeetNative(const std::vector<Variable>& args) {
  requireCount(args, 2, "dFeet(feet, inches) requires exactly 2 arguments");
  const double feet = numericValue(args[0], "dFeet", "feet");
  const double inches = numericValue(args[1], "dFeet", "inches");
  return Variable(static_cast<float>(inches / kInchesPerFoot + feet));
}

Variable dMetresNative(const std::vector<Variable>& args) {
  requireCount(args, 2, "dMetres(metres, centimetres) requires exactly 2 arguments");
  const double metres = numericValue(args[0], "dMetres", "metres");
  const double centimetres = numericValue(args[1], "dMetres", "centimetres");
  return Variable(static_cast<float>(metres * kFeetPerMetre + centimetres * kFeetPerCentimetre));
}

Variable calcHeightNative(const std::vector<Variable>& args) {
  requireCount(args, 1, "calcHeight(feet) requires exactly 1 argument");
  const double feet = numericValue(args[0], "calcHeight", "feet");
  return Variable(static_cast<float>((feet - kBaseHeightFeet) * kPixelsPerFoot));
}

}  // namespace sorrel
