// Draws a generated world per seed and prints one hash of all its frames, for comparing two
// builds of the renderer world for world (seeded_worlds.py runs it beside an older commit).
// Each world has walls of every kind (plain, see-through, mirror, a texture index the list
// lacks), raised and lowered planes and missing ones, quads and lights anywhere, and is drawn
// over a run of frames at changing sizes, steps and thread counts: held still for long enough
// that the kept set-up gains its light lists and corridors, then edited (cells, planes, quads,
// lights, texels) and held still again, so every frame road is reached before and after the
// world changes under it.
//
//     raycast_seeded_worlds <first seed> <count> [frames]
//
// With "frames", each frame's own hash follows on a line of its own, to find the first that
// differs.

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_world.h"
#include "render/live_images.h"
#include "render/raycast.h"
#include "render/renderer_settings.h"

namespace {

using namespace sorrel;

struct Rng {
  std::uint32_t state;
  std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
  int below(int n) { return static_cast<int>((next() >> 8) % static_cast<std::uint32_t>(n)); }
  float unit() { return static_cast<float>(next() >> 8) / static_cast<float>(1u << 24); }
};

std::vector<VelvoImage*> made;

VelvoImage* texture(Rng& rng, std::uint8_t alpha, bool holes) {
  const int side = 8 << rng.below(3);
  VelvoImage* image = createSolidColourImage(side, side, 0, 0, 0, 255);
  made.push_back(image);
  const int r = rng.below(256), g = rng.below(256);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      setPixel(image, x, y, static_cast<std::uint8_t>((x / 4 + y / 4) % 2 ? r : 255 - r),
               static_cast<std::uint8_t>((g + x * 9) & 255), static_cast<std::uint8_t>(y * 13),
               holes && x % 4 == 1 ? 0 : alpha);
  return image;
}

void buildSeededWorld(Rng& rng) {
  tileSize = rng.below(3) == 0 ? 8.0f : 16.0f;
  VelvoImage* mirror = texture(rng, 255, false);
  VelvoImage* shine = texture(rng, 255, false);
  mirror->reflectionWidth = shine->width;
  mirror->reflectionHeight = shine->height;
  mirror->reflectionPixels = shine->pixels;  // the mirror takes over the buffer
  shine->pixels = nullptr;
  textures = {nullptr,
              texture(rng, 255, false),
              texture(rng, 255, false),
              texture(rng, 255, false),
              texture(rng, static_cast<std::uint8_t>(60 + rng.below(150)), false),
              mirror,
              texture(rng, 255, true)};
  const int w = 4 + rng.below(30), h = 4 + rng.below(30);
  const int wallShare = rng.below(35);
  const bool border = rng.below(3) != 0;
  render_bench::openGrids(w, h);
  for (int x = 0; x < w; ++x) {
    for (int z = 0; z < h; ++z) {
      const bool edge = x == 0 || z == 0 || x == w - 1 || z == h - 1;
      if ((border && edge) || rng.below(100) < wallShare) {
        const int kinds[] = {1, 1, 2, 4, 5, 6, 9};
        walls[x][z] = kinds[rng.below(7)];
      }
      const int r = rng.below(100);
      if (r < 8) floorsOff[x][z] = -1 - rng.below(6);
      else if (r < 12) roofsOff[x][z] = 1 + rng.below(6);
      else if (r < 15) floors[x][z] = 0;
      else if (r < 18) roofs[x][z] = 0;
      else if (r < 21) floors[x][z] = 4 + rng.below(3);
    }
  }
  faces.clear();
  const int quadCount = rng.below(4) == 0 ? 0 : rng.below(40);
  for (int i = 0; i < quadCount; ++i) {
    const float x = rng.unit() * static_cast<float>(w) * tileSize;
    const float z = rng.unit() * static_cast<float>(h) * tileSize;
    const float y = rng.unit() * tileSize;
    const float size = 1 + rng.unit() * tileSize;
    Quad q;
    q.corners[0] = internalPoint(x, z, y + size, tileSize);
    q.corners[1] = internalPoint(x + size, z + size * 0.5f, y + size, tileSize);
    q.corners[2] = internalPoint(x + size, z + size * 0.5f, y, tileSize);
    q.corners[3] = internalPoint(x, z, y, tileSize);
    q.texture = 1 + rng.below(6);
    finalizeQuad(q);
    faces.push_back(q);
  }
  rebuildQuadGridForWalls();
  lights.clear();
  const int lightCount = rng.below(7);
  for (int i = 0; i < lightCount; ++i) {
    const float x = rng.unit() * static_cast<float>(w) * tileSize;
    const float z = rng.unit() * static_cast<float>(h) * tileSize;
    const float height = rng.below(5) == 0 ? tileSize * 1.5f : rng.unit() * tileSize;
    lights.push_back(makeLight(x, z, height, 150 + rng.below(106), 200, 180,
                               20 + rng.unit() * 200, tileSize));
  }
  const int cx = 1 + rng.below(std::max(1, w - 2)), cz = 1 + rng.below(std::max(1, h - 2));
  walls[cx][cz] = 0;
  playerx = (static_cast<float>(cx) + 0.2f + rng.unit() * 0.6f) * tileSize;
  playery = (static_cast<float>(cz) + 0.2f + rng.unit() * 0.6f) * tileSize;
  cameraangle = rng.unit() * 6.2831853f;
  cameratilt = (rng.unit() - 0.5f) * 0.8f;
  maxDistance = 80 + rng.unit() * 200;
}

// One edit of the world between two stills: a wall block, a light, a texel, a plane's texture
// or height (one cell or a block of them, edges too), or a quad.
void editWorld(Rng& rng) {
  const auto w = static_cast<int>(walls.size()), h = static_cast<int>(walls[0].size());
  switch (rng.below(7)) {
    case 3: {
      IntGrid& planes = rng.below(2) == 0 ? floors : roofs;
      std::int32_t& texture = planes[static_cast<std::size_t>(rng.below(w))][static_cast<std::size_t>(
          rng.below(h))];
      texture = texture > 0 ? 0 : 1 + rng.below(6);
      break;
    }
    case 4:
    case 5: {
      IntGrid& offsets = rng.below(2) == 0 ? floorsOff : roofsOff;
      const int side = 1 + rng.below(4);
      const int x0 = rng.below(w), z0 = rng.below(h);
      const int offset = rng.below(3) == 0 ? 0 : rng.below(11) - 5;
      for (int x = x0; x < std::min(w, x0 + side); ++x)
        for (int z = z0; z < std::min(h, z0 + side); ++z)
          offsets[static_cast<std::size_t>(x)][static_cast<std::size_t>(z)] = offset;
      break;
    }
    case 6:
      if (!faces.empty()) {
        Quad& q = faces[static_cast<std::size_t>(rng.below(static_cast<int>(faces.size())))];
        const float dx = (rng.unit() - 0.5f) * tileSize, dz = (rng.unit() - 0.5f) * tileSize;
        for (Vec3& corner : q.corners) {
          corner.x += dx;
          corner.z += dz;
        }
        finalizeQuad(q);
        rebuildQuadGridForWalls();
      }
      break;
    case 0: {
      const int x = rng.below(w), z = rng.below(h);
      const auto cx = static_cast<int>(playerx / tileSize);
      const auto cz = static_cast<int>(playery / tileSize);
      if (x != cx || z != cz) walls[x][z] = walls[x][z] > 0 ? 0 : 1 + rng.below(6);
      break;
    }
    case 1:
      if (!lights.empty()) {
        const int which = rng.below(static_cast<int>(lights.size()));
        LightSource& light = lights[static_cast<std::size_t>(which)];
        light.position.x += (rng.unit() - 0.5f) * tileSize;
        light.position.z += (rng.unit() - 0.5f) * tileSize;
      }
      break;
    default: {
      VelvoImage* image = textures[static_cast<std::size_t>(1 + rng.below(4))];
      setPixel(image, rng.below(image->width), rng.below(image->height), 10, 20, 30,
               static_cast<std::uint8_t>(rng.below(2) ? 255 : 0));
      break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <first seed> <count>\n", argv[0]);
    return 2;
  }
  const auto first = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto count = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const bool eachFrame = argc > 3 && std::string(argv[3]) == "frames";
  for (std::uint32_t seed = first; seed < first + count; ++seed) {
    Rng rng{seed * 2654435761u + 1};
    buildSeededWorld(rng);
    std::uint64_t hash = render_bench::fnv1a(nullptr, 0);
    // Four stills of 12 frames with one to three edits before each but the first: the first
    // frames of each still earn their set-up's shares, the later ones draw with every corridor.
    for (int still = 0; still < 4; ++still) {
      for (int edits = still > 0 ? 1 + rng.below(3) : 0; edits > 0; --edits) editWorld(rng);
      const int width = 1 + rng.below(160), height = 1 + rng.below(100);
      VelvoImage* frame = createSolidColourImage(width, height, 0, 0, 0, 255);
      for (int i = 0; i < 12; ++i) {
        step = 1 + rng.below(3);
        AllowedThreads = rng.below(2) == 0 ? 1 : 3;
        raycastWorld(frame);
        const std::size_t bytes =
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        hash = render_bench::fnv1a(frame->pixels, bytes, hash);
        if (eachFrame) {
          std::printf("  still %d frame %d %dx%d step %d threads %d: %016" PRIx64 "\n", still, i,
                      width, height, step, AllowedThreads,
                      render_bench::fnv1a(frame->pixels, bytes));
        }
      }
      freeVelvoImage(frame);
    }
    std::printf("%u %016" PRIx64 "\n", seed, hash);
    for (VelvoImage* image : made) freeVelvoImage(image);
    made.clear();
    textures.clear();
  }
  return 0;
}
