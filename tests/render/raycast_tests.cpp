// The raycast renderer and its lighting on small scenes. Expected pixels were worked out apart
// from the renderer (a short float64 ray/plane computation per pixel for the room views, float32
// arithmetic for the composited centre pixels), with pixels whose surface or texel lies within a
// hair of an edge left out, so a one-ulp difference of sin or cos cannot change a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/saturating.h"
#include "render/live_images.h"
#include "render/raycast.h"
#include "render/raycast_lighting.h"
#include "render/renderer_settings.h"
#include "render/world.h"

namespace sorrel {
namespace {

using Rgb = std::array<int, 3>;

// Far enough that fog factors vanish below half an ulp: pixels show the lit texel alone.
constexpr float kNoFog = 1e12f;

class RaycastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {AllowedThreads, step,     tileSize,  maxDistance, playerx,     playery,
              cameraHeightOffset,       hFOV,      reflectionIntensity,      maxRaytrace,
              minBright,    maxBright,  cameraangle, cameratilt, fogR, fogG, fogB};
    AllowedThreads = 1;
    step = 1;
    tileSize = 16;
    maxDistance = kNoFog;
    playerx = 24;
    playery = 26;
    cameraHeightOffset = 6;  // eye at internal y 10
    cameraangle = 0;
    cameratilt = 0;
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
    cameraHeightOffset = saved_.eye;
    hFOV = saved_.fov;
    reflectionIntensity = saved_.reflection;
    maxRaytrace = saved_.raytrace;
    minBright = saved_.minLight;
    maxBright = saved_.maxLight;
    cameraangle = saved_.yaw;
    cameratilt = saved_.tilt;
    fogR = saved_.fogR;
    fogG = saved_.fogG;
    fogB = saved_.fogB;
  }

  static void clearWorld() {
    walls.clear();
    roofs.clear();
    floors.clear();
    roofsOff.clear();
    floorsOff.clear();
    textures.clear();
    faces.clear();
    quadGrid.clear();
    lights.clear();
  }

  VelvoImage* solid(int r, int g, int b, int a) {
    made_.push_back(createSolidColourImage(4, 4, static_cast<std::uint8_t>(r),
                                           static_cast<std::uint8_t>(g),
                                           static_cast<std::uint8_t>(b),
                                           static_cast<std::uint8_t>(a)));
    return made_.back();
  }

  // Texel (col, row) = (10 + 60 col, 10 + 60 row, 200), opaque.
  VelvoImage* gradient() {
    VelvoImage* image = solid(0, 0, 0, 255);
    for (int row = 0; row < 4; ++row) {
      for (int col = 0; col < 4; ++col) {
        setPixel(image, col, row, static_cast<std::uint8_t>(10 + 60 * col),
                 static_cast<std::uint8_t>(10 + 60 * row), 200, 255);
      }
    }
    return image;
  }

  // Texel (col, row) = (30 + 40 col, 20 + 30 row, 90), alpha 0 where holed and (col + row) is odd.
  VelvoImage* patterned(int width, int height, int alpha, bool holed) {
    VelvoImage* image = solid(0, 0, 0, 0);
    delete[] image->pixels;
    image->width = width;
    image->height = height;
    image->pixels = new std::uint8_t[static_cast<std::size_t>(width * height * 4)];
    for (int row = 0; row < height; ++row) {
      for (int col = 0; col < width; ++col) {
        const bool hole = holed && (col + row) % 2 == 1;
        setPixel(image, col, row, static_cast<std::uint8_t>(30 + 40 * col),
                 static_cast<std::uint8_t>(20 + 30 * row), 90,
                 static_cast<std::uint8_t>(hole ? 0 : alpha));
      }
    }
    return image;
  }

  static IntGrid filled(int n, int value) {
    return IntGrid(static_cast<std::size_t>(n), std::vector<std::int32_t>(n, value));
  }

  // A side x side map (4 x 4 unless said): a ring of wall cells (texture 1) around the room, a
  // floor (texture 2) and a ceiling (texture 3) in every cell, both at the wall's ends.
  void room(VelvoImage* wall, VelvoImage* floor, VelvoImage* ceiling, int side = 4) {
    walls = filled(side, 0);
    const int last = side - 1;
    for (int i = 0; i < side; ++i)
      walls[0][i] = walls[last][i] = walls[i][0] = walls[i][last] = 1;
    roofs = filled(side, 2);
    floors = filled(side, 3);
    roofsOff = filled(side, 0);
    floorsOff = filled(side, 0);
    textures = {nullptr, wall, floor, ceiling};
  }

  void addQuad(Vec3 tl, Vec3 tr, Vec3 br, Vec3 bl, int texture) {
    Quad q;
    q.corners[0] = internalPoint(tl.x, tl.y, tl.z, tileSize);
    q.corners[1] = internalPoint(tr.x, tr.y, tr.z, tileSize);
    q.corners[2] = internalPoint(br.x, br.y, br.z, tileSize);
    q.corners[3] = internalPoint(bl.x, bl.y, bl.z, tileSize);
    q.texture = texture;
    finalizeQuad(q);
    faces.push_back(q);
    rebuildQuadGridForWalls();
  }

  // A script quad standing across the room at x, facing the camera (z 16..48, heights 0..16).
  void quadAcrossRoom(float x, int texture) {
    addQuad({x, 16, 16}, {x, 48, 16}, {x, 48, 0}, {x, 16, 0}, texture);
  }

  VelvoImage* render(int width, int height) {
    VelvoImage* out = solid(1, 2, 3, 4);
    delete[] out->pixels;
    out->width = width;
    out->height = height;
    out->pixels = new std::uint8_t[static_cast<std::size_t>(width * height * 4)];
    std::fill(out->pixels, out->pixels + width * height * 4, std::uint8_t{7});
    raycastWorld(out);
    return out;
  }

  static Rgb rgb(const VelvoImage* image, int x, int y) {
    const std::uint8_t* p = getPixel(image, x, y);
    EXPECT_EQ(p[3], 255) << x << "," << y;
    return {p[0], p[1], p[2]};
  }

  // The image with a reflection map of its own size, every byte `shine`: a mirror.
  static VelvoImage* mirrored(VelvoImage* image, std::uint8_t shine) {
    const std::size_t bytes =
        static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height) * 4;
    image->reflectionWidth = image->width;
    image->reflectionHeight = image->height;
    image->reflectionPixels = new std::uint8_t[bytes];
    std::fill(image->reflectionPixels, image->reflectionPixels + bytes, shine);
    return image;
  }

  // The centre pixel of a 2 x 2 image looks exactly along the camera's forward axis.
  Rgb centre() { return rgb(render(2, 2), 1, 1); }

  // Pixel (m x, m y) of an image m times as wide and high looks along the ray of pixel (x, y):
  // every pixel of a width x height render against its counterpart in the larger one, which sits
  // in another lane of another packet (a render narrower than a packet walks every ray alone).
  // Returns the smaller render.
  const VelvoImage* expectLanesMatchLoneRays(int width, int height, int m,
                                             const std::string& what) {
    const VelvoImage* alone = render(width, height);
    const VelvoImage* lanes = render(m * width, m * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (rgb(lanes, m * x, m * y) == rgb(alone, x, y)) continue;
        ADD_FAILURE() << what << " pixel " << x << "," << y << " times " << m << " yaw "
                      << cameraangle;
        return alone;
      }
    }
    return alone;
  }

 private:
  struct {
    std::int32_t threads, step;
    float tile, distance, x, y, eye, fov, reflection;
    std::int32_t raytrace;
    float minLight, maxLight, yaw, tilt, fogR, fogG, fogB;
  } saved_{};
  std::vector<VelvoImage*> made_;
};

// Lit colours of the room's uniform textures under the ambient 0.25.
const Rgb kWallLit{50, 15, 25};     // (200, 60, 100)
const Rgb kFloorLit{10, 45, 22};    // (40, 180, 90)
const Rgb kCeilingLit{5, 10, 55};   // (20, 40, 220)

Rgb litOf(char surface) {
  return surface == 'W' ? kWallLit : surface == 'F' ? kFloorLit : kCeilingLit;
}

TEST_F(RaycastTest, RoomViewShowsWallsFloorAndCeilingOnOneAndSixThreads) {
  room(solid(200, 60, 100, 255), solid(40, 180, 90, 255), solid(20, 40, 220, 255));
  playerx = 24;
  playery = 24;
  cameraangle = 0.5f;
  cameratilt = 0.2f;
  const char* const expected[12] = {
      "WCCCCCCCCCCCCCCC", "WWCCCCCCCCCCCCCC", "WWWWWCCCCCCCCWWW", "WWWWWWWWWCCWWWWW",
      "WWWWWWWWWWWWWWWW", "WWWWWWWWWWWWWWWW", "WWWWWWWWWFWWWWWW", "WWWFFFFFFFFFFFFW",
      "WFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF",
  };
  for (std::int32_t threads : {1, 6}) {
    AllowedThreads = threads;
    const VelvoImage* image = render(16, 12);
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 16; ++x) {
        EXPECT_EQ(rgb(image, x, y), litOf(expected[y][x]))
            << "pixel " << x << "," << y << " threads " << threads;
      }
    }
  }
}

// Pixel (4x, 4y) of an image four times as wide and high looks along the ray of pixel (x, y):
// in an image three wide every ray is walked alone, and four times as wide each is the first
// lane of a packet. Both must give the same bytes. A quad lies a hair above the floor up to the
// foot of a wall; rays that meet it right before the cell's exit have the floor within the cell
// tolerance behind it, which hides it there, and see the wall instead. A narrow view looks at
// the wall's foot from many yaws, so many rays come that close.
TEST_F(RaycastTest, PacketLanesMatchLoneRaysWhereTheFloorHidesAQuad) {
  room(solid(200, 60, 100, 255), solid(40, 180, 90, 255), solid(20, 40, 220, 255));
  textures.push_back(solid(250, 250, 0, 255));
  tileSize = 1;
  playerx = 1.5f;
  playery = 2.0f;
  cameraHeightOffset = 0.5f;
  hFOV = 0.0003f;
  cameratilt = 0.31f;
  const float above = 0.00003f;
  addQuad({1, 1, above}, {3, 1, above}, {3, 3, above}, {1, 3, above}, 4);
  constexpr int kWidth = 3, kHeight = 600;
  int quadPixels = 0;
  for (int turn = -20; turn <= 20; ++turn) {
    if (turn == 0) continue;  // rays along x step both ways in z: no packets
    cameraangle = 0.025f * static_cast<float>(turn);
    const VelvoImage* alone = expectLanesMatchLoneRays(kWidth, kHeight, 4, "");
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (rgb(alone, x, y) == Rgb{62, 62, 0}) ++quadPixels;
      }
    }
  }
  EXPECT_GT(quadPixels, 0);
}

