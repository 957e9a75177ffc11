// The float form of the saturating conversion, which the renderer uses per sample, against the
// double form on every float bit pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "common/saturating.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The checked build runs tens of times slower: an odd stride still visits every exponent and
// both signs with many mantissas, and the bounds are checked on their own below.
constexpr std::uint64_t kPatternStride = 4099;
#else
constexpr std::uint64_t kPatternStride = 1;
#endif
// The sweep is split so it takes seconds on a loaded machine, not a minute.
constexpr unsigned kSweepThreads = 8;

float floatOfBits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

template <typename Int>
bool sameAsDouble(float f) {
  return sorrel::saturatingCast<Int>(f) == sorrel::saturatingCast<Int>(static_cast<double>(f));
}

// The targets the renderer converts to, which also take each road of the float form: a narrow
// one clamped in float and the processor's truncation at both widths.
bool renderTargetsSame(float f) {
  return sameAsDouble<std::uint8_t>(f) && sameAsDouble<std::int32_t>(f) &&
         sameAsDouble<std::int64_t>(f);
}

// The other targets: a signed narrow one, range tests of wide unsigned ones.
bool otherTargetsSame(float f) {
  return sameAsDouble<std::int8_t>(f) && sameAsDouble<std::int16_t>(f) &&
         sameAsDouble<std::uint16_t>(f) && sameAsDouble<std::uint32_t>(f) &&
         sameAsDouble<std::uint64_t>(f);
}

// One pattern in this many is also checked on the other targets in the full sweep.
constexpr std::uint64_t kOtherTargetsStride = 61;

// Four consecutive patterns per turn, so the four-lane forms are swept alongside.
TEST(SaturatingFloat, MatchesTheDoubleFormOnEveryFloat) {
  constexpr std::uint64_t kPatterns = std::uint64_t{1} << 32;
  std::atomic<std::uint64_t> mismatches{0};
  std::atomic<std::uint64_t> firstBad{kPatterns};
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < kSweepThreads; ++w) {
    workers.emplace_back([&, w] {
      std::uint64_t bad = 0;
      std::uint64_t firstHere = kPatterns;
      for (std::uint64_t base = 4 * w * kPatternStride; base < kPatterns;
           base += 4 * kSweepThreads * kPatternStride) {
        float lanes[4];
        for (unsigned i = 0; i < 4; ++i) lanes[i] = floatOfBits(static_cast<std::uint32_t>(base + i));
#if defined(__SSE2__)
        const std::uint32_t bytes = sorrel::saturatingBytes(_mm_loadu_ps(lanes));
        std::int32_t ints[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ints),
                         sorrel::saturatingInt32s(_mm_loadu_ps(lanes)));
#endif
        for (unsigned i = 0; i < 4; ++i) {
          bool same = renderTargetsSame(lanes[i]);
#if defined(__SSE2__)
          same = same && ((bytes >> (8 * i)) & 0xffu) ==
                             sorrel::saturatingCast<std::uint8_t>(static_cast<double>(lanes[i]));
          same = same &&
                 ints[i] == sorrel::saturatingCast<std::int32_t>(static_cast<double>(lanes[i]));
#endif
          if ((base + i) % kOtherTargetsStride == 0) same = same && otherTargetsSame(lanes[i]);
          if (same) continue;
          if (bad++ == 0) firstHere = base + i;
        }
      }
      mismatches += bad;
      std::uint64_t seen = firstBad.load();
      while (firstHere < seen && !firstBad.compare_exchange_weak(seen, firstHere)) {
      }
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(mismatches.load(), 0u) << "first differing pattern 0x" << std::hex << firstBad.load();
}

// Around every bound, NaNs and infinities, whatever the stride: the floats next to each bound
// and to the truncation's boundaries.
TEST(SaturatingFloat, MatchesTheDoubleFormAtTheBounds) {
  const float anchors[] = {0.0f,      1.0f,        127.0f,        128.0f,        255.0f,
                           256.0f,    32767.0f,    32768.0f,      65535.0f,      65536.0f,
                           0x1p31f,   0x1p32f,     0x1p63f,       0x1p64f,       0x1p127f,
                           __builtin_inff(), __builtin_nanf(""), -__builtin_nanf(""),
                           __builtin_nansf(""), 0x1p-149f};
  std::uint32_t tested = 0;
  for (float anchor : anchors) {
    for (float sign : {1.0f, -1.0f}) {
      std::uint32_t bits;
      const float a = anchor * sign;
      std::memcpy(&bits, &a, sizeof bits);
      for (std::int64_t delta = -64; delta <= 64; ++delta) {
        const auto near = static_cast<std::uint32_t>(static_cast<std::int64_t>(bits) + delta);
        const float f = floatOfBits(near);
        EXPECT_TRUE(renderTargetsSame(f) && otherTargetsSame(f))
            << "pattern 0x" << std::hex << near;
#if defined(__SSE2__)
        const std::uint32_t bytes = sorrel::saturatingBytes(_mm_set1_ps(f));
        EXPECT_EQ(bytes & 0xffu, sorrel::saturatingCast<std::uint8_t>(static_cast<double>(f)));
        // One lane out of range or NaN among ordinary ones: only it is mended.
        std::int32_t ints[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ints),
                         sorrel::saturatingInt32s(_mm_setr_ps(2.5f, f, -7.9f, 0.0f)));
        EXPECT_EQ(ints[0], 2);
        EXPECT_EQ(ints[1], sorrel::saturatingCast<std::int32_t>(static_cast<double>(f)))
            << "pattern 0x" << std::hex << near;
        EXPECT_EQ(ints[2], -7);
        EXPECT_EQ(ints[3], 0);
#endif
        ++tested;
      }
    }
  }
  EXPECT_GT(tested, 0u);
  // The results the double form documents, seen through the float form.
  EXPECT_EQ(sorrel::saturatingCast<std::int32_t>(__builtin_nanf("")), 0);
  EXPECT_EQ(sorrel::saturatingCast<std::int8_t>(-__builtin_nanf("")), 0);
  EXPECT_EQ(sorrel::saturatingCast<std::int32_t>(0x1p31f), INT32_MAX);
  EXPECT_EQ(sorrel::saturatingCast<std::int32_t>(-0x1p31f), INT32_MIN);
  EXPECT_EQ(sorrel::saturatingCast<std::int64_t>(-1.9f), -1);
  EXPECT_EQ(sorrel::saturatingCast<std::uint8_t>(255.9f), 255);
  EXPECT_EQ(sorrel::saturatingCast<std::uint8_t>(-0.9f), 0);
}

}  // namespace
