// Vector arithmetic, the quad's derived fields, the ray tests and the quad grid.
#include "render/geometry.h"

#include <algorithm>
#include <cmath>

#include "common/saturating.h"

namespace sorrel {
Vec3 computeNormal(Vec3 a, Vec3 b, Vec3 c) {
  const Vec3 n = crossProduct(b - a, c - a);
  const float length = vectorLength(n);
  // A NaN corner makes the length NaN and the test false, so the unnormalised NaN cross product is
  // returned as it is.
  return length > 0.0f ? n / length : n;
}

// The box test and makeQuadGrid read only these derived fields, never the corners, so after any
// corner change this must run again or they act on the old shape.
void finalizeQuad(Quad& quad) {
  const Vec3* c = quad.corners;
  // Corner 3 plays no part in the normal, so a quad that is not flat keeps the normal of its first
  // triangle.
  quad.normal = computeNormal(c[0], c[1], c[2]);
  quad.edge1 = c[1] - c[0];
  quad.edge2 = c[2] - c[0];
  quad.edge3 = c[3] - c[0];
  quad.edge1LengthSquared = dotProduct(quad.edge1, quad.edge1);
  quad.edge3LengthSquared = dotProduct(quad.edge3, quad.edge3);
  quad.minX = quad.maxX = c[0].x;
  quad.minY = quad.maxY = c[0].y;
  quad.minZ = quad.maxZ = c[0].z;
  for (int i = 1; i < 4; ++i) {
    quad.minX = std::min(quad.minX, c[i].x);
    quad.maxX = std::max(quad.maxX, c[i].x);
    quad.minY = std::min(quad.minY, c[i].y);
    quad.maxY = std::max(quad.maxY, c[i].y);
    quad.minZ = std::min(quad.minZ, c[i].z);
    quad.maxZ = std::max(quad.maxZ, c[i].z);
  }
  // Padding is added after the min/max: a quad lying in the plane y = 5 gets minY 4.9999 and maxY
  // 5.0001 instead of a zero-thick box.
  quad.minX -= kQuadBoxPadding;
  quad.minY -= kQuadBoxPadding;
  quad.minZ -= kQuadBoxPadding;
  quad.maxX += kQuadBoxPadding;
  quad.maxY += kQuadBoxPadding;
  quad.maxZ += kQuadBoxPadding;
}

bool rayTriangleIntersect(Vec3 origin, Vec3 direction, Vec3 p0, Vec3 p1, Vec3 p2, float& t,
                          float& u, float& v) {
  return rayTriangleIntersectPrecomputed(origin, direction, p0, p1 - p0, p2 - p0, t, u, v);
}

MapSize mapSizeOf(const IntGrid& grid) {
  MapSize size;
  if (grid.empty()) return size;
  // Sizes beyond int32 cannot come from a script table, whose lengths are int32 indices.
  size.w = static_cast<std::int32_t>(std::min<std::size_t>(grid.size(), INT32_MAX));
  size.h = static_cast<std::int32_t>(std::min<std::size_t>(grid.front().size(), INT32_MAX));
  return size;
}

QuadGrid makeQuadGrid(const std::vector<Quad>& quads, std::int32_t w, std::int32_t h,
                      float tileSize) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  QuadGrid grid(static_cast<std::size_t>(w),
                std::vector<std::vector<std::int32_t>>(static_cast<std::size_t>(h)));
  if (!usableTileSize(tileSize) || w == 0 || h == 0) return grid;
  for (std::size_t q = 0; q < quads.size() && q <= INT32_MAX; ++q) {
    const Quad& quad = quads[q];
    // With tileSize 64 and a box from x 100 to 200 the quotients are 1.56 and 3.13, so columns 1
    // to 3 get the quad; a quad wholly off the map gives x0 > x1 or z0 > z1 and no list gets it.
    const std::int32_t x0 = std::max(0, saturatingCast<std::int32_t>(quad.minX / tileSize));
    const std::int32_t x1 = std::min(w - 1, saturatingCast<std::int32_t>(quad.maxX / tileSize));
    const std::int32_t z0 = std::max(0, saturatingCast<std::int32_t>(quad.minZ / tileSize));
    const std::int32_t z1 = std::min(h - 1, saturatingCast<std::int32_t>(quad.maxZ / tileSize));
    for (std::int32_t cx = x0; cx <= x1; ++cx) {
      for (std::int32_t cz = z0; cz <= z1; ++cz) {
        // Quads are visited in index order and appended, which keeps each cell's list ascending.
        grid[static_cast<std::size_t>(cx)][static_cast<std::size_t>(cz)].push_back(
            static_cast<std::int32_t>(q));
      }
    }
  }
  return grid;
}

}  // namespace sorrel
