// Lights the points of the benchmark world's floors and ceilings one at a time (lightAt) or four
// neighbours at a time (lightAt4) and prints the time and a hash of the light, which both ways
// must share. Small enough to run under callgrind, to weigh the batch road against the single,
// and a first frame's set-up (lists only) against one served again, with every part's corridors
// ("every").
//
//     lighting_batch single|batch [rounds] [first|every]

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "bench_world.h"
#include "render/live_images.h"
#include "render/raycast_lighting.h"
#include "render/renderer_settings.h"

namespace {

using namespace sorrel;

// Neighbouring samples of a frame lie about this far apart on a near floor.
constexpr float kSampleSpacing = 0.25f;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "single") != 0 && std::strcmp(argv[1], "batch") != 0)) {
    std::fprintf(stderr, "usage: %s single|batch [rounds] [first|every]\n", argv[0]);
    return 2;
  }
  const bool batch = std::strcmp(argv[1], "batch") == 0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const bool everyPart = argc > 3 && std::strcmp(argv[3], "every") == 0;
  render_bench::buildWorld();
  const TextureTable table(textures);
  const CellTable cells(walls, roofs, floors, floorsOff, roofsOff, tileSize, faces, quadGrid);
  const ShadowHints first(cells, lights, tileSize);
  std::optional<ShadowHints> every;
  if (everyPart) every.emplace(first, cells, table, lights, tileSize);
  const ShadowHints& hints = every ? *every : first;
  const WorldView world{walls, roofs, floors, floorsOff, roofsOff, table,
                        cells, faces, quadGrid, lights,  tileSize, &hints};
  // Rows of four neighbouring points across every open cell, on the floor and the ceiling.
  std::vector<Vec3> points;
  for (int cx = 1; cx < render_bench::kMapSide - 1; ++cx)
    for (int cz = 1; cz < render_bench::kMapSide - 1; ++cz) {
      if (walls[cx][cz] != 0) continue;
      for (float y : {tileSize, 0.0f})
        for (float x = 0.5f; x + 4 * kSampleSpacing < tileSize; x += 4 * kSampleSpacing)
          for (float z = 0.5f; z < tileSize; z += 3.0f)
            for (int k = 0; k < 4; ++k)
              points.push_back({static_cast<float>(cx) * tileSize + x + k * kSampleSpacing, y,
                                static_cast<float>(cz) * tileSize + z});
    }
  std::vector<Vec3> light(points.size());
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < points.size(); i += 4) {
      if (batch) {
        const Vec3 p[4] = {points[i], points[i + 1], points[i + 2], points[i + 3]};
        Vec3 out[4];
        lightAt4(world, p, 0.2f, 2.0f, out);
        for (int k = 0; k < 4; ++k) light[i + static_cast<std::size_t>(k)] = out[k];
      } else {
        for (std::size_t k = i; k < i + 4; ++k) light[k] = lightAt(world, points[k], 0.2f, 2.0f);
      }
    }
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      rounds;
  std::printf("%s %s points %zu ms %.3f hash %016" PRIx64 "\n", argv[1],
              everyPart ? "every" : "first", points.size(), ms,
              render_bench::fnv1a(light.data(), light.size() * sizeof(Vec3)));
  return 0;
}
