#pragma once
// The game-sized world the render benchmarks draw (32 x 32 cells, 64 x 64 textures, 200 quads,
// 4 lights, a translucent and a mirror texture) and the frame size they draw it at, built once
// into the process-wide world.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/saturating.h"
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

// Where the cell and light scenes make their changes: the benchmark world's places unless a
// world builder puts them in the camera's view.
struct ScenePlaces {
  int cellX = 20, cellZ = 9;
  float lightX = 200, lightZ = 200;
};
inline ScenePlaces scenePlaces;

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

// A w x h map of the kind a game draws at large: walls scattered as in the benchmark world,
// glass and mirror walls among them, the floor raised or lowered or the ceiling raised in about
// 28 % of the cells (step faces), a hole in the floor here and there and shiny (reflecting) floor
// tiles; `quadCount` quads: panels scattered about, some of them mirrors, and last a translucent
// water plane spanning the whole map just under the floor, seen through the holes and in the
// lowered cells; `lightCount` lights on a grid, each reaching 8 cells. The cells of the camera
// and of the lights stay open at a tile size of 17 too (the tile scene); the first panel and the
// places of the cell and light scenes lie in the camera's view. Built into the process-wide
// world in place of the benchmark world, the camera in the middle.
inline void buildQuadWorld(int w, int h, int lightCount, int quadCount, std::uint32_t seed) {
  buildWorld();
  tileSize = 16;
  if (textures.size() == 6) {
    // A shiny floor tile: its reflection map makes its opaque texels mirror.
    VelvoImage* tile = patterned(5, 255);
    VelvoImage* shine = createSolidColourImage(kTextureSide, kTextureSide, 150, 160, 170, 255);
    tile->reflectionWidth = kTextureSide;
    tile->reflectionHeight = kTextureSide;
    tile->reflectionPixels = shine->pixels;  // the tile takes over the buffer
    shine->pixels = nullptr;
    freeVelvoImage(shine);
    textures.push_back(tile);
  }
  constexpr int kShinyFloor = 6;
  Lcg rng;
  rng.state = seed;
  openGrids(w, h);
  for (int x = 0; x < w; ++x) {
    for (int z = 0; z < h; ++z) {
      const bool border = x == 0 || z == 0 || x == w - 1 || z == h - 1;
      const std::uint32_t r = rng.next() >> 24;
      if (border || r < 20) walls[x][z] = 1;
      else if (r < 24) walls[x][z] = 4;
      else if (r < 28) walls[x][z] = 5;
      else if (r > 248) roofs[x][z] = 0;
      else if (r > 236) roofs[x][z] = kShinyFloor;
      const std::uint32_t s = rng.next() >> 16;
      if (s % 100 >= 28) continue;
      const auto amount = static_cast<std::int32_t>(1 + (s >> 9) % 7);
      if ((s & 0x300) == 0) roofsOff[x][z] = 1 + amount % 5;
      else floorsOff[x][z] = s & 0x100 ? amount : -amount;
    }
  }
  playerx = static_cast<float>(w / 2) * 16 + 8;
  playery = static_cast<float>(h / 2) * 16 + 4;
  const float mapX = static_cast<float>(w) * 16, mapZ = static_cast<float>(h) * 16;
  faces.clear();
  for (int i = 0; i + 1 < quadCount; ++i) {
    // The first panel in the camera's view, so the quad scenes show.
    float x = 16 + rng.unit() * (mapX - 32);
    float z = 16 + rng.unit() * (mapZ - 32);
    if (i == 0) x = playerx + 24, z = playery + 40;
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
  if (quadCount > 0) {
    constexpr float kWater = -1.5f;
    Quad water;
    water.corners[0] = internalPoint(0, 0, kWater, tileSize);
    water.corners[1] = internalPoint(mapX, 0, kWater, tileSize);
    water.corners[2] = internalPoint(mapX, mapZ, kWater, tileSize);
    water.corners[3] = internalPoint(0, mapZ, kWater, tileSize);
    water.texture = 4;
    finalizeQuad(water);
    faces.push_back(water);
  }
  // Open at both tile sizes the tile scene draws.
  const auto open = [](float x, float z) {
    for (const float tile : {16.0f, 17.0f})
      walls[saturatingCast<std::size_t>(x / tile)][saturatingCast<std::size_t>(z / tile)] = 0;
  };
  lights.clear();
  const int across = lightCount < 4 ? lightCount : (lightCount + 1) / 2;
  const int rows = lightCount < 1 ? 1 : (lightCount + across - 1) / across;
  for (int i = 0; i < lightCount; ++i) {
    const int cx = (2 * (i % across) + 1) * w / (2 * across);
    const int cz = (2 * (i / across) + 1) * h / (2 * rows);
    const float x = static_cast<float>(cx) * 16 + 8, z = static_cast<float>(cz) * 16 + 8;
    open(x, z);
    lights.push_back(makeLight(x, z, 10, 255, 230, 200, 128, tileSize));
  }
  open(playerx, playery);
  // The cell and light scenes' changes in the camera's view too.
  scenePlaces.cellX = w / 2 + 4;
  scenePlaces.cellZ = h / 2 + 2;
  scenePlaces.lightX = playerx + 56;
  scenePlaces.lightZ = playery + 40;
  rebuildQuadGridForWalls();
}

// A w x h map with a wall around it and nothing else, no quads and no lights, the camera in the
// middle; with `stepped`, the floor of cell (x, z) lowered by (x + 2z) % 5: a step face at
// nearly every cell edge.
inline void buildOpenMap(int w, int h, bool stepped) {
  buildWorld();
  tileSize = 16;
  openGrids(w, h);
  for (int x = 0; x < w; ++x) {
    for (int z = 0; z < h; ++z) {
      if (x == 0 || z == 0 || x == w - 1 || z == h - 1) walls[x][z] = 1;
      else if (stepped) floorsOff[x][z] = (x + 2 * z) % 5;
    }
  }
  faces.clear();
  lights.clear();
  playerx = static_cast<float>(w / 2) * 16 + 8;
  playery = static_cast<float>(h / 2) * 16 + 8;
  rebuildQuadGridForWalls();
}

// buildOpenMap (side x side, flat) under `count` horizontal quads each spanning the whole map,
// stacked above the ceiling like layers of sky.
inline void buildMapWideQuads(int side, int count) {
  buildOpenMap(side, side, false);
  const float extent = static_cast<float>(side) * 16;
  for (int i = 0; i < count; ++i) {
    const float height = 17 + static_cast<float>(i) * 0.25f;
    Quad q;
    q.corners[0] = internalPoint(0, 0, height, tileSize);
    q.corners[1] = internalPoint(extent, 0, height, tileSize);
    q.corners[2] = internalPoint(extent, extent, height, tileSize);
    q.corners[3] = internalPoint(0, extent, height, tileSize);
    q.texture = 3;
    finalizeQuad(q);
    faces.push_back(q);
  }
  rebuildQuadGridForWalls();
}

// A 4 x 4 map, walled as the benchmark world, with no quads and no lights.
inline void buildTinyMap() {
  buildScatteredGrid(4, 4);
  faces.clear();
  lights.clear();
  playerx = playery = 24;
  walls[1][1] = 0;
  rebuildQuadGridForWalls();
}

// The worlds the first-frame timer draws: the 64 x 64 map of buildLargeWorld; two maps of many
// step faces (133 x 133 with 3 lights, 92 x 120 with 8); large maps with quads (buildQuadWorld:
// 253 x 291 and 281 x 113 with 8 lights and 40 quads, 88 x 247 with 5 lights and 40 quads) and a
// middling one (92 x 120, 8 lights, 5 quads); and the 1000 x 1000 maps of buildOpenMap, stepped
// and flat.
inline bool buildFirstFrameWorld(const std::string& name) {
  if (name == "large") buildLargeWorld();
  else if (name == "steps133") buildSteppedWorld(133, 133, 3, 1333);
  else if (name == "steps92") buildSteppedWorld(92, 120, 8, 9212);
  else if (name == "quads253") buildQuadWorld(253, 291, 8, 40, 253291);
  else if (name == "quads281") buildQuadWorld(281, 113, 8, 40, 281113);
  else if (name == "quads88") buildQuadWorld(88, 247, 5, 40, 88247);
  else if (name == "quads92") buildQuadWorld(92, 120, 8, 5, 92120);
  else if (name == "stepped1000") buildOpenMap(1000, 1000, true);
  else if (name == "flat1000") buildOpenMap(1000, 1000, false);
  else return false;
  return true;
}

// The worlds the first-frame timer draws after one frame of another, for the memory the
// renderer keeps of the first: `before` is drawn once, then `after` is built and timed.
struct WorldAfterWorld {
  const char* name;
  void (*before)();
  void (*after)();
};

inline const WorldAfterWorld* worldAfterWorld(const std::string& name) {
  static const WorldAfterWorld pairs[] = {
      // The 4 x 4 map after a 2000 x 2000 one of scattered walls.
      {"after2000",
       [] {
         buildLargeWorld();
         buildScatteredGrid(2000, 2000);
         lights.clear();
         playerx = playery = 1000 * 16 + 8;
         walls[1000][1000] = 0;
         rebuildQuadGridForWalls();
       },
       [] {
         buildScatteredGrid(4, 4);
         playerx = playery = 24;
         walls[1][1] = 0;
         rebuildQuadGridForWalls();
       }},
      // The flat 1000 x 1000 map after the stepped one.
      {"flatafterstepped1000", [] { buildOpenMap(1000, 1000, true); },
       [] { buildOpenMap(1000, 1000, false); }},
      // The 4 x 4 map after a 180 x 180 one under 60 map-wide quads.
      {"after180quads", [] { buildMapWideQuads(180, 60); }, buildTinyMap},
  };
  for (const auto& pair : pairs)
    if (name == pair.name) return &pair;
  return nullptr;
}

// The scenes the frame timer draws: the world held still, or changed before every frame.
enum class Scene {
  kStill,
  kCell,
  kLight,
  kTexture,
  kQuad,
  kWide,
  kQuads,
  kAddQuads,
  kTile,
  kReflect,
  kMixed
};

inline bool sceneOf(const std::string& name, Scene& scene) {
  const struct {
    const char* name;
    Scene scene;
  } names[] = {{"still", Scene::kStill},       {"cell", Scene::kCell},
               {"light", Scene::kLight},       {"texture", Scene::kTexture},
               {"quad", Scene::kQuad},         {"wide", Scene::kWide},
               {"quads", Scene::kQuads},       {"addquads", Scene::kAddQuads},
               {"tile", Scene::kTile},         {"reflect", Scene::kReflect},
               {"mixed", Scene::kMixed}};
  for (const auto& n : names)
    if (name == n.name) return scene = n.scene, true;
  return false;
}

// The change a scene makes before frame `frame`: one map cell, one light's position, one
// texture's pixel or one quad's place, back and forth (a door, a flickering torch carried about,
// an animated texture, a swinging panel); every tenth quad moved; two quads added and taken away
// again; the tile size between 16 and 17; the wall texture given a reflection map and stripped
// of it; or each frame the next of these changes in turn (mixed). Frame 0 is the world as built.
inline void changeWorld(Scene scene, int frame) {
  const bool odd = frame % 2 != 0;
  switch (scene) {
    case Scene::kCell:
      walls[scenePlaces.cellX][scenePlaces.cellZ] = odd ? 1 : 0;
      break;
    case Scene::kLight:
      lights[0] = makeLight(scenePlaces.lightX + (odd ? 4.0f : 0.0f), scenePlaces.lightZ, 10, 255,
                            230, 200, 96, tileSize);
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
    case Scene::kQuads:
      if (frame > 0 && !faces.empty()) {
        for (std::size_t i = 0; i < faces.size(); i += 10) {
          for (Vec3& corner : faces[i].corners) corner.x += odd ? 3.0f : -3.0f;
          finalizeQuad(faces[i]);
        }
        rebuildQuadGridForWalls();
      }
      break;
    case Scene::kAddQuads:
      if (frame > 0 && odd) {
        // Two panels in front of the camera.
        for (int i = 0; i < 2; ++i) {
          const float x = playerx + 24 + static_cast<float>(i) * 12, z = playery - 8;
          Quad q;
          q.corners[0] = internalPoint(x, z, 10, tileSize);
          q.corners[1] = internalPoint(x + 6, z + 3, 10, tileSize);
          q.corners[2] = internalPoint(x + 6, z + 3, 4, tileSize);
          q.corners[3] = internalPoint(x, z, 4, tileSize);
          q.texture = 1 + i;
          finalizeQuad(q);
          faces.push_back(q);
        }
        rebuildQuadGridForWalls();
      } else if (frame > 0 && faces.size() >= 2) {
        faces.resize(faces.size() - 2);
        rebuildQuadGridForWalls();
      }
      break;
    case Scene::kTile:
      if (frame > 0) {
        tileSize = odd ? 17.0f : 16.0f;
        rebuildQuadGridForWalls();
      }
      break;
    case Scene::kReflect: {
      // The map the wall texture is given; kept here while the texture does not hold it.
      static std::uint8_t* shine = nullptr;
      VelvoImage* image = textures[1];
      if (shine == nullptr) {
        const std::size_t bytes = static_cast<std::size_t>(kTextureSide) * kTextureSide * 4;
        shine = new std::uint8_t[bytes];
        for (std::size_t i = 0; i < bytes; ++i)
          shine[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : 120 + (i / 4) % 97);
      }
      if (frame > 0 && odd && image->reflectionPixels == nullptr) {
        image->reflectionWidth = image->reflectionHeight = kTextureSide;
        image->reflectionPixels = shine;
      } else if (frame > 0 && !odd && image->reflectionPixels == shine) {
        image->reflectionWidth = image->reflectionHeight = 0;
        image->reflectionPixels = nullptr;
      }
      break;
    }
    case Scene::kMixed: {
      // Each change counts its own frames, so the back-and-forth ones go back in turn.
      static const Scene turn[] = {Scene::kStill, Scene::kCell,     Scene::kLight,
                                   Scene::kTexture, Scene::kQuads,  Scene::kAddQuads,
                                   Scene::kTile,  Scene::kReflect};
      constexpr int kTurns = sizeof turn / sizeof turn[0];
      static int made[kTurns] = {};
      if (frame > 0) {
        const int which = frame % kTurns;
        changeWorld(turn[which], ++made[which]);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace render_bench
