#pragma once
// The one float-to-int conversion of the engine. C++ leaves out-of-range conversions undefined;
// every interpreter and module goes through here instead: truncation toward zero, clamped to the
// target's range, NaN gives 0.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace sorrel {

namespace saturating_detail {
// 2^digits of Int: the least value above Int's maximum. Zero and powers of two are exact in both
// float and double, so every bound comparison below is exact.
template <typename Int>
constexpr double highExclusive() {
  double p = 1.0;
  for (int i = 0; i < std::numeric_limits<Int>::digits; ++i) p *= 2.0;
  return p;
}
}  // namespace saturating_detail

template <typename Int>
constexpr Int saturatingCast(double value) noexcept {
  static_assert(std::is_integral_v<Int>);
  if (std::isnan(value)) return 0;
  constexpr double kLow = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double kHighExclusive = saturating_detail::highExclusive<Int>();
  if (value <= kLow) return std::numeric_limits<Int>::min();
  if (value >= kHighExclusive) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);
}

// The same conversion of a float, with the same result for every float (a float widens to double
// exactly), without the round trip through double: the renderer converts several floats per
// sample. Chosen over the double form for float arguments only.
template <typename Int, typename Float>
  requires std::is_same_v<Float, float>
constexpr Int saturatingCast(Float value) noexcept {
  static_assert(std::is_integral_v<Int>);
  using Limits = std::numeric_limits<Int>;
  constexpr float kLow = static_cast<float>(Limits::min());
  if constexpr (Limits::digits < std::numeric_limits<float>::digits) {
    // Narrow targets: both ends are exact floats, so clamping first leaves only the truncation,
    // which no longer needs a range test. NaN fails the first comparison and lands on the low
    // end, which is 0 for an unsigned target; a signed one tests it.
    constexpr float kHigh = static_cast<float>(Limits::max());
    if constexpr (Limits::is_signed) {
      if (value != value) return 0;
    }
    const float low = value > kLow ? value : kLow;
    return static_cast<Int>(low < kHigh ? low : kHigh);
  } else {
    constexpr float kHighExclusive =
        static_cast<float>(saturating_detail::highExclusive<Int>());
#if defined(__SSE__) || defined(__x86_64__)
    // The processor's truncation gives its one "indefinite" value (Int's minimum) for NaN and
    // for everything out of range, so in-range values pass one comparison.
    if constexpr (Limits::is_signed && (sizeof(Int) == 4 || sizeof(Int) == 8)) {
      if (!std::is_constant_evaluated()) {
        const __m128 v = _mm_set_ss(value);
        Int r;
        if constexpr (sizeof(Int) == 4)
          r = static_cast<Int>(_mm_cvttss_si32(v));
        else
          r = static_cast<Int>(_mm_cvttss_si64(v));
        if (r != Limits::min()) return r;
        if (value != value) return 0;
        return value > 0.0f ? Limits::max() : Limits::min();
      }
    }
#endif
    if (value != value) return 0;
    if (value <= kLow) return Limits::min();
    if (value >= kHighExclusive) return Limits::max();
    return static_cast<Int>(value);
  }
}

#if defined(__SSE2__)
// saturatingCast<std::uint8_t> of four floats at once, lane by lane the same result as the float
// form: the same clamp (the processor's max and min pick exactly as its comparisons do, NaN
// giving the low end), then the truncation. For colour channels, which come in threes.
inline std::uint32_t saturatingBytes(__m128 value) noexcept {
  const __m128 low = _mm_max_ps(value, _mm_setzero_ps());
  const __m128i ints = _mm_cvttps_epi32(_mm_min_ps(low, _mm_set1_ps(255.0f)));
  const __m128i words = _mm_packs_epi32(ints, ints);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

// saturatingCast<std::int32_t> of four floats at once, lane by lane the same result: the
// truncation gives its indefinite value (the minimum) for NaN and everything out of range, so only
// those lanes are mended, as the float form mends them.
inline __m128i saturatingInt32s(__m128 value) noexcept {
  const __m128i r = _mm_cvttps_epi32(value);
  const __m128i indefinite = _mm_cmpeq_epi32(r, _mm_set1_epi32(INT32_MIN));
  if (_mm_movemask_epi8(indefinite) == 0) return r;
  const __m128i high = _mm_castps_si128(_mm_cmpgt_ps(value, _mm_setzero_ps()));
  const __m128i nan = _mm_castps_si128(_mm_cmpunord_ps(value, value));
  const __m128i mended = _mm_andnot_si128(
      nan, _mm_or_si128(_mm_and_si128(high, _mm_set1_epi32(INT32_MAX)),
                        _mm_andnot_si128(high, _mm_set1_epi32(INT32_MIN))));
  return _mm_or_si128(_mm_and_si128(indefinite, mended), _mm_andnot_si128(indefinite, r));
}
#endif

}  // namespace sorrel