// The same comparison where the lanes of a packet reach a wall block or a step face together:
// those that meet an opaque texel are shaded in lanes, the rest go on alone. The room has no
// ceiling but over one cell, lowered to y 2, and one cell's floor is raised to y 12; the eye lies
// at y 3, just below the wall tops, so some rays pass over a wall (no step face stops them first).
// The walls and both steps take the case's texture: both texel lookups (sides of a power of two
// and not), holes, glass and a mirror, with a light.
TEST_F(RaycastTest, PacketLanesMatchLoneRaysOnWallBlocksAndStepFaces) {
  VelvoImage* mirror = mirrored(patterned(4, 4, 255, false), 200);
  struct Case {
    const char* what;
    VelvoImage* wall;
  } cases[] = {
      {"sides of a power of two", patterned(4, 4, 255, false)},
      {"sides of no power of two", patterned(3, 5, 255, false)},
      {"holes", patterned(4, 4, 255, true)},
      {"glass", patterned(4, 4, 128, false)},
      {"mirror", mirror},
  };
  constexpr int kWidth = 3, kHeight = 40;
  for (const Case& c : cases) {
    room(c.wall, solid(40, 180, 90, 255), solid(20, 40, 220, 255));
    for (int x = 1; x < 3; ++x)
      for (int z = 1; z < 3; ++z) floors[x][z] = 0;
    floors[1][2] = 1;
    roofsOff[1][2] = -2;
    roofs[2][1] = 1;
    floorsOff[2][1] = -4;
    cameraHeightOffset = 13;  // eye at internal y 3, near the wall tops at 0
    lights.clear();
    lights.push_back(makeLight(30, 36, 4, 255, 230, 200, 40, tileSize));
    minBright = 0.2f;
    maxBright = 2;
    maxRaytrace = 2;
    reflectionIntensity = 0.5f;
    for (int turn = 0; turn < 24; ++turn) {
      cameraangle = 0.13f + 0.2625f * static_cast<float>(turn);
      cameratilt = turn % 3 == 0 ? 0.45f : (turn % 3 == 1 ? -0.3f : 0.05f);
      expectLanesMatchLoneRays(kWidth, kHeight, 4, c.what);
    }
  }
}

// Every lane of a packet against its lone ray, where whole packets meet mirror wall blocks (one
// listing a quad) and bounce on: pixel (m x, m y) of an image m times as wide and high looks
// along the ray of pixel (x, y) of one three wide, whose rays all walk alone. Magnifications 3
// and 5 put those pixels in lanes 0, 3, 2 and 0, 1, 2 of their packets. A light right in front
// of a mirror makes the light differ from lane to lane; some reflection texels are black (the
// mirror is then the final hit), and near fog hides some bounces.
TEST_F(RaycastTest, EveryPacketLaneMatchesItsLoneRayAtMirrorWalls) {
  const auto patchyMirror = [this](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    VelvoImage* image = solid(r, g, b, 255);
    image->reflectionWidth = 4;
    image->reflectionHeight = 4;
    image->reflectionPixels = new std::uint8_t[64];
    for (int i = 0; i < 16; ++i) {
      const std::uint8_t shine = i % 5 == 0 ? 0 : 220;
      std::fill(image->reflectionPixels + 4 * i, image->reflectionPixels + 4 * i + 3, shine);
      image->reflectionPixels[4 * i + 3] = 200;
    }
    return image;
  };
  struct Case {
    std::int32_t raytrace;
    float distance;
  } cases[] = {{0, kNoFog}, {1, kNoFog}, {4, kNoFog}, {4, 90.0f}};
  room(patchyMirror(162, 82, 246), solid(40, 180, 90, 255), solid(20, 40, 220, 255));
  textures.push_back(solid(250, 200, 0, 255));  // 4
  // A quad reaching into the wall block at x 48..64: that block lists it.
  addQuad({40, 20, 12}, {54, 30, 12}, {54, 30, 2}, {40, 20, 2}, 4);
  lights.push_back(makeLight(46, 24, 8, 255, 230, 200, 30, tileSize));
  minBright = 0.1f;
  maxBright = 3;
  reflectionIntensity = 0.7f;
  hFOV = 0.15f;
  constexpr int kWidth = 3, kHeight = 24;
  for (const Case& c : cases) {
    maxRaytrace = c.raytrace;
    maxDistance = c.distance;
    for (int turn = 0; turn < 16; ++turn) {
      cameraangle = 0.05f + 0.39f * static_cast<float>(turn);
      cameratilt = turn % 2 == 0 ? 0.2f : -0.25f;
      for (const int m : {3, 5})
        expectLanesMatchLoneRays(kWidth, kHeight, m, "maxRaytrace " + std::to_string(c.raytrace));
    }
  }
}

// The same comparison in cells of quads and planes alone: in a room of 6 x 6 cells seven quads
// stand across it, one in each cell along x and one on a cell boundary, so lanes carry more
// see-through layers than a packet keeps and meet quads of one texture or of two. Each case gives
// the quads its textures in turn.
TEST_F(RaycastTest, PacketLanesMatchLoneRaysThroughStandingQuads) {
  VelvoImage* mirror = mirrored(patterned(4, 4, 255, false), 200);
  struct Case {
    const char* what;
    VelvoImage* first;
    VelvoImage* second;
  } cases[] = {
      {"faint glass", patterned(4, 4, 40, false), nullptr},
      {"glass with holes", patterned(4, 4, 50, true), nullptr},
      {"holes and no power of two", patterned(4, 4, 255, true), patterned(3, 5, 60, false)},
      {"glass and a mirror", patterned(4, 4, 90, false), mirror},
      {"clear glass", patterned(4, 4, 0, false), nullptr},
      // Dense panes: the walk reaches the stop opacity a few panes in.
      {"dense glass", patterned(4, 4, 200, false), patterned(4, 4, 160, true)},
  };
  // A narrow view near the level: the rays cross the whole room between floor and ceiling.
  hFOV = 0.1f;
  constexpr int kWidth = 8, kHeight = 6;
  for (const Case& c : cases) {
    room(solid(200, 60, 100, 255), solid(40, 180, 90, 255), solid(20, 40, 220, 255), 8);
    textures.push_back(c.first);
    textures.push_back(c.second != nullptr ? c.second : c.first);
    faces.clear();
    const float across[7] = {19.5f, 36.0f, 48.0f, 58.25f, 75.0f, 90.5f, 104.0f};
    for (int i = 0; i < 7; ++i)
      addQuad({across[i], 16, 16}, {across[i], 112, 16}, {across[i], 112, 0},
              {across[i], 16, 0}, 4 + i % 2);
    playerx = 17;
    playery = 60;
    maxRaytrace = 2;
    reflectionIntensity = 0.5f;
    for (int turn = 0; turn < 16; ++turn) {
      cameraangle = -0.6f + 0.08f * static_cast<float>(turn);
      cameratilt = turn % 3 == 0 ? 0.0f : (turn % 3 == 1 ? -0.03f : 0.03f);
      expectLanesMatchLoneRays(kWidth, kHeight, 4, c.what);
    }
  }
}

TEST_F(RaycastTest, StepFourFillsBlocksCutAtTheBorder) {
  room(solid(200, 60, 100, 255), solid(40, 180, 90, 255), solid(20, 40, 220, 255));
  playerx = 24;
  playery = 24;
  cameraangle = 2.0f;
  cameratilt = -0.3f;
  step = 4;
  // Samples at rows and columns 0, 4 and 8; the last blocks are two pixels wide.
  const char* const samples[3] = {"CCC", "WCW", "FFW"};
  for (std::int32_t threads : {1, 6}) {
    AllowedThreads = threads;
    const VelvoImage* image = render(10, 10);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(rgb(image, x, y), litOf(samples[y / 4][x / 4])) << x << "," << y;
      }
    }
  }
}

TEST_F(RaycastTest, WallTexelsFollowTheHitPoint) {
  room(gradient(), solid(40, 180, 90, 255), solid(20, 40, 220, 255));
  const int kUnknown = -1;
  const Rgb expected[6][8] = {
      {{47, 2, 50}, {kUnknown}, {5, 10, 55}, {5, 10, 55}, {5, 10, 55}, {5, 10, 55}, {5, 10, 55},
       {5, 10, 55}},
      {{47, 17, 50}, {2, 2, 50}, {kUnknown}, {5, 10, 55}, {5, 10, 55}, {5, 10, 55}, {5, 10, 55},
       {5, 10, 55}},
      {{47, 17, 50}, {2, 17, 50}, {17, 17, 50}, {2, 2, 50}, {32, 2, 50}, {2, 2, 50}, {47, 2, 50},
       {32, 2, 50}},
      {{47, 32, 50}, {2, 32, 50}, {17, 32, 50}, {2, 32, 50}, {32, 32, 50}, {2, 32, 50},
       {47, 32, 50}, {32, 32, 50}},
      {{47, 47, 50}, {2, 47, 50}, {17, 47, 50}, {10, 45, 22}, {10, 45, 22}, {10, 45, 22},
       {10, 45, 22}, {10, 45, 22}},
      {{47, 47, 50}, {10, 45, 22}, {10, 45, 22}, {10, 45, 22}, {10, 45, 22}, {10, 45, 22},
       {10, 45, 22}, {10, 45, 22}},
  };
  const VelvoImage* image = render(8, 6);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (expected[y][x][0] == kUnknown) continue;
      EXPECT_EQ(rgb(image, x, y), expected[y][x]) << x << "," << y;
    }
  }
}

