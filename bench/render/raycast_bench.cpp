// Frame time of the raycast renderer on a game-sized world (32 x 32 cells, 64 x 64 textures,
// 200 quads, 4 lights, a translucent and a mirror texture) at 960 x 544 for each sample step and
// thread count, beside a memset of the same frame: the memory bound of writing it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_world.h"
#include "render/live_images.h"
#include "render/raycast.h"
#include "render/renderer_settings.h"

namespace {

using namespace sorrel;

using render_bench::buildWorld;
using render_bench::kHeight;
using render_bench::kWidth;

void BM_Raycast(benchmark::State& state) {
  buildWorld();
  step = static_cast<std::int32_t>(state.range(0));
  AllowedThreads = static_cast<std::int32_t>(state.range(1));
  VelvoImage* frame = createSolidColourImage(kWidth, kHeight, 0, 0, 0, 255);
  for (auto _ : state) {
    raycastWorld(frame);
    benchmark::DoNotOptimize(frame->pixels);
    benchmark::ClobberMemory();
  }
  freeVelvoImage(frame);
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
BENCHMARK(BM_Raycast)
    ->ArgNames({"step", "threads"})
    ->ArgsProduct({{1, 2, 4}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Writing the frame's bytes once: no renderer can be faster than this.
void BM_MemsetFrame(benchmark::State& state) {
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(kWidth) * kHeight * 4);
  int value = 0;
  for (auto _ : state) {
    std::memset(frame.data(), ++value & 0xff, frame.size());
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_MemsetFrame)->Unit(benchmark::kMillisecond);

}  // namespace
