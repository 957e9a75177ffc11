// Mixing one track into another at the target's rate.

#include <cmath>
#include <new>
#include <stdexcept>

#include "audio/audio.h"
#include "audio/track_detail.h"
#include "common/saturating.h"

namespace sorrel::audio {

using namespace detail;

bool add(Track* target, const Track* source, std::int64_t offsetMs) {
  // Negative offsets are refused; after this both tracks must be stereo with non-zero rates.
  if (target == nullptr || source == nullptr || offsetMs < 0) return false;
  const wav::DecodedFile& to = target->decoded;
  const wav::DecodedFile& from = source->decoded;
  if (to.channels != kStereoChannels || from.channels != kStereoChannels || to.sampleRate == 0 ||
      from.sampleRate == 0)
    return false;
  const std::uint64_t targetFrames = to.frameCount();
  const std::uint64_t sourceFrames = from.frameCount();
  const std::uint64_t start = millisecondsToFrames(offsetMs, to.sampleRate);
  // Nothing to mix counts as success: the track and its clock stay untouched.
  if (targetFrames == 0 || sourceFrames == 0 || start >= targetFrames) return true;

  // Source frames per target frame: 22050 into 44100 gives 0.5, so every source frame spans two
  // target frames.
  const double step = static_cast<double>(from.sampleRate) / static_cast<double>(to.sampleRate);
  const std::uint64_t room = targetFrames - start;
  // With 1000 source frames at step 0.5 this is 2000 target frames, cut back to the room left
  // after start.
  const double needed = std::ceil(static_cast<double>(sourceFrames) / step);
  const std::uint64_t n =
      needed >= static_cast<double>(room) ? room : saturatingCast<std::uint64_t>(needed);

  // Mixed into a copy, so a track added into itself reads its original samples throughout.
  std::vector<std::int16_t> mixed;
  try {
    mixed = to.samples;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    const double position = step * static_cast<double>(i);
    for (std::uint16_t c = 0; c < kStereoChannels; ++c) {
      std::int16_t& sample = mixed[(start + i) * kStereoChannels + c];
      // The sum is clamped to 16 bits instead of wrapping.
      sample = clampToS16(sample + sampleAt(from, position, c));
    }
  }
  // The swap comes only after a successful copy and mix, so a failed copy leaves the target as it
  // was.
  target->decoded.samples.swap(mixed);
  rebuildMixerHandle(target);
  return true;
}

}  // namespace sorrel::audio