// The centre ray runs from (24, 10, 26) along +x: the room's far wall at x = 48 (24 away), the
// near wall at x = 16 behind the camera.
TEST_F(RaycastTest, CentrePixelLayersMirrorsLightsAndFog) {
  struct Case {
    const char* what;
    int quadAlpha;       // a quad across the room at x = 40 of colour (255, 0, 0); -1 none
    int reflection;      // the far wall's reflection map grey level (alpha 255); -1 none
    std::int32_t raytrace;
    bool light;          // a white light 8 from the hit point, radius 16
    float ambient;
    float fogDistance;   // maxDistance: kNoFog, or where the fog is full along the centre ray
    Rgb expected;
  } cases[] = {
      // Far wall (202, 102, 42) under 0.25 gives (50, 25, 10).
      {"plain wall", -1, -1, 2, false, 0.25f, kNoFog, {50, 25, 10}},
      {"alpha 0 quad shows what is behind", 0, -1, 2, false, 0.25f, kNoFog, {50, 25, 10}},
      // trunc(layer x 128/255 + behind x (1 - 128/255)).
      {"alpha 128 quad", 128, -1, 2, false, 0.25f, kNoFog, {152, 12, 4}},
      // Mirror layer (50, 25, 10) at alpha 0.85 over the near wall (162, 82, 246) lit to
      // (40, 20, 61).
      {"mirror", -1, 255, 2, false, 0.25f, kNoFog, {48, 24, 17}},
      {"black reflection texel is opaque", -1, 0, 2, false, 0.25f, kNoFog, {50, 25, 10}},
      {"no bounces allowed", -1, 255, 0, false, 0.25f, kNoFog, {50, 25, 10}},
      // 0.25 + 1 x (1 - 8 / 16).
      {"lit", -1, -1, 2, true, 0.25f, kNoFog, {151, 76, 31}},
      // 202 x 3 and 102 x 3 saturate instead of wrapping to 94 and 50.
      {"over-bright saturates", -1, -1, 2, false, 3.0f, kNoFog, {255, 255, 126}},
      // Fogged twice with f = 24 / 160 toward (0, 0, 255).
      {"fog", -1, -1, 2, false, 0.25f, 160.0f, {35, 17, 77}},
      // Fog at 24 / (24 / 0.9) = 0.9 leaves a trace of the light: (151, 76, 31) fogged twice.
      {"lit under all but full fog", -1, -1, 2, true, 0.25f, 24.0f / 0.9f, {1, 0, 252}},
      // The mirror texel (lit to (151, 76, 31)) fogged at 24 / 64 over the near wall (40, 20, 61)
      // fogged at 56 / 64, then all of it at 56 / 64.
      {"mirror lit under fog", -1, 255, 2, true, 0.25f, 64.0f, {10, 5, 239}},
      // The bounced ray ends 56 away: full fog hides the lit mirror texel too.
      {"mirror whose bounce ends in full fog", -1, 255, 2, true, 0.25f, 48.0f, {0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearWorld();
    VelvoImage* far = solid(202, 102, 42, 255);
    if (c.reflection >= 0) {
      VelvoImage* map = solid(c.reflection, c.reflection, c.reflection, 255);
      far->reflectionWidth = map->width;
      far->reflectionHeight = map->height;
      far->reflectionPixels = new std::uint8_t[64];
      std::copy(map->pixels, map->pixels + 64, far->reflectionPixels);
    }
    room(solid(162, 82, 246, 255), solid(40, 180, 90, 255), solid(20, 40, 220, 255));
    textures.push_back(far);                       // 4
    textures.push_back(solid(255, 0, 0, c.quadAlpha < 0 ? 0 : c.quadAlpha));  // 5
    walls[3][1] = 4;
    if (c.quadAlpha >= 0) quadAcrossRoom(40, 5);
    if (c.light) lights.push_back(makeLight(40, 26, 6, 255, 255, 255, 16, tileSize));
    maxRaytrace = c.raytrace;
    reflectionIntensity = 0.15f;
    minBright = c.ambient;
    maxBright = 10;
    maxDistance = c.fogDistance;
    fogR = 0;
    fogG = 0;
    fogB = 255;
    EXPECT_EQ(centre(), c.expected);
  }
}

// Between two facing mirrors the centre ray bounces back and forth until maxRaytrace is spent:
// every mirror texel it passed is a layer under its own light, however many wait for it.
TEST_F(RaycastTest, MirrorCorridorLayersEveryBounce) {
  struct Case {
    std::int32_t raytrace;
    Rgb expected;
  } cases[] = {
      // The far (50, 25, 10) and near (40, 20, 61) walls under the ambient 0.25 take turns, each
      // layer at alpha 0.5 over what lies behind it, down to the wall of the last hit.
      {1, {45, 22, 35}},
      {2, {47, 23, 22}},
      {6, {46, 23, 26}},
      {9, {46, 23, 27}},
  };
  room(mirrored(solid(162, 82, 246, 255), 255), solid(40, 180, 90, 255),
       solid(20, 40, 220, 255));
  textures.push_back(mirrored(solid(202, 102, 42, 255), 255));  // 4
  walls[3][1] = 4;
  reflectionIntensity = 0.5f;
  minBright = 0.25f;
  maxBright = 10;
  for (const Case& c : cases) {
    maxRaytrace = c.raytrace;
    EXPECT_EQ(centre(), c.expected) << "maxRaytrace " << c.raytrace;
  }
}

TEST_F(RaycastTest, WallCellsWithoutAValidTextureAreSeeThrough) {
  room(solid(200, 60, 100, 255), solid(40, 180, 90, 255), solid(20, 40, 220, 255));
  textures.push_back(nullptr);  // 4: a null entry
  VelvoImage* killed = createSolidColourImage(4, 4, 1, 1, 1, 255);
  textures.push_back(killed);  // 5: an image the script freed
  freeVelvoImage(killed);
  VelvoImage* noPixels = solid(1, 1, 1, 255);
  delete[] noPixels->pixels;
  noPixels->pixels = nullptr;
  textures.push_back(noPixels);  // 6
  for (int index : {4, 5, 6, 9}) {
    walls[3][1] = index;
    // The ray leaves the map: the fog colour.
    EXPECT_EQ(centre(), (Rgb{0, 0, 255})) << index;
  }
}

// A ray that passes a see-through plane and then meets a step face of the same family in that
// cell is shown the face by the pass that ignores the ignore flags, textured by the neighbour. When
// that texel is see-through too the walk must move past the face, not be shown it again: before,
// an alpha-0 texel there never returned and a translucent one was layered until opaque.
//
// Three cells in a row: the camera's cell without planes, a near cell and a far cell whose planes
// of one family lie at two levels. The centre ray (slope tan 0.6 = 0.684 from eye y 10) crosses
// the near plane inside the near cell, the step face between the levels, and the far plane inside
// the far cell, then leaves the map: for the upper planes y = 10 - 0.684 (x - 8) gives the near
// crossing at x in (16, 32), -6.42 at the face x = 32 and the far crossing at x in (32, 48) for
// both level pairs below; the lower planes mirror it downward. An opaque quad stands upright in
// the far cell beyond the far plane, so a walk cut short shows the fog instead of it.
TEST_F(RaycastTest, SeeThroughStepFacesAreCrossedOnce) {
  const Rgb quadLit{50, 25, 10};  // (200, 100, 40) under the ambient 0.25
  const float alpha = 128.0f / 255.0f;
  // One translucent layer over what lies behind (no fog at kNoFog).
  auto over = [alpha](Rgb layer, Rgb behind) {
    Rgb out{};
    for (int i = 0; i < 3; ++i) {
      out[i] = saturatingCast<int>(static_cast<float>(layer[i]) * alpha +
                                  static_cast<float>(behind[i]) * (1.0f - alpha));
    }
    return out;
  };
  const Rgb nearColour{200, 100, 50};
  const Rgb farColour{30, 220, 120};
  struct Levels {
    bool upper;
    int nearOffset, farOffset;  // roofsOff (upper) or floorsOff (lower) of the two cells
  } levels[] = {{true, 0, 8}, {true, -2, 12}, {false, 2, 14}, {false, 8, 18}};
  struct Textures {
    const char* what;
    int nearAlpha, farAlpha;  // 0 or 128
    Rgb expected;
  } textureCases[] = {
      {"both transparent", 0, 0, quadLit},
      // The far texture covers the face and the far plane: two layers of it.
      {"far translucent", 0, 128, over(farColour, over(farColour, quadLit))},
      {"near translucent", 128, 0, over(nearColour, quadLit)},
      {"both translucent", 128, 128,
       over(nearColour, over(farColour, over(farColour, quadLit)))},
  };
  for (const Levels& level : levels) {
    for (const Textures& t : textureCases) {
      for (bool forward : {true, false}) {
        SCOPED_TRACE(std::string(t.what) + (level.upper ? " upper " : " lower ") +
                     std::to_string(level.nearOffset) + (forward ? " +x" : " -x"));
        const int nearCell = 1, farCell = forward ? 2 : 0, cameraCell = forward ? 0 : 2;
        for (IntGrid* grid : {&walls, &roofs, &floors, &roofsOff, &floorsOff}) {
          *grid = IntGrid(3, std::vector<std::int32_t>(1, 0));
        }
        IntGrid& planes = level.upper ? floors : roofs;
        IntGrid& offsets = level.upper ? roofsOff : floorsOff;
        planes[nearCell][0] = 1;
        planes[farCell][0] = 2;
        offsets[nearCell][0] = level.nearOffset;
        offsets[farCell][0] = level.farOffset;
        textures = {nullptr,
                    solid(nearColour[0], nearColour[1], nearColour[2], t.nearAlpha),
                    solid(farColour[0], farColour[1], farColour[2], t.farAlpha),
                    solid(200, 100, 40, 255)};
        faces.clear();
        const float quadX = forward ? 46.0f : 2.0f;
        addQuad({quadX, 0, 56}, {quadX, 16, 56}, {quadX, 16, -40}, {quadX, 0, -40}, 3);
        playerx = static_cast<float>(cameraCell) * 16 + 8;
        playery = 8;
        cameraangle = forward ? 0.0f : 3.14159265f;
        cameratilt = level.upper ? -0.6f : 0.6f;
        EXPECT_EQ(centre(), t.expected);
      }
    }
  }
}

// The first report, whole views: ceilings at heights 16 and 24 and floors at heights 0 and -8, all
// with alpha-0 textures, seen up and down the row on an 8 x 8 view: every ray ends in the fog.
TEST_F(RaycastTest, WholeViewsThroughSeeThroughStepsShowTheFog) {
  for (IntGrid* grid : {&walls, &roofs, &floors, &roofsOff, &floorsOff}) {
    *grid = IntGrid(3, std::vector<std::int32_t>(1, 0));
  }
  textures = {nullptr, solid(5, 5, 5, 0)};
  floors[1][0] = floors[2][0] = roofs[1][0] = roofs[2][0] = 1;
  roofsOff[2][0] = 8;
  floorsOff[2][0] = 8;
  playerx = 8;
  playery = 8;
  for (float tilt : {-0.6f, 0.6f}) {
    cameratilt = tilt;
    const VelvoImage* view = render(8, 8);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) EXPECT_EQ(rgb(view, x, y), (Rgb{0, 0, 255})) << x << "," << y;
    }
  }
}

TEST_F(RaycastTest, CameraInsideAWallSeesTheSideItLeavesThrough) {
  room(gradient(), solid(40, 180, 90, 255), solid(20, 40, 220, 255));
  playerx = 56;  // inside wall cell (3, 1)
  playery = 26;
  // Looking +x the ray leaves through x = 64 at z 26 (u 0.625, column 2) and height 6 (row 2 of
  // the v = 10 / 16 = 0.625 texel row): texel (130, 130, 200) lit (32, 32, 50).
  EXPECT_EQ(centre(), (Rgb{32, 32, 50}));
}

