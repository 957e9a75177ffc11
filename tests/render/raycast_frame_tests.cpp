// The raycast renderer's frames pinned byte for byte. The renderer's fast paths (per-cell indexes,
// hoisted constants, early shadow exits, pooled band workers) must not move a single byte, so
// generated worlds with every kind of surface are drawn from several poses at several steps, on one
// and six threads, and each frame's 64-bit FNV-1a hash is compared with the hash of the straight
// per-sample renderer these fast paths replaced, recorded before they were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "render/live_images.h"
#include "render/raycast.h"
#include "render/raycast_setup.h"
#include "render/renderer_settings.h"
#include "render/world.h"

namespace sorrel {
namespace {

// Deterministic scatter, so every run builds the same worlds.
struct Lcg {
  std::uint32_t state;
  std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
  float unit() { return static_cast<float>(next() >> 8) / static_cast<float>(1u << 24); }
  int below(int n) { return static_cast<int>(next() >> 8) % n; }
};

std::uint64_t fnv1a(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 1099511628211ull;
  }
  return h;
}

struct WorldRecipe {
  const char* name;
  std::uint32_t seed;
  int w, h;           // map cells
  int quads;          // free quads
  int lightCount;     // point lights
  int wallPercent;    // share of inner cells with a wall block
  bool stepFaces;     // raised floors, lowered ceilings and cells without planes
  bool glassPlanes;   // planes with see-through, holed, mirror and missing textures
  bool glassQuads = false;  // faint and all but opaque glass quads, many crossing the planes
};

const WorldRecipe kWorlds[] = {
    {"open hall", 11, 12, 9, 12, 3, 10, true, false},
    {"bench-like maze", 12345, 32, 32, 200, 4, 16, true, false},
    {"mirror yard", 77, 10, 14, 30, 5, 20, true, false},
    {"flat rooms", 5, 16, 16, 60, 2, 25, false, false},
    // Rays of a packet that end on a plane part there: some stop, some see through or bounce.
    // Without step faces, which the straight renderer could not draw behind see-through planes.
    {"glass floors", 4242, 14, 12, 20, 3, 15, false, true},
    // Packet rays cross quad cells in lanes: a ray behind many faint panes carries more layers than
    // a lane holds, an all but opaque pane ends a ray at once, and a pane through a plane or beside
    // a step face is hidden in front of it for some lanes.
    {"glass garden", 9090, 14, 12, 320, 3, 4, true, false, true},
};

struct Pose {
  float yaw, tilt;
  int cell;  // which open cell holds the camera, counted in the map's cell order
};
// The last two look along an axis: the middle columns' rays have a direction component of zero
// or next to it, and neighbouring rays step opposite ways.
const Pose kPoses[] = {{0.7f, 0.05f, 0},  {2.3f, -0.35f, 5}, {4.1f, 0.4f, 11},
                       {5.8f, 0.0f, 17},  {0.0f, 0.1f, 3},   {1.5707964f, -0.2f, 8}};

// The set-up of the world grids, quads and lights as they are now.
std::shared_ptr<const RaycastSetUp> worldSetUp(const TextureTable& table) {
  return raycastSetUp(walls, roofs, floors, floorsOff, roofsOff, tileSize, faces, quadGrid, table,
                      lights);
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {AllowedThreads, step, tileSize, maxDistance, playerx, playery, cameraangle,
              cameratilt, maxRaytrace, reflectionIntensity};
    clearWorld();
  }
  void TearDown() override {
    clearWorld();
    for (VelvoImage* image : made_) freeVelvoImage(image);
    AllowedThreads = saved_.threads;
    step = saved_.step;
    tileSize = saved_.tile;
    maxDistance = saved_.distance;
    playerx = saved_.x;
    playery = saved_.y;
    cameraangle = saved_.yaw;
    cameratilt = saved_.tilt;
    maxRaytrace = saved_.raytrace;
    reflectionIntensity = saved_.reflection;
  }
  static void clearWorld() {
    for (IntGrid* grid : {&walls, &roofs, &floors, &roofsOff, &floorsOff}) grid->clear();
    textures.clear();
    faces.clear();
    quadGrid.clear();
    lights.clear();
  }
  // An open square map without quads: no walls, every plane of one texture per family, offsets 0.
  static void openSquareMap(int side, std::int32_t upper, std::int32_t lower) {
    const auto grid = [side](std::int32_t v) {
      return IntGrid(static_cast<std::size_t>(side),
                     std::vector<std::int32_t>(static_cast<std::size_t>(side), v));
    };
    walls = grid(0);
    roofs = grid(upper);
    floors = grid(lower);
    roofsOff = grid(0);
    floorsOff = grid(0);
    faces.clear();
  }
  // The same, its ceiling stepped in every seventh cell so it has face levels too, with the quad
  // grid to match.
  static void steppedSquareMap(int side) {
    openSquareMap(side, 2, 3);
    for (int x = 0; x < side; ++x)
      for (int z = 0; z < side; ++z)
        if ((x * side + z) % 7 == 0) roofsOff[x][z] = 1 + (x + z) % 3;
    rebuildQuadGridForWalls();
  }

  // A 16 x 16 texture: checks of two colours, with `holes` (every fourth texel alpha 0) and the
  // rest at `alpha`.
  VelvoImage* texture(Lcg& rng, std::uint8_t alpha, bool holes) {
    VelvoImage* image = createSolidColourImage(16, 16, 0, 0, 0, 255);
    made_.push_back(image);
    const int r = rng.below(256), g = rng.below(256), b = rng.below(256);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const bool check = ((x / 4) + (y / 4)) % 2 == 0;
        const bool hole = holes && (x % 4 == 1) && (y % 4 != 3);
        setPixel(image, x, y, static_cast<std::uint8_t>(check ? r : 255 - r),
                 static_cast<std::uint8_t>((g + x * 9) & 255),
                 static_cast<std::uint8_t>((b + y * 13) & 255), hole ? 0 : alpha);
      }
    }
    return image;
  }

  // A reflection map whose left half is black (no bounce) and right half reflective.
  void addReflection(VelvoImage* image, Lcg& rng) {
    image->reflectionWidth = 8;
    image->reflectionHeight = 8;
    image->reflectionPixels = new std::uint8_t[8 * 8 * 4];
    for (int i = 0; i < 64; ++i) {
      const bool black = (i % 8) < 4;
      for (int c = 0; c < 3; ++c)
        image->reflectionPixels[i * 4 + c] =
            black ? 0 : static_cast<std::uint8_t>(100 + rng.below(156));
      image->reflectionPixels[i * 4 + 3] = static_cast<std::uint8_t>(rng.below(256));
    }
  }

  // Texture indices: 1-3 opaque walls, 4 wall with holes, 5 translucent wall, 6 mirror wall,
  // 7 floor, 8 mirror floor, 9 ceiling, 10 translucent quad with holes, 11 null, 12+ invalid;
  // glass quads add 12 faint glass and 13 all but opaque glass (14+ invalid).
  // Planes stay opaque where there are step faces: their textures also cover the faces.
  void build(const WorldRecipe& recipe, const Pose& pose) {
    Lcg rng{recipe.seed};
    tileSize = 16;
    maxDistance = 200;
    maxRaytrace = 2;
    reflectionIntensity = 0.3f;
    textures = {nullptr};
    for (int i = 0; i < 3; ++i) textures.push_back(texture(rng, 255, false));
    textures.push_back(texture(rng, 255, true));
    textures.push_back(texture(rng, 110, false));
    textures.push_back(texture(rng, 255, false));
    addReflection(textures.back(), rng);
    textures.push_back(texture(rng, 255, false));
    textures.push_back(texture(rng, 255, false));
    addReflection(textures.back(), rng);
    textures.push_back(texture(rng, 255, false));
    textures.push_back(texture(rng, 140, true));
    textures.push_back(nullptr);
    if (recipe.glassQuads) {
      textures.push_back(texture(rng, 21, false));
      textures.push_back(texture(rng, 254, false));
    }
    const int wallTextures[] = {1, 2, 3, 4, 5, 6, 11, 12};

    const auto w = static_cast<std::size_t>(recipe.w);
    const auto h = static_cast<std::size_t>(recipe.h);
    walls.assign(w, std::vector<std::int32_t>(h, 0));
    roofs.assign(w, std::vector<std::int32_t>(h, 7));
    floors.assign(w, std::vector<std::int32_t>(h, 9));
    roofsOff.assign(w, std::vector<std::int32_t>(h, 0));
    floorsOff.assign(w, std::vector<std::int32_t>(h, 0));
    std::vector<std::pair<int, int>> open;
    for (int x = 0; x < recipe.w; ++x) {
      for (int z = 0; z < recipe.h; ++z) {
        const bool border = x == 0 || z == 0 || x == recipe.w - 1 || z == recipe.h - 1;
        const int roll = rng.below(100);
        if (border) walls[x][z] = 1 + rng.below(3);
        else if (roll < recipe.wallPercent) walls[x][z] = wallTextures[rng.below(8)];
        else open.emplace_back(x, z);
        if (rng.below(10) == 0) roofs[x][z] = 8;
        if (recipe.glassPlanes) {
          const int seeThrough[] = {4, 5, 10, 11};
          const int lower = rng.below(8);
          if (lower < 4) roofs[x][z] = seeThrough[lower];
          const int upper = rng.below(8);
          if (upper < 4) floors[x][z] = seeThrough[upper];
          else if (upper == 4) floors[x][z] = 8;
        }
        if (!recipe.stepFaces) continue;
        const int step = rng.below(20);
        if (step == 0) floorsOff[x][z] = -4;
        else if (step == 1) floorsOff[x][z] = 3;
        else if (step == 2) roofsOff[x][z] = 5;
        else if (step == 3) roofs[x][z] = 0;
        else if (step == 4) floors[x][z] = 0;
        else if (step == 5) roofsOff[x][z] = -2;
      }
    }
    for (int i = 0; i < recipe.quads; ++i) {
      const float x = 16 + rng.unit() * static_cast<float>(recipe.w - 2) * 16;
      const float z = 16 + rng.unit() * static_cast<float>(recipe.h - 2) * 16;
      const float y = rng.unit() * 10 - (recipe.glassQuads ? 5 : 0);
      const float s = 2 + rng.unit() * (recipe.glassQuads ? 14 : 10);
      const float lean = rng.unit() * 6 - 3;
      Quad q;
      q.corners[0] = internalPoint(x, z, y + s, tileSize);
      q.corners[1] = internalPoint(x + s, z + s * 0.5f, y + s + lean, tileSize);
      q.corners[2] = internalPoint(x + s, z + s * 0.5f, y + lean, tileSize);
      q.corners[3] = internalPoint(x, z, y, tileSize);
      const int quadTextures[] = {1, 2, 4, 5, 6, 10, 10, 11};
      const int glassTextures[] = {12, 12, 12, 12, 12, 13, 10, 6};
      q.texture = (recipe.glassQuads ? glassTextures : quadTextures)[rng.below(8)];
      finalizeQuad(q);
      faces.push_back(q);
    }
    rebuildQuadGridForWalls();
    for (int i = 0; i < recipe.lightCount; ++i) {
      const auto& spot = open[static_cast<std::size_t>(rng.below(static_cast<int>(open.size())))];
      lights.push_back(makeLight(static_cast<float>(spot.first) * 16 + 4 + rng.unit() * 8,
                                 static_cast<float>(spot.second) * 16 + 4 + rng.unit() * 8,
                                 2 + rng.unit() * 10, 155 + rng.below(100), 155 + rng.below(100),
                                 155 + rng.below(100), 40 + rng.unit() * 80, tileSize));
    }
    const auto& cam = open[static_cast<std::size_t>(pose.cell) % open.size()];
    playerx = static_cast<float>(cam.first) * 16 + 5.5f;
    playery = static_cast<float>(cam.second) * 16 + 9.25f;
    cameraangle = pose.yaw;
    cameratilt = pose.tilt;
  }

  std::uint64_t frameHash(int width, int height) {
    VelvoImage* out = createSolidColourImage(width, height, 7, 7, 7, 7);
    made_.push_back(out);
    raycastWorld(out);
    const std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    return fnv1a(out->pixels, bytes);
  }

 private:
  struct {
    std::int32_t threads, step;
    float tile, distance, x, y, yaw, tilt;
    std::int32_t raytrace;
    float reflection;
  } saved_{};
  std::vector<VelvoImage*> made_;
};

