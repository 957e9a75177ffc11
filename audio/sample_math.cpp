// Rounding, time-to-frame conversion and buffer sizing for tracks.

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <unistd.h>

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

bool trackSize(std::uint64_t frames, std::uint16_t channels, std::uint64_t* samples, std::uint64_t* bytes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (channels != 0 && frames > kMax / channels) return false;
  const std::uint64_t count = frames * channels;
  if (count > kMax / sizeof(std::int16_t)) return false;
  *samples = count;
  *bytes = count * sizeof(std::int16_t);
  return true;
}

bool fitsInMemory(std::uint64_t bytes) {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // Unknown memory leaves the allocation itself to decide.
  if (pages <= 0 || pageSize <= 0) return true;
  return bytes / static_cast<std::uint64_t>(pageSize) <= static_cast<std::uint64_t>(pages);
}

bool allocateSamples(std::uint64_t frames, std::uint16_t channels, std::vector<std::int16_t>* out) {
  std::uint64_t samples = 0;
  std::uint64_t bytes = 0;
  // Past the machine's memory the allocation could only fail or, where memory is promised lazily,
  // have the process killed while the samples are zeroed: refused before asking.
  if (!trackSize(frames, channels, &samples, &bytes) || samples > out->max_size() || !fitsInMemory(bytes)) {
    return false;
  }
  try {
    std::vector<std::int16_t> fresh(static_cast<std::size_t>(samples), 0);
    *out = std::move(fresh);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

}  // namespace sorrel::audio::detail