// A level ray at 45 degrees through a cell corner meets a mirror cell's x side and z side at the
// same t (the yaws' cosine and sine round to the same float magnitude): the x side counts, so the
// ray bounces back along x. A quad where each bounce would lead tells which: the x side's
// (200, 0, 0) or the z side's (0, 200, 0), lit by the ambient 0.25; the mirror layer is clear.
TEST_F(RaycastTest, ARayThroughAWallCornerMeetsItsXSide) {
  struct Case {
    const char* what;
    float yaw, x, z;       // the camera, in a cell diagonal to the mirror cell
    int mirrorX, mirrorZ;  // the mirror cell, whose corner (32, 32) the centre ray meets
    float xSideQuad, zSideQuad;  // the x of the quad each side's bounce meets
  } cases[] = {
      // Toward +x +z: sides x = 32 (0) and z = 32 (2); the x side sends the ray into (1, 2),
      // the z side into (2, 1).
      {"stepping up in x", 0.7853982f, 24, 24, 2, 2, 20, 44},
      // Toward -x +z: sides x = 32 (1) and z = 32 (2); the x side sends the ray into (2, 2),
      // the z side into (1, 1).
      {"stepping down in x", 2.3561945f, 40, 24, 1, 2, 44, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clearWorld();
    room(solid(162, 82, 246, 255), solid(40, 180, 90, 255), solid(20, 40, 220, 255));
    VelvoImage* mirror = solid(128, 128, 128, 255);
    mirror->reflectionWidth = mirror->width;
    mirror->reflectionHeight = mirror->height;
    mirror->reflectionPixels = new std::uint8_t[64];
    std::fill(mirror->reflectionPixels, mirror->reflectionPixels + 64, std::uint8_t{255});
    textures.push_back(mirror);                    // 4
    textures.push_back(solid(200, 0, 0, 255));     // 5
    textures.push_back(solid(0, 200, 0, 255));     // 6
    walls[c.mirrorX][c.mirrorZ] = 4;
    // The x side's bounce goes on toward larger z, the z side's back toward smaller.
    const float xq = c.xSideQuad, zq = c.zSideQuad;
    addQuad({xq, 33, 16}, {xq, 47, 16}, {xq, 47, 0}, {xq, 33, 0}, 5);
    addQuad({zq, 17, 16}, {zq, 31, 16}, {zq, 31, 0}, {zq, 17, 0}, 6);
    playerx = c.x;
    playery = c.z;
    cameraangle = c.yaw;
    maxRaytrace = 1;
    reflectionIntensity = 1;
    minBright = 0.25f;
    maxBright = 10;
    fogR = 0;
    fogG = 0;
    fogB = 255;
    EXPECT_EQ(centre(), (Rgb{50, 0, 0}));
    // The same column in packet lanes that enter the mirror block together (rows off the level:
    // a level row walks alone): one lane meets both sides at one t and must take the x side too.
    hFOV = 0.001f;
    for (const int m : {2, 3, 4, 5}) {
      EXPECT_EQ(rgb(expectLanesMatchLoneRays(2, 2, m, c.what), 1, 0), (Rgb{50, 0, 0}));
    }
  }
}

TEST_F(RaycastTest, EmptyWorldPaintsTheFogColourAndFogSaturates) {
  struct Case {
    float r, g, b;
    Rgb expected;
  } cases[] = {{0, 0, 255, {0, 0, 255}}, {300, -5, 12.7f, {255, 0, 12}}};
  for (const Case& c : cases) {
    fogR = c.r;
    fogG = c.g;
    fogB = c.b;
    step = 4;
    const VelvoImage* image = render(10, 10);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) EXPECT_EQ(rgb(image, x, y), c.expected) << x << "," << y;
    }
  }
}

TEST_F(RaycastTest, UnusableSettingsAndOutputs) {
  room(solid(200, 60, 100, 255), solid(40, 180, 90, 255), solid(20, 40, 220, 255));
  // A step below 1 draws nothing.
  for (std::int32_t s : {0, -3}) {
    step = s;
    const VelvoImage* image = render(3, 3);
    EXPECT_EQ(image->pixels[0], 7);
    EXPECT_EQ(image->pixels[3 * 3 * 4 - 1], 7);
  }
  step = 1;
  // A tile size that cannot be divided by paints only the fog colour.
  for (float tile : {0.0f, -16.0f, std::numeric_limits<float>::quiet_NaN()}) {
    tileSize = tile;
    const VelvoImage* image = render(3, 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) EXPECT_EQ(rgb(image, x, y), (Rgb{0, 0, 255}));
    }
  }
  tileSize = 16;
  raycastWorld(nullptr);
  VelvoImage empty;
  empty.width = 4;
  empty.height = 4;
  raycastWorld(&empty);  // no pixels: nothing to draw into
  // A huge thread count renders like one thread.
  AllowedThreads = 1;
  const VelvoImage* one = render(5, 7);
  AllowedThreads = std::numeric_limits<std::int32_t>::max();
  const VelvoImage* many = render(5, 7);
  EXPECT_TRUE(std::equal(one->pixels, one->pixels + 5 * 7 * 4, many->pixels));
}

// A scene with every kind of surface: quads (opaque, translucent, mirror), step faces, lights.
class RichSceneTest : public RaycastTest {
 protected:
  void build() {
    room(gradient(), gradient(), solid(20, 40, 220, 255));
    VelvoImage* mirror = solid(120, 140, 160, 255);
    VelvoImage* map = gradient();
    mirror->reflectionWidth = 4;
    mirror->reflectionHeight = 4;
    mirror->reflectionPixels = new std::uint8_t[64];
    std::copy(map->pixels, map->pixels + 64, mirror->reflectionPixels);
    textures.push_back(mirror);                      // 4
    textures.push_back(solid(255, 40, 40, 100));     // 5 translucent
    textures.push_back(solid(90, 200, 90, 255));     // 6
    walls[3][1] = 4;
    floorsOff[2][2] = -5;  // a raised floor block: step faces
    roofsOff[1][2] = 3;
    quadAcrossRoom(36, 5);
    addQuad({18, 18, 2}, {30, 20, 4}, {30, 30, 12}, {18, 30, 9}, 6);
    addQuad({20, 40, 1}, {28, 44, 3}, {26, 46, 8}, {20, 44, 10}, 4);
    lights.push_back(makeLight(30, 30, 8, 255, 200, 100, 30, tileSize));
    lights.push_back(makeLight(40, 20, 3, 50, 100, 255, 20, tileSize));
    maxDistance = 90;
    playerx = 22;
    playery = 27;
  }
};

TEST_F(RichSceneTest, OneAndSixThreadsGiveTheSameBytes) {
  build();
  for (std::int32_t s : {1, 3}) {
    step = s;
    for (float yaw : {0.3f, 2.2f, 4.0f}) {
      cameraangle = yaw;
      cameratilt = 0.15f;
      AllowedThreads = 1;
      const VelvoImage* one = render(37, 23);
      AllowedThreads = 6;
      const VelvoImage* six = render(37, 23);
      EXPECT_TRUE(std::equal(one->pixels, one->pixels + 37 * 23 * 4, six->pixels))
          << "step " << s << " yaw " << yaw;
    }
  }
}

TEST_F(RichSceneTest, RaggedGridsAndAStaleQuadGridReadAsEmptyCells) {
  build();
  step = 2;
  cameraangle = 0.8f;
  // Reference: every grid full, missing cells written as 0.
  for (IntGrid* grid : {&roofs, &floors, &roofsOff, &floorsOff}) (*grid)[3][3] = 0;
  const VelvoImage* full = render(24, 16);
  // The same world with the last rows cut short, and quad indices that no longer exist.
  for (IntGrid* grid : {&roofs, &floors, &roofsOff, &floorsOff}) (*grid)[3].pop_back();
  floorsOff.pop_back();
  floorsOff.push_back({0, 0, 0});
  for (auto& row : quadGrid) {
    for (auto& cell : row) cell.push_back(static_cast<std::int32_t>(faces.size()) + 4);
  }
  const VelvoImage* ragged = render(24, 16);
  EXPECT_TRUE(std::equal(full->pixels, full->pixels + 24 * 16 * 4, ragged->pixels));
  // A quad grid of another shape than the map.
  quadGrid.resize(2);
  render(24, 16);
}

// ---- lightAt and the shadow ray ----------------------------------------------------------------

class LightTest : public RaycastTest {
 protected:
  // An open 4 x 4 floor-and-ceiling world; the point is mid-air in cell (1, 1).
  void SetUp() override {
    RaycastTest::SetUp();
    openWorld(4);
    textures = {nullptr, solid(200, 200, 200, 255), solid(1, 2, 3, 255), solid(4, 5, 6, 255),
                solid(255, 0, 0, 128), solid(9, 9, 9, 0)};
    rebuildQuadGridForWalls();
  }
  // A side x side world of floor and ceiling with no walls and no step faces.
  static void openWorld(int side) {
    walls = filled(side, 0);
    roofs = filled(side, 2);
    floors = filled(side, 3);
    roofsOff = filled(side, 0);
    floorsOff = filled(side, 0);
  }
  static constexpr Vec3 kPoint{24, 10, 24};
  Vec3 light(float minLight = 0.25f, float maxLight = 1.0f) {
    return lightAt(kPoint, minLight, maxLight);
  }
  static void addLight(float x, float y, float height, int r, int g, int b, float radius) {
    lights.push_back(makeLight(x, y, height, r, g, b, radius, tileSize));
  }
  // What a render builds from the current world before its first ray; its view with the shadow
  // hints, or without them to compare against the plain walk.
  struct Prepared {
    // With every part's corridor (as a set-up served again has) or the first frame's (light
    // lists without corridors).
    explicit Prepared(bool everyPart = true)
        : table(textures),
          cells(walls, roofs, floors, floorsOff, roofsOff, tileSize, faces, quadGrid),
          hints(everyPart ? ShadowHints(ShadowHints(cells, lights, tileSize), cells, table, lights,
                                        tileSize)
                          : ShadowHints(cells, lights, tileSize)) {}
    WorldView view(bool hinted) const {
      return {walls, roofs,    floors, floorsOff, roofsOff, table,
              cells, faces,    quadGrid, lights,  tileSize, hinted ? &hints : nullptr};
    }
    const TextureTable table;
    const CellTable cells;
    const ShadowHints hints;
  };
  // The group p shares no light list, and its batch lights as its single samples do.
  static void expectLitAsSingles(const Prepared& prepared, const WorldView& world,
                                 const Vec3 (&p)[4]) {
    ShadowHints::NearLights four;
    EXPECT_FALSE(prepared.hints.lightsNear4(p, four));
    Vec3 batch[4];
    lightAt4(world, p, 0.1f, 1.5f, batch);
    for (int k = 0; k < 4; ++k) {
      const Vec3 single = lightAt(world, p[k], 0.1f, 1.5f);
      EXPECT_EQ(std::memcmp(&batch[k], &single, sizeof single), 0) << "lane " << k;
    }
  }
};