// Frame sizes: a wide one at step 1 and 2, an odd one whose blocks are cut at the border, and
// one whose sample columns do not come in fours.
struct Shot {
  int width, height, step;
};
const Shot kShots[] = {{96, 54, 1}, {96, 54, 2}, {37, 23, 3}, {39, 20, 1}};

// Hashes per world, pose and shot, in the loop order of the test.
const std::uint64_t kExpected[] = {
#include "raycast_frame_hashes.inc"
};

TEST_F(FrameTest, FramesMatchTheStraightRendererOnOneAndSixThreads) {
  std::size_t index = 0;
  std::string table;
  for (const WorldRecipe& world : kWorlds) {
    for (const Pose& pose : kPoses) {
      for (const Shot& shot : kShots) {
        clearWorld();
        build(world, pose);
        step = shot.step;
        AllowedThreads = 1;
        const std::uint64_t one = frameHash(shot.width, shot.height);
        AllowedThreads = 6;
        const std::uint64_t six = frameHash(shot.width, shot.height);
        char line[64];
        std::snprintf(line, sizeof line, "0x%016" PRIx64 "ull,\n", one);
        table += line;
        const std::uint64_t expected =
            index < std::size(kExpected) ? kExpected[index] : std::uint64_t{0};
        EXPECT_EQ(one, expected) << world.name << " yaw " << pose.yaw << " step " << shot.step;
        EXPECT_EQ(six, one) << world.name << " yaw " << pose.yaw << " step " << shot.step;
        ++index;
      }
    }
  }
  if (HasFailure()) std::printf("Hashes of this build:\n%s", table.c_str());
}

// The set-up a render keeps between frames must follow every change of the world: each case
// changes one input after two frames (the second served the set-up again, with every corridor)
// and the next frame must equal one drawn from nothing kept. Each
// change also shows in the picture from one of the poses at least, so a kept set-up that missed
// it would draw the old world. The world gets one more light beside the camera, the last one.
TEST_F(FrameTest, KeptSetUpFollowsEveryChangeOfTheWorld) {
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  // The map cells around the camera's (`reach` cells a side), inside the border.
  const auto around = [](int reach, const std::function<void(int x, int z)>& set) {
    const int cx = static_cast<int>(playerx / tileSize), cz = static_cast<int>(playery / tileSize);
    for (int x = cx - reach; x <= cx + reach; ++x)
      for (int z = cz - reach; z <= cz + reach; ++z)
        if ((x != cx || z != cz) && x > 0 && z > 0 && x + 1 < static_cast<int>(walls.size()) &&
            z + 1 < static_cast<int>(walls[0].size()))
          set(x, z);
  };
  const auto alphaOf = [](VelvoImage* image, std::uint8_t alpha) {
    for (int i = 0; i < image->width * image->height; ++i) image->pixels[i * 4 + 3] = alpha;
  };
  const Change kChanges[] = {
      {"walls around the camera", [&] { around(1, [](int x, int z) { walls[x][z] = 2; }); }},
      {"wall blocks near the camera gone",
       [&] { around(3, [](int x, int z) { walls[x][z] = 0; }); }},
      {"lower planes raised", [&] { around(1, [](int x, int z) { floorsOff[x][z] = -5; }); }},
      {"upper planes lowered", [&] { around(1, [](int x, int z) { roofsOff[x][z] = 4; }); }},
      {"lower textures", [&] { around(1, [](int x, int z) { roofs[x][z] = 0; }); }},
      {"upper textures", [&] { around(1, [](int x, int z) { floors[x][z] = 8; }); }},
      {"a quad added before the camera",
       [&] {
         Quad q;
         const float x = playerx, z = playery;
         q.corners[0] = internalPoint(x - 6, z + 3, 12, tileSize);
         q.corners[1] = internalPoint(x + 6, z + 3, 12, tileSize);
         q.corners[2] = internalPoint(x + 6, z + 3, 0, tileSize);
         q.corners[3] = internalPoint(x - 6, z + 3, 0, tileSize);
         q.texture = 2;
         finalizeQuad(q);
         faces.push_back(q);
         rebuildQuadGridForWalls();
       }},
      // The quads keep their cells: only their boxes change.
      {"every quad raised",
       [&] {
         for (Quad& q : faces) {
           for (Vec3& c : q.corners) c.y -= 3;
           finalizeQuad(q);
         }
       }},
      // Every cell lists as many quads as before, but others.
      {"each quad list holding as many other quads",
       [&] {
         for (auto& column : quadGrid)
           for (std::vector<std::int32_t>& cell : column)
             for (std::int32_t& q : cell) q = (q + 1) % static_cast<std::int32_t>(faces.size());
       }},
      // The quads stay, but no cell lists them.
      {"the quad grid emptied",
       [&] {
         for (auto& column : quadGrid)
           for (std::vector<std::int32_t>& cell : column) cell.clear();
       }},
      {"opaque wall textures made translucent", [&] {
         for (int i = 1; i <= 3; ++i) alphaOf(textures[i], 110);
       }},
      {"the translucent wall texture made opaque", [&] { alphaOf(textures[5], 255); }},
      {"wall textures swapped in the list", [&] { std::swap(textures[1], textures[5]); }},
      {"a wall texture dropped from the list", [&] { textures[4] = nullptr; }},
      {"a light moved", [&] { lights.back().position.x += 10; }},
      {"a light lifted", [&] { lights.back().position.y -= 4; }},
      {"a light's reach", [&] { lights.back().radius *= 0.4f; }},
      {"a light's colour", [&] { lights.back().colour = {0.2f, 1.0f, 0.1f}; }},
      {"a light added", [&] { lights.push_back(makeLight(playerx, playery, 8, 255, 80, 80, 60,
                                                          tileSize)); }},
      {"a light removed", [&] { lights.pop_back(); }},
      {"the tile size", [&] { tileSize = 20; }},
  };
  const Shot shot{64, 40, 1};
  for (const Change& change : kChanges) {
    bool shows = false;
    for (const Pose& pose : {kPoses[1], kPoses[4]}) {
      clearWorld();
      build(kWorlds[2], pose);
      lights.push_back(makeLight(playerx + 3, playery - 2, 9, 230, 200, 160, 70, tileSize));
      step = shot.step;
      AllowedThreads = 6;
      const std::uint64_t before = frameHash(shot.width, shot.height);
      // Served again unchanged, the set-up gains every part's corridor: not a pixel moves.
      EXPECT_EQ(frameHash(shot.width, shot.height), before) << "yaw " << pose.yaw;
      const TextureTable table(textures);
      EXPECT_EQ(worldSetUp(table)->shadowHints.corridors(), ShadowHints::Corridors::kEveryPart);
      change.apply();
      const std::uint64_t kept = frameHash(shot.width, shot.height);
      forgetRaycastSetUp();
      AllowedThreads = 1;
      const std::uint64_t fresh = frameHash(shot.width, shot.height);
      shows = shows || fresh != before;
      EXPECT_EQ(kept, fresh) << change.what << " yaw " << pose.yaw;
    }
    EXPECT_TRUE(shows) << change.what << " must show in the picture";
  }
}

