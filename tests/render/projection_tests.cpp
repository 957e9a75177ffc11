// The projection rasteriser on hand-worked scenes: a wall straight ahead at a known distance, fog,
// translucent texels, the depth test, clipping at the near plane, and the faces made of the grids.
#include <gtest/gtest.h>

#include <vector>

#include "render/live_images.h"
#include "render/projection_rasteriser.h"
#include "render/raycast.h"
#include "render/renderer_settings.h"
#include "test_images.h"

namespace sorrel {
namespace {

// Restores the settings a test changes.
class Projection : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = {tileSize, hFOV, cameraHeightOffset, maxDistance, fogR,
              fogG,     fogB, minBright,          maxBright};
    savedSteps_ = {step, AllowedThreads};
  }
  void TearDown() override {
    minBright = saved_[7];
    maxBright = saved_[8];
    step = savedSteps_[0];
    AllowedThreads = savedSteps_[1];
    tileSize = saved_[0];
    hFOV = saved_[1];
    cameraHeightOffset = saved_[2];
    maxDistance = saved_[3];
    fogR = saved_[4];
    fogG = saved_[5];
    fogB = saved_[6];
    for (VelvoImage* image : made_) freeVelvoImage(image);
  }
  VelvoImage* solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    made_.push_back(createSolidColourImage(2, 2, r, g, b, a));
    return made_.back();
  }
  static std::vector<std::uint8_t> pixel(const VelvoImage* image, int x, int y) {
    const std::uint8_t* p = image->pixels + (std::size_t(y) * image->width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }

  std::vector<float> saved_;
  std::vector<std::int32_t> savedSteps_;
  std::vector<VelvoImage*> made_;
};

const IntGrid kNoCells(3, std::vector<std::int32_t>(3, 0));

// A 3 x 3 map whose only wall is cell (2, 1); the camera stands in the middle of cell (1, 1), eye
// at mid-height of the wall, looking along +x: the wall's near face lies 8 units ahead and spans
// 8 units to each side, so with the view factor 1.5708 it covers screen x from
// (1 - 1/1.5708) * 32 = 11.63 to 52.37 on a 64-pixel-wide image, and every row.
IntGrid wallGrid(std::int32_t texture) {
  IntGrid walls = kNoCells;
  walls[2][1] = texture;
  return walls;
}

TEST_F(Projection, WallStraightAheadCoversTheColumnsItSpans) {
  cameraHeightOffset = 8;
  std::vector<VelvoImage*> textures = {nullptr, solid(200, 10, 20, 255)};
  render_test::OwnedImage out = render_test::patternImage(64, 32, 1);
  renderProjectionScene(24, 24, 0, 0, wallGrid(1), kNoCells, kNoCells, kNoCells, kNoCells, textures,
                        {}, out.get());
  const std::vector<std::uint8_t> wall = {200, 10, 20, 255};
  const std::vector<std::uint8_t> fog = {0, 0, 255, 255};
  for (int y : {0, 15, 31}) {
    EXPECT_EQ(pixel(out.get(), 11, y), fog) << y;
    EXPECT_EQ(pixel(out.get(), 12, y), wall) << y;
    EXPECT_EQ(pixel(out.get(), 51, y), wall) << y;
    EXPECT_EQ(pixel(out.get(), 52, y), fog) << y;
  }
  // Beyond the render distance nothing is drawn.
  maxDistance = 7;
  renderProjectionScene(24, 24, 0, 0, wallGrid(1), kNoCells, kNoCells, kNoCells, kNoCells, textures,
                        {}, out.get());
  EXPECT_EQ(pixel(out.get(), 32, 16), fog);
}

TEST_F(Projection, EmptyWorldIsTheClampedFogColour) {
  fogR = 300;
  fogG = -5;
  fogB = 128.7f;
  render_test::OwnedImage out = render_test::patternImage(5, 3, 2);
  renderProjectionScene(24, 24, 0.3f, 0.1f, {}, {}, {}, {}, {}, {}, {}, out.get());
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(pixel(out.get(), x, y), std::vector<std::uint8_t>({255, 0, 128, 255}));
  }
  VelvoImage empty;
  renderProjectionScene(24, 24, 0, 0, {}, {}, {}, {}, {}, {}, {}, &empty);
  renderProjectionScene(24, 24, 0, 0, {}, {}, {}, {}, {}, {}, {}, nullptr);
}

