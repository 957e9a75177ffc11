// Point projection and the face test of the vertex sort, against hand-worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/point_projection.h"

namespace sorrel {
namespace {

TEST(PointProjection, ProjectsAlongTheHeightAxis) {
  struct Case {
    float x, y, z, focus;
    PointCamera camera;
    std::int32_t sx, sy;
  };
  const PointCamera start{24, 24, 6, 0, 0};
  const std::vector<Case> cases = {
      // Two below the eye, ten ahead: depth -2, so focus / depth = -50.
      {34, 24, 4, 100, start, -500, 0},
      // Sideways ten: X = -10 after a quarter turn of yaw (sin is 1, cos about -4e-8).
      {24, 34, 4, 100, {24, 24, 6, 1.57079637f, 0}, 500, 0},
      // At eye height the depth becomes 0.0001 and the result saturates.
      {24 + 1e5f, 24, 6, 100, start, std::numeric_limits<std::int32_t>::max(), 0},
      {24 - 1e5f, 24, 6, 100, start, std::numeric_limits<std::int32_t>::min(), 0},
      // One to the side at eye height: 100 / 0.0001 x 1 is a million, well inside the range, so
      // a division by the raw zero depth would show.
      {25, 24, 6, 100, start, 1000000, 0},
      {23, 24, 6, 100, start, -1000000, 0},
      // Tilted a quarter turn the depth is the forward distance 10 and the height 2 above the eye
      // lands at Y' = -2.0000005 (cos of the float quarter turn is -4.4e-8), truncated to -2.
      {24, 34, 8, 10, {24, 24, 6, 0, 1.57079637f}, 0, -2},
  };
  for (const Case& c : cases) {
    const ScreenOffset s = projectPoint(c.x, c.y, c.z, c.focus, c.camera);
    EXPECT_EQ(s.x, c.sx) << c.x << "," << c.y << "," << c.z;
    EXPECT_EQ(s.y, c.sy) << c.x << "," << c.y << "," << c.z;
  }
}

TEST(PointProjection, FaceTestDropsFacesBehindOrTurnedAway) {
  const FaceCamera camera(0, 0, 0, 0, 0, 0);
  // With no rotation camera space is (x, y, z) and z is the depth.
  auto face = [](float depth) {
    return std::array<FacePoint, 4>{
        FacePoint{-1, 1, depth}, {1, 1, depth}, {-1, -1, depth}, {1, -1, depth}};
  };
  float key = 0;
  auto front = face(10);
  ASSERT_TRUE(faceDepthKey(front.data(), camera, key));
  EXPECT_FLOAT_EQ(key, 10);
  auto back = front;
  std::swap(back[0], back[1]);
  EXPECT_FALSE(faceDepthKey(back.data(), camera, key));
  auto touching = front;
  touching[3].z = 0;
  EXPECT_FALSE(faceDepthKey(touching.data(), camera, key));
  auto behind = face(-5);
  EXPECT_FALSE(faceDepthKey(behind.data(), camera, key));
  auto broken = front;
  broken[2].x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(faceDepthKey(broken.data(), camera, key));
  // Yaw turns the picture plane only: the face stays in front and keeps its winding.
  EXPECT_TRUE(faceDepthKey(front.data(), FaceCamera(0, 0, 0, 3.14159274f, 0, 0), key));
  // Seen from past it, the face that faced the camera turns its back.
  EXPECT_FALSE(faceDepthKey(front.data(), FaceCamera(0, 0, 20, 0, 3.14159274f, 0), key));
  auto far = face(-10);
  std::swap(far[0], far[1]);
  EXPECT_FALSE(faceDepthKey(far.data(), camera, key));
}

}  // namespace
}  // namespace sorrel