// The kept set-up tells its inputs again from the cell table and a few values kept apart (the
// grids' shapes, places beyond the table, the offsets that are not 0, the quad lists): each
// case changes the grids in a way those records must notice, or must not. Ragged rows and grids
// larger than walls are among them, as a script can make both.
TEST_F(FrameTest, KeptSetUpTellsEveryGridChange) {
  struct Case {
    const char* what;
    std::function<void()> apply;
    bool sameCells;
  };
  const Case kCases[] = {
      {"every grid copied", [] {
         const IntGrid copy = walls;
         walls = copy;
         QuadGrid quads = quadGrid;
         quadGrid = quads;
       }, true},
      {"a wall block", [] { walls[5][6] = walls[5][6] > 0 ? 0 : 1; }, false},
      {"an upper texture", [] { floors[3][4] += 1; }, false},
      {"a lower texture", [] { roofs[7][2] += 1; }, false},
      {"a lower offset set", [] { floorsOff[6][7] = -3; }, false},
      {"an upper offset cleared", [] { roofsOff[4][5] = 0; }, false},
      // The same value one row on: the offsets kept apart must know their rows.
      {"an offset moved to the next row at its column", [] {
         floorsOff[4][5] = 0;
         floorsOff[5][5] = -3;
       }, false},
      {"a row of the offsets made shorter", [] { roofsOff[2].pop_back(); }, false},
      {"a row of a texture grid made longer", [] { floors[2].push_back(1); }, false},
      {"a texture grid with a row more than walls", [] {
         roofs.push_back(std::vector<std::int32_t>(roofs[0].size(), 2));
       }, false},
      {"a value beyond walls changed", [] { roofs.back().back() += 1; }, false},
      {"a quad list moved to the next cell", [] {
         for (std::size_t x = 0; x < quadGrid.size(); ++x)
           for (std::size_t z = 0; z + 1 < quadGrid[x].size(); ++z)
             if (!quadGrid[x][z].empty() && quadGrid[x][z + 1].empty()) {
               std::swap(quadGrid[x][z], quadGrid[x][z + 1]);
               return;
             }
       }, false},
      {"a quad list emptied", [] {
         for (auto& column : quadGrid)
           for (std::vector<std::int32_t>& cell : column)
             if (!cell.empty()) return cell.clear();
       }, false},
      // Same places and lengths, other quads: the lists must be told by their indices.
      {"a quad list holding as many other quads", [] {
         for (auto& column : quadGrid)
           for (std::vector<std::int32_t>& cell : column)
             if (!cell.empty()) {
               for (std::int32_t& q : cell) q = (q + 1) % static_cast<std::int32_t>(faces.size());
               return;
             }
       }, false},
      // Neighbouring cells with equal lists are kept as one run: a change inside a run, or a
      // run grown by a cell, must show.
      {"the second cell of a run of equal lists given other quads", [] {
         for (auto& column : quadGrid)
           for (std::size_t z = 0; z + 1 < column.size(); ++z)
             if (!column[z].empty() && column[z] == column[z + 1]) {
               column[z + 1][0] = (column[z + 1][0] + 1) % static_cast<std::int32_t>(faces.size());
               return;
             }
       }, false},
      {"a run of equal lists grown by the empty cell after it", [] {
         for (auto& column : quadGrid)
           for (std::size_t z = 0; z + 1 < column.size(); ++z)
             if (!column[z].empty() && column[z + 1].empty()) {
               column[z + 1] = column[z];
               return;
             }
       }, false},
  };
  for (const Case& c : kCases) {
    clearWorld();
    build(kWorlds[1], kPoses[0]);
    // Set up so that the later cases have something to change.
    floorsOff[4][5] = -3;
    roofsOff[4][5] = 2;
    roofs.push_back(std::vector<std::int32_t>(roofs[0].size(), 2));
    forgetRaycastSetUp();
    const TextureTable table(textures);
    const auto setUp = [&] { return worldSetUp(table); };
    const std::shared_ptr<const CellTable> before = setUp()->cellTable;
    c.apply();
    EXPECT_EQ(setUp()->cellTable == before, c.sameCells) << c.what;
  }
  forgetRaycastSetUp();
}

// The shadow hints learn of the textures only whether each wall texture stops every shadow ray:
// the kept set-up is served again while those answers hold, whatever else the textures do,
// and rebuilt (on the same cells) once one changes. A wall index past the texture list names no
// image, which stops every ray, until the list grows to give it one.
TEST_F(FrameTest, KeptHintsFollowTheWallTexturesOnly) {
  clearWorld();
  build(kWorlds[1], kPoses[0]);
  Lcg rng(7);
  const std::int32_t used = walls[0][0] > 0 ? walls[0][0] : 1;
  walls[0][0] = used;
  const auto beyond = static_cast<std::int32_t>(textures.size() + 3);
  walls[5][6] = beyond;
  forgetRaycastSetUp();
  const auto setUp = [&] {
    const TextureTable table(textures);
    return worldSetUp(table);
  };
  // Served again without a sample count, the set-up takes the whole corridor search at once.
  setUp();
  std::shared_ptr<const RaycastSetUp> last = setUp();
  ASSERT_TRUE(last->shadowHints.complete());
  struct Case {
    const char* what;
    std::function<void()> apply;
    bool sameHints;
  };
  const Case kCases[] = {
      {"nothing", [] {}, true},
      {"a texture no wall uses, made see-through", [&] {
         const auto unused = static_cast<std::size_t>(std::max(used, beyond - 3) + 1);
         textures.resize(std::max(textures.size(), unused + 1), nullptr);
         textures[unused] = texture(rng, 0, false);
       }, true},
      {"the list grown up to the index, an opaque texture there", [&] {
         textures.resize(static_cast<std::size_t>(beyond) + 1, nullptr);
         textures[static_cast<std::size_t>(beyond)] = texture(rng, 255, false);
       }, true},
      {"that texture replaced by one with holes", [&] {
         textures[static_cast<std::size_t>(beyond)] = texture(rng, 255, true);
       }, false},
      {"a used texture made see-through", [&] {
         textures[static_cast<std::size_t>(used)] = texture(rng, 100, false);
       }, false},
  };
  for (const Case& c : kCases) {
    c.apply();
    const std::shared_ptr<const RaycastSetUp> next = setUp();
    EXPECT_EQ(next->cellTable, last->cellTable) << c.what;
    EXPECT_EQ(&next->shadowHints == &last->shadowHints, c.sameHints) << c.what;
    last = c.sameHints ? next : (setUp(), setUp());
  }
  forgetRaycastSetUp();
}

// A world changed frame after frame has the cells its edits reach renewed in the kept table
// while no render holds it. A table a render holds is never written: the next is built in other
// memory, and once the render drops it, the held table's memory serves the next table built
// afresh.
TEST_F(FrameTest, NewCellTableTakesOnlyADroppedTablesMemory) {
  clearWorld();
  build(kWorlds[1], kPoses[0]);
  forgetRaycastSetUp();
  const TextureTable table(textures);
  const auto cellTable = [&] { return worldSetUp(table)->cellTable; };
  const std::int32_t wall = walls[5][6];
  const auto toggle = [&] { walls[5][6] = walls[5][6] == wall ? (wall > 0 ? 0 : 1) : wall; };
  std::shared_ptr<const CellTable> held = cellTable();
  const CellInfo* heldCells = held->data();
  toggle();
  const CellInfo* second = cellTable()->data();
  EXPECT_NE(second, heldCells);
  EXPECT_EQ(held->at(5, 6).wall, wall);
  toggle();
  // The second table, held by none, renewed where it stands.
  EXPECT_EQ(cellTable()->data(), second);
  EXPECT_EQ(held->at(5, 6).wall, wall);
  // The held table, dropped at last, serves the next one built afresh (a tile size not whole,
  // which the table does not move to in place).
  held.reset();
  tileSize = 20.5f;
  const std::shared_ptr<const CellTable> fourth = cellTable();
  EXPECT_EQ(fourth->data(), heldCells);
  EXPECT_EQ(fourth->at(5, 6).wall, walls[5][6]);
  forgetRaycastSetUp();
}

