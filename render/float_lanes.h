// Four float32 lanes in one SSE register: the raycaster's packets of neighbouring columns and the
// lighting's batches of their points share one lane shape.
#pragma once

#include <bit>
#include <cstdint>

// The SSE2 forms of the lane code, unless SORREL_PORTABLE_LANES asks for the portable road (which
// the tests build as well, so both draw the same bytes).
#if defined(__SSE2__) && !defined(SORREL_PORTABLE_LANES)
#define SORREL_SSE2_LANES 1
#include <emmintrin.h>
#endif

namespace sorrel {

constexpr int kLanes = 4;
constexpr int kAllLanes = (1 << kLanes) - 1;
using Lanes = float __attribute__((vector_size(4 * kLanes)));
using LaneMask = std::int32_t __attribute__((vector_size(4 * kLanes)));

// Bit n set when lane n's sign bit is: the lane of a mask is set, or the lane holds a negative
// index (callers read "no quad" from a -1).
inline int laneBits(LaneMask m) {
#if defined(SORREL_SSE2_LANES)
  return _mm_movemask_ps(reinterpret_cast<__m128>(m));
#else
  int bits = 0;
  for (int lane = 0; lane < kLanes; ++lane)
    bits |= static_cast<int>(static_cast<std::uint32_t>(m[lane]) >> 31) << lane;
  return bits;
#endif
}

// The alpha byte of a texel word loaded whole from its r, g, b, a bytes.
constexpr std::uint32_t alphaOfTexelWord(std::uint32_t word) {
  static_assert(std::endian::native == std::endian::little ||
                std::endian::native == std::endian::big);
  return std::endian::native == std::endian::little ? word >> 24 : word & 0xffu;
}

// All ones in lane n where bit n of `bits` is set: laneBits undone.
inline LaneMask laneMaskOf(int bits) {
  return (LaneMask{1, 2, 4, 8} & bits) != LaneMask{0, 0, 0, 0};
}

// a < b ? a : b and a > b ? a : b lane by lane, NaNs and signed zeros included: one instruction
// each where the select would take four.
inline Lanes laneMin(Lanes a, Lanes b) {
#if defined(SORREL_SSE2_LANES)
  return reinterpret_cast<Lanes>(
      _mm_min_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b)));
#else
  return a < b ? a : b;
#endif
}
// Each lane with its sign bit cleared.
inline Lanes laneAbs(Lanes a) {
  return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(a) & 0x7fffffff);
}
inline Lanes laneMax(Lanes a, Lanes b) {
#if defined(SORREL_SSE2_LANES)
  return reinterpret_cast<Lanes>(
      _mm_max_ps(reinterpret_cast<__m128>(a), reinterpret_cast<__m128>(b)));
#else
  return a > b ? a : b;
#endif
}

// clamp(value, 0, 1) lane by lane: value < 0 ? 0 : (value > 1 ? 1 : value), NaN and -0 kept.
inline Lanes clampUnit(Lanes value) { return laneMax(Lanes{}, laneMin(Lanes{} + 1.0f, value)); }

// m ? a : b for a mask whose lanes are all ones or all zeros (as comparisons give), in three bit
// operations: GCC spells the select out with two more compares against zero.
inline Lanes pick(LaneMask m, Lanes a, Lanes b) {
  return reinterpret_cast<Lanes>((reinterpret_cast<LaneMask>(a) & m) |
                                 (reinterpret_cast<LaneMask>(b) & ~m));
}
inline LaneMask pick(LaneMask m, LaneMask a, LaneMask b) { return (a & m) | (b & ~m); }

// `lanes` with lane n set to `value`, kept in registers: setting a lane through memory would make
// the next wide load of the lanes wait for the narrow store.
inline Lanes withLane(Lanes lanes, int n, float value) {
  return pick(laneMaskOf(1 << n), Lanes{} + value, lanes);
}
inline LaneMask withLane(LaneMask lanes, int n, std::int32_t value) {
  return pick(laneMaskOf(1 << n), LaneMask{} + value, lanes);
}

// Lanes picked from a (indices 0-3) and b (4-7) by indices known when compiling; the two
// compilers the engine builds with spell the builtin differently.
template <int I0, int I1, int I2, int I3>
inline Lanes shuffleLanes(Lanes a, Lanes b) {
#if defined(__clang__)
  return __builtin_shufflevector(a, b, I0, I1, I2, I3);
#else
  return __builtin_shuffle(a, b, LaneMask{I0, I1, I2, I3});
#endif
}

}  // namespace sorrel