TEST_F(Projection, TranslucentTexelsBlendAndLeaveTheDepthAlone) {
  cameraHeightOffset = 8;
  std::vector<VelvoImage*> textures = {nullptr, solid(255, 0, 0, 128), solid(0, 250, 0, 255)};
  render_test::OwnedImage out = render_test::patternImage(64, 32, 1);
  // The near face (x = 32) and then the far face (x = 48) of the wall blend over the blue fog:
  // (128, 0, 126, 255) after the first, (191, 0, 62, 255) after the second.
  renderProjectionScene(24, 24, 0, 0, wallGrid(1), kNoCells, kNoCells, kNoCells, kNoCells, textures,
                        {}, out.get());
  EXPECT_EQ(pixel(out.get(), 32, 16), std::vector<std::uint8_t>({191, 0, 62, 255}));

  // An opaque quad behind the translucent wall, drawn after it, still covers the pixel.
  Quad behind;
  behind.corners[0] = {40, 0, 16};
  behind.corners[1] = {40, 0, 32};
  behind.corners[2] = {40, 16, 32};
  behind.corners[3] = {40, 16, 16};
  behind.texture = 2;
  finalizeQuad(behind);
  renderProjectionScene(24, 24, 0, 0, wallGrid(1), kNoCells, kNoCells, kNoCells, kNoCells, textures,
                        {behind}, out.get());
  EXPECT_EQ(pixel(out.get(), 32, 16), std::vector<std::uint8_t>({0, 250, 0, 255}));
  // In front of an opaque wall, the same quad is hidden: the depth test is strict.
  textures[1] = solid(255, 0, 0, 255);
  renderProjectionScene(24, 24, 0, 0, wallGrid(1), kNoCells, kNoCells, kNoCells, kNoCells, textures,
                        {behind}, out.get());
  EXPECT_EQ(pixel(out.get(), 32, 16), std::vector<std::uint8_t>({255, 0, 0, 255}));
}

TEST_F(Projection, BlendPixelOver) {
  struct Case {
    std::vector<std::uint8_t> dst, src, expected;
  };
  // Expected values worked in single precision by the formula of straight-alpha "over".
  for (const Case& c :
       std::vector<Case>{{{0, 0, 255, 255}, {255, 0, 0, 128}, {128, 0, 126, 255}},
                         {{10, 20, 30, 0}, {200, 100, 50, 64}, {200, 100, 50, 64}},
                         {{10, 20, 30, 100}, {200, 100, 50, 64}, {97, 56, 39, 138}},
                         {{10, 20, 30, 100}, {200, 100, 50, 0}, {10, 20, 30, 100}}}) {
    std::vector<std::uint8_t> dst = c.dst;
    blendPixelOver(dst.data(), c.src.data());
    EXPECT_EQ(dst, c.expected);
  }
}

TEST_F(Projection, FloorUnderTheCameraIsClippedAtTheNearPlane) {
  cameraHeightOffset = 8;
  IntGrid roofs(3, std::vector<std::int32_t>(3, 1));
  std::vector<VelvoImage*> textures = {nullptr, solid(9, 99, 199, 255)};
  render_test::OwnedImage out = render_test::patternImage(32, 16, 1);
  renderProjectionScene(24, 24, 0, 0, {}, roofs, kNoCells, kNoCells, kNoCells, textures, {},
                        out.get());
  // The walls grid gives the map its size: without rows there is no map to draw.
  EXPECT_EQ(pixel(out.get(), 16, 15), std::vector<std::uint8_t>({0, 0, 255, 255}));
  IntGrid walls = kNoCells;
  renderProjectionScene(24, 24, 0, 0, walls, roofs, kNoCells, kNoCells, kNoCells, textures, {},
                        out.get());
  // The floor 8 below the eye fills the bottom rows, the sky above the horizon stays fog.
  EXPECT_EQ(pixel(out.get(), 16, 15), std::vector<std::uint8_t>({9, 99, 199, 255}));
  EXPECT_EQ(pixel(out.get(), 0, 15), std::vector<std::uint8_t>({9, 99, 199, 255}));
  EXPECT_EQ(pixel(out.get(), 16, 0), std::vector<std::uint8_t>({0, 0, 255, 255}));
}