// Whether two cell tables read alike: every cell's record, face levels, quad lists and box, the
// common levels and (unless `spans` is false) the face spans. Where records sit in the tables'
// arrays may differ.
::testing::AssertionResult sameReading(const CellTable& a, const CellTable& b,
                                       bool spans = true) {
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  if (a.size().w != b.size().w || a.size().h != b.size().h)
    return ::testing::AssertionFailure() << "sizes differ";
  for (int f = 0; f < 2; ++f) {
    if (a.hasCommonLevel(f) != b.hasCommonLevel(f) ||
        bits(a.commonLevel(f)) != bits(b.commonLevel(f)))
      return ::testing::AssertionFailure() << "common level of family " << f << ": "
                                           << a.commonLevel(f) << " against " << b.commonLevel(f);
    if (spans && (bits(a.faceSpanLo(f)) != bits(b.faceSpanLo(f)) ||
                  bits(a.faceSpanHi(f)) != bits(b.faceSpanHi(f))))
      return ::testing::AssertionFailure() << "face span of family " << f;
  }
  for (std::int32_t x = 0; x < a.size().w; ++x) {
    for (std::int32_t z = 0; z < a.size().h; ++z) {
      const CellInfo& p = a.at(x, z);
      const CellInfo& q = b.at(x, z);
      const auto failure = [&](const char* what) {
        return ::testing::AssertionFailure() << what << " of cell " << x << ", " << z;
      };
      if (p.wall != q.wall || p.upperTexture != q.upperTexture ||
          p.lowerTexture != q.lowerTexture || bits(p.upperLevel) != bits(q.upperLevel) ||
          bits(p.lowerLevel) != bits(q.lowerLevel))
        return failure("grid values");
      if (p.renderFaces[0] != q.renderFaces[0] || p.renderFaces[1] != q.renderFaces[1] ||
          p.shadowFaces[0] != q.shadowFaces[0] || p.shadowFaces[1] != q.shadowFaces[1] ||
          p.neighbourOwns != q.neighbourOwns)
        return failure("faces");
      if (p.renderPlain != q.renderPlain || p.shadowPlain != q.shadowPlain ||
          p.shadowNeeds != q.shadowNeeds)
        return failure("what a walk tests");
      const FaceLevels levelsP = a.levelsOf(p), levelsQ = b.levelsOf(q);
      for (int f = 0; f < 2; ++f) {
        for (int n = 0; n < 4; ++n) {
          if ((p.renderFaces[f] & (1u << n)) != 0 &&
              (bits(levelsP.renderLo(f, n)) != bits(levelsQ.renderLo(f, n)) ||
               bits(levelsP.renderHi(f, n)) != bits(levelsQ.renderHi(f, n))))
            return failure("render face levels");
          if ((p.shadowFaces[f] & (1u << n)) != 0 &&
              (bits(levelsP.shadowLo(f, n)) != bits(levelsQ.shadowLo(f, n)) ||
               bits(levelsP.shadowHi(f, n)) != bits(levelsQ.shadowHi(f, n))))
            return failure("shadow face levels");
        }
      }
      const std::uint32_t count = a.quadCountOf(p);
      if (count != b.quadCountOf(q)) return failure("quad count");
      for (std::uint32_t i = 0; i < count; ++i)
        if (a.quadsOf(p)[i] != b.quadsOf(q)[i] ||
            std::memcmp(&a.footprintsOf(p)[i], &b.footprintsOf(q)[i],
                        sizeof(CellTable::Footprint)) != 0)
          return failure("quads");
      if (count != 0) {
        const CellTable::QuadCell& m = a.quadBoxOf(p);
        const CellTable::QuadCell& n = b.quadBoxOf(q);
        if (std::memcmp(&m.minX, &n.minX, 6 * sizeof(float)) != 0) return failure("quad box");
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// A face's levels are read from the planes on its two sides. A shadow face may lie on the map's
// edge, toward a plane beyond it where the texture grids reach further than the walls: it reads
// the plane there (without one, the plain level), and the renderer has no face there.
TEST(CellTableFaces, FacesReadThePlanesOnBothSidesBeyondTheMapToo) {
  const auto grid = [](int side, std::int32_t value) {
    return IntGrid(static_cast<std::size_t>(side), std::vector<std::int32_t>(side, value));
  };
  const IntGrid walls = grid(4, 0);
  IntGrid lower = grid(5, 1), upper = grid(5, 1), lowerOff = grid(5, 0), upperOff = grid(5, 0);
  lowerOff[4][1] = -3;  // beyond x = 3
  lowerOff[2][4] = 2;   // beyond z = 3
  upper[4][2] = 0;      // beyond x = 3, no upper plane
  upperOff[3][2] = 5;
  const float tile = 16.0f;
  const CellTable table(walls, lower, upper, lowerOff, upperOff, tile, {}, QuadGrid{});
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  struct Face {
    std::int32_t x, z;
    int family, n;
    bool render;
    float lo, hi;
  };
  const Face cases[] = {
      {3, 1, 1, 1, false, 13.0f, 16.0f},  // lower, beyond the map
      {2, 3, 1, 3, false, 16.0f, 18.0f},  // lower, beyond the map
      {3, 2, 0, 1, false, -5.0f, 0.0f},   // upper, beyond the map and bare: the plain level
      {3, 2, 0, 0, true, -5.0f, -0.0f},   // upper, inside: the neighbour at offset 0 lies at -0
      {2, 2, 0, 1, true, -5.0f, -0.0f},   // the same face from the other side
  };
  for (const Face& c : cases) {
    const CellInfo& cell = table.at(c.x, c.z);
    const FaceLevels levels = table.levelsOf(cell);
    SCOPED_TRACE(testing::Message() << "cell " << c.x << ", " << c.z << " face " << c.n);
    ASSERT_NE(cell.shadowFaces[c.family] & (1u << c.n), 0u);
    EXPECT_EQ(bits(levels.shadowLo(c.family, c.n)), bits(c.lo));
    EXPECT_EQ(bits(levels.shadowHi(c.family, c.n)), bits(c.hi));
    EXPECT_EQ((cell.renderFaces[c.family] & (1u << c.n)) != 0, c.render);
    if (c.render) {
      EXPECT_EQ(bits(levels.renderLo(c.family, c.n)), bits(c.lo));
      EXPECT_EQ(bits(levels.renderHi(c.family, c.n)), bits(c.hi));
    }
  }
  EXPECT_EQ(table.faceSpanLo(1), 13.0f);
  EXPECT_EQ(table.faceSpanHi(1), 18.0f);
  EXPECT_EQ(table.faceSpanLo(0), -5.0f);
  EXPECT_EQ(bits(table.faceSpanHi(0)), bits(0.0f));
}

// Whether a table built afresh from these grids reads as one renewed cell by cell to them, a few
// cells at a time, from grids of the same shapes with nothing on them; and whether its face
// spans, which renewals only widen, are those of its faces.
::testing::AssertionResult buildReadsAsRenewals(const IntGrid& walls, const IntGrid& lower,
                                                const IntGrid& upper, const IntGrid& lowerOff,
                                                const IntGrid& upperOff, float tile,
                                                const std::vector<Quad>& quads,
                                                const QuadGrid& quadGrid) {
  const CellTable built(walls, lower, upper, lowerOff, upperOff, tile, quads, quadGrid);
  IntGrid bare[5] = {walls, lower, upper, lowerOff, upperOff};
  std::int32_t w = 0, h = 0;
  for (IntGrid& g : bare) {
    w = std::max(w, static_cast<std::int32_t>(g.size()));
    for (auto& row : g) {
      h = std::max(h, static_cast<std::int32_t>(row.size()));
      std::fill(row.begin(), row.end(), 0);
    }
  }
  CellTable renewed(bare[0], bare[1], bare[2], bare[3], bare[4], tile, {}, QuadGrid{});
  std::vector<CellTable::Place> places;
  for (std::int32_t x = 0; x < w; ++x)
    for (std::int32_t z = 0; z < h; ++z) places.push_back({x, z});
  const std::size_t chunk = renewed.renewablePlaces();
  for (std::size_t at = 0; at < places.size(); at += chunk) {
    const auto from = places.begin() + static_cast<std::ptrdiff_t>(at);
    const std::vector<CellTable::Place> some(
        from, from + static_cast<std::ptrdiff_t>(std::min(chunk, places.size() - at)));
    if (!renewed.renew(walls, lower, upper, lowerOff, upperOff, tile, quads, quadGrid, some,
                       at == 0))
      return ::testing::AssertionFailure() << "a renewal refused";
  }
  const ::testing::AssertionResult same = sameReading(built, renewed, false);
  if (!same) return same;
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  // The order of levels in a face span: -0 before +0.
  const auto before = [](float a, float b) {
    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
  };
  for (int f = 0; f < 2; ++f) {
    bool any = false;
    float lo = 0.0f, hi = 0.0f;
    for (std::int32_t x = 0; x < built.size().w; ++x)
      for (std::int32_t z = 0; z < built.size().h; ++z) {
        const CellInfo& cell = built.at(x, z);
        const FaceLevels levels = built.levelsOf(cell);
        for (int n = 0; n < 4; ++n) {
          if ((cell.shadowFaces[f] & (1u << n)) == 0) continue;
          const float a = levels.shadowLo(f, n), b = levels.shadowHi(f, n);
          if (!any || before(a, lo)) lo = a;
          if (!any || before(hi, b)) hi = b;
          any = true;
        }
      }
    if (any != (built.faceSpanLo(f) <= built.faceSpanHi(f)) ||
        (any && (bits(built.faceSpanLo(f)) != bits(lo) || bits(built.faceSpanHi(f)) != bits(hi))))
      return ::testing::AssertionFailure() << "face span of family " << f;
  }
  return ::testing::AssertionSuccess();
}

IntGrid gridOf(int w, int h, std::int32_t value = 0) {
  return IntGrid(static_cast<std::size_t>(w),
                 std::vector<std::int32_t>(static_cast<std::size_t>(h), value));
}

// A table built afresh works the cells inside the map out several at a time; one renewed cell by
// cell must read the same. Random maps: steps of every size (offset 0 puts an upper plane at -0,
// minus the tile a lower one at +0), runs of alike cells, cells without planes, walls, texture
// grids reaching beyond the map or stopping short of it, a short row, quads (one over the whole
// map) and lists naming quads that do not exist.
TEST(CellTableFaces, BuiltTableReadsAsOneMadeCellByCell) {
  struct Shape {
    int w, h, extraW, extraH;  // the texture and offset grids: w + extraW by h + extraH
    float tile;
  };
  const Shape shapes[] = {{37, 23, 1, 1, 16.0f}, {9, 70, 0, 0, 16.0f}, {40, 33, -2, 3, 16.5f},
                          {16, 16, 1, -1, 1.0f},  {6, 6, 0, 0, 3.0f},   {64, 12, 2, 2, 0.25f}};
  std::uint32_t seed = 91;
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(testing::Message() << shape.w << " x " << shape.h << " round " << round);
      Lcg rng{++seed};
      const int tw = shape.w + shape.extraW, th = shape.h + shape.extraH;
      IntGrid walls = gridOf(shape.w, shape.h), lower = gridOf(tw, th), upper = gridOf(tw, th),
              lowerOff = gridOf(tw, th), upperOff = gridOf(tw, th);
      const auto minusTile = -static_cast<std::int32_t>(shape.tile);
      const std::int32_t steps[] = {0, 0, 0, 1, 2, -1, -3, 7, minusTile, 100000};
      // Mostly the value of the cell before, so the steps come in patches with runs between; in
      // later rounds blocks of 3 by 4 cells, a third of them stepped, on a plain floor, and in
      // the last no quad over the whole map.
      const auto fill = [&](IntGrid& g, auto value) {
        for (std::size_t x = 0; x < g.size(); ++x)
          for (std::size_t z = 0; z < g[x].size(); ++z) {
            if (round > 0) {
              Lcg block{static_cast<std::uint32_t>(seed * 7919 + (x / 3) * 1009 + z / 4)};
              block.next();
              g[x][z] = block.below(3) == 0 ? value(block) : 0;
            } else {
              g[x][z] = z > 0 && rng.below(4) != 0 ? g[x][z - 1] : value(rng);
            }
          }
      };
      fill(walls, [](Lcg& r) { return r.below(12) == 0 ? 1 + r.below(2) : 0; });
      fill(lower, [](Lcg& r) { return r.below(7) == 0 ? 0 : 1 + r.below(3); });
      fill(upper, [](Lcg& r) { return r.below(5) == 0 ? 0 : 1 + r.below(3); });
      fill(lowerOff, [&](Lcg& r) { return steps[r.below(10)]; });
      fill(upperOff, [&](Lcg& r) { return steps[r.below(10)]; });
      if (round > 0)
        for (IntGrid* g : {&lower, &upper})
          for (auto& row : *g)
            for (std::int32_t& t : row) t = t == 0 ? 1 : t;
      upperOff[static_cast<std::size_t>(tw / 2)].resize(static_cast<std::size_t>(th / 2));
      std::vector<Quad> quads;
      const float side = shape.tile;
      const auto addQuad = [&](float x0, float z0, float x1, float z1, float y) {
        Quad q;
        q.corners[0] = {x0, y, z0};
        q.corners[1] = {x1, y, z0};
        q.corners[2] = {x1, y, z1};
        q.corners[3] = {x0, y, z1};
        q.texture = 1;
        finalizeQuad(q);
        quads.push_back(q);
      };
      if (round < 2)
        addQuad(0, 0, side * static_cast<float>(shape.w), side * static_cast<float>(shape.h),
                side / 2);
      for (int i = 0; i < 3; ++i) {
        const float x = rng.unit() * side * static_cast<float>(shape.w);
        const float z = rng.unit() * side * static_cast<float>(shape.h);
        addQuad(x, z, x + side * 3, z + side * 2, side / 3);
      }
      QuadGrid quadGrid = makeQuadGrid(quads, shape.w, shape.h, shape.tile);
      quadGrid[1][2].push_back(99);
      quadGrid[2][1].insert(quadGrid[2][1].begin(), -1);
      quadGrid[3][4] = {99};
      EXPECT_TRUE(buildReadsAsRenewals(walls, lower, upper, lowerOff, upperOff, shape.tile, quads,
                                       quadGrid));
    }
  }
  // A map whose plain cells all lie among steps, every fourth cell of a row raised on the left,
  // with fewer plain cells at another level in runs on the right: the common level is that of
  // the plain cells among the steps.
  for (float tile : {16.0f, 16.5f}) {
    SCOPED_TRACE(tile);
    IntGrid walls = gridOf(30, 40), textures = gridOf(30, 40, 1), upperOff = gridOf(30, 40),
            lowerOff = gridOf(30, 40);
    for (std::size_t x = 0; x < 30; ++x)
      for (std::size_t z = 0; z < 40; ++z) {
        upperOff[x][z] = z >= 34 ? 2 : z % 4 == 0 ? 5 : 0;
        lowerOff[x][z] = z >= 34 ? -2 : z % 4 == 0 ? 3 : 0;
      }
    EXPECT_TRUE(
        buildReadsAsRenewals(walls, textures, textures, lowerOff, upperOff, tile, {}, QuadGrid{}));
  }
}

// The kept set-up's cell table for the world as it is now, which must read as one built
// afresh; whether it is the table `last` names (renewed where it stood). `last` then names it.
bool keptTableRenewed(const TextureTable& table, std::weak_ptr<const CellTable>& last,
                      const char* what) {
  const std::shared_ptr<const CellTable> now = worldSetUp(table)->cellTable;
  const CellTable fresh(walls, roofs, floors, floorsOff, roofsOff, tileSize, faces, quadGrid);
  EXPECT_TRUE(sameReading(*now, fresh)) << what;
  const bool same = now == last.lock();
  last = now;
  return same;
}

// Edits of a few cells, or of the quads, renew the kept table where it stands, and it then reads
// as a table built afresh: edits inside the map, on its edge and in the texture grids' row and
// column beyond it (which the shadow rule's faces read). Edits of too many cells build afresh,
// and the edit after that renews again.
TEST_F(FrameTest, EditedCellTableReadsAsOneBuiltAfresh) {
  clearWorld();
  build(kWorlds[1], kPoses[0]);
  const auto w = static_cast<std::int32_t>(walls.size());
  const auto h = static_cast<std::int32_t>(walls[0].size());
  roofs.push_back(std::vector<std::int32_t>(static_cast<std::size_t>(h), 7));
  floors[3].push_back(9);
  const auto flip = [](std::int32_t& value, std::int32_t other) {
    value = value == other ? 0 : other;
  };
  const auto retileTo = [](float tile) {
    tileSize = tile;
    rebuildQuadGridForWalls();
  };
  struct Case {
    const char* what;
    std::function<void()> apply;
    bool renewed;
  };
  const Case kCases[] = {
      {"a wall block", [&] { flip(walls[5][6], 2); }, true},
      {"a lower plane raised", [&] { flip(floorsOff[7][8], -4); }, true},
      {"an upper plane lowered in the corner", [&] { flip(roofsOff[0][0], 2); }, true},
      {"a lower plane taken away", [&] { flip(roofs[10][10], 7); }, true},
      {"an upper plane at the far edge taken away", [&] { flip(floors[w - 1][h - 1], 9); }, true},
      {"a lower plane in the row beyond the map", [&] { flip(roofs[w][4], 7); }, true},
      {"an upper plane in the column beyond the map", [&] { flip(floors[3][h], 9); }, true},
      {"a block of upper planes lowered",
       [&] {
         for (int x = 12; x < 15; ++x)
           for (int z = 12; z < 15; ++z) roofsOff[x][z] = 3;
       },
       true},
      {"a quad moved",
       [&] {
         for (Vec3& corner : faces[0].corners) corner.x += tileSize / 2;
         finalizeQuad(faces[0]);
         rebuildQuadGridForWalls();
       },
       true},
      {"a quad list emptied",
       [&] {
         for (auto& column : quadGrid)
           for (std::vector<std::int32_t>& cell : column)
             if (!cell.empty()) return cell.clear();
       },
       true},
      {"a quad added over many cells",
       [&] {
         Quad q = faces[0];
         for (Vec3& corner : q.corners) corner.y -= tileSize / 4;
         q.corners[1].x += 6 * tileSize;
         q.corners[2].x += 6 * tileSize;
         finalizeQuad(q);
         faces.push_back(q);
         rebuildQuadGridForWalls();
       },
       true},
      {"the first quad taken away",
       [&] {
         faces.erase(faces.begin());
         rebuildQuadGridForWalls();
       },
       true},
      // Another tile alone moves the lower levels in place while that is exact and leaves no
      // lower level at 0 before or after.
      {"the tile size changed", [&] { retileTo(17); }, true},
      {"a lower plane raised at that tile", [&] { flip(floorsOff[7][8], -4); }, true},
      {"a tile size not whole", [&] { retileTo(16.5f); }, false},
      {"a whole tile size after that", [&] { retileTo(16); }, false},
      {"a lower plane at minus the tile", [&] { floorsOff[2][3] = -16; }, true},
      {"the tile size changed with it there", [&] { retileTo(17); }, false},
      {"another tile size", [&] { retileTo(18); }, true},
      {"a lower plane at minus the next tile", [&] { floorsOff[4][4] = -20; }, true},
      {"the tile size changed to it", [&] { retileTo(20); }, false},
      {"the tile size changed with those planes moved",
       [&] {
         floorsOff[2][3] = 0;
         floorsOff[4][4] = 0;
         retileTo(16);
       },
       false},
      {"the tile size changed back", [&] { retileTo(20); }, true},
      {"every lower plane raised",
       [&] {
         for (auto& column : floorsOff)
           for (std::int32_t& offset : column) offset -= 1;
       },
       false},
      {"a wall block after that", [&] { flip(walls[9][9], 3); }, true},
  };
  forgetRaycastSetUp();
  const TextureTable table(textures);
  std::weak_ptr<const CellTable> last;
  keptTableRenewed(table, last, "the map");
  for (const Case& c : kCases) {
    c.apply();
    EXPECT_EQ(keptTableRenewed(table, last, c.what), c.renewed) << c.what;
  }
  forgetRaycastSetUp();
}

// What a renewal works out over the whole map: the common plane levels, which move when a few
// edits tip the count; the face spans, which shrink when the one tallest step goes. An edit
// toggled frame after frame renews the table every time: nothing of it is left behind.
TEST_F(FrameTest, RenewedTableFollowsTheMapWideLevels) {
  clearWorld();
  build(kWorlds[1], kPoses[0]);
  constexpr int kSide = 40;
  openSquareMap(kSide, 7, 9);
  // Half the lower planes one lower: as many plain cells at each level, the lower level common.
  for (int x = kSide / 2; x < kSide; ++x)
    for (int z = 0; z < kSide; ++z) floorsOff[x][z] = -1;
  // The one tall step.
  floorsOff[5][5] = -20;
  rebuildQuadGridForWalls();
  forgetRaycastSetUp();
  const TextureTable table(textures);
  std::weak_ptr<const CellTable> last;
  keptTableRenewed(table, last, "the map");
  const auto renewed = [&](const char* what) { return keptTableRenewed(table, last, what); };
  const float lower = last.lock()->commonLevel(1);
  // Three cells of the lower half raised: fifteen fewer plain cells there.
  for (int z = 10; z < 16; z += 2) floorsOff[30][z] = 0;
  EXPECT_TRUE(renewed("the common level tipped"));
  EXPECT_NE(last.lock()->commonLevel(1), lower);
  const float spanLo = last.lock()->faceSpanLo(1);
  floorsOff[5][5] = 0;
  EXPECT_TRUE(renewed("the tall step gone"));
  EXPECT_NE(last.lock()->faceSpanLo(1), spanLo);
  int renewals = 0;
  for (int i = 0; i < 300; ++i) {
    floorsOff[8][20] = floorsOff[8][20] == 0 ? -(1 + i % 7) : 0;
    if (renewed("a toggled step")) ++renewals;
  }
  EXPECT_EQ(renewals, 300);
  forgetRaycastSetUp();
}

// Upper planes at offset 0 lie at -0, and the shadow rule puts a cell without one at +0: a step
// down from the corner toward cells without planes tops the face span with +0, the other step
// with -0. Taking the corner's step away and back renews the table, which must end with the
// bits a build afresh gives, whichever zero it met first.
TEST_F(FrameTest, RenewedFaceSpanHoldsTheSignOfZeroOfABuildAfresh) {
  clearWorld();
  build(kWorlds[1], kPoses[0]);
  constexpr int kSide = 10;
  openSquareMap(kSide, 7, 9);
  floors[1][0] = 0;
  floors[0][1] = 0;
  roofsOff[6][6] = 5;
  rebuildQuadGridForWalls();
  forgetRaycastSetUp();
  const TextureTable table(textures);
  std::weak_ptr<const CellTable> last;
  const auto renewed = [&](const char* what) { return keptTableRenewed(table, last, what); };
  for (const std::int32_t corner : {5, 0, 5, 0, 5}) {
    roofsOff[0][0] = corner;
    if (last.expired()) keptTableRenewed(table, last, "the map");
    else EXPECT_TRUE(renewed(corner == 0 ? "the corner step gone" : "the corner step back"));
  }
  forgetRaycastSetUp();
}

// Threads asking for the set-up of their own worlds (one map, each thread editing its own
// cells or, one of them, the tile; the last thread a corner of it, a map far smaller) while others hold theirs and one more
// forgets the kept set-up again and again: a table a thread holds reads as built from its grids
// for as long as it holds it, however the others renew, replace or drop the kept one.
TEST_F(FrameTest, HeldTablesStayAsBuiltWhileOtherThreadsRenew) {
  clearWorld();
  build(kWorlds[1], kPoses[0]);
  forgetRaycastSetUp();
  constexpr int kThreads = 4;
  constexpr int kRounds = 60;
  constexpr std::size_t kCorner = 6;
  struct World {
    IntGrid walls, lowerTextures, upperTextures, lowerOffsets, upperOffsets;
    QuadGrid quads;
    float tile = tileSize;
  };
  const auto corner = [](IntGrid grid) {
    grid.resize(kCorner);
    for (std::vector<std::int32_t>& row : grid) row.resize(kCorner);
    return grid;
  };
  // Each thread's two worlds: the map, and the map with its own cells edited.
  std::vector<World> worlds[kThreads];
  std::vector<std::unique_ptr<CellTable>> fresh[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    for (int state = 0; state < 2; ++state) {
      World world{walls, roofs, floors, floorsOff, roofsOff, quadGrid};
      if (t == kThreads - 1) {
        for (IntGrid* grid : {&world.walls, &world.lowerTextures, &world.upperTextures,
                              &world.lowerOffsets, &world.upperOffsets})
          *grid = corner(*grid);
        world.quads = makeQuadGrid(faces, kCorner, kCorner, tileSize);
      }
      if (state == 1 && t == 1) {
        // Another tile alone: the levels moved in place.
        world.tile = tileSize + 1;
        world.quads = makeQuadGrid(faces, static_cast<std::int32_t>(world.walls.size()),
                                   static_cast<std::int32_t>(world.walls[0].size()), world.tile);
      } else if (state == 1) {
        const int at = t == kThreads - 1 ? 0 : 5 * t;
        world.walls[3 + at][4] = world.walls[3 + at][4] > 0 ? 0 : 2;
        world.lowerOffsets[4 + at][2] -= 3;
        world.upperTextures[1 + at][3] = 0;
      }
      fresh[t].push_back(std::make_unique<CellTable>(
          world.walls, world.lowerTextures, world.upperTextures, world.lowerOffsets,
          world.upperOffsets, world.tile, faces, world.quads));
      worlds[t].push_back(std::move(world));
    }
  }
  const TextureTable table(textures);
  std::atomic<int> mismatches{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::shared_ptr<const RaycastSetUp> held;
      for (int round = 0; round < kRounds; ++round) {
        const int state = (round + t) % 2;
        const World& world = worlds[t][static_cast<std::size_t>(state)];
        std::shared_ptr<const RaycastSetUp> setUp =
            raycastSetUp(world.walls, world.lowerTextures, world.upperTextures,
                         world.lowerOffsets, world.upperOffsets, world.tile, faces, world.quads,
                         table, lights);
        if (!sameReading(setUp->cells, *fresh[t][static_cast<std::size_t>(state)])) ++mismatches;
        // One held over the next round, while the others go on.
        if (held && !sameReading(held->cells, *fresh[t][static_cast<std::size_t>(1 - state)]))
          ++mismatches;
        held = round % 3 == 0 ? setUp : nullptr;
        std::this_thread::yield();
      }
    });
  }
  std::thread forgetting([&] {
    while (!done) {
      forgetRaycastSetUp();
      std::this_thread::yield();
    }
  });
  for (std::thread& thread : threads) thread.join();
  done = true;
  forgetting.join();
  EXPECT_EQ(mismatches.load(), 0);
  forgetRaycastSetUp();
}

