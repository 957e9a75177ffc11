// Reading a track between its frames: the core of pitch, speed and mixing at another rate.

#include <algorithm>
#include <cmath>

#include "audio/track_detail.h"
#include "common/saturating.h"

namespace sorrel::audio::detail {

// Negative or NaN positions, positions at or past the last frame, and channels out of range all
// read as silence. Example: position 2.25 reads frames 2 and 3 and returns s0 + 0.25 × (s1 − s0).
double sampleAt(const wav::DecodedFile& file, double position, std::uint16_t channel) {
  const std::size_t frames = file.frameCount();
  if (file.channels == 0 || file.samples.empty() || !(position >= 0.0) || channel >= file.channels ||
      position >= static_cast<double>(frames))
    return 0.0;
  const auto i0 = static_cast<std::size_t>(saturatingCast<std::uint64_t>(std::floor(position)));
  // At the last frame the neighbour is clamped to the frame itself, so a position inside the final
  // frame returns that frame without blending.
  const std::size_t i1 = std::min(i0 + 1, frames - 1);
  const double t = position - static_cast<double>(i0);
  const double s0 = file.samples[i0 * file.channels + channel];
  const double s1 = file.samples[i1 * file.channels + channel];
  return s0 + (s1 - s0) * t;
}

bool resample(const wav::DecodedFile& file, std::uint64_t outFrames, double step, wav::DecodedFile* out) {
  wav::DecodedFile result;
  result.sampleRate = file.sampleRate;
  result.channels = file.channels;
  if (!allocateSamples(outFrames, file.channels, &result.samples)) return false;
  // With a step of 0 or less, or no usable source, the zeroed buffer is kept as outFrames frames
  // of silence.
  if (step > 0.0 && file.channels != 0 && file.sampleRate != 0 && !file.samples.empty()) {
    std::int16_t* dst = result.samples.data();
    for (std::uint64_t i = 0; i < outFrames; ++i) {
      // The output keeps the source rate, and positions beyond the source read 0. Pitch with
      // factor 2 therefore leaves the second half silent.
      const double position = step * static_cast<double>(i);
      for (std::uint16_t c = 0; c < file.channels; ++c) *dst++ = clampToS16(sampleAt(file, position, c));
    }
  }
  *out = std::move(result);
  return true;
}

}  // namespace sorrel::audio::detail
