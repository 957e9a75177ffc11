#pragma once
// The one float-to-int conversion of the engine. C++ leaves out-of-range conversions undefined;
// every interpreter and module goes through here instead: truncation toward zero, clamped to the
// target's range, NaN gives 0.

#include <cmath>
#include <limits>
#include <type_traits>

namespace sorrel {

template <typename Int>
constexpr Int saturatingCast(double value) noexcept {
  static_assert(std::is_integral_v<Int>);
  if (std::isnan(value)) return 0;
  // Both bounds are zero or powers of two, so the comparisons are exact in double.
  constexpr double kLow = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double kHighExclusive = [] {
    double p = 1.0;
    for (int i = 0; i < std::numeric_limits<Int>::digits; ++i) p *= 2.0;
    return p;
  }();
  if (value <= kLow) return std::numeric_limits<Int>::min();
  if (value >= kHighExclusive) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);
}

}  // namespace sorrel