// The memory kept for the next cell table follows the map drawn. After a large map a small one's
// table neither takes that memory nor leaves it kept, whether the large table is dropped by the
// set-up or later by the last render holding it; a large map after a small one grows its own
// and, edited, builds in its own again; forgetting the set-up gives back what is kept, and all of
// it holds when repeated.
TEST_F(FrameTest, KeptCellMemoryFollowsTheMap) {
  clearWorld();
  build(kWorlds[1], kPoses[0]);
  const TextureTable table(textures);
  const auto cellTable = [&] { return worldSetUp(table)->cellTable; };
  const auto mapOf = &steppedSquareMap;
  constexpr int kLarge = 400;
  constexpr std::size_t kLargeBytes = std::size_t{kLarge} * kLarge * sizeof(CellInfo);
  // A 4 x 4 map's table and what is kept beside it stay far below the large one's memory.
  constexpr std::size_t kSmallBytes = std::size_t{64} << 10;
  forgetRaycastSetUp();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    mapOf(kLarge);
    std::shared_ptr<const CellTable> large = cellTable();
    ASSERT_GE(large->storageBytes(), kLargeBytes);
    // Dropped by the set-up as the small map's table is built.
    const CellInfo* largeCells = large->data();
    large.reset();
    mapOf(4);
    std::shared_ptr<const CellTable> small = cellTable();
    EXPECT_NE(small->data(), largeCells);
    EXPECT_LT(small->storageBytes(), kSmallBytes);
    EXPECT_LT(keptCellTableBytes(), kSmallBytes);
    // Large again (its table grown afresh), edited: built in the memory of the one before.
    mapOf(kLarge);
    small.reset();
    large = cellTable();
    EXPECT_LT(keptCellTableBytes(), kSmallBytes);
    largeCells = large->data();
    large.reset();
    walls[7][9] = 1;
    large = cellTable();
    EXPECT_EQ(large->data(), largeCells);
    EXPECT_EQ(large->at(7, 9).wall, 1);
    // Held by a render while the small map's table is built, dropped by it afterwards.
    mapOf(4);
    small = cellTable();
    EXPECT_LT(keptCellTableBytes(), kSmallBytes);
    large.reset();
    EXPECT_LT(keptCellTableBytes(), kSmallBytes);
    EXPECT_EQ(small->size().w, 4);
    // The small table, dropped by the render holding it once the next is built, is kept, and
    // given back by forgetting the set-up; nor is a table dropped after that kept, and a second
    // forgetting finds nothing to give.
    walls[1][1] = 1;
    small = cellTable();
    EXPECT_GT(keptCellTableBytes(), 0u);
    forgetRaycastSetUp();
    EXPECT_EQ(keptCellTableBytes(), 0u);
    small.reset();
    EXPECT_EQ(keptCellTableBytes(), 0u);
    forgetRaycastSetUp();
    EXPECT_EQ(keptCellTableBytes(), 0u);
  }
  forgetRaycastSetUp();
}

