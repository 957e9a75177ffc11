#pragma once
// Tone detection: where in a track a tone of a given frequency sounds. A window slides over the
// track; in each, a single-bin transform of the mean-free samples, normalised by their energy, says
// how strongly the tone (or a neighbour within a tolerance) is present, so a pure tone scores about
// 1 whatever its loudness. Windows at or above a threshold merge into runs; runs shorter than a
// minimum duration are dropped. Read-only over a track view; bad input gives 0 or no matches.

#include <cstdint>
#include <vector>

#include "audio/audio.h"

namespace sorrel::audio {

// What a script gets when it leaves the optional arguments out.
constexpr double kDefaultToneThreshold = 0.55;
// The default tolerance is 2% of the frequency, but never narrower than a few hertz, where a
// slightly detuned low tone would otherwise be missed.
constexpr double kMinimumDefaultToleranceHz = 5.0;
constexpr double kDefaultToleranceFraction = 0.02;

// Frames [startFrame, endFrame).
struct FrequencyMatch {
  std::uint64_t startFrame = 0;
  std::uint64_t endFrame = 0;
};

// sampleCount / channels; 0 without channels.
std::uint64_t audioFrameCount(const TrackAudioView& view);
// The sample as a fraction of full scale in [-1, 1); 0 outside the view.
double audioSampleAt(const TrackAudioView& view, std::uint64_t frame, std::uint16_t channel);
// Strength of one frequency over frames [start, end): 0 for silence or DC, 1 for a pure tone over
// whole periods, never above 2; the strongest channel counts.
double frequencyStrengthInWindow(const TrackAudioView& view, double frequency, std::uint64_t start,
                                 std::uint64_t end);
// The best of the frequency itself and, with a tolerance above 0, the four neighbours at minus and
// plus the tolerance and half the tolerance (those below the Nyquist frequency).
double strongestFrequencyMatch(const TrackAudioView& view, double frequency, double tolerance,
                               std::uint64_t start, std::uint64_t end);
std::vector<FrequencyMatch> findFrequencyMatches(const TrackAudioView& view, double frequency,
                                                 double tolerance,
                                                 std::uint64_t minimumDurationMs, double threshold);
// Ceiling with saturation: 0 for x <= 0 or NaN, the largest uint64 at or beyond it.
std::uint64_t ceilToUint64(long double x);

}  // namespace sorrel::audio
