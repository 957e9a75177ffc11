// Audio.findFrequency: where in a track a tone sounds, as start and end times in milliseconds.
#include <algorithm>
#include <cmath>

#include "audio/tone_detection.h"
#include "common/saturating.h"
#include "engine/natives.h"

namespace sorrel {
namespace {

// 2^64: no millisecond count at or beyond it fits the search's 64-bit duration.
constexpr double kDurationLimitMs = 18446744073709551616.0;
// A strength cannot exceed 2, so a higher threshold could never match.
constexpr double kMaximumThreshold = 2.0;

// Arguments past the end and arguments passed as nil both read as absent, so a script can pass nil
// for toleranceHZ and still give minimumDurationMS.
bool present(const std::vector<Variable>& args, std::size_t index) {
  return index < args.size() && !args[index].isNil();
}

}  // namespace

// Converts a frame index to milliseconds, rounding halves up. For example, frame 22050 at 44100 Hz
// gives 500, and frame 66 gives 1.4966 + 0.5, which truncates to 1. A rate of 0 gives 0 instead of
// dividing.
Variable audioOffsetVariable(std::uint64_t frame, std::uint32_t rate) {
  if (rate == 0) return Variable(0);
  const long double ms = std::trunc(static_cast<long double>(frame) * 1000.0L / rate + 0.5L);
  // Values up to the int32 maximum come back as script ints; larger ones come back as floats.
  if (ms <= 2147483647.0L) return Variable(saturatingCast<std::int32_t>(static_cast<double>(ms)));
  return Variable(static_cast<float>(ms));
}

// Returns an array holding one table per match, each with startMS and endMS, in the order
// findFrequencyMatches yields them.
Variable FindAudioFrequency(const std::vector<Variable>& args) {
  constexpr const char* kName = "Audio.findFrequency";
  const audio::Track* track =
      liveAudioTrack(pointerValue(requireArg(args, 0, kName), kName, "track"));
  const double frequency = numericValue(requireArg(args, 1, kName), kName, "frequency");
  if (!std::isfinite(frequency) || frequency <= 0)
    bindingError(kName, "frequency must be greater than 0");

  audio::TrackAudioView view;
  // A track that cannot be inspected gives an empty array, not an error.
  if (!audio::inspect(track, &view)) return Variable(std::vector<Variable>{});
  // This check needs the track's sample rate, so it comes after inspect. At 44100 Hz the frequency
  // must stay below 22050.
  if (frequency >= static_cast<double>(view.sampleRate) * 0.5)
    bindingError(kName, "frequency must be below the track Nyquist frequency");

  // By default the tolerance is the larger of a fixed floor and a fraction of the frequency; an
  // explicit toleranceHZ of 0 is allowed.
  double tolerance =
      std::max(audio::kMinimumDefaultToleranceHz, frequency * audio::kDefaultToleranceFraction);
  if (present(args, 2)) {
    tolerance = numericValue(args[2], kName, "toleranceHZ");
    if (!std::isfinite(tolerance) || tolerance < 0)
      bindingError(kName, "toleranceHZ must be 0 or greater");
  }
  std::uint64_t minimumMs = 0;
  if (present(args, 3)) {
    const double ms = numericValue(args[3], kName, "minimumDurationMS");
    if (!std::isfinite(ms) || ms < 0) bindingError(kName, "minimumDurationMS must be 0 or greater");
    // Rejecting values here keeps saturatingCast from quietly turning a huge duration into the
    // uint64 maximum.
    if (ms >= kDurationLimitMs) bindingError(kName, "minimumDurationMS is too large");
    minimumMs = saturatingCast<std::uint64_t>(ms);
  }
  double threshold = audio::kDefaultToneThreshold;
  if (present(args, 4)) {
    threshold = numericValue(args[4], kName, "threshold");
    if (!std::isfinite(threshold) || threshold <= 0 || threshold > kMaximumThreshold)
      bindingError(kName, "threshold must be greater than 0 and no more than 2");
  }

  std::vector<Variable> result;
  for (const audio::FrequencyMatch& match :
       audio::findFrequencyMatches(view, frequency, tolerance, minimumMs, threshold)) {
    VariableTable entry;
    entry.emplace("startMS", audioOffsetVariable(match.startFrame, view.sampleRate));
    entry.emplace("endMS", audioOffsetVariable(match.endFrame, view.sampleRate));
    result.emplace_back(std::move(entry));
  }
  return Variable(std::move(result));
}

}  // namespace sorrel
