#pragma once
// Geometry shared by the raycast renderer, its shadow rays, the projection rasteriser and the Kiln
// queries: the float32 vector, the quad record with its precomputed fields, the ray/triangle and
// ray/box tests, the per-cell quad grid and bounds-checked reads of the world's grids. Every step
// is single precision except the few square roots and angles that are taken in double on purpose.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace sorrel {

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline Vec3 crossProduct(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float dotProduct(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float distanceSquared(Vec3 a, Vec3 b) {
  const Vec3 d = a - b;
  return dotProduct(d, d);
}
// Square root of the float dot product taken in double and stored as float.
inline float vectorLength(Vec3 v) {
  return static_cast<float>(std::sqrt(static_cast<double>(dotProduct(v, v))));
}
// Unit normal of (b - a) x (c - a); the zero vector when that cross product has length 0.
Vec3 computeNormal(Vec3 a, Vec3 b, Vec3 c);

// A free textured quad in internal coordinates (y grows downward). Corner 0 maps to texture
// (0, 0), corner 1 to (1, 0), corner 2 to (1, 1) and corner 3 to (0, 1); it is drawn as the
// triangles (0, 1, 2) and (0, 2, 3).
struct Quad {
  Vec3 corners[4];       // "tl", "tr", "br", "bl"
  std::int32_t texture = 0;
  Vec3 normal;           // unit normal of triangle (0, 1, 2), or zero when degenerate
  Vec3 edge1, edge2, edge3;  // corner1 - corner0, corner2 - corner0, corner3 - corner0
  float edge1LengthSquared = 0.0f;
  float edge3LengthSquared = 0.0f;
  // Bounding box of the corners, padded so flat quads still have a box a ray can enter.
  float minX = 0.0f, maxX = 0.0f, minY = 0.0f, maxY = 0.0f, minZ = 0.0f, maxZ = 0.0f;
};

// Padding of a quad's box on every side.
constexpr float kQuadBoxPadding = 0.0001f;

// Fills the derived fields from the corners.
void finalizeQuad(Quad& quad);

// Determinants below this treat the ray as parallel to the triangle; hits nearer than it are the
// surface the ray starts on.
constexpr float kTriangleEpsilon = 1e-6f;

// Moller-Trumbore in single precision. u and v (the barycentric weights of edgeA and edgeB) and
// t are written as far as they were computed, also on a miss; hits need t > 1e-6.
inline bool rayTriangleIntersectPrecomputed(Vec3 origin, Vec3 direction, Vec3 corner0, Vec3 edgeA,
                                     Vec3 edgeB, float& t, float& u, float& v) {
  const Vec3 p = crossProduct(direction, edgeB);
  const float det = dotProduct(edgeA, p);
  if (std::fabs(det) < kTriangleEpsilon) return false;
  const float inv = 1.0f / det;
  const Vec3 s = origin - corner0;
  u = dotProduct(s, p) * inv;
  if (u < 0.0f || u > 1.0f) return false;
  const Vec3 q = crossProduct(s, edgeA);
  v = dotProduct(direction, q) * inv;
  if (v < 0.0f || u + v > 1.0f) return false;
  t = dotProduct(edgeB, q) * inv;
  return t > kTriangleEpsilon;
}
bool rayTriangleIntersect(Vec3 origin, Vec3 direction, Vec3 p0, Vec3 p1, Vec3 p2, float& t,
                          float& u, float& v);

// Slab test of a ray against the box [minX, maxX] x [minY, maxY] x [minZ, maxZ] within
// [tMin, tMax]. Parallel axes need the origin inside the box on that axis. Every step is
// monotonic in the bounds, so a box that holds another box passes whenever the inner one does.
inline bool rayIntersectsBoxPrecomputed(Vec3 origin, Vec3 inverseDirection, bool parallelX,
                                        bool parallelY, bool parallelZ, float minX, float maxX,
                                        float minY, float maxY, float minZ, float maxZ,
                                        float tMin, float tMax) {
  const struct {
    bool parallel;
    float o, inv, lo, hi;
  } axes[3] = {
      {parallelX, origin.x, inverseDirection.x, minX, maxX},
      {parallelY, origin.y, inverseDirection.y, minY, maxY},
      {parallelZ, origin.z, inverseDirection.z, minZ, maxZ},
  };
  for (const auto& a : axes) {
    if (a.parallel) {
      if (a.o < a.lo || a.o > a.hi) return false;
      continue;
    }
    float t1 = (a.lo - a.o) * a.inv;
    float t2 = (a.hi - a.o) * a.inv;
    if (t1 > t2) std::swap(t1, t2);
    tMin = std::max(tMin, t1);
    tMax = std::min(tMax, t2);
    if (tMax < tMin) return false;
  }
  return true;
}

// The same test against the quad's padded box.
inline bool rayIntersectsQuadAABBPrecomputed(Vec3 origin, Vec3 inverseDirection, bool parallelX,
                                      bool parallelY, bool parallelZ, const Quad& quad,
                                      float tMin, float tMax) {
  return rayIntersectsBoxPrecomputed(origin, inverseDirection, parallelX, parallelY, parallelZ,
                                     quad.minX, quad.maxX, quad.minY, quad.maxY, quad.minZ,
                                     quad.maxZ, tMin, tMax);
}

// A grid indexed [cx][cz]; rows may be ragged when a script made them so.
using IntGrid = std::vector<std::vector<std::int32_t>>;
// Per cell, the ascending indices of the quads whose padded box covers the cell.
using QuadGrid = std::vector<std::vector<std::vector<std::int32_t>>>;

// The cell's value, or 0 for a cell outside the grid (ragged or short grids read as empty there).
inline std::int32_t gridCell(const IntGrid& grid, std::int32_t cx, std::int32_t cz) {
  if (cx < 0 || cz < 0 || static_cast<std::size_t>(cx) >= grid.size()) return 0;
  const std::vector<std::int32_t>& row = grid[static_cast<std::size_t>(cx)];
  if (static_cast<std::size_t>(cz) >= row.size()) return 0;
  return row[static_cast<std::size_t>(cz)];
}

// Map size: W = rows, H = length of the first row (0 without rows).
struct MapSize {
  std::int32_t w = 0;
  std::int32_t h = 0;
};
MapSize mapSizeOf(const IntGrid& grid);

// The quad indices listed for a cell, or null for a cell outside the grid.
inline const std::vector<std::int32_t>* quadCell(const QuadGrid& grid, std::int32_t cx,
                                                 std::int32_t cz) {
  if (cx < 0 || cz < 0 || static_cast<std::size_t>(cx) >= grid.size()) return nullptr;
  const auto& row = grid[static_cast<std::size_t>(cx)];
  if (static_cast<std::size_t>(cz) >= row.size()) return nullptr;
  return &row[static_cast<std::size_t>(cz)];
}

// A tile size the renderers can divide by: positive and finite.
inline bool usableTileSize(float tileSize) { return std::isfinite(tileSize) && tileSize > 0.0f; }

// W rows of H cell lists, each quad listed in every cell its padded box covers (cell indices
// truncated toward zero, then clamped to the map). With an unusable tile size every list stays
// empty.
QuadGrid makeQuadGrid(const std::vector<Quad>& quads, std::int32_t w, std::int32_t h,
                      float tileSize);

}  // namespace sorrel