TEST_F(Projection, FacesOfTheGrids) {
  // A corner wall of a 2 x 2 map shows all four faces: two toward outside the map, two toward
  // open cells.
  const IntGrid walls = {{3, 0}, {0, 0}};
  const IntGrid none = {{0, 0}, {0, 0}};
  std::vector<ProjectionFace> faces = projectionFaces(walls, none, none, none, none, 16);
  ASSERT_EQ(faces.size(), 4u);
  const float top = 0, bottom = 16;
  const Vec3 expectedFirst[4] = {{0, top, 0}, {0, top, 16}, {0, bottom, 16}, {0, bottom, 0}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(faces[0].corners[k].x, expectedFirst[k].x);
    EXPECT_EQ(faces[0].corners[k].y, expectedFirst[k].y);
    EXPECT_EQ(faces[0].corners[k].z, expectedFirst[k].z);
  }
  EXPECT_EQ(faces[1].corners[0].x, 16);  // toward +x: (x1, top, z1) first
  EXPECT_EQ(faces[1].corners[0].z, 16);
  EXPECT_EQ(faces[2].corners[0].z, 0);  // toward -z: (x1, top, z0) first
  EXPECT_EQ(faces[2].corners[0].x, 16);
  EXPECT_EQ(faces[3].corners[0].z, 16);  // toward +z: (x0, top, z1) first
  EXPECT_EQ(faces[3].corners[0].x, 0);
  for (const ProjectionFace& face : faces) EXPECT_EQ(face.texture, 3);

  // Upper planes at offsets 0 and 4 in neighbouring cells: one step face between them, textured
  // from the cell with the lower index; with only the second cell planed, from that cell.
  const IntGrid row = {{0, 0}};
  const IntGrid offsets = {{0, 4}};
  faces = projectionFaces(row, {{0, 0}}, {{5, 6}}, {{0, 0}}, offsets, 16);
  // Cell (0, 0): its plane, then its step toward (0, 1); then the plane of (0, 1).
  ASSERT_EQ(faces.size(), 3u);
  EXPECT_EQ(faces[1].texture, 5);
  EXPECT_EQ(faces[1].corners[0].y, -4);  // lo
  EXPECT_EQ(faces[1].corners[2].y, 0);   // hi
  EXPECT_EQ(faces[1].corners[0].z, 16);
  faces = projectionFaces(row, {{0, 0}}, {{0, 6}}, {{0, 0}}, offsets, 16);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].texture, 6);
  // Equal levels make no step; lower planes step by their own offsets.
  faces = projectionFaces(row, {{2, 2}}, {{0, 0}}, {{0, 3}}, {{0, 0}}, 16);
  ASSERT_EQ(faces.size(), 3u);
  EXPECT_EQ(faces[1].texture, 2);
  EXPECT_EQ(faces[1].corners[0].y, 16);
  EXPECT_EQ(faces[1].corners[2].y, 19);
  faces = projectionFaces(row, {{2, 2}}, {{0, 0}}, {{3, 3}}, {{0, 0}}, 16);
  EXPECT_EQ(faces.size(), 2u);
}

TEST_F(Projection, AgreesWithTheRaycastAwayFromEdges) {
  // Full light, no fog within reach and one ray per pixel: both renderers then show the bare
  // texels. The raycast aims at pixel corners and the rasteriser samples pixel centres, so only
  // pixels inside a uniform 3 x 3 patch of the projection are compared.
  cameraHeightOffset = 8;
  minBright = maxBright = 1;
  maxDistance = 1e30f;
  fogR = fogG = fogB = 255;
  step = 1;
  AllowedThreads = 1;
  IntGrid roofs(3, std::vector<std::int32_t>(3, 2));
  std::vector<VelvoImage*> textures = {nullptr, solid(200, 10, 20, 255), solid(30, 140, 60, 255)};
  const int w = 48, h = 32;
  render_test::OwnedImage projected = render_test::patternImage(w, h, 1);
  render_test::OwnedImage raycast = render_test::patternImage(w, h, 2);
  for (float yaw : {0.0f, 0.4f, -0.3f}) {
    renderProjectionScene(24, 24, yaw, 0.1f, wallGrid(1), roofs, kNoCells, kNoCells, kNoCells,
                          textures, {}, projected.get());
    renderScene(24, 24, yaw, 0.1f, wallGrid(1), roofs, kNoCells, kNoCells, kNoCells, textures,
                raycast.get(), {}, minBright, maxBright);
    int compared = 0;
    for (int y = 1; y + 1 < h; ++y) {
      for (int x = 1; x + 1 < w; ++x) {
        bool uniform = true;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx)
            uniform &= pixel(projected.get(), x + dx, y + dy) == pixel(projected.get(), x, y);
        }
        if (!uniform) continue;
        ++compared;
        EXPECT_EQ(pixel(raycast.get(), x, y), pixel(projected.get(), x, y))
            << x << "," << y << " yaw " << yaw;
      }
    }
    EXPECT_GT(compared, w * h / 2) << yaw;
  }
}

}  // namespace
}  // namespace sorrel
