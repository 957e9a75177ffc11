// Edits that change a track's length or timing: trim, pitch and speed.

#include <cmath>
#include <new>
#include <stdexcept>

#include "audio/audio.h"
#include "audio/track_detail.h"
#include "common/saturating.h"

namespace sorrel::audio {

using namespace detail;

namespace {

// Frame counts are kept below 2^63 so they stay representable as signed 64-bit times and sizes.
constexpr double kTwoTo63 = 9223372036854775808.0;

bool validFactor(const Track* track, double factor) {
  return track != nullptr && std::isfinite(factor) && factor > 0.0;
}

// Swaps the resampled data in; false leaves the track as it was.
bool replaceWithResampled(Track* track, std::uint64_t outFrames, double step) {
  wav::DecodedFile resampled;
  if (!resample(track->decoded, outFrames, step, &resampled)) return false;
  track->decoded = std::move(resampled);
  rebuildMixerHandle(track);
  return true;
}

}  // namespace

bool trim(Track* track, std::int64_t startMs, std::int64_t endMs) {
  if (track == nullptr || startMs < 0 || endMs < startMs || track->decoded.channels == 0 ||
      track->decoded.sampleRate == 0)
    return false;
  wav::DecodedFile& d = track->decoded;
  const std::uint64_t frames = d.frameCount();
  const std::uint64_t s = std::min<std::uint64_t>(millisecondsToFrames(startMs, d.sampleRate), frames);
  std::uint64_t e = std::min<std::uint64_t>(millisecondsToFrames(endMs, d.sampleRate), frames);
  if (e < s) e = s;
  std::vector<std::int16_t> kept;
  try {
    kept.assign(d.samples.begin() + static_cast<std::ptrdiff_t>(s * d.channels),
                d.samples.begin() + static_cast<std::ptrdiff_t>(e * d.channels));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  d.samples.swap(kept);
  rebuildMixerHandle(track);
  return true;
}

bool pitch(Track* track, double factor) {
  if (!validFactor(track, factor)) return false;
  const std::uint64_t frames = track->decoded.frameCount();
  if (factor == 1.0 || frames == 0) return true;
  return replaceWithResampled(track, frames, factor);
}

bool speed(Track* track, double factor) {
  if (!validFactor(track, factor)) return false;
  const std::uint64_t frames = track->decoded.frameCount();
  if (factor == 1.0 || frames == 0) return true;
  const double quotient = static_cast<double>(frames) / factor;
  // A tiny factor would ask for more frames than any count can hold.
  if (quotient >= kTwoTo63) return false;
  const std::uint64_t outFrames = quotient <= 0.0 ? 0 : saturatingCast<std::uint64_t>(std::round(quotient));
  return replaceWithResampled(track, outFrames, factor);
}

}  // namespace sorrel::audio
