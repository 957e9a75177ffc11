// The world model: coordinates, the quad record, the quad grid, texture validity and the shared
// ray tests, against hand-worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "render/live_images.h"
#include "render/world.h"

namespace sorrel {
namespace {

// finalizeQuad fills the derived fields (normal, edges, padded bounds) from the corners, and every
// test below reads those fields, so a quad built without it has none of them set.
Quad quadOf(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
  Quad q;
  q.corners[0] = a;
  q.corners[1] = b;
  q.corners[2] = c;
  q.corners[3] = d;
  finalizeQuad(q);
  return q;
}

// A flat quad in internal coordinates covering x in [x0, x1], z in [z0, z1] at height y.
Quad flatQuad(float x0, float x1, float z0, float z1, float y) {
  // Corner order (x0, z0), (x1, z0), (x1, z1), (x0, z1) with x0 < x1 and z0 < z1 gives the
  // downward normal checked in QuadDerivedFields.
  return quadOf({x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1});
}

// Scans x-major, then z, so the pairs come out in the order the expected lists use; a quad index
// appears once per cell that lists it.
std::vector<std::vector<int>> listedCells(const QuadGrid& grid, int quad) {
  std::vector<std::vector<int>> cells;
  for (std::size_t cx = 0; cx < grid.size(); ++cx) {
    for (std::size_t cz = 0; cz < grid[cx].size(); ++cz) {
      for (int q : grid[cx][cz]) {
        if (q == quad) cells.push_back({static_cast<int>(cx), static_cast<int>(cz)});
      }
    }
  }
  return cells;
}

// internalPoint(1, 2, 3, 16) swaps the second and third script values and measures height down
// from the last argument: y = 16 - 3 = 13, z = 2. The light likewise gets y = 16 - 4 = 12, and
// colour bytes divide by 255, so 128 gives 0.50196.
TEST(WorldModel, ScriptPointsAndLightsInInternalCoordinates) {
  const Vec3 p = internalPoint(1, 2, 3, 16);
  EXPECT_EQ(p.x, 1.0f);
  EXPECT_EQ(p.y, 13.0f);
  EXPECT_EQ(p.z, 2.0f);
  const LightSource light = makeLight(10, 20, 4, 255, 0, 128, 32, 16);
  EXPECT_EQ(light.position.x, 10.0f);
  EXPECT_EQ(light.position.y, 12.0f);
  EXPECT_EQ(light.position.z, 20.0f);
  EXPECT_EQ(light.colour.x, 1.0f);
  EXPECT_EQ(light.colour.y, 0.0f);
  EXPECT_FLOAT_EQ(light.colour.z, 0.50196078f);
  EXPECT_EQ(light.radius, 32.0f);
}

// Edge lengths come from c1 - c0 = (2, 0, 0), giving 4, and c3 - c0 = (0, 0, 3), giving 9; edge2
// is c2 - c0. The box is padded by 1e-4 on every side, and corners that all coincide yield a zero
// normal and zero lengths.
TEST(WorldModel, QuadDerivedFields) {
  // Corners (0,0,0), (2,0,0), (2,0,3), (0,0,3): (c1 - c0) x (c2 - c0) = (0, -6, 0).
  const Quad q = flatQuad(0, 2, 0, 3, 0);
  EXPECT_EQ(q.normal.x, 0.0f);
  EXPECT_EQ(q.normal.y, -1.0f);
  EXPECT_EQ(q.normal.z, 0.0f);
  EXPECT_EQ(q.edge1LengthSquared, 4.0f);
  EXPECT_EQ(q.edge3LengthSquared, 9.0f);
  EXPECT_EQ(q.edge2.x, 2.0f);
  EXPECT_EQ(q.edge2.z, 3.0f);
  EXPECT_EQ(q.minX, -0.0001f);
  EXPECT_EQ(q.maxX, 2.0f + 0.0001f);
  EXPECT_EQ(q.minY, -0.0001f);
  EXPECT_EQ(q.maxY, 0.0001f);

  const Quad degenerate = quadOf({5, 5, 5}, {5, 5, 5}, {5, 5, 5}, {5, 5, 5});
  EXPECT_EQ(degenerate.normal.x, 0.0f);
  EXPECT_EQ(degenerate.normal.y, 0.0f);
  EXPECT_EQ(degenerate.normal.z, 0.0f);
  EXPECT_EQ(degenerate.edge1LengthSquared, 0.0f);
  EXPECT_EQ(degenerate.edge3LengthSquared, 0.0f);
}

// Grid is 4 by 4 with tile 16. For 40..100 by 50..60: x cells 40 / 16 = 2 up to 100 / 16 = 6,
// clamped to 3; z cells 50 / 16 = 3 and 60 / 16 = 3; so (2, 3) and (3, 3).
TEST(WorldModel, QuadGridListsEveryCellThePaddedBoxReaches) {
  struct Case {
    float x0, x1, z0, z1;
    std::vector<std::vector<int>> cells;
  } cases[] = {
      // The padded box reaches 16.0001, so cell 1 on both axes.
      {0, 16, 0, 16, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {1, 15, 1, 15, {{0, 0}}},
      // Truncation toward zero: -15..-1 still reaches column 0, -20..-17 reaches nothing.
      {-15, -1, 1, 2, {{0, 0}}},
      {-20, -17, 1, 2, {}},
      // Clamped to the map's last cells.
      {40, 100, 50, 60, {{2, 3}, {3, 3}}},
  };
  for (const Case& c : cases) {
    const std::vector<Quad> quads = {flatQuad(c.x0, c.x1, c.z0, c.z1, 8)};
    const QuadGrid grid = makeQuadGrid(quads, 4, 4, 16);
    ASSERT_EQ(grid.size(), 4u);
    ASSERT_EQ(grid[0].size(), 4u);
    EXPECT_EQ(listedCells(grid, 0), c.cells) << c.x0 << ".." << c.x1;
  }
}

// Zero, negative, NaN and infinite tile sizes still produce a grid of the requested shape, but no
// quad is placed in any cell.
TEST(WorldModel, UnusableTileSizeLeavesEveryCellEmpty) {
  const std::vector<Quad> quads = {flatQuad(0, 16, 0, 16, 8)};
  for (float tile : {0.0f, -16.0f, std::numeric_limits<float>::quiet_NaN(),
                     std::numeric_limits<float>::infinity()}) {
    const QuadGrid grid = makeQuadGrid(quads, 3, 2, tile);
    ASSERT_EQ(grid.size(), 3u);
    for (const auto& row : grid) {
      ASSERT_EQ(row.size(), 2u);
      for (const auto& cell : row) EXPECT_TRUE(cell.empty());
    }
  }
}

// Rows have different lengths: mapSizeOf counts rows as w and takes the longest row as h, and any
// cell outside its row, or at a negative index, reads 0 or null.
TEST(WorldModel, RaggedGridsReadZeroOutsideTheirCells) {
  const IntGrid grid = {{1, 2, 3}, {4}};
  EXPECT_EQ(gridCell(grid, 0, 2), 3);
  EXPECT_EQ(gridCell(grid, 1, 0), 4);
  EXPECT_EQ(gridCell(grid, 1, 1), 0);
  EXPECT_EQ(gridCell(grid, 2, 0), 0);
  EXPECT_EQ(gridCell(grid, -1, 0), 0);
  EXPECT_EQ(gridCell(grid, 0, -1), 0);
  EXPECT_EQ(mapSizeOf(grid).w, 2);
  EXPECT_EQ(mapSizeOf(grid).h, 3);
  EXPECT_EQ(mapSizeOf(IntGrid{}).h, 0);
  const QuadGrid quads = {{{0}}, {}};
  EXPECT_NE(quadCell(quads, 0, 0), nullptr);
  EXPECT_EQ(quadCell(quads, 1, 0), nullptr);
  EXPECT_EQ(quadCell(quads, 0, 1), nullptr);
}

// Index 5 points to pixels that createSolidColourImage did not make, and it is refused along with
// null entries, missing pixels, zero width and indices outside the list; the table must agree with
// validTexture on every case.
TEST(WorldModel, TextureIndexValidity) {
  VelvoImage* good = createSolidColourImage(4, 4, 1, 2, 3, 255);
  VelvoImage* noPixels = createSolidColourImage(4, 4, 1, 2, 3, 255);
  delete[] noPixels->pixels;
  noPixels->pixels = nullptr;
  VelvoImage* zeroWide = createSolidColourImage(4, 4, 1, 2, 3, 255);
  zeroWide->width = 0;
  VelvoImage unlisted;
  unlisted.width = unlisted.height = 1;
  std::uint8_t pixel[4] = {0, 0, 0, 255};
  unlisted.pixels = pixel;
  const std::vector<VelvoImage*> list = {nullptr, good, nullptr, noPixels, zeroWide, &unlisted};
  struct Case {
    std::int32_t index;
    const VelvoImage* expected;
  } cases[] = {{0, nullptr}, {1, good},     {2, nullptr}, {3, nullptr},
               {4, nullptr}, {5, nullptr}, {6, nullptr}, {-1, nullptr}};
  const TextureTable table(list);
  for (const Case& c : cases) {
    EXPECT_EQ(validTexture(list, c.index), c.expected) << c.index;
    EXPECT_EQ(table.at(c.index), c.expected) << c.index;
  }
  zeroWide->width = 4;
  EXPECT_TRUE(freeVelvoImage(good));
  EXPECT_TRUE(freeVelvoImage(noPixels));
  EXPECT_TRUE(freeVelvoImage(zeroWide));
  EXPECT_EQ(validTexture(list, 1), nullptr);  // killed: no longer listed
}

// Ray (1, 2, -3) along +z meets the plane at t = 3; dividing by the legs of length 4 gives u = 1 /
// 4 and v = 2 / 4.
TEST(WorldModel, RayTriangleTest) {
  // Triangle (0,0,0), (4,0,0), (0,4,0); a ray along +z through (1, 2).
  const Vec3 p0{0, 0, 0}, p1{4, 0, 0}, p2{0, 4, 0};
  struct Case {
    Vec3 origin, direction;
    bool hit;
    float t, u, v;
  } cases[] = {
      {{1, 2, -3}, {0, 0, 1}, true, 3, 0.25f, 0.5f},
      {{1, 2, 3}, {0, 0, 1}, false, -3, 0.25f, 0.5f},  // behind the origin
      {{3, 3, -3}, {0, 0, 1}, false, 0, 0.75f, 0.75f},  // u + v > 1
      {{1, 2, -3}, {1, 0, 0}, false, 0, 0, 0},          // parallel
  };
  for (const Case& c : cases) {
    float t = 0, u = 0, v = 0;
    EXPECT_EQ(rayTriangleIntersect(c.origin, c.direction, p0, p1, p2, t, u, v), c.hit);
    // A miss is checked for its outputs only where a t is expected: the behind-the-origin case
    // still yields t = -3 with u and v, while the parallel case leaves them unchecked.
    if (c.hit || c.t != 0) {
      EXPECT_EQ(t, c.t);
      EXPECT_EQ(u, c.u);
      EXPECT_EQ(v, c.v);
    }
  }
}

// Only y varies along the ray; the x and z flags mark those axes as parallel, so the origin must
// already lie inside [0, 4] on both. From y = 0 the box at y = 2 is reached at t = 2.
TEST(WorldModel, SlabTestAgainstThePaddedBox) {
  const Quad q = flatQuad(0, 4, 0, 4, 2);  // box x, z in [0, 4], y in [2 - 1e-4, 2 + 1e-4]
  const Vec3 inverseDown{0, 1, 0};
  // Straight down from above the box: x and z parallel, origin inside on both.
  EXPECT_TRUE(rayIntersectsQuadAABBPrecomputed({1, 0, 1}, inverseDown, true, false, true, q,
                                               0, 10));
  EXPECT_FALSE(rayIntersectsQuadAABBPrecomputed({5, 0, 1}, inverseDown, true, false, true, q,
                                                0, 10));
  // The box lies beyond tMax.
  EXPECT_FALSE(rayIntersectsQuadAABBPrecomputed({1, 0, 1}, inverseDown, true, false, true, q,
                                                0, 1));
}

}  // namespace
}  // namespace sorrel
