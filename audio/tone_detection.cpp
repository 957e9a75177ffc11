// Tone detection over a track view: the single-bin strength of a window and the sliding search
// that merges strong windows into runs.
#include "audio/tone_detection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorrel::audio {
namespace {

// The step angle of the oscillator uses two pi rounded to double.
constexpr double kTwoPi = 6.283185307179586;
// Samples are read as fractions of the 16-bit full scale.
constexpr double kFullScale = 32768.0;
// Below this energy a window holds silence or DC: no tone, and no division by a vanishing energy.
constexpr double kSilentEnergy = 1e-10;
// Fewer frames cannot show a tone at all.
constexpr std::uint64_t kMinimumStrengthFrames = 4;
// A window spans eight periods of the tone: enough for the transform to separate a neighbour
// a few percent away, short enough to place the tone's edges closely.
constexpr long double kPeriodsPerWindow = 8.0L;
// ...but never shorter than 20 ms (rate / 50) nor 8 frames, where very high tones would give
// windows too short to trust, and never longer than 250 ms (rate / 4), where low tones would blur.
constexpr std::uint64_t kMinimumWindowFrames = 8;
constexpr std::uint32_t kMinimumWindowDivisor = 50;
constexpr std::uint32_t kMaximumWindowDivisor = 4;
// Windows overlap by three quarters, so an edge is placed to a quarter window.
constexpr std::uint64_t kHopsPerWindow = 4;
// The frequency itself and four neighbours inside the tolerance.
constexpr int kMaxCandidates = 5;

// The rotation that advances a unit oscillator by one frame at one frequency.
struct Rotation {
  double c = 1.0;
  double s = 0.0;
};

Rotation rotationFor(double frequency, std::uint32_t rate) {
  const double omega = frequency * kTwoPi / static_cast<double>(rate);
  return {std::cos(omega), std::sin(omega)};
}

double strengthOf(double re, double im, double n, double energy) {
  return (re * re + im * im + re * re + im * im) / (n * energy);
}

// Candidates the search measures in every window; the rotations are the same for each window.
struct Candidates {
  int count = 0;
  Rotation rotations[kMaxCandidates];
};

Candidates candidatesFor(double frequency, double tolerance, std::uint32_t rate) {
  Candidates out;
  // A frequency at or below 0 scores 0, which the running maximum starts from anyway.
  if (frequency > 0) out.rotations[out.count++] = rotationFor(frequency, rate);
  if (tolerance > 0) {
    const double nyquist = static_cast<double>(rate) * 0.5;
    const double neighbours[] = {frequency - tolerance, frequency - tolerance / 2,
                                 frequency + tolerance / 2, frequency + tolerance};
    for (double c : neighbours) {
      if (c > 0 && c < nyquist) out.rotations[out.count++] = rotationFor(c, rate);
    }
  }
  return out;
}

// All candidates in one pass over the window: each keeps its own oscillator and sums, updated in
// exactly the order a single-frequency pass uses, so every strength is the same to the bit. The
// frames [start, end) lie inside the view.
template <int K>
double strongestInWindow(const TrackAudioView& view, const Rotation* rotations, std::uint64_t start,
                         std::uint64_t end) {
  const std::uint64_t n = end - start;
  const double nd = static_cast<double>(n);
  const std::uint16_t channels = view.channels;
  double best[K];
  for (int k = 0; k < K; ++k) best[k] = 0.0;
  for (std::uint16_t ch = 0; ch < channels; ++ch) {
    const std::int16_t* p = view.samples + start * channels + ch;
    double sum = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) sum += p[i * channels] / kFullScale;
    const double mean = sum / nd;
    double re[K], im[K], oscR[K], oscI[K];
    for (int k = 0; k < K; ++k) {
      re[k] = im[k] = 0.0;
      oscR[k] = 1.0;
      oscI[k] = 0.0;
    }
    double energy = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double x = p[i * channels] / kFullScale - mean;
      energy += x * x;
      for (int k = 0; k < K; ++k) {
        re[k] += x * oscR[k];
        im[k] += x * oscI[k];
        const double nextR = oscR[k] * rotations[k].c - oscI[k] * rotations[k].s;
        oscI[k] = oscI[k] * rotations[k].c + oscR[k] * rotations[k].s;
        oscR[k] = nextR;
      }
    }
    if (energy > kSilentEnergy) {
      for (int k = 0; k < K; ++k) best[k] = std::max(best[k], strengthOf(re[k], im[k], nd, energy));
    }
  }
  double strongest = 0.0;
  for (int k = 0; k < K; ++k) strongest = std::max(strongest, best[k]);
  return strongest;
}

double strongestInWindow(const TrackAudioView& view, const Candidates& candidates,
                         std::uint64_t start, std::uint64_t end) {
  switch (candidates.count) {
    case 1: return strongestInWindow<1>(view, candidates.rotations, start, end);
    case 2: return strongestInWindow<2>(view, candidates.rotations, start, end);
    case 3: return strongestInWindow<3>(view, candidates.rotations, start, end);
    case 4: return strongestInWindow<4>(view, candidates.rotations, start, end);
    case 5: return strongestInWindow<5>(view, candidates.rotations, start, end);
    default: return 0.0;
  }
}

bool measurable(const TrackAudioView& view, std::uint64_t start, std::uint64_t end) {
  return view.samples != nullptr && view.channels != 0 && view.sampleRate != 0 && end > start &&
         end - start >= kMinimumStrengthFrames;
}

}  // namespace