// Kept memory is judged array by array: a map of many distinct steps holds no more than a
// plain one, and a flat map of the same size after it builds in the kept cells; quads spanning
// the map cost a few records, not a list per cell, and a map without them after that keeps none
// of their memory.
TEST_F(FrameTest, KeptCellMemoryIsJudgedArrayByArray) {
  clearWorld();
  build(kWorlds[1], kPoses[0]);
  const TextureTable table(textures);
  const auto cellTable = [&] { return worldSetUp(table)->cellTable; };
  constexpr int kSide = 300;
  const auto openMap = [] { openSquareMap(kSide, 2, 3); };
  const auto spanningQuads = [&](int count) {
    const float side = static_cast<float>(kSide) * tileSize;
    for (int i = 0; i < count; ++i) {
      const float y = 2.0f + static_cast<float>(i) * 0.25f;
      Quad q;
      q.corners[0] = internalPoint(0, 0, y, tileSize);
      q.corners[1] = internalPoint(side, 0, y, tileSize);
      q.corners[2] = internalPoint(side, side, y, tileSize);
      q.corners[3] = internalPoint(0, side, y, tileSize);
      q.texture = 1;
      finalizeQuad(q);
      faces.push_back(q);
    }
  };
  constexpr std::size_t kCellBytes = std::size_t{kSide} * kSide * sizeof(CellInfo);
  // The cells' array with its block rounding, and room for everything else of a plain map.
  constexpr std::size_t kPlainBytes = kCellBytes + (std::size_t{3} << 20);
  forgetRaycastSetUp();
  // Ceiling steps of many heights: the faces' levels are read from the cells beside them, so a
  // map of steps holds no more than a plain one.
  openMap();
  std::uint32_t seed = 12345;
  for (auto& column : roofsOff)
    for (std::int32_t& offset : column) {
      seed = seed * 1664525u + 1013904223u;
      offset = static_cast<std::int32_t>(seed >> 24) % 64;
    }
  rebuildQuadGridForWalls();
  std::shared_ptr<const CellTable> stepped = cellTable();
  ASSERT_LT(stepped->storageBytes(), kPlainBytes);
  const CellInfo* cells = stepped->data();
  stepped.reset();
  openMap();
  rebuildQuadGridForWalls();
  std::shared_ptr<const CellTable> flat = cellTable();
  EXPECT_EQ(flat->data(), cells);
  EXPECT_LT(flat->storageBytes(), kPlainBytes);
  EXPECT_LT(keptCellTableBytes(), kPlainBytes);
  // Sixty quads over every cell, then none.
  flat.reset();
  openMap();
  walls[1][1] = 1;
  spanningQuads(60);
  rebuildQuadGridForWalls();
  std::shared_ptr<const CellTable> covered = cellTable();
  EXPECT_EQ(covered->quadCountOf(covered->at(kSide / 2, kSide / 3)), 60u);
  EXPECT_LT(covered->quadCellCount(), 4u);
  EXPECT_LT(covered->storageBytes(), kPlainBytes);
  covered.reset();
  openMap();
  rebuildQuadGridForWalls();
  flat = cellTable();
  EXPECT_EQ(flat->quadCellCount(), 0u);
  EXPECT_LT(flat->storageBytes(), kPlainBytes);
  EXPECT_LT(keptCellTableBytes(), kPlainBytes);
  forgetRaycastSetUp();
}

