// The raycaster's lane tests against the single-ray tests they stand for. A ray from the camera
// meets quads through the lane triangle test (alone, as a packet of one), while a bounced ray
// takes the single-ray test: both must give the same hits and the same t, u and v bits. The quad
// box keeps a single-ray form beside its lane form (it leaves early), so the two are pinned
// here as well. Every table runs each ray in every lane, beside three other rays, and alone.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "render/geometry.h"
#include "render/raycast_types.h"

namespace sorrel::raycast_internal {
namespace {

std::uint32_t bitsOf(float f) { return std::bit_cast<std::uint32_t>(f); }

Quad quadOf(Vec3 c0, Vec3 c1, Vec3 c2, Vec3 c3) {
  Quad q;
  q.corners[0] = c0;
  q.corners[1] = c1;
  q.corners[2] = c2;
  q.corners[3] = c3;
  finalizeQuad(q);
  return q;
}

// The four directions as a packet's lanes (only what the tests read is set).
PacketRays packetOf(const Vec3 (&d)[kLanes]) {
  PacketRays p{};
  for (int lane = 0; lane < kLanes; ++lane) {
    p.dx[lane] = d[lane].x;
    p.dy[lane] = d[lane].y;
    p.dz[lane] = d[lane].z;
    p.invX[lane] = 1.0f / d[lane].x;
    p.invY[lane] = 1.0f / d[lane].y;
    p.invZ[lane] = 1.0f / d[lane].z;
  }
  return p;
}

// Each ray of `rays` in lane `lane` of a packet whose other lanes hold the rays after it, and
// in a packet of its own (every lane alike, as a lone camera ray takes the test).
template <typename Check>
void forEveryLane(const std::vector<Vec3>& rays, Check check) {
  for (std::size_t i = 0; i < rays.size(); ++i) {
    for (int lane = 0; lane < kLanes; ++lane) {
      Vec3 d[kLanes];
      for (int k = 0; k < kLanes; ++k) d[k] = rays[(i + rays.size() + k - lane) % rays.size()];
      check(i, packetOf(d), lane, "ray " + std::to_string(i) + " in lane " + std::to_string(lane));
    }
    const Vec3 alone[kLanes] = {rays[i], rays[i], rays[i], rays[i]};
    check(i, packetOf(alone), 0, "ray " + std::to_string(i) + " alone");
  }
}

// Triangle `triangle` of `quad` met by direction `d` (lane `lane` of `p`) on both roads.
struct TriangleRoads {
  bool single = false;
  bool laned = false;
  float t = 0.0f, u = 0.0f, v = 0.0f;
  Lanes tl, ul, vl;
};
TriangleRoads triangleOnBothRoads(const Vec3& origin, const Vec3& d, const Quad& quad,
                                  const QuadLanes& lanes, const PacketRays& p, int lane,
                                  int triangle) {
  TriangleRoads r;
  const Vec3 edgeA = triangle == 0 ? quad.edge1 : quad.edge2;
  const Vec3 edgeB = triangle == 0 ? quad.edge2 : quad.edge3;
  r.single = rayTriangleIntersectPrecomputed(origin, d, quad.corners[0], edgeA, edgeB, r.t, r.u,
                                             r.v);
  r.laned = triangleLanes(p, lanes, triangle, r.tl, r.ul, r.vl)[lane] != 0;
  return r;
}
void expectSameHitBits(const TriangleRoads& r, int lane) {
  EXPECT_EQ(bitsOf(r.tl[lane]), bitsOf(r.t));
  EXPECT_EQ(bitsOf(r.ul[lane]), bitsOf(r.u));
  EXPECT_EQ(bitsOf(r.vl[lane]), bitsOf(r.v));
}

// The camera at (1, 1, 0) looks at a quad in the plane z = 10 spanning x and y from 0 to 4
// (triangle 0 holds the corner (4, 0), triangle 1 the corner (0, 4)).
TEST(RaycastLanes, TriangleLanesMatchTheSingleRayTest) {
  const Vec3 origin{1.0f, 1.0f, 0.0f};
  const Quad quad = quadOf({0, 0, 10}, {4, 0, 10}, {4, 4, 10}, {0, 4, 10});
  const QuadLanes lanes = quadLanesFrom(quad, origin);
  // 1 hit, 0 miss, worked out by hand from where the ray meets z = 10; -1 on an edge or a
  // corner, where float rounding decides and the two roads must merely agree.
  struct Case {
    Vec3 d;
    int hits[2];
  };
  const std::vector<Case> cases = {
      {{0.1f, -0.05f, 1.0f}, {1, 0}},                // (2, 0.5)
      {{0.25f, -0.09f, 1.0f}, {1, 0}},               // (3.5, 0.1)
      {{-0.05f, 0.2f, 1.0f}, {0, 1}},                // (0.5, 3)
      {{-0.08f, 0.25f, 1.0f}, {0, 1}},               // (0.2, 3.5)
      {{0.02f, 0.1f, 2.0f}, {0, 1}},                 // (1.1, 1.5), a direction not of unit length
      {{0.0f, 0.0f, 1.0f}, {-1, -1}},                // (1, 1): on the diagonal both triangles share
      {{0.3f, 0.0f, 1.0f}, {-1, 0}},                 // (4, 1): on the side x = 4
      {{-0.1f, -0.1f, 1.0f}, {-1, -1}},              // (0, 0): the corner both triangles start from
      {{0.29999998f, 0.29999998f, 1.0f}, {-1, -1}},  // a hair inside the corner (4, 4)
      {{0.3f, 0.30000001f, 1.0f}, {-1, -1}},         // a hair past it
      {{0.5f, 0.0f, 1.0f}, {0, 0}},                  // (6, 1): beside the quad
      {{0.0f, 0.0f, -1.0f}, {0, 0}},                 // away from the quad: t < 0
      {{1.0f, 0.0f, 0.0f}, {0, 0}},                  // along the plane: det 0
      {{1.0f, 0.5f, 1e-8f}, {0, 0}},                 // nearly along it: |det| below the epsilon
  };
  std::vector<Vec3> rays;
  for (const Case& c : cases) rays.push_back(c.d);
  forEveryLane(rays, [&](std::size_t i, const PacketRays& p, int lane, const std::string& what) {
    for (int triangle = 0; triangle < 2; ++triangle) {
      SCOPED_TRACE(what + ", triangle " + std::to_string(triangle));
      const TriangleRoads r =
          triangleOnBothRoads(origin, cases[i].d, quad, lanes, p, lane, triangle);
      if (cases[i].hits[triangle] >= 0) {
        EXPECT_EQ(r.single, cases[i].hits[triangle] == 1);
      }
      ASSERT_EQ(r.laned, r.single);
      if (!r.single) continue;
      expectSameHitBits(r, lane);
    }
  });
}

// A tilted quad, not flat, of corners and a camera off every round number, swept by a grid of
// rays over it and past its sides: sums of such products round, so any step the two roads took
// in another order would show in the bits.
TEST(RaycastLanes, TriangleLanesMatchTheSingleRayTestOnATiltedQuad) {
  const Vec3 origin{1.3f, 0.7f, 0.2f};
  const Quad quad =
      quadOf({0.1f, 0.2f, 9.7f}, {4.3f, 0.1f, 10.4f}, {4.1f, 3.9f, 10.9f}, {0.2f, 4.2f, 10.1f});
  const QuadLanes lanes = quadLanesFrom(quad, origin);
  std::vector<Vec3> rays;
  for (int i = 0; i < 9; ++i) {
    for (int j = 0; j < 9; ++j)
      rays.push_back({-0.17f + 0.0583f * static_cast<float>(i),
                      -0.11f + 0.0571f * static_cast<float>(j), 1.0f});
  }
  int hits = 0;
  forEveryLane(rays, [&](std::size_t i, const PacketRays& p, int lane, const std::string& what) {
    for (int triangle = 0; triangle < 2; ++triangle) {
      SCOPED_TRACE(what + ", triangle " + std::to_string(triangle));
      const TriangleRoads r = triangleOnBothRoads(origin, rays[i], quad, lanes, p, lane, triangle);
      ASSERT_EQ(r.laned, r.single);
      if (!r.single) continue;
      ++hits;
      expectSameHitBits(r, lane);
    }
  });
  // The sweep crosses the quad and passes it: both kinds of ray are there.
  EXPECT_GT(hits, 100);
  EXPECT_LT(hits, 81 * 5);
}

// Box sides less the camera's origin, as the cells' quad boxes hold them: a box around the
// quad above (padded as quads are), one flat in z as an axis-aligned quad's, and one the camera
// stands on a side of (a side at 0, whose products are signed zeros).
TEST(RaycastLanes, BoxLanesMatchTheSingleRayTest) {
  struct Box {
    float lo[3], hi[3];
  };
  const std::vector<Box> boxes = {
      {{-1.0001f, -1.0001f, 9.9999f}, {3.0001f, 3.0001f, 10.0001f}},
      {{-1.0f, -1.0f, 10.0f}, {3.0f, 3.0f, 10.0f}},
      {{0.0f, -2.0f, 0.0f}, {4.0f, 2.0f, 6.0f}},
  };
  const std::vector<Vec3> rays = {
      {0.05f, 0.05f, 1.0f},  {0.3f, 0.05f, 1.0f},   {0.31f, 0.05f, 1.0f}, {-0.1f, -0.1f, 1.0f},
      {-0.2f, 0.1f, 1.0f},   {0.05f, 0.05f, -1.0f}, {1.0f, 0.5f, 1e-3f},  {1.0f, -1e-3f, 1e-3f},
      {-1e-3f, 1.0f, 1e-3f}, {0.5f, -0.2f, 0.7f},
  };
  const float limits[] = {FLT_MAX, 10.0f, 9.9f, 1.0f};
  for (std::size_t b = 0; b < boxes.size(); ++b) {
    BoxLanes box;
    for (int axis = 0; axis < 3; ++axis) {
      box.lo[axis] = Lanes{} + boxes[b].lo[axis];
      box.hi[axis] = Lanes{} + boxes[b].hi[axis];
    }
    for (const float limit : limits) {
      forEveryLane(rays, [&](std::size_t i, const PacketRays& p, int lane,
                             const std::string& what) {
        SCOPED_TRACE(what + ", box " + std::to_string(b) + ", limit " + std::to_string(limit));
        const Vec3 d = rays[i];
        const Vec3 inv{1.0f / d.x, 1.0f / d.y, 1.0f / d.z};
        const bool single = boxFromOrigin(inv, boxes[b].lo, boxes[b].hi, kDirectionEpsilon, limit);
        // The same box about an origin at 0 through the general test bounced rays take.
        const bool general = rayIntersectsBoxPrecomputed(
            {0.0f, 0.0f, 0.0f}, inv, false, false, false, boxes[b].lo[0], boxes[b].hi[0],
            boxes[b].lo[1], boxes[b].hi[1], boxes[b].lo[2], boxes[b].hi[2], kDirectionEpsilon,
            limit);
        ASSERT_EQ(single, general);
        EXPECT_EQ(boxHits(p, box, Lanes{} + limit)[lane] != 0, single);
      });
    }
  }
  // Answers worked out by hand: the first ray enters the padded box at z = 9.9999 and meets the
  // flat box at t = 10, the second meets the padded box at x = 3 (inside), the third passes it
  // at x = 3.1, and the sixth points away from it.
  const auto hits = [&](std::size_t b, Vec3 d, float limit) {
    const Vec3 inv{1.0f / d.x, 1.0f / d.y, 1.0f / d.z};
    return boxFromOrigin(inv, boxes[b].lo, boxes[b].hi, kDirectionEpsilon, limit);
  };
  EXPECT_TRUE(hits(0, rays[0], FLT_MAX));
  EXPECT_TRUE(hits(1, rays[0], 10.0f));
  EXPECT_FALSE(hits(1, rays[0], 9.9f));
  EXPECT_TRUE(hits(0, rays[1], FLT_MAX));
  EXPECT_FALSE(hits(0, rays[2], FLT_MAX));
  EXPECT_FALSE(hits(0, rays[5], FLT_MAX));
}

}  // namespace
}  // namespace sorrel::raycast_internal