void expectLight(Vec3 got, Vec3 expected) {
  EXPECT_NEAR(got.x, expected.x, 1e-5f);
  EXPECT_NEAR(got.y, expected.y, 1e-5f);
  EXPECT_NEAR(got.z, expected.z, 1e-5f);
}

TEST_F(LightTest, RangeFalloffAndCap) {
  // The point (24, 10, 24) is script (24, 24, height 6).
  expectLight(light(), {0.25f, 0.25f, 0.25f});
  addLight(40, 24, 6, 255, 255, 255, 32);  // 16 away: adds 0.5
  expectLight(light(), {0.75f, 0.75f, 0.75f});
  addLight(40, 24, 6, 255, 255, 255, 32);
  expectLight(light(), {1.0f, 1.0f, 1.0f});  // capped by maxBright
  lights.clear();
  addLight(24, 24, 6, 255, 128, 0, 5);  // at the point: full colour
  expectLight(light(0.25f, 2.0f), {1.25f, 0.25f + 128.0f / 255.0f, 0.25f});
  lights.clear();
  addLight(40, 24, 6, 255, 255, 255, 15.99f);  // just out of reach
  addLight(40, 24, 6, 255, 255, 255, 16);      // exactly at the limit: adds 0
  expectLight(light(), {0.25f, 0.25f, 0.25f});
}

TEST_F(LightTest, LightsWithoutAUsableRadiusAreSkipped) {
  for (float radius : {0.0f, -32.0f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity()}) {
    lights.clear();
    addLight(24, 24, 6, 255, 255, 255, radius);  // at the point
    addLight(40, 24, 6, 255, 255, 255, radius);  // 16 away
    expectLight(light(), {0.25f, 0.25f, 0.25f});
  }
}

// The shadow ray runs exactly along +x (no z component): it must still walk the cells in its path.
TEST_F(LightTest, ShadowRaysThroughTranslucentAndOpaqueSurfaces) {
  const float f = 128.0f / 255.0f;
  struct Case {
    const char* what;
    int wallTexture;  // texture of wall cell (2, 1) between point and light; 0 none
    float quadX;      // a red alpha-128 quad across the map at this x; 0 none
    int raisedFloor;  // lower-plane offset of cell (2, 1); 0 none
    Vec3 expected;
    float quadBottom = 0, quadTop = 16;  // the quad's heights; the ray runs at height 6
  } cases[] = {
      {"clear", 0, 0, 0, {0.75f, 0.75f, 0.75f}},
      {"opaque wall", 1, 0, 0, {0.25f, 0.25f, 0.25f}},
      {"wall with an invalid texture", 9, 0, 0, {0.25f, 0.25f, 0.25f}},
      {"wall with a null texture", 6, 0, 0, {0.25f, 0.25f, 0.25f}},
      {"transparent wall", 5, 0, 0, {0.75f, 0.75f, 0.75f}},
      // Green and blue dimmed to 1 - 128/255 once.
      {"translucent quad in one cell", 0, 36, 0, {0.75f, 0.25f + (1 - f) * 0.5f,
                                                  0.25f + (1 - f) * 0.5f}},
      // On the boundary x = 32 the quad is listed in both cells the ray crosses: dimmed twice.
      {"translucent quad in two cells", 0, 32, 0, {0.75f, 0.25f + (1 - f) * (1 - f) * 0.5f,
                                                   0.25f + (1 - f) * (1 - f) * 0.5f}},
      // The floor of cell (2, 1) raised to height 8: its step face at x = 32 blocks.
      {"step face", 0, 0, -8, {0.25f, 0.25f, 0.25f}},
      {"step face below the ray", 0, 0, -4, {0.75f, 0.75f, 0.75f}},
      // Quads wholly above or below the ray's height let it by; a narrow one around it dims.
      {"quad above the ray", 0, 36, 0, {0.75f, 0.75f, 0.75f}, 6.5f, 16},
      {"quad below the ray", 0, 36, 0, {0.75f, 0.75f, 0.75f}, 0, 5.5f},
      {"narrow quad at the ray's height", 0, 36, 0,
       {0.75f, 0.25f + (1 - f) * 0.5f, 0.25f + (1 - f) * 0.5f}, 5.5f, 6.5f},
  };
  textures.push_back(nullptr);  // 6
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    walls[2][1] = c.wallTexture;
    floorsOff[2][1] = c.raisedFloor;
    faces.clear();
    if (c.quadX != 0) {
      Quad q;
      q.corners[0] = internalPoint(c.quadX, 0, c.quadTop, tileSize);
      q.corners[1] = internalPoint(c.quadX, 64, c.quadTop, tileSize);
      q.corners[2] = internalPoint(c.quadX, 64, c.quadBottom, tileSize);
      q.corners[3] = internalPoint(c.quadX, 0, c.quadBottom, tileSize);
      q.texture = 4;
      finalizeQuad(q);
      faces.push_back(q);
    }
    rebuildQuadGridForWalls();
    lights.clear();
    addLight(56, 24, 6, 255, 255, 255, 64);  // 32 away beyond cell (2, 1): adds 0.5
    expectLight(light(), c.expected);
  }
}

// A render tries at a point only the lights listed for its cell. Every light whose reach holds
// the point must be listed, including points on and just across cell sides, points the
// truncation files under cell 0 from the negative side, and lights it cannot judge.
TEST_F(LightTest, CellLightListsHoldEveryLightInReach) {
  constexpr int kSide = 10;
  openWorld(kSide);
  walls[4][4] = 1;
  rebuildQuadGridForWalls();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  addLight(40, 40, 6, 255, 255, 255, 20);
  addLight(0, 0, 6, 255, 0, 0, 17);       // at the map's corner
  addLight(-30, 80, 6, 0, 255, 0, 40);    // outside the map
  addLight(100, 130, 6, 0, 0, 255, 0.5f);  // a tiny reach
  addLight(150, 20, 6, 9, 9, 9, 300);     // reaches the whole map
  addLight(60, 60, 6, 255, 255, 255, -3);  // no usable radius
  addLight(60, 60, 6, 255, 255, 255, inf);
  addLight(70, 70, 6, 255, 255, 255, 3e20f);  // its square overflows: reaches everything
  lights.push_back({{nan, 10, 40}, {1, 1, 1}, 30});  // a position that is not finite
  const Prepared prepared;
  const ShadowHints& hints = prepared.hints;
  const WorldView listed = prepared.view(true);
  const WorldView unlisted = prepared.view(false);
  const float offsets[] = {-15.999f, -0.0001f, 0.0f, 0.0001f, 7.5f, 15.9999f};
  const float heights[] = {0.0f, 10.0f, -500.0f};
  int found = 0;
  for (int cx = 0; cx < kSide; ++cx) {
    for (int cz = 0; cz < kSide; ++cz) {
      for (float ox : offsets) {
        for (float oz : offsets) {
          for (float y : heights) {
            const Vec3 p{static_cast<float>(cx) * 16 + ox, y, static_cast<float>(cz) * 16 + oz};
            SCOPED_TRACE(::testing::Message()
                         << "at (" << p.x << ", " << p.y << ", " << p.z << ")");
            ShadowHints::NearLights near;
            if (hints.lightsNear(p, near)) {
              ++found;
              for (std::size_t i = 0; i < lights.size(); ++i) {
                const LightSource& l = lights[i];
                const bool usable = std::isfinite(l.radius) && l.radius > 0.0f;
                if (!usable || distanceSquared(p, l.position) > l.radius * l.radius) continue;
                EXPECT_NE(std::find(near.first, near.first + near.count, i),
                          near.first + near.count)
                    << "light " << i;
              }
              EXPECT_TRUE(std::is_sorted(near.first, near.first + near.count));
              for (std::uint32_t k = 0; k < near.count; ++k)
                EXPECT_EQ(near.hints[k], hints.at(near.first[k], p));
            }
            const Vec3 a = lightAt(listed, p, 0.1f, 50.0f);
            const Vec3 b = lightAt(unlisted, p, 0.1f, 50.0f);
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
          }
        }
      }
    }
  }
  EXPECT_GT(found, kSide * kSide * 20);
  ShadowHints::NearLights near;
  EXPECT_FALSE(hints.lightsNear({nan, 0, 8}, near));
  EXPECT_FALSE(hints.lightsNear({8, inf, 8}, near));
  EXPECT_FALSE(hints.lightsNear({8, 0, -17}, near));
  EXPECT_FALSE(hints.lightsNear({8, 0, kSide * 16 + 1}, near));
}

