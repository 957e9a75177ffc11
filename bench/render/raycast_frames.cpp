// Draws the benchmark world a given number of times and prints the time per frame, wall and CPU
// (all threads), plus a hash of the last frame. Small enough to run under callgrind or perf, and
// the unit that compare_builds.py runs for two builds side by side. The scene (default still)
// changes the world before every frame, or draws the wide world; peak memory is printed too.
//
//     raycast_frames <step> <threads> <frames> [warm-up frames] [still|cell|light|texture|wide]

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/resource.h>

#include "bench_world.h"
#include "render/live_images.h"
#include "render/raycast.h"
#include "render/renderer_settings.h"

namespace {

using namespace sorrel;

// The peak resident memory of this program in kB: VmHWM, which starts afresh at exec.
// getrusage's ru_maxrss keeps the high-water mark of the process before exec (a Python parent's
// tens of MB, say), so it can hide the program's own peak.
long peakKilobytes() {
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(status);
    if (kb >= 0) return kb;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <step> <threads> <frames> [warm-up frames] [scene]\n",
                 argv[0]);
    return 2;
  }
  render_bench::Scene scene = render_bench::Scene::kStill;
  if (argc > 5 && !render_bench::sceneOf(argv[5], scene)) {
    std::fprintf(stderr, "unknown scene %s\n", argv[5]);
    return 2;
  }
  if (scene == render_bench::Scene::kWide)
    render_bench::buildWideWorld();
  else
    render_bench::buildWorld();
  step = std::atoi(argv[1]);
  AllowedThreads = std::atoi(argv[2]);
  const int frames = std::max(1, std::atoi(argv[3]));
  const int warmUp = argc > 4 ? std::max(0, std::atoi(argv[4])) : 0;
  VelvoImage* frame =
      createSolidColourImage(render_bench::kWidth, render_bench::kHeight, 0, 0, 0, 255);
  // Warm-up frames start the pooled threads and fill the caches before the clock runs.
  int drawn = 0;
  for (int i = 0; i < warmUp; ++i) {
    render_bench::changeWorld(scene, drawn++);
    raycastWorld(frame);
  }
  const double cpu0 = processCpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    render_bench::changeWorld(scene, drawn++);
    raycastWorld(frame);
  }
  const auto wall1 = std::chrono::steady_clock::now();
  const double cpu1 = processCpuSeconds();
  const double wallMs = std::chrono::duration<double, std::milli>(wall1 - wall0).count() / frames;
  const double cpuMs = (cpu1 - cpu0) * 1000.0 / frames;
  const std::size_t bytes =
      static_cast<std::size_t>(render_bench::kWidth) * render_bench::kHeight * 4;
  std::printf("step %d threads %d frames %d wall_ms %.3f cpu_ms %.3f peak_kb %ld hash %016" PRIx64
              "\n",
              step, AllowedThreads, frames, wallMs, cpuMs, peakKilobytes(),
              render_bench::fnv1a(frame->pixels, bytes));
  freeVelvoImage(frame);
  return 0;
}
