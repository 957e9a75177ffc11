// Tone synthesis: square, sine and saw waves on either or both stereo channels.

#include <cmath>
#include <cstring>
#include <new>

#include "audio/audio.h"
#include "audio/track_detail.h"

namespace sorrel::audio {
namespace detail {

// Names are case-sensitive, and on false *shape is left as it was.
bool parseShape(const char* text, WaveShape* shape) {
  if (text == nullptr) return false;
  if (std::strcmp(text, "square") == 0) *shape = WaveShape::Square;
  else if (std::strcmp(text, "sine") == 0) *shape = WaveShape::Sine;
  else if (std::strcmp(text, "saw") == 0) *shape = WaveShape::Saw;
  else return false;
  return true;
}

bool parseSide(const char* text, WaveSide* side) {
  if (text == nullptr) return false;
  if (std::strcmp(text, "left") == 0) *side = WaveSide::Left;
  else if (std::strcmp(text, "right") == 0) *side = WaveSide::Right;
  else if (std::strcmp(text, "both") == 0) *side = WaveSide::Both;
  else return false;
  return true;
}

}  // namespace detail

namespace {

using namespace detail;

// Full-scale positive 16-bit value the amplitude is taken of.
constexpr double kFullScale = 32767.0;

// frac is the phase within the current cycle, in [0, 1). Example: cycles 1.25 gives frac 0.25, so
// square gives 1, saw gives −0.5 and sine gives sin(2.5π) = 1.
double waveValue(WaveShape shape, double cycles) {
  const double frac = cycles - std::floor(cycles);
  switch (shape) {
    case WaveShape::Square:
      return frac < 0.5 ? 1.0 : -1.0;
    case WaveShape::Sine:
      return std::sin(cycles * (2.0 * kPi));
    case WaveShape::Saw:
      return 2.0 * frac - 1.0;
  }
  // Reached only for a value outside the three shapes, which yields silence.
  return 0.0;
}

}  // namespace

Track* form(int frequency, int lengthMs, const char* shape, const char* side) {
  WaveShape waveShape;
  WaveSide waveSide;
  if (frequency < 0 || lengthMs < 0 || !parseShape(shape, &waveShape) || !parseSide(side, &waveSide))
    return nullptr;
  Track* track = new (std::nothrow) Track;
  if (track == nullptr) return nullptr;
  track->decoded.sampleRate = kDefaultSampleRate;
  track->decoded.channels = kStereoChannels;
  // lengthMs 0 gives 0 frames, so the track is empty, gets no playback clock, and play refuses it.
  const std::uint64_t frames = millisecondsToFrames(lengthMs, kDefaultSampleRate);
  if (!allocateSamples(frames, kStereoChannels, &track->decoded.samples)) {
    delete track;
    return nullptr;
  }
  // Frequency 0 keeps the zeroed buffer, which makes a silent track of the requested length.
  if (frequency > 0) {
    const bool left = waveSide != WaveSide::Right;
    const bool right = waveSide != WaveSide::Left;
    std::int16_t* samples = track->decoded.samples.data();
    for (std::uint64_t i = 0; i < frames; ++i) {
      // The phase is computed from the frame index each time rather than accumulated, so rounding
      // error does not build up over long tones.
      const double cycles = static_cast<double>(i) * frequency / kDefaultSampleRate;
      // The wave in [−1, 1] is scaled by kWaveAmplitude of full scale, then rounded and saturated
      // by clampToS16.
      const std::int16_t sample = clampToS16(waveValue(waveShape, cycles) * kWaveAmplitude * kFullScale);
      // A one-sided tone leaves the other channel at the buffer's zeros.
      if (left) samples[2 * i] = sample;
      if (right) samples[2 * i + 1] = sample;
    }
  }
  rebuildMixerHandle(track);
  return track;
}

}  // namespace sorrel::audio