// Shadow hints settle many shadow rays of a render without a walk: rays that surely end at an
// opaque wall block, and rays in a corridor of plain cells. A hint must never change a ray's
// outcome or its colour, and must settle a good share of the rays.
TEST_F(LightTest, ShadowHintsAgreeWithTheWalk) {
  constexpr int kSide = 12;
  openWorld(kSide);
  VelvoImage* holed = solid(50, 60, 70, 255);
  setPixel(holed, 1, 2, 0, 0, 0, 0);
  // 6 a null entry, 7 opaque but one clear texel.
  textures.push_back(nullptr);
  textures.push_back(holed);
  const int kinds[] = {1, 1, 1, 4, 6, 7};
  std::uint32_t seed = 7;
  for (int x = 0; x < kSide; ++x) {
    for (int z = 0; z < kSide; ++z) {
      seed = seed * 1664525u + 1013904223u;
      const bool border = x == 0 || z == 0 || x == kSide - 1 || z == kSide - 1;
      if (border) walls[x][z] = 1;
      else if ((seed >> 24) < 48) walls[x][z] = kinds[(seed >> 8) % 6];
    }
  }
  floorsOff[5][6] = -5;  // a raised floor block
  roofsOff[8][3] = 4;    // a raised ceiling: its level differs from the rest
  roofs[3][8] = 0;       // a hole in the floor
  // Panels beside the paths to the lights: opaque, translucent, clear, holed; a translucent
  // strip and one without a texture across cell sides, listed in cells whose height bands reach
  // them for some segments and not for others.
  const struct {
    float x, z;
    std::int32_t texture;
    float low = 3, high = 12;
  } panels[] = {{70, 80, 1},         {120, 118, 4},         {58, 140, 5},
                {140, 62, 7},        {100, 36, 4},          {46, 100, 1},
                {92, 94, 4, 7, 8.5f}, {124, 140, 6, 5, 9}};
  for (const auto& panel : panels) {
    Quad q;
    q.corners[0] = internalPoint(panel.x, panel.z, panel.high, tileSize);
    q.corners[1] = internalPoint(panel.x + 7, panel.z + 5, panel.high, tileSize);
    q.corners[2] = internalPoint(panel.x + 7, panel.z + 5, panel.low, tileSize);
    q.corners[3] = internalPoint(panel.x, panel.z, panel.low, tileSize);
    q.texture = panel.texture;
    finalizeQuad(q);
    faces.push_back(q);
  }
  rebuildQuadGridForWalls();
  addLight(100, 100, 6, 255, 255, 255, 120);
  addLight(30, 170, 10, 255, 255, 255, 90);
  addLight(170, 40, 16, 255, 255, 255, 150);  // at the ceiling's height
  addLight(90, 60, 20, 255, 255, 255, 100);   // above the ceiling: no wall hints
  addLight(40, 40, 0.5f, 255, 255, 255, 100);
  walls[2][2] = 1;  // the last light sits inside this block
  // Every part's corridor, those of parts whose centre line meets a wall block included.
  {
    const Prepared prepared;
    const ShadowHints& hints = prepared.hints;
    const WorldView world = prepared.view(true);
    const float offsets[] = {0.0f, 0.001f, 5.3f, 7.999f, 8.0f, 15.999f};
    const float heights[] = {0.0f, -4.0f, 4.5f, 16.0f, 11.0f};  // internal y
    int blocked = 0, clear = 0, toldBlocked = 0, inCorridor = 0, besideFaces = 0,
        besideWalls = 0, besideQuads = 0, throughQuads = 0, acrossLevels = 0, atWalls = 0;
    for (int cx = 1; cx < kSide - 1; ++cx) {
      for (float ox : offsets) {
        for (int cz = 1; cz < kSide - 1; ++cz) {
          for (float oz : offsets) {
            for (float y : heights) {
              const Vec3 p{static_cast<float>(cx) * 16 + ox, y, static_cast<float>(cz) * 16 + oz};
              for (std::size_t i = 0; i < lights.size(); ++i) {
                if (distanceSquared(p, lights[i].position) > lights[i].radius * lights[i].radius)
                  continue;
                Vec3 walked{1, 0.5f, 0.25f};
                const bool walkBlocks = isObstructed(world, p, lights[i].position, walked);
                const ShadowHint* hint = hints.at(i, p);
                if (hint == nullptr) continue;
                Vec3 told{1, 0.5f, 0.25f};
                const bool hintBlocks = isObstructed(world, p, lights[i].position, told, hint);
                const bool claim = hints.blocks(*hint, i, p);
                SCOPED_TRACE(::testing::Message() << "from (" << p.x << ", " << p.y << ", " << p.z
                                                  << ") to light " << i);
                EXPECT_EQ(hintBlocks, walkBlocks);
                if (!walkBlocks) {
                  EXPECT_EQ(told.x, walked.x);
                  EXPECT_EQ(told.y, walked.y);
                  EXPECT_EQ(told.z, walked.z);
                }
                EXPECT_TRUE(!claim || walkBlocks);
                // The four-point form gives each point's answer, here for p and three neighbours.
                const Vec3 four[4] = {p, p + Vec3{0.37f, 0, 0}, p + Vec3{0, 0.5f, 0.53f},
                                      p + Vec3{-0.61f, 0, 0.29f}};
                const int bits = hints.blocks4(*hint, i, four);
                for (int k = 0; k < 4; ++k)
                  EXPECT_EQ((bits >> k) & 1, hints.blocks(*hint, i, four[k]) ? 1 : 0) << k;
                (walkBlocks ? blocked : clear) += 1;
                toldBlocked += claim ? 1 : 0;
                inCorridor += hint->clear && !walkBlocks ? 1 : 0;
                // Corridors whose step faces lie within the segment's heights: the walk's face
                // test, run on each listed face, lets them through.
                const float yLo = std::min(p.y, lights[i].position.y);
                const float yHi = std::max(p.y, lights[i].position.y);
                besideFaces += hint->clear && hint->faceLo <= hint->faceHi &&
                                       yHi >= hint->faceLo && yLo <= hint->faceHi && !walkBlocks
                                   ? 1
                                   : 0;
                // Segments blocked beside corridors with opaque wall blocks, which may stop
                // them: the hint must not tell otherwise.
                atWalls += hint->wallStops != 0 && walkBlocks && !claim ? 1 : 0;
                // Corridors beside wall blocks the segment passes by.
                besideWalls += hint->clear && hint->wallCount != 0 && !walkBlocks ? 1 : 0;
                // Corridors beside quads the segment misses, and through quads it meets (those
                // it crosses where they are clear, or dimmed by a translucent texel).
                const bool dimmed = walked.x != 1.0f || walked.y != 0.5f || walked.z != 0.25f;
                if (hint->clear && hint->quadCount != 0 && !walkBlocks)
                  (dimmed ? throughQuads : besideQuads) += 1;
                // Corridors whose segment crosses the level of a plane the corridor lists the
                // cells of, outside those cells.
                bool crossesListed = false;
                for (int f = 0; f < 2; ++f)
                  for (int l = 0; l < hint->levelCount[f]; ++l) {
                    const float level = hint->levels[f][l];
                    crossesListed = crossesListed ||
                                    (hint->levelCellCount[f][l] <= ShadowHint::kMaxLevelCells &&
                                     (p.y - level) * (lights[i].position.y - level) < 0.0f);
                  }
                acrossLevels += hint->clear && crossesListed && !walkBlocks ? 1 : 0;
              }
            }
          }
        }
      }
    }
    EXPECT_GT(blocked, 1000);
    EXPECT_GE(toldBlocked * 4, blocked);
    EXPECT_GE(inCorridor * 15, clear);
    EXPECT_GT(besideFaces, 300);
    EXPECT_GT(besideWalls, 1000);
    EXPECT_GT(besideQuads, 1000);
    EXPECT_GT(throughQuads, 100);
    EXPECT_GT(acrossLevels, 150);
    EXPECT_GT(atWalls, 2000);
  }
}

// A light a shadow epsilon in front of an opaque wall block's face: segments toward it from a few
// cells away cross the face just before their ends, where the walk's steps through the cells may
// end first and leave the segment unblocked. Lit in fours and one by one, with hints, the light
// is the plain walk's, for the light placed a few floats apart.
TEST_F(LightTest, WallStopsOnlyWhereTheWalkReachesTheBlock) {
  constexpr int kSide = 10;
  openWorld(kSide);
  for (int i = 0; i < kSide; ++i)
    walls[0][i] = walls[i][0] = walls[kSide - 1][i] = walls[i][kSide - 1] = 1;
  walls[6][4] = 1;  // x from 96 to 112
  rebuildQuadGridForWalls();
  float lx = 96.0f - 1e-4f;
  for (int placing = 0; placing < 4; ++placing, lx = std::nextafter(lx, 96.0f)) {
    lights.clear();
    addLight(lx, 72.3f, 5, 255, 255, 255, 120);
    const Vec3 light = lights.back().position;
    const Prepared prepared;
    const WorldView world = prepared.view(true);
    const WorldView plain = prepared.view(false);
    for (int cx = 1; cx < 4; ++cx)
      for (float y : {light.y, light.y + 0.3f, 9.5f})
        for (float start : {0.3f, 5.1f, 8.2f, 13.6f})
          for (float across : {-0.7f, 0.0f, 0.4f, 1.3f}) {
            Vec3 p[4];
            for (int k = 0; k < 4; ++k)
              p[k] = {static_cast<float>(cx) * 16 + start + 0.7f * static_cast<float>(k), y,
                      light.z + across + 0.05f * static_cast<float>(k)};
            SCOPED_TRACE(::testing::Message() << "light x " << lx << " from (" << p[0].x << ", "
                                              << p[0].y << ", " << p[0].z << ")");
            Vec3 batch[4];
            lightAt4(world, p, 0.1f, 1.5f, batch);
            for (int k = 0; k < 4; ++k) {
              const Vec3 walked = lightAt(plain, p[k], 0.1f, 1.5f);
              const Vec3 single = lightAt(world, p[k], 0.1f, 1.5f);
              EXPECT_EQ(std::memcmp(&batch[k], &walked, sizeof walked), 0) << "lane " << k;
              EXPECT_EQ(std::memcmp(&single, &walked, sizeof walked), 0) << "lane " << k;
            }
          }
  }
}

// A raised floor block between the points and a light, both a little above its top: segments
// that skim the top a hair above it or below it. Fours of points whose corridor's step faces lie
// wide of both ends are lit without their segments set up; lit in fours, the light is still the
// plain walk's, for lights and points from far above the top to within a rounding of it.
TEST_F(LightTest, StepFacesWideOfBothEndsLetSegmentsThrough) {
  constexpr int kSide = 10;
  openWorld(kSide);
  for (int i = 0; i < kSide; ++i)
    walls[0][i] = walls[i][0] = walls[kSide - 1][i] = walls[i][kSide - 1] = 1;
  floorsOff[4][4] = -5;  // its top at internal y 11, its faces down to the floor at 16
  rebuildQuadGridForWalls();
  const float top = 11.0f;
  const float above[] = {-2.0f, -1e-3f, 0.0f, 1e-4f, 9e-4f, 1.1e-3f, 2e-3f, 5e-3f, 0.05f, 3.0f};
  int passing = 0;
  for (float lightAbove : above) {
    lights.clear();
    addLight(40, 72, 5, 255, 255, 255, 120);
    lights.back().position = {40.3f, top - lightAbove, 72.3f};
    const Prepared prepared;
    const WorldView world = prepared.view(true);
    const WorldView plain = prepared.view(false);
    for (float pointAbove : above)
      for (float start : {0.3f, 4.1f, 9.2f})
        for (float z : {68.5f, 72.3f, 76.9f}) {
          Vec3 p[4];
          for (int k = 0; k < 4; ++k)
            p[k] = {96.0f + start + 0.1f * static_cast<float>(k),
                    top - pointAbove - 1e-4f * static_cast<float>(k), z};
          SCOPED_TRACE(::testing::Message() << "light " << lightAbove << " above, from ("
                                            << p[0].x << ", " << p[0].y << ", " << p[0].z << ")");
          ShadowHints::NearLights near;
          if (prepared.hints.lightsNear(p[0], near) && near.count == 1 &&
              near.hints[0] != nullptr && near.hints[0]->passes &&
              near.hints[0]->faceLo <= near.hints[0]->faceHi && p[0].y >= near.hints[0]->passLo &&
              p[3].y <= near.hints[0]->passHi)
            ++passing;
          Vec3 batch[4];
          lightAt4(world, p, 0.1f, 1.5f, batch);
          for (int k = 0; k < 4; ++k) {
            const Vec3 walked = lightAt(plain, p[k], 0.1f, 1.5f);
            EXPECT_EQ(std::memcmp(&batch[k], &walked, sizeof walked), 0) << "lane " << k;
          }
        }
  }
  EXPECT_GT(passing, 20);
}

