#pragma once
// The game-sized world the render benchmarks draw (32 x 32 cells, 64 x 64 textures, 200 quads,
// 4 lights, a translucent and a mirror texture) and the frame size they draw it at, built once
// into the process-wide world.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "render/live_images.h"
#include "render/renderer_settings.h"
#include "render/world.h"

namespace render_bench {

using namespace sorrel;

constexpr int kWidth = 960;
constexpr int kHeight = 544;
constexpr int kMapSide = 32;
constexpr int kTextureSide = 64;
constexpr int kQuadCount = 200;

// Deterministic scatter, so every run draws the same world.
struct Lcg {
  std::uint32_t state = 12345;
  std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
  float unit() { return static_cast<float>(next() >> 8) / static_cast<float>(1u << 24); }
};

// FNV-1a over bytes, continuing from h: the frame and light hashes the benchmarks print.
inline std::uint64_t fnv1a(const void* data, std::size_t size,
                           std::uint64_t h = 14695981039346656037ull) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  return h;
}

inline VelvoImage* patterned(int seed, std::uint8_t alpha) {
  VelvoImage* image = createSolidColourImage(kTextureSide, kTextureSide, 0, 0, 0, alpha);
  for (int y = 0; y < kTextureSide; ++y) {
    for (int x = 0; x < kTextureSide; ++x) {
      const bool check = ((x / 8) + (y / 8)) % 2 == 0;
      setPixel(image, x, y, static_cast<std::uint8_t>(seed * 40 + (check ? 90 : 10)),
               static_cast<std::uint8_t>(x * 3 + seed * 20), static_cast<std::uint8_t>(y * 3),
               alpha);
    }
  }
  return image;
}

// The five grids as a w x h map without walls: floor texture 2 and ceiling 3 everywhere, at
// their plain levels.
inline void openGrids(int w, int h) {
  walls.assign(w, std::vector<std::int32_t>(h, 0));
  roofs.assign(w, std::vector<std::int32_t>(h, 2));
  floors.assign(w, std::vector<std::int32_t>(h, 3));
  roofsOff.assign(w, std::vector<std::int32_t>(h, 0));
  floorsOff.assign(w, std::vector<std::int32_t>(h, 0));
}

inline void buildWorld() {
  static bool built = false;
  if (built) return;
  built = true;
  tileSize = 16;
  VelvoImage* wall = patterned(0, 255);
  VelvoImage* floor = patterned(1, 255);
  VelvoImage* ceiling = patterned(2, 255);
  VelvoImage* glass = patterned(3, 110);
  VelvoImage* mirror = patterned(4, 255);
  VelvoImage* shine = createSolidColourImage(kTextureSide, kTextureSide, 200, 200, 220, 255);
  mirror->reflectionWidth = kTextureSide;
  mirror->reflectionHeight = kTextureSide;
  mirror->reflectionPixels = shine->pixels;  // the map takes over the buffer
  shine->pixels = nullptr;
  freeVelvoImage(shine);
  textures = {nullptr, wall, floor, ceiling, glass, mirror};

  Lcg rng;
  openGrids(kMapSide, kMapSide);
  for (int x = 0; x < kMapSide; ++x) {
    for (int z = 0; z < kMapSide; ++z) {
      const bool border = x == 0 || z == 0 || x == kMapSide - 1 || z == kMapSide - 1;
      const std::uint32_t r = rng.next() >> 24;
      if (border || r < 20) walls[x][z] = 1;
      else if (r < 26) walls[x][z] = 4;
      else if (r < 32) walls[x][z] = 5;
      if (r > 240) floorsOff[x][z] = -4;  // raised floor blocks: step faces
      if (r > 230 && r <= 240) roofsOff[x][z] = 6;
    }
  }
  for (int i = 0; i < kQuadCount; ++i) {
    const float x = 16 + rng.unit() * (kMapSide - 2) * 16;
    const float z = 16 + rng.unit() * (kMapSide - 2) * 16;
    const float h = rng.unit() * 8;
    const float w = 2 + rng.unit() * 6;
    Quad q;
    q.corners[0] = internalPoint(x, z, h + w, tileSize);
    q.corners[1] = internalPoint(x + w, z + w * 0.5f, h + w, tileSize);
    q.corners[2] = internalPoint(x + w, z + w * 0.5f, h, tileSize);
    q.corners[3] = internalPoint(x, z, h, tileSize);
    q.texture = 1 + static_cast<std::int32_t>(rng.next() % 5);
    finalizeQuad(q);
    faces.push_back(q);
  }
  rebuildQuadGridForWalls();
  const float lightSpots[4][2] = {{200, 200}, {300, 150}, {150, 330}, {260, 280}};
  for (const auto& spot : lightSpots) {
    lights.push_back(makeLight(spot[0], spot[1], 10, 255, 230, 200, 96, tileSize));
  }
  playerx = 248;
  playery = 248;
  cameraangle = 0.7f;
  cameratilt = 0.05f;
  // The camera cell must be open.
  walls[15][15] = 0;
}