std::uint64_t audioFrameCount(const TrackAudioView& view) {
  if (view.channels == 0) return 0;
  return view.sampleCount / view.channels;
}

double audioSampleAt(const TrackAudioView& view, std::uint64_t frame, std::uint16_t channel) {
  if (view.samples == nullptr || view.sampleCount == 0 || view.channels == 0 ||
      channel >= view.channels || frame >= audioFrameCount(view))
    return 0.0;
  return view.samples[frame * view.channels + channel] / kFullScale;
}

double frequencyStrengthInWindow(const TrackAudioView& view, double frequency, std::uint64_t start,
                                 std::uint64_t end) {
  if (!(frequency > 0) || !(end > start) || view.sampleRate == 0 ||
      end - start < kMinimumStrengthFrames)
    return 0.0;
  const std::uint64_t n = end - start;
  const double nd = static_cast<double>(n);
  const Rotation rotation = rotationFor(frequency, view.sampleRate);
  double best = 0.0;
  for (std::uint16_t ch = 0; ch < view.channels; ++ch) {
    double sum = 0.0;
    for (std::uint64_t f = start; f < end; ++f) sum += audioSampleAt(view, f, ch);
    const double mean = sum / nd;
    double re = 0.0, im = 0.0, energy = 0.0, oscR = 1.0, oscI = 0.0;
    for (std::uint64_t f = start; f < end; ++f) {
      const double x = audioSampleAt(view, f, ch) - mean;
      re += x * oscR;
      im += x * oscI;
      energy += x * x;
      const double nextR = oscR * rotation.c - oscI * rotation.s;
      oscI = oscI * rotation.c + oscR * rotation.s;
      oscR = nextR;
    }
    if (energy > kSilentEnergy) best = std::max(best, strengthOf(re, im, nd, energy));
  }
  return best;
}

double strongestFrequencyMatch(const TrackAudioView& view, double frequency, double tolerance,
                               std::uint64_t start, std::uint64_t end) {
  if (!measurable(view, start, end)) return 0.0;
  if (end > audioFrameCount(view)) {
    // Past the end the samples read as 0: the careful single-frequency pass handles that.
    double best = frequencyStrengthInWindow(view, frequency, start, end);
    if (tolerance > 0) {
      const double nyquist = static_cast<double>(view.sampleRate) * 0.5;
      for (double c : {frequency - tolerance, frequency - tolerance / 2, frequency + tolerance / 2,
                       frequency + tolerance}) {
        if (c > 0 && c < nyquist) best = std::max(best, frequencyStrengthInWindow(view, c, start, end));
      }
    }
    return best;
  }
  return strongestInWindow(view, candidatesFor(frequency, tolerance, view.sampleRate), start, end);
}

std::vector<FrequencyMatch> findFrequencyMatches(const TrackAudioView& view, double frequency,
                                                 double tolerance,
                                                 std::uint64_t minimumDurationMs, double threshold) {
  std::vector<FrequencyMatch> matches;
  const std::uint64_t frames = audioFrameCount(view);
  const std::uint32_t rate = view.sampleRate;
  if (view.samples == nullptr || view.sampleCount == 0 || frames == 0 || rate == 0 ||
      view.channels == 0)
    return matches;

  const std::uint64_t minimumWindow =
      std::max<std::uint64_t>(kMinimumWindowFrames, rate / kMinimumWindowDivisor);
  const std::uint64_t maximumWindow =
      std::max<std::uint64_t>(minimumWindow, rate / kMaximumWindowDivisor);
  std::uint64_t window = ceilToUint64(static_cast<long double>(rate) * kPeriodsPerWindow /
                                      static_cast<long double>(frequency));
  window = std::min(maximumWindow, std::max(minimumWindow, window));
  window = std::min(window, frames);
  const std::uint64_t hop = std::max<std::uint64_t>(1, window / kHopsPerWindow);
  const std::uint64_t minimumRun = ceilToUint64(static_cast<long double>(rate) *
                                                static_cast<long double>(minimumDurationMs) /
                                                1000.0L);

  const Candidates candidates = candidatesFor(frequency, tolerance, rate);
  bool inRun = false;
  std::uint64_t runStart = 0, runEnd = 0;
  auto closeRun = [&] {
    if (runEnd > runStart && runEnd - runStart >= minimumRun) matches.push_back({runStart, runEnd});
    inRun = false;
  };
  std::uint64_t position = 0;
  while (position < frames) {
    // window <= frames, so this never wraps.
    const std::uint64_t end = std::min(position + std::min(window, frames - position), frames);
    if (end <= position) break;
    const double strength = end - position >= kMinimumStrengthFrames
                                ? strongestInWindow(view, candidates, position, end)
                                : 0.0;
    if (strength >= threshold) {
      if (!inRun) {
        inRun = true;
        runStart = position;
      }
      runEnd = end;
    } else if (inRun) {
      closeRun();
    }
    if (end == frames) break;
    position += hop;
  }
  if (inRun) closeRun();
  return matches;
}

std::uint64_t ceilToUint64(long double x) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (!(x > 0)) return 0;
  // The largest uint64 is exact in long double (64 or more mantissa bits).
  if (x >= static_cast<long double>(kMax)) return kMax;
  return static_cast<std::uint64_t>(std::ceil(x));
}

}  // namespace sorrel::audio
