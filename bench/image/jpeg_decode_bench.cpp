// Decoding a 2048 x 2048 4:2:0 JPEG from memory: entropy decoding, exact inverse DCT, colour conversion.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "image/image.h"

namespace {

void BM_LoadJpeg420Photo2048(benchmark::State& state) {
  // The file is read once, outside the loop, so only decoding from memory is timed.
  std::ifstream in(SORREL_BENCH_INPUT, std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  sd::png::Image image;
  for (auto _ : state) {
    if (!sd::png::load_memory(file.data(), file.size(), image)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.rgba.data());
  }
  // The byte rate counts decoded RGBA output: 2048 × 2048 pixels × 4 bytes = 16777216 per
  // iteration, not the compressed size.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2048 * 2048 * 4);
}
BENCHMARK(BM_LoadJpeg420Photo2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