// The memory kept for a table is at most twice the bytes it needs of each array (the cells' in
// whole 2 MB blocks), or 1 MB more. After a large map, a map 4 to 16 times smaller neither is
// built in the large cells' array nor keeps it for the next table, whether the set-up dropped
// the large table before building it or a render held the large one till after; a map not half
// as small is built in that array, or keeps it.
TEST_F(FrameTest, KeptCellMemoryIsAtMostTwiceWhatTheMapNeeds) {
  clearWorld();
  build(kWorlds[1], kPoses[0]);
  // Lights play no part in the cell table; without them a large map's set-up is quick.
  lights.clear();
  const TextureTable table(textures);
  const auto cellTable = [&] { return worldSetUp(table)->cellTable; };
  const auto mapOf = &steppedSquareMap;
  // The cells' bytes as their array takes them: whole 2 MB blocks from 256 KB on.
  const auto blocksOf = [](std::size_t bytes) {
    constexpr std::size_t kBlock = std::size_t{2} << 20;
    return bytes < (std::size_t{256} << 10) ? bytes : (bytes + kBlock - 1) / kBlock * kBlock;
  };
  // Sides, rows of planes and the like of a map without quads: far below 1 MB together.
  constexpr std::size_t kOtherArrays = std::size_t{1} << 20;
  constexpr int kLarge = 800;
  const std::size_t largeCellBytes = blocksOf(std::size_t{kLarge} * kLarge * sizeof(CellInfo));
  struct Case {
    int side;
    bool kept;  // whether the large cells' array serves this map
  };
  // 4, 8 and 16 times fewer cells; then 1.8 times, whose blocks are more than half the large ones.
  const Case cases[] = {{400, false}, {283, false}, {200, false}, {600, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << kLarge << " then " << c.side);
    // Dropped by the set-up before the smaller map's table is built.
    forgetRaycastSetUp();
    mapOf(kLarge);
    std::shared_ptr<const CellTable> large = cellTable();
    const CellInfo* const largeCells = large->data();
    large.reset();
    mapOf(c.side);
    std::shared_ptr<const CellTable> smaller = cellTable();
    const std::size_t needed = blocksOf(smaller->usedBytes()[0]);
    const std::size_t allowed =
        std::max(2 * needed, needed + (std::size_t{1} << 20)) + kOtherArrays;
    // Where the large array is not to serve, the bound leaves no room for it.
    ASSERT_EQ(allowed >= largeCellBytes, c.kept);
    EXPECT_LE(smaller->storageBytes(), allowed);
    if (c.kept) {
      EXPECT_EQ(smaller->data(), largeCells);
    }
    // Held by a render while the smaller map's table is built, dropped by it afterwards.
    smaller.reset();
    forgetRaycastSetUp();
    mapOf(kLarge);
    large = cellTable();
    mapOf(c.side);
    smaller = cellTable();
    large.reset();
    EXPECT_LE(keptCellTableBytes(), allowed);
    if (c.kept) {
      EXPECT_GE(keptCellTableBytes(), largeCellBytes);
    }
  }
  forgetRaycastSetUp();
}

