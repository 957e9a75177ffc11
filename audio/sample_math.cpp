// Rounding, time-to-frame conversion and buffer sizing for tracks.

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "audio/track_detail.h"
#include "common/saturating.h"

namespace sorrel::audio::detail {
namespace {

constexpr std::uint64_t kMaxFrames = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr unsigned __int128 kMillisecondsPerSecond = 1000;

}  // namespace

std::int16_t clampToS16(double x) {
  if (x <= -32768.0) return -32768;
  if (x >= 32767.0) return 32767;
  return saturatingCast<std::int16_t>(std::round(x));
}

// Integer arithmetic, so every target gives the same frame for the same time whatever its long double.
std::uint64_t millisecondsToFrames(std::int64_t ms, std::uint32_t rate) {
  if (ms <= 0 || rate == 0) return 0;
  const unsigned __int128 product = static_cast<unsigned __int128>(ms) * rate;
  if (product >= static_cast<unsigned __int128>(kMaxFrames) * kMillisecondsPerSecond) return kMaxFrames;
  return static_cast<std::uint64_t>((product + kMillisecondsPerSecond / 2) / kMillisecondsPerSecond);
}

bool allocateSamples(std::uint64_t frames, std::uint16_t channels, std::vector<std::int16_t>* out) {
  if (channels != 0 && frames > kMaxTrackSamples / channels) return false;
  try {
    out->assign(static_cast<std::size_t>(frames * channels), 0);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

}  // namespace sorrel::audio::detail
