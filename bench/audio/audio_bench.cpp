// Throughput of the per-sample paths: synthesis, resampling edits, mixing, the WAV codec and tone
// detection (beside a search that measures each candidate frequency in its own pass).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "audio/audio.h"
#include "audio/tone_detection.h"
#include "audio/wav.h"

namespace {

namespace audio = sorrel::audio;

void BM_FormSineOneSecond(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration creates and closes a track, so allocation and release are part of the time.
    audio::Track* t = audio::form(440, 1000, "sine", "both");
    benchmark::DoNotOptimize(t);
    audio::close(t);
  }
  state.SetItemsProcessed(state.iterations() * 44100);
}
BENCHMARK(BM_FormSineOneSecond);

void BM_SpeedOneSecond(benchmark::State& state) {
  audio::Track* source = audio::form(440, 1000, "saw", "both");
  for (auto _ : state) {
    // A new track is built from a copy of the source samples each time, so every speed change
    // starts from the same saw wave rather than from the last result.
    audio::Track* t = new audio::Track{source->decoded, nullptr};
    benchmark::DoNotOptimize(audio::speed(t, 1.37));
    audio::close(t);
  }
  audio::close(source);
  state.SetItemsProcessed(state.iterations() * 44100);
}
BENCHMARK(BM_SpeedOneSecond);

void BM_AddOneSecond(benchmark::State& state) {
  audio::Track* target = audio::form(440, 1000, "sine", "both");
  audio::Track* source = audio::form(660, 1000, "square", "both");
  // The same target is reused in every iteration without being reset.
  for (auto _ : state) benchmark::DoNotOptimize(audio::add(target, source, 0));
  audio::close(source);
  audio::close(target);
  state.SetItemsProcessed(state.iterations() * 44100);
}
BENCHMARK(BM_AddOneSecond);

void BM_WavRoundTripOneSecond(benchmark::State& state) {
  audio::Track* t = audio::form(440, 1000, "sine", "both");
  std::vector<std::uint8_t> bytes;
  sorrel::wav::DecodedFile back;
  for (auto _ : state) {
    // The result of encode is not checked, and the buffers are reused across iterations.
    sorrel::wav::encode(t->decoded, &bytes);
    benchmark::DoNotOptimize(sorrel::wav::decode(bytes.data(), bytes.size(), &back, {}));
  }
  audio::close(t);
  // The byte rate uses the size of the last encoding.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_WavRoundTripOneSecond);

// Ten minutes of CD-rate stereo: noise with a 440 Hz tone sounding for two seconds in every ten.
constexpr std::uint64_t kToneTrackSeconds = 600;

const audio::Track& tenMinuteTrack() {
  // The track is built once, on first use, and both search benchmarks share it.
  static const audio::Track track = [] {
    audio::Track t;
    // Samples are interleaved left and right, so there are two per frame.
    const std::uint64_t frames = kToneTrackSeconds * audio::kDefaultSampleRate;
    t.decoded.sampleRate = audio::kDefaultSampleRate;
    t.decoded.channels = audio::kStereoChannels;
    t.decoded.samples.resize(frames * 2);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-2000, 2000);
    for (std::uint64_t f = 0; f < frames; ++f) {
      // f / rate is the whole second, so seconds 0-1 of each ten carry the tone: 60 bursts in 600
      // seconds.
      const bool tone = (f / audio::kDefaultSampleRate) % 10 < 2;
      // The tone's 12000 peak plus up to 2000 of noise stays within 16-bit range; the right
      // channel gets noise only.
      const double v = tone ? 12000 * std::sin(2 * audio::kPi * 440 * f / 44100.0) : 0.0;
      t.decoded.samples[2 * f] = static_cast<std::int16_t>(v + noise(rng));
      t.decoded.samples[2 * f + 1] = static_cast<std::int16_t>(noise(rng));
    }
    return t;
  }();
  return track;
}

void BM_FindFrequencyTenMinutes(benchmark::State& state) {
  audio::TrackAudioView view;
  audio::inspect(&tenMinuteTrack(), &view);
  std::size_t matches = 0;
  // The match count from the last iteration is reported, so it can be set against the
  // separate-pass count.
  for (auto _ : state) matches = audio::findFrequencyMatches(view, 440, 8.8, 0, 0.55).size();
  state.counters["matches"] = static_cast<double>(matches);
  // As a rate, iterations × 600 seconds divided by the elapsed time gives seconds of audio
  // searched per second.
  state.counters["audio_s_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kToneTrackSeconds), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindFrequencyTenMinutes)->Unit(benchmark::kMillisecond);

// The same search with each candidate measured in a separate pass over the window.
void BM_FindFrequencyTenMinutes_SeparatePasses(benchmark::State& state) {
  audio::TrackAudioView view;
  audio::inspect(&tenMinuteTrack(), &view);
  // At 44100 Hz, the 882-frame window spans 20 ms, and the 220-frame hop moves about 5 ms.
  const std::uint64_t frames = audio::audioFrameCount(view), window = 882, hop = 220;
  // The candidates are 440 Hz and offsets of ±4.4 and ±8.8 Hz, all within 8.8 Hz of 440.
  const double candidates[] = {440, 431.2, 435.6, 444.4, 448.8};
  std::size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    bool inRun = false;
    // Windows start at every hop, and the last one is cut short at the end of the track.
    for (std::uint64_t p = 0; p < frames; p += hop) {
      const std::uint64_t end = std::min(p + window, frames);
      double best = 0;
      // Each candidate reads the whole window again, which means five passes per window.
      for (double f : candidates) best = std::max(best, audio::frequencyStrengthInWindow(view, f, p, end));
      // A match is counted only where the strength rises to 0.55 after a window below it, so a run
      // of strong windows counts once.
      if (best >= 0.55 && !inRun) ++matches;
      inRun = best >= 0.55;
      // Once a window reaches the last frame, later starts would only cover a shorter tail, so the
      // scan stops.
      if (end == frames) break;
    }
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["audio_s_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kToneTrackSeconds), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FindFrequencyTenMinutes_SeparatePasses)->Unit(benchmark::kMillisecond);

}  // namespace