// A still world's corridors are searched in shares that the frames' samples pay for, counted in
// the search's own steps: the steps spent never exceed those earned, so small frames take many
// shares and a one-pixel frame pays for none for a long time. Not a pixel moves on the way, and
// the set-up ends with every corridor.
TEST_F(FrameTest, StillWorldGainsItsCorridorsOverFramesWithoutAPixelMoving) {
  clearWorld();
  build(kWorlds[1], kPoses[1]);
  step = 1;
  AllowedThreads = 1;
  forgetRaycastSetUp();
  const std::uint64_t first = frameHash(24, 16);
  ASSERT_EQ(keptRaycastSetUp()->shadowHints.corridors(), ShadowHints::Corridors::kNone);
  const std::int64_t earnedPerFrame = 24 * 16 * kCorridorStepsPerSample;
  int shares = 0;
  std::shared_ptr<const RaycastSetUp> last = keptRaycastSetUp();
  const auto finished = [&] {
    return last->shadowHints.corridors() == ShadowHints::Corridors::kEveryPart &&
           last->shadowHints.complete();
  };
  for (int frame = 2; frame < 5000 && !finished(); ++frame) {
    ASSERT_EQ(frameHash(24, 16), first) << "frame " << frame;
    const CorridorSearchAccount account = corridorSearchAccount();
    ASSERT_EQ(account.earned, (frame - 1) * earnedPerFrame) << "frame " << frame;
    ASSERT_LE(account.spent, account.earned) << "frame " << frame;
    if (keptRaycastSetUp() != last) ++shares;
    last = keptRaycastSetUp();
  }
  EXPECT_TRUE(finished());
  EXPECT_GT(shares, 2);
  // A one-pixel frame earns too little for a row of the search: the set-up stays as it is.
  forgetRaycastSetUp();
  frameHash(1, 1);
  const std::shared_ptr<const RaycastSetUp> small = keptRaycastSetUp();
  for (int frame = 2; frame <= 50; ++frame) frameHash(1, 1);
  EXPECT_EQ(keptRaycastSetUp(), small);
  EXPECT_EQ(corridorSearchAccount().earned, 49 * kCorridorStepsPerSample);
  EXPECT_EQ(corridorSearchAccount().spent, 0);
  // An edited world starts its account afresh: what the frames of the world before earned buys
  // none of its search.
  walls[5][6] = walls[5][6] > 0 ? 0 : 1;
  frameHash(1, 1);
  EXPECT_NE(keptRaycastSetUp()->cellTable, small->cellTable);
  EXPECT_EQ(corridorSearchAccount().earned, 0);
  frameHash(1, 1);
  EXPECT_EQ(corridorSearchAccount().earned, kCorridorStepsPerSample);
  EXPECT_EQ(corridorSearchAccount().spent, 0);
  // A large frame takes the whole search at once.
  forgetRaycastSetUp();
  frameHash(320, 200);
  frameHash(320, 200);
  EXPECT_TRUE(keptRaycastSetUp()->shadowHints.complete());
  forgetRaycastSetUp();
}

// The search in shares finds what the search at once finds, part for part.
TEST_F(FrameTest, CorridorsFoundInSharesAreThoseFoundAtOnce) {
  clearWorld();
  build(kWorlds[1], kPoses[0]);
  const TextureTable table(textures);
  const CellTable cells(walls, roofs, floors, floorsOff, roofsOff, tileSize, faces, quadGrid);
  const ShadowHints none(cells, lights, tileSize);
  const ShadowHints whole(none, cells, table, lights, tileSize);
  ASSERT_TRUE(whole.complete());
  // A set-up whose frame left the light lists to the search: a share of budget 0 builds them
  // alone, and every later share takes them over.
  const ShadowHints waiting(cells, lights, tileSize, 0);
  ASSERT_TRUE(waiting.listsPending());
  const ShadowHints listsOnly(waiting, cells, table, lights, tileSize, 0);
  EXPECT_FALSE(listsOnly.listsPending());
  EXPECT_FALSE(listsOnly.complete());
  EXPECT_EQ(listsOnly.shareSteps(), 0);
  EXPECT_EQ(listsOnly.nextRowSteps(), waiting.nextRowSteps());
  // Less than a row of parts: a row a share.
  constexpr std::int64_t kBudget = 1000;
  auto shared = std::make_unique<ShadowHints>(listsOnly, cells, table, lights, tileSize, kBudget);
  int shares = 1;
  while (!shared->complete() && shares < 100000) {
    shared = std::make_unique<ShadowHints>(*shared, cells, table, lights, tileSize, kBudget);
    ++shares;
  }
  ASSERT_TRUE(shared->complete());
  EXPECT_GT(shares, static_cast<int>(lights.size()));
  int hinted = 0, clear = 0;
  for (std::size_t light = 0; light < lights.size(); ++light) {
    for (int px = 0; px < 2 * static_cast<int>(walls.size()); ++px) {
      for (int pz = 0; pz < 2 * static_cast<int>(walls[0].size()); ++pz) {
        const ShadowHint* a = whole.atCell(light, px, pz);
        const ShadowHint* b = shared->atCell(light, px, pz);
        ASSERT_EQ(a == nullptr, b == nullptr);
        if (a == nullptr) continue;
        SCOPED_TRACE(::testing::Message() << "light " << light << " part " << px << ", " << pz);
        ++hinted;
        clear += a->clear ? 1 : 0;
        EXPECT_EQ(a->clear, b->clear);
        EXPECT_EQ(a->passes, b->passes);
        EXPECT_EQ(a->faceCount, b->faceCount);
        EXPECT_EQ(a->wallCount, b->wallCount);
        EXPECT_EQ(a->wallStops, b->wallStops);
        EXPECT_EQ(a->quadCount, b->quadCount);
        EXPECT_EQ(a->levelCount[0], b->levelCount[0]);
        EXPECT_EQ(a->levelCount[1], b->levelCount[1]);
        EXPECT_EQ(a->faceLo, b->faceLo);
        EXPECT_EQ(a->faceHi, b->faceHi);
        for (int w = 0; w < a->wallCount; ++w) EXPECT_EQ(a->wallCells[w], b->wallCells[w]);
        for (int q = 0; q < a->quadCount; ++q) EXPECT_EQ(a->quads[q], b->quads[q]);
        for (int s = 0; s < ShadowHint::kWallSides; ++s) {
          EXPECT_EQ(a->sides[s].axis, b->sides[s].axis);
          EXPECT_EQ(a->sides[s].plane, b->sides[s].plane);
          EXPECT_EQ(a->sides[s].lo, b->sides[s].lo);
          EXPECT_EQ(a->sides[s].hi, b->sides[s].hi);
        }
      }
    }
  }
  EXPECT_GT(hinted, 0);
  EXPECT_GT(clear, 0);
  // The lists the shares took over are those built at once, part for part.
  int listed = 0;
  for (int px = 0; px < 2 * static_cast<int>(walls.size()); ++px) {
    for (int pz = 0; pz < 2 * static_cast<int>(walls[0].size()); ++pz) {
      const Vec3 p{(static_cast<float>(px) + 0.5f) * tileSize / 2, tileSize / 2,
                   (static_cast<float>(pz) + 0.5f) * tileSize / 2};
      ShadowHints::NearLights a, b;
      ASSERT_EQ(whole.lightsNear(p, a), shared->lightsNear(p, b));
      if (!whole.lightsNear(p, a)) continue;
      shared->lightsNear(p, b);
      ASSERT_EQ(a.count, b.count) << px << ", " << pz;
      for (std::uint32_t i = 0; i < a.count; ++i) {
        EXPECT_EQ(a.first[i], b.first[i]);
        EXPECT_EQ(a.hints[i], whole.atCell(a.first[i], px, pz));
        EXPECT_EQ(b.hints[i], shared->atCell(b.first[i], px, pz));
      }
      listed += static_cast<int>(a.count);
    }
  }
  EXPECT_GT(listed, 0);
}

}  // namespace
}  // namespace sorrel
