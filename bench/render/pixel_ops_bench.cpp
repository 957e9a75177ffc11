// The projection rasteriser on the raycast benchmark's world and frame, and the heavy image
// operations on 1024 x 1024 images (enlargement from 512 to 2048), each on 1 and 6 threads,
// beside a copy of the largest result: the memory bound of writing it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_world.h"
#include "render/live_images.h"
#include "render/pixel_operations.h"
#include "render/projection_rasteriser.h"
#include "render/renderer_settings.h"
#include "render/world.h"

namespace {

using namespace sorrel;

// Side of the square images that the dither, skew and rotated-blit runs work on.
constexpr int kSide = 1024;
constexpr int kSmallSide = 512;
// BM_CopyLargest derives its byte count from kSmallSide * 4, so it stays the size of this
// enlargement's result only while the factor is 4.
constexpr float kEnlargement = 4.0f;  // 512 to 2048

// Fills every byte, alpha included, from an LCG seeded with 99, so equal sides always give equal
// images; a side of 1024 fills 1024 * 1024 * 4 = 4,194,304 bytes.
VelvoImage* noisyImage(int side) {
  VelvoImage* image = createSolidColourImage(side, side, 0, 0, 0, 255);
  std::uint32_t state = 99;
  for (std::size_t i = 0; i < std::size_t(side) * side * 4; ++i) {
    state = state * 1664525u + 1013904223u;
    image->pixels[i] = static_cast<std::uint8_t>(state >> 24);
  }
  return image;
}

void BM_Projection(benchmark::State& state) {
  render_bench::buildWorld();
  // The rasteriser runs on the calling thread whatever the setting; the runs show it.
  AllowedThreads = static_cast<std::int32_t>(state.range(0));
  // One frame at the benchmark's 960 x 544 size, drawn over again each iteration and freed after
  // the loop.
  VelvoImage* frame =
      createSolidColourImage(render_bench::kWidth, render_bench::kHeight, 0, 0, 0, 255);
  for (auto _ : state) {
    renderProjectionScene(playerx, playery, cameraangle, cameratilt, walls, roofs, floors,
                          floorsOff, roofsOff, textures, faces, frame);
    // These two calls keep the writes into the frame from being dropped as unused work.
    benchmark::DoNotOptimize(frame->pixels);
    benchmark::ClobberMemory();
  }
  freeVelvoImage(frame);
}
// The benchmark reads the thread count from range(0); real time is reported because work spread
// over threads makes CPU time a poor measure.
BENCHMARK(BM_Projection)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BilinearEnlarge(benchmark::State& state) {
  const std::int32_t threads = static_cast<std::int32_t>(state.range(0));
  VelvoImage* source = noisyImage(kSmallSide);
  const std::size_t bytes = std::size_t(kSmallSide) * kSmallSide * 4;
  for (auto _ : state) {
    // Each round starts from a fresh 512 x 512 copy of the source, made here and freed below with
    // the timer paused, so only the enlargement is timed and every round gets the same input.
    state.PauseTiming();
    VelvoImage* image = createSolidColourImage(kSmallSide, kSmallSide, 0, 0, 0, 0);
    std::memcpy(image->pixels, source->pixels, bytes);
    state.ResumeTiming();
    upscaleVelvoImage(image, kEnlargement, threads);
    benchmark::DoNotOptimize(image->pixels);
    state.PauseTiming();
    freeVelvoImage(image);
    state.ResumeTiming();
  }
  freeVelvoImage(source);
}
BENCHMARK(BM_BilinearEnlarge)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Dither(benchmark::State& state) {
  const std::int32_t threads = static_cast<std::int32_t>(state.range(0));
  VelvoImage* image = noisyImage(kSide);
  for (auto _ : state) {
    // The image is not restored between rounds.
    ditherImage(image, 8, false, threads);
    benchmark::DoNotOptimize(image->pixels);
  }
  freeVelvoImage(image);
}
BENCHMARK(BM_Dither)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Skew(benchmark::State& state) {
  const std::int32_t threads = static_cast<std::int32_t>(state.range(0));
  VelvoImage* input = noisyImage(kSide);
  VelvoImage* output = createSolidColourImage(kSide, kSide, 0, 0, 0, 255);
  for (auto _ : state) {
    // A trapezoid that covers most of the output.
    skewImage(100, 20, 920, 60, 0, 1000, 1023, 960, input, output, threads);
    benchmark::DoNotOptimize(output->pixels);
  }
  freeVelvoImage(input);
  freeVelvoImage(output);
}
BENCHMARK(BM_Skew)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BlitRotated(benchmark::State& state) {
  const std::int32_t threads = static_cast<std::int32_t>(state.range(0));
  VelvoImage* source = noisyImage(kSide);
  // The target is made once and drawn into again each round without being cleared.
  VelvoImage* target = createSolidColourImage(kSide, kSide, 0, 0, 0, 255);
  for (auto _ : state) {
    blitVelvoImage(target, source, 0, 0, true, 1.0f, 30.0f, threads);
    benchmark::DoNotOptimize(target->pixels);
  }
  freeVelvoImage(source);
  freeVelvoImage(target);
}
BENCHMARK(BM_BlitRotated)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Copying the enlargement's 2048 x 2048 result once: the floor under every operation here.
void BM_CopyLargest(benchmark::State& state) {
  // (512 * 4) * (512 * 4) * 4 = 2048 * 2048 * 4 = 16,777,216 bytes, four bytes per pixel as in the
  // images.
  const std::size_t bytes = std::size_t(kSmallSide * 4) * (kSmallSide * 4) * 4;
  // Both buffers are filled at construction, so their pages are already touched before the first
  // timed copy.
  std::vector<std::uint8_t> from(bytes, 7), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
// Registered with no thread argument and no real-time setting, since the single memcpy runs on one
// thread.
BENCHMARK(BM_CopyLargest)->Unit(benchmark::kMillisecond);

}  // namespace
