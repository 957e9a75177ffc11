/*
 * Times a 2048 x 2048 PNG decoded from memory, both as a whole load and with the inflater alone on
 * its IDAT bytes, each input being read in full before its timed loop.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/internal/inflater.h"

namespace {

// The path is SORREL_BENCH_INPUT plus the suffix, read whole; if the stream does not open, the
// result is an empty vector.
std::vector<std::uint8_t> input(const char* suffix) {
  std::ifstream in(std::string(SORREL_BENCH_INPUT) + suffix, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The whole load: chunk walk with CRCs, inflate, unfilter.
void BM_LoadPngRgba2048(benchmark::State& state) {
  const auto file = input(".png");
  sd::png::Image image;
  for (auto _ : state) {
    if (!sd::png::load_memory(file.data(), file.size(), image)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.rgba.data());
  }
  // As with the JPEG, the rate counts RGBA output bytes rather than file bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2048 * 2048 * 4);
}
BENCHMARK(BM_LoadPngRgba2048)->Unit(benchmark::kMillisecond);

// The inflater alone on the IDAT stream, to compare with zlib.decompress of the same bytes.
void BM_InflateIdat(benchmark::State& state) {
  const auto stream = input(".idat");
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    if (!sd::png::Inflater::inflate_bytes(stream.data(), stream.size(), out)) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  // The rate counts inflated bytes, using the output size of the last iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_InflateIdat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