// Four samples lit together give what four single calls give, and what the walk gives without
// any hints, bit for bit: neighbouring columns that share a light list (their rays set up in
// lanes, some let through by a corridor, some walked), groups split across parts, points off the
// map or not finite, a point at a light, four equal points, points on and beside walls, quads,
// step faces and translucent blocks, a light too dark to pass anything.
TEST_F(LightTest, BatchOfFourMatchesSingleSamples) {
  constexpr int kSide = 10;
  openWorld(kSide);
  for (int i = 0; i < kSide; ++i)
    walls[0][i] = walls[i][0] = walls[kSide - 1][i] = walls[i][kSide - 1] = 1;
  walls[4][4] = 1;
  walls[6][3] = 4;        // translucent
  floorsOff[3][6] = -5;   // a raised floor block
  roofsOff[7][7] = 4;     // a raised ceiling
  for (float x : {52.0f, 100.0f}) {
    Quad q;
    q.corners[0] = internalPoint(x, 20, 12, tileSize);
    q.corners[1] = internalPoint(x + 9, 30, 12, tileSize);
    q.corners[2] = internalPoint(x + 9, 30, 2, tileSize);
    q.corners[3] = internalPoint(x, 20, 2, tileSize);
    q.texture = 4;
    finalizeQuad(q);
    faces.push_back(q);
  }
  rebuildQuadGridForWalls();
  addLight(60, 60, 6, 255, 230, 200, 70);
  addLight(120, 40, 10, 255, 0, 0, 50);
  addLight(40, 120, 3, 0, 255, 0, 90);
  addLight(90, 90, 6, 9, 9, 255, 0.5f);  // a tiny reach
  addLight(100, 60, 8, 0, 0, 0, 60);     // dark: every shadow ray is blocked at once
  // Dark too, though not black: none of its faint colour may come through.
  addLight(40, 88, 8, 0, 0, 0, 60);
  lights.back().colour = {5e-5f, 0.0f, 5e-5f};
  addLight(30, 30, 14, 255, 255, 255, 80);  // low, below the raised floor's top
  addLight(100, 100, 12, 200, 255, 255, 40);  // beside the raised ceiling, below the others
  addLight(100, 100, 18, 255, 200, 255, 40);  // above the ceiling: only its step faces shade
  // A hair below the ceiling's level: the shadow targets of points just below it lie beyond.
  addLight(40, 72, 10, 255, 255, 255, 30);
  lights.back().position = {40.3f, 5e-7f, 72.3f};
  // The first frame's lists without corridors, and with a corridor for every part, as a set-up
  // served again has.
  const Prepared prepared(false);
  const ShadowHints& hints = prepared.hints;
  const WorldView world = prepared.view(true);
  const WorldView plain = prepared.view(false);
  const Prepared upgraded;
  const WorldView everyPart = upgraded.view(true);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Vec3 atLight = lights[0].position;
  std::vector<std::array<Vec3, 4>> groups = {
      {{atLight, atLight, atLight, atLight}},
      {{atLight, {atLight.x + 0.01f, atLight.y, atLight.z}, atLight, {60, 16, 60}}},
      {{{nan, 16, 40}, {40, 16, 40}, {40.1f, 16, 40}, {40.2f, 16, 40}}},
      {{{40, 16, -20}, {40, 16, 40}, {40.1f, 16, 40}, {40.2f, 16, 40}}},
      {{{47.9f, 16, 40}, {47.99f, 16, 40}, {48.0f, 16, 40}, {48.1f, 16, 40}}},  // across parts
      {{{40, 16, 55.99f}, {40, 16, 56.0f}, {40, 16, 55.9f}, {40, nan, 55.9f}}},
      {{{40, 16, 41}, {40.1f, 16, 41}, {40.2f, inf, 41}, {40.3f, 16, 41}}},  // one part
      {{{40, 16, 41}, {40.1f, 16, 41}, {40.2f, 16, 41}, {40.3f, 16, -inf}}},
      {{{60, 16, 60.5f}, {60, 16, 60.5f}, {60, 16, 60.5f}, {60, 16, 60.5f}}},
      // On the faces of the wall block at (4, 4) and of the translucent one at (6, 3).
      {{{64, 9, 70}, {64, 9, 71}, {64, 9, 72}, {64, 9, 73}}},
      {{{80, 9, 66}, {80, 9, 67}, {80, 9, 68}, {80, 9, 69}}},
      {{{100, 9, 48}, {101, 9, 48}, {102, 9, 48}, {103, 9, 48}}},
      // On the raised floor's top and beside its step faces, on the raised ceiling.
      {{{50, 11, 100}, {51, 11, 100}, {52, 11, 100}, {53, 11, 100}}},
      {{{47.5f, 16, 100}, {47.6f, 16, 100}, {47.7f, 16, 100}, {47.8f, 16, 100}}},
      {{{113, -4, 116}, {113.5f, -4, 116}, {126, -4, 116}, {127, -4, 116}}},
      {{{114, 16, 114}, {114, -4, 114}, {114.5f, -3, 114}, {114, 8, 114}}},  // mixed heights
      // Straight along z from the first light: no x component at all.
      {{{60, 9, 20}, {60, 9, 21}, {60, 9, 22}, {60, 9, 23}}},
      // On and just off the quads, and on cell corners.
      {{{56.5f, 9, 24}, {56.5f, 9, 24.5f}, {57, 9, 25}, {57.5f, 9, 25}}},
      {{{104.5f, 9, 24}, {104.5f, 9, 24.5f}, {105, 9, 25}, {105.5f, 9, 25}}},
      {{{32, 16, 32}, {32, 0, 32}, {32, 8, 32}, {32, 15.9999f, 32}}},
      // Just below the light at the ceiling.
      {{{40.3f, 0.01f, 72.3f}, {40.31f, 0.01f, 72.3f}, {40.3f, 0.02f, 72.29f},
        {40.3f, 0.005f, 72.3f}}},
      // Level with the first light, through the first quad.
      {{{56, 10, 17}, {56.5f, 10, 17}, {57, 10, 17}, {57.5f, 10, 17}}},
  };
  // Internal y: floor, ceiling, mid-air, just above the raised floor, the raised ceiling's level,
  // the first light's (level segments, past the quads).
  const float heights[] = {16.0f, 0.0f, 9.5f, 13.0f, 11.5f, -4.0f, 10.0f};
  for (int cx = 1; cx < kSide - 1; ++cx)
    for (int cz = 1; cz < kSide - 1; ++cz)
      for (float y : heights)
        for (float start : {0.3f, 5.1f, 8.2f, 13.6f})
          for (float across : {3.3f, 11.7f}) {
            std::array<Vec3, 4> g;
            for (int k = 0; k < 4; ++k)
              g[k] = {static_cast<float>(cx) * 16 + start + 0.7f * static_cast<float>(k), y,
                      static_cast<float>(cz) * 16 + across + 0.2f * static_cast<float>(k)};
            groups.push_back(g);
          }
  int shared = 0;
  for (const std::array<Vec3, 4>& g : groups) {
    const Vec3 p[4] = {g[0], g[1], g[2], g[3]};
    SCOPED_TRACE(::testing::Message()
                 << "from (" << p[0].x << ", " << p[0].y << ", " << p[0].z << ")");
    ShadowHints::NearLights first, near;
    bool same = hints.lightsNear(p[0], first);
    const bool listed = same;
    for (int k = 1; k < 4; ++k) {
      const bool sameList = listed && hints.lightsNear(p[k], near) && near.first == first.first &&
                            near.count == first.count;
      // Every part here has lights, so a shared list means a shared part.
      if (listed) {
        EXPECT_EQ(hints.samePart(p[0], p[k]), sameList) << "lane " << k;
      }
      same = same && sameList;
    }
    shared += same ? 1 : 0;
    ShadowHints::NearLights four;
    EXPECT_EQ(hints.lightsNear4(p, four), same);
    if (same) {
      EXPECT_EQ(four.first, first.first);
      EXPECT_EQ(four.count, first.count);
      EXPECT_EQ(four.hints, first.hints);
    }
    Vec3 batch[4], batchEveryPart[4];
    lightAt4(world, p, 0.1f, 1.5f, batch);
    lightAt4(everyPart, p, 0.1f, 1.5f, batchEveryPart);
    // A render's entry, which leaves the hints and the tile size unchecked.
    const PointLanes lanes = lanesOfPoints(p);
    Vec3 rendered[4], renderedEveryPart[4];
    const LightInLanes r = lightAt4WithHints(world, lanes.x, lanes.y, lanes.z, 0.1f, 1.5f);
    pointsOfLanes(r.red, r.green, r.blue, rendered);
    const LightInLanes e = lightAt4WithHints(everyPart, lanes.x, lanes.y, lanes.z, 0.1f, 1.5f);
    pointsOfLanes(e.red, e.green, e.blue, renderedEveryPart);
    for (int k = 0; k < 4; ++k) {
      const Vec3 single = lightAt(world, p[k], 0.1f, 1.5f);
      const Vec3 walked = lightAt(plain, p[k], 0.1f, 1.5f);
      const Vec3 singleEveryPart = lightAt(everyPart, p[k], 0.1f, 1.5f);
      EXPECT_EQ(std::memcmp(&batch[k], &single, sizeof single), 0) << "lane " << k;
      EXPECT_EQ(std::memcmp(&rendered[k], &single, sizeof single), 0) << "lane " << k;
      EXPECT_EQ(std::memcmp(&renderedEveryPart[k], &single, sizeof single), 0) << "lane " << k;
      EXPECT_EQ(std::memcmp(&walked, &single, sizeof single), 0) << "lane " << k;
      EXPECT_EQ(std::memcmp(&batchEveryPart[k], &single, sizeof single), 0) << "lane " << k;
      EXPECT_EQ(std::memcmp(&singleEveryPart, &single, sizeof single), 0) << "lane " << k;
    }
  }
  EXPECT_GT(shared, 200);
}