// A square map of the benchmark world's kind: walled border, walls scattered by the seed, some
// lowered floors.
inline void buildScatteredGrid(int side, std::uint32_t seed) {
  Lcg rng;
  rng.state = seed;
  openGrids(side, side);
  for (int x = 0; x < side; ++x) {
    for (int z = 0; z < side; ++z) {
      const bool border = x == 0 || z == 0 || x == side - 1 || z == side - 1;
      const std::uint32_t r = rng.next() >> 24;
      if (border || r < 20) walls[x][z] = 1;
      else if (r < 26) walls[x][z] = 4;
      if (r > 240) floorsOff[x][z] = -4;
    }
  }
}

// A wide world for first frames and memory: 256 x 256 cells, the same texture set, walls
// scattered as in the benchmark world, and 41 lights that reach far (a ring of 40 and one at the
// camera), built into the process-wide world in place of the benchmark world.
inline void buildWideWorld() {
  buildWorld();
  constexpr int kSide = 256;
  buildScatteredGrid(kSide, 777);
  playerx = 128 * 16 + 8;
  playery = 128 * 16 + 8;
  walls[128][128] = 0;
  faces.clear();
  rebuildQuadGridForWalls();
  lights.clear();
  for (int i = 0; i < 40; ++i) {
    const float x = 16 + static_cast<float>((i * 97) % 254) * 16;
    const float z = 16 + static_cast<float>((i * 61) % 254) * 16;
    lights.push_back(makeLight(x, z, 10, 255, 230, 200, 400, tileSize));
  }
  lights.push_back(makeLight(playerx, playery, 10, 255, 255, 255, 400, tileSize));
}

// A 64 x 64 map for first frames: the benchmark world's textures and kind of walls, no quads,
// and 9 lights on a 3 x 3 grid, each reaching 8 cells among the walls (so each casts shadows),
// built into the process-wide world in place of the benchmark world. Light 0 sits where the
// light scene moves it.
inline void buildLargeWorld() {
  buildWorld();
  constexpr int kSide = 64;
  buildScatteredGrid(kSide, 4321);
  faces.clear();
  rebuildQuadGridForWalls();
  lights.clear();
  for (int i = 0; i < 9; ++i) {
    const float x = 200 + static_cast<float>(i % 3) * 312;
    const float z = 200 + static_cast<float>(i / 3) * 312;
    walls[static_cast<int>(x / 16)][static_cast<int>(z / 16)] = 0;
    lights.push_back(makeLight(x, z, 10, 255, 230, 200, 128, tileSize));
  }
  playerx = 512 + 8;
  playery = 512 + 8;
  walls[32][32] = 0;
}

