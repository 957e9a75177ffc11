// Throughput of the per-sample paths: synthesis, resampling edits, mixing and the WAV codec.

#include <benchmark/benchmark.h>

#include <vector>

#include "audio/audio.h"
#include "audio/wav.h"

namespace {

namespace audio = sorrel::audio;

void BM_FormSineOneSecond(benchmark::State& state) {
  for (auto _ : state) {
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
    sorrel::wav::encode(t->decoded, &bytes);
    benchmark::DoNotOptimize(sorrel::wav::decode(bytes.data(), bytes.size(), &back, {}));
  }
  audio::close(t);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_WavRoundTripOneSecond);

}  // namespace