// A world without light lists (here: no cells) gives no group a shared list, wherever its
// points lie, and its batches light as single samples do.
TEST_F(LightTest, BatchesWithoutListsLightAsSingleSamples) {
  walls.clear();
  roofs.clear();
  floors.clear();
  floorsOff.clear();
  roofsOff.clear();
  addLight(1, 1, 10, 255, 255, 255, 1e6f);
  const Prepared prepared;
  const WorldView world = prepared.view(true);
  const std::array<Vec3, 4> groups[] = {
      {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {{{0.5f, 1, 0.5f}, {0.6f, 1, 0.5f}, {0.5f, 1, 0.6f}, {0.6f, 1, 0.6f}}},
      {{{-3, 2, -3}, {-3, 2, -3}, {-3, 2, -3}, {-3, 2, -3}}},
  };
  for (const std::array<Vec3, 4>& g : groups) {
    const Vec3 p[4] = {g[0], g[1], g[2], g[3]};
    expectLitAsSingles(prepared, world, p);
  }
}

// A step face turned down by both its passes stays turned down only in the cell that turned it
// down: seen from the next cell, past the boundary, the same face is offered again by both
// passes, and a face the first pass turned down must still reach the second. A row of cells
// (camera in cell 0, planes of textures 1 to 4 in cells 1 to 4, an opaque quad at the far end,
// a glass quad of texture 6 in some cases) seen up or down along x; the texel tints name which
// faces and planes were crossed. Each view is checked alone (the centre pixel) and in packet
// lanes (the same ray in larger images).
TEST_F(RaycastTest, StepFacesTurnedDownAreOfferedAgainWhereTheyMustBe) {
  const Rgb kFog{0, 0, 255};
  const Rgb kQuadLit{50, 25, 10};  // (200, 100, 40) under the ambient 0.25
  const auto colourOf = [](int texture) {
    return texture == 6 ? Rgb{90, 90, 250}
                        : Rgb{20 + 50 * (texture - 1), 200 - 40 * (texture - 1),
                              60 + 30 * (texture - 1)};
  };
  struct Case {
    const char* what;
    bool upper;
    int offsets[4];   // roofsOff (upper) or floorsOff less 2 (lower) of cells 1 to 4
    int alphas[4];    // of textures 1 to 4
    float tilt;       // up for the upper family, down for the lower
    float glassX;     // where the glass quad stands across the row, 0 for none
    int layers[4];    // the textures crossed, nearest first, 0 ending the list
    bool reachesQuad; // else the ray ends in the fog
  } cases[] = {
      // Over the step down from cell 1's ceiling: cell 2's own face is clear, and its re-test
      // names cell 1's glass.
      {"re-test past the boundary", true, {8, 0, 0, 0}, {128, 0, 0, 0}, 0.6f, 0, {1}, false},
      {"re-test behind glass in the cell", true, {8, 0, 0, 0}, {128, 0, 0, 0}, 0.6f, 20.0f,
       {6, 1}, false},
      // Faces turned down on the way do not hide the faces of later cells on the same side.
      {"ceilings up and down", true, {0, 8, 0, 8}, {0, 0, 0, 128}, 0.3f, 0, {4, 4}, true},
      {"floors sinking", false, {0, 4, 8, 12}, {0, 0, 0, 128}, 0.3f, 0, {4, 4}, true},
      {"ceilings up and down past glass", true, {0, 8, 0, 8}, {0, 0, 0, 128}, 0.3f, 52.0f,
       {6, 4, 4}, true},
      {"floors sinking past glass", false, {0, 4, 8, 12}, {0, 0, 0, 128}, 0.3f, 52.0f,
       {6, 4, 4}, true},
      {"floors sinking behind glass", false, {0, 4, 8, 12}, {0, 0, 0, 128}, 0.3f, 20.0f,
       {6, 4, 4}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (IntGrid* grid : {&walls, &roofs, &floors, &roofsOff, &floorsOff})
      *grid = IntGrid(6, std::vector<std::int32_t>(1, 0));
    IntGrid& planes = c.upper ? floors : roofs;
    IntGrid& offsets = c.upper ? roofsOff : floorsOff;
    textures = {nullptr};
    for (int i = 0; i < 4; ++i) {
      planes[1 + i][0] = 1 + i;
      offsets[1 + i][0] = c.upper ? c.offsets[i] : c.offsets[i] + 2;
      const Rgb colour = colourOf(1 + i);
      textures.push_back(solid(colour[0], colour[1], colour[2], c.alphas[i]));
    }
    textures.push_back(solid(200, 100, 40, 255));  // 5
    textures.push_back(solid(90, 90, 250, 60));    // 6
    faces.clear();
    addQuad({94, 0, 56}, {94, 16, 56}, {94, 16, -40}, {94, 0, -40}, 5);
    if (c.glassX != 0) {
      const float x = c.glassX;
      addQuad({x, -20, 56}, {x, 40, 56}, {x, 40, -40}, {x, -20, -40}, 6);
    }
    playerx = 8;
    playery = 8;
    // Off the x axis, and narrow: the rays of a packet all step the same way in z.
    cameraangle = 0.05f;
    hFOV = 0.02f;
    cameratilt = c.upper ? -c.tilt : c.tilt;
    // The layers over what lies behind, the farthest first, each at its texture's alpha.
    Rgb expected = c.reachesQuad ? kQuadLit : kFog;
    int count = 0;
    while (count < 4 && c.layers[count] != 0) ++count;
    for (int i = count; i-- > 0;) {
      const int texture = c.layers[i];
      const float alpha =
          static_cast<float>(texture == 6 ? 60 : c.alphas[texture - 1]) / 255.0f;
      const Rgb layer = colourOf(texture);
      for (int k = 0; k < 3; ++k) {
        expected[k] = saturatingCast<int>(static_cast<float>(layer[k]) * alpha +
                                          static_cast<float>(expected[k]) * (1.0f - alpha));
      }
    }
    EXPECT_EQ(centre(), expected);
    for (const int m : {3, 4}) EXPECT_EQ(rgb(render(2 * m, 2 * m), m, m), expected) << m;
  }
}

// A group of four with a coordinate that is not finite, in any lane and on any axis, shares no
// list (however its other points lie) and lights as its single samples do.
TEST_F(LightTest, GroupsWithPointsNotFiniteLightAsSingleSamples) {
  constexpr int kSide = 6;
  openWorld(kSide);
  walls[3][3] = 1;
  rebuildQuadGridForWalls();
  addLight(40, 40, 6, 255, 230, 200, 70);
  addLight(20, 60, 10, 0, 255, 0, 50);
  addLight(4, 4, 6, 255, 255, 255, 30);
  const Prepared prepared;
  const WorldView world = prepared.view(true);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Groups in the map's first part (where a NaN's part would land) and amid the lights.
  for (const Vec3 corner : {Vec3{1, 9, 1.5f}, Vec3{40, 9, 41}})
    for (const float bad : {nan, inf, -inf})
      for (int axis = 0; axis < 3; ++axis)
        for (int lane = 0; lane < 4; ++lane) {
          Vec3 p[4];
          for (int k = 0; k < 4; ++k)
            p[k] = {corner.x + 0.1f * static_cast<float>(k), corner.y, corner.z};
          (axis == 0 ? p[lane].x : axis == 1 ? p[lane].y : p[lane].z) = bad;
          SCOPED_TRACE(::testing::Message() << bad << " on axis " << axis << " of lane " << lane
                                            << " near (" << corner.x << ", " << corner.z << ")");
          expectLitAsSingles(prepared, world, p);
        }
}

// Packet lanes against lone rays at mirror walls whose colour or reflection map has a side that is
// no power of two: the texel fetch then wraps by division, on both roads. The reflection map's
// shine differs texel by texel (some black), so a texel taken from the wrong place shows.
TEST_F(RaycastTest, PacketLanesMatchLoneRaysAtMirrorsWithSidesNoPowerOfTwo) {
  struct Case {
    int width, height, mapWidth, mapHeight;
  } cases[] = {{4, 4, 3, 5}, {3, 5, 4, 4}, {5, 3, 6, 3}};
  hFOV = 0.15f;
  reflectionIntensity = 0.7f;
  maxRaytrace = 2;
  for (const Case& c : cases) {
    VelvoImage* wall = patterned(c.width, c.height, 255, false);
    wall->reflectionWidth = c.mapWidth;
    wall->reflectionHeight = c.mapHeight;
    const int texels = c.mapWidth * c.mapHeight;
    wall->reflectionPixels = new std::uint8_t[static_cast<std::size_t>(texels) * 4];
    for (int i = 0; i < texels; ++i) {
      const auto shine = static_cast<std::uint8_t>(i % 4 == 1 ? 0 : 60 + 13 * i);
      std::fill(wall->reflectionPixels + 4 * i, wall->reflectionPixels + 4 * i + 3, shine);
      wall->reflectionPixels[4 * i + 3] = static_cast<std::uint8_t>(120 + 9 * i);
    }
    room(wall, solid(40, 180, 90, 255), solid(20, 40, 220, 255));
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) +
                             " map " + std::to_string(c.mapWidth) + "x" +
                             std::to_string(c.mapHeight);
    for (int turn = 0; turn < 12; ++turn) {
      cameraangle = 0.05f + 0.52f * static_cast<float>(turn);
      cameratilt = turn % 2 == 0 ? 0.2f : -0.25f;
      expectLanesMatchLoneRays(3, 24, 3, what);
    }
  }
}

}  // namespace
}  // namespace sorrel

// The cell table's arrays: growing one element at a time from a few bytes to several huge pages
// moves the values across the large-table threshold both ways (each block is given back by the
// road that took it, which the address sanitizer checks), and a large array starts on a 2 MB
// boundary so the system can give it huge pages. Three threads at once, as renders on several
// threads set up tables.
TEST(TableAllocator, ArraysKeepTheirValuesAcrossTheLargeTableSize) {
  using sorrel::kLargeTableBytes;
  using sorrel::TableVector;
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  constexpr std::uint64_t kSpread = 2654435761u;
  auto grow = [] {
    const std::size_t count = 3 * kHugePage / sizeof(std::uint64_t) + 7;
    TableVector<std::uint64_t> values;
    for (std::size_t i = 0; i < count; ++i) {
      values.push_back(i * kSpread);
      if (values.capacity() * sizeof(std::uint64_t) >= kLargeTableBytes &&
          reinterpret_cast<std::uintptr_t>(values.data()) % kHugePage != 0) {
        return false;
      }
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (values[i] != i * kSpread) return false;
    }
    // Small again: the large block is given back, a small one taken.
    values.resize(3);
    values.shrink_to_fit();
    TableVector<std::uint64_t> moved(std::move(values));
    return moved.size() == 3 && moved[2] == 2 * kSpread;
  };
  std::array<bool, 3> fine{};
  std::vector<std::thread> threads;
  for (bool& f : fine) threads.emplace_back([&f, &grow] { f = grow(); });
  for (std::thread& t : threads) t.join();
  for (bool f : fine) EXPECT_TRUE(f);
}