// A w x h map whose planes step at many places: walls scattered as in the benchmark world, and in
// about 28 % of the cells the floor raised or the ceiling lowered by one of several amounts, so
// most cells have step faces, of levels that seldom repeat; 40 panels and `lightCount` lights on
// a grid, each reaching 8 cells. Built into the process-wide world in place of the benchmark
// world, the camera in the middle.
inline void buildSteppedWorld(int w, int h, int lightCount, std::uint32_t seed) {
  buildWorld();
  Lcg rng;
  rng.state = seed;
  openGrids(w, h);
  for (int x = 0; x < w; ++x) {
    for (int z = 0; z < h; ++z) {
      const bool border = x == 0 || z == 0 || x == w - 1 || z == h - 1;
      const std::uint32_t r = rng.next() >> 24;
      if (border || r < 20) walls[x][z] = 1;
      const std::uint32_t s = rng.next() >> 16;
      if (s % 100 >= 28) continue;
      if (s & 0x100) floorsOff[x][z] = -static_cast<std::int32_t>(1 + (s >> 9) % 7);
      else roofsOff[x][z] = static_cast<std::int32_t>(1 + (s >> 9) % 5);
    }
  }
  faces.clear();
  for (int i = 0; i < 40; ++i) {
    const float x = 16 + rng.unit() * static_cast<float>(w - 2) * 16;
    const float z = 16 + rng.unit() * static_cast<float>(h - 2) * 16;
    const float size = 3 + rng.unit() * 5;
    Quad q;
    q.corners[0] = internalPoint(x, z, 2 + size, tileSize);
    q.corners[1] = internalPoint(x + size, z + size * 0.5f, 2 + size, tileSize);
    q.corners[2] = internalPoint(x + size, z + size * 0.5f, 2, tileSize);
    q.corners[3] = internalPoint(x, z, 2, tileSize);
    q.texture = 1 + static_cast<std::int32_t>(rng.next() % 5);
    finalizeQuad(q);
    faces.push_back(q);
  }
  lights.clear();
  const int across = lightCount < 4 ? lightCount : (lightCount + 1) / 2;
  const int rows = (lightCount + across - 1) / across;
  for (int i = 0; i < lightCount; ++i) {
    const int cx = (2 * (i % across) + 1) * w / (2 * across);
    const int cz = (2 * (i / across) + 1) * h / (2 * rows);
    walls[cx][cz] = 0;
    lights.push_back(makeLight(static_cast<float>(cx) * 16 + 8, static_cast<float>(cz) * 16 + 8,
                               10, 255, 230, 200, 128, tileSize));
  }
  playerx = static_cast<float>(w / 2) * 16 + 8;
  playery = static_cast<float>(h / 2) * 16 + 4;
  walls[w / 2][h / 2] = 0;
  rebuildQuadGridForWalls();
}

// The worlds the first-frame timer draws: the 64 x 64 map of buildLargeWorld, and two maps of
// many step faces (133 x 133 with 3 lights, 92 x 120 with 8).
inline bool buildFirstFrameWorld(const std::string& name) {
  if (name == "large") buildLargeWorld();
  else if (name == "steps133") buildSteppedWorld(133, 133, 3, 1333);
  else if (name == "steps92") buildSteppedWorld(92, 120, 8, 9212);
  else return false;
  return true;
}

// The scenes the frame timer draws: the world held still, or changed before every frame.
enum class Scene { kStill, kCell, kLight, kTexture, kQuad, kWide };

inline bool sceneOf(const std::string& name, Scene& scene) {
  const struct {
    const char* name;
    Scene scene;
  } names[] = {{"still", Scene::kStill},
               {"cell", Scene::kCell},
               {"light", Scene::kLight},
               {"texture", Scene::kTexture},
               {"quad", Scene::kQuad},
               {"wide", Scene::kWide}};
  for (const auto& n : names)
    if (name == n.name) return scene = n.scene, true;
  return false;
}

// The change a scene makes before frame `frame`: one map cell, one light's position, one
// texture's pixel or one quad's place, back and forth (a door, a flickering torch carried about,
// an animated texture, a swinging panel). Frame 0 is the world as built.
inline void changeWorld(Scene scene, int frame) {
  const bool odd = frame % 2 != 0;
  switch (scene) {
    case Scene::kCell:
      walls[20][9] = odd ? 1 : 0;
      break;
    case Scene::kLight:
      lights[0] = makeLight(odd ? 204.0f : 200.0f, 200, 10, 255, 230, 200, 96, tileSize);
      break;
    case Scene::kTexture:
      setPixel(textures[1], 3, 3, odd ? 255 : 0, 40, 40, 255);
      break;
    case Scene::kQuad:
      if (frame > 0 && !faces.empty()) {
        for (Vec3& corner : faces[0].corners) corner.x += odd ? 3.0f : -3.0f;
        finalizeQuad(faces[0]);
        rebuildQuadGridForWalls();
      }
      break;
    default:
      break;
  }
}

}  // namespace render_bench
