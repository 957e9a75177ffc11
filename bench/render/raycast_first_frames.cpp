// Times each of the first frames of a world (bench_world.h: by default the 64 x 64 map with 9
// lights; the maps of many step faces, with or without quads; the 1000 x 1000 maps; or a map
// drawn after one frame of another) at a given picture size: a line with the map's cell count,
// one line per frame (wall and CPU of all threads, page faults, resident memory after the
// frame), then a hash of all frames drawn: what a scene shown for a few frames, a small view or
// a world changed before every frame pays. Under callgrind each frame's instructions are dumped
// apart ("frame N"). first_frames.py runs it for two builds side by side.
//
//     raycast_first_frames <width> <height> <step> <threads> <frames>
//         [still|cell|light|texture|quad|quads|addquads|tile|reflect|mixed]
//         [large|steps133|steps92|quads253|quads281|quads88|quads92|stepped1000|flat1000|
//          after2000|flatafterstepped1000|after180quads]

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench_world.h"
#include "render/live_images.h"
#include "render/raycast.h"
#include "render/renderer_settings.h"

namespace {

// Minor page faults so far: memory a frame takes afresh from the system costs one per page.
long pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Resident memory now, in kB: what the process holds after a frame, not its peak.
long residentKilobytes() {
  long pages = -1, resident = -1;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = -1;
    std::fclose(statm);
  }
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double processCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sorrel;
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: %s <width> <height> <step> <threads> <frames> [scene] [world]\n",
                 argv[0]);
    return 2;
  }
  render_bench::Scene scene = render_bench::Scene::kStill;
  if (argc > 6 && (!render_bench::sceneOf(argv[6], scene) ||
                   scene == render_bench::Scene::kWide)) {
    std::fprintf(stderr, "unknown scene %s\n", argv[6]);
    return 2;
  }
  const std::string world = argc > 7 ? argv[7] : "large";
  const render_bench::WorldAfterWorld* pair = render_bench::worldAfterWorld(world);
  // The maps drawn after another are too small for the changes of the other scenes, or too
  // plain for them to mean much.
  if ((pair == nullptr && !render_bench::buildFirstFrameWorld(world)) ||
      (pair != nullptr && scene != render_bench::Scene::kStill)) {
    std::fprintf(stderr, "unknown world %s (or not with that scene)\n", world.c_str());
    return 2;
  }
  const int width = std::max(1, std::atoi(argv[1]));
  const int height = std::max(1, std::atoi(argv[2]));
  step = std::atoi(argv[3]);
  AllowedThreads = std::atoi(argv[4]);
  const int frames = std::max(1, std::atoi(argv[5]));
  VelvoImage* frame = createSolidColourImage(width, height, 0, 0, 0, 255);
  if (pair != nullptr) {
    // One frame of the first map, then the second: what the renderer keeps of the first shows
    // in the resident memory of the second's frames.
    pair->before();
    raycastWorld(frame);
    pair->after();
    // Rebuilding the world grids here leaves the first map's grids as free heap, which a
    // renderer taking its memory from the heap would reuse and one mapping it apart would not:
    // given back to the system first, so the resident memory of the frames counts what the
    // renderer keeps, not what this benchmark freed.
    malloc_trim(0);
  }
  // The cells of the map drawn, so a cost can be given per cell.
  std::printf("cells %zu\n", walls.empty() ? std::size_t{0} : walls.size() * walls[0].size());
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  std::uint64_t hash = render_bench::fnv1a(nullptr, 0);
  for (int i = 0; i < frames; ++i) {
    render_bench::changeWorld(scene, i);
    CALLGRIND_ZERO_STATS;
    const long faults0 = pageFaults();
    const double cpu0 = processCpuMs();
    const auto start = std::chrono::steady_clock::now();
    raycastWorld(frame);
    const auto end = std::chrono::steady_clock::now();
    const double cpu1 = processCpuMs();
    const long faults1 = pageFaults();
    CALLGRIND_DUMP_STATS_AT(("frame " + std::to_string(i)).c_str());
    std::printf("frame %d wall_ms %.4f cpu_ms %.4f page_faults %ld rss_kb %ld\n", i,
                std::chrono::duration<double, std::milli>(end - start).count(), cpu1 - cpu0,
                faults1 - faults0, residentKilobytes());
    hash = render_bench::fnv1a(frame->pixels, bytes, hash);
  }
  std::printf("hash %016" PRIx64 "\n", hash);
  freeVelvoImage(frame);
  return 0;
}
