// Heights on quads, corner bounds and the box-face side test of the Kiln queries.
#include "render/kiln_geometry.h"

#include <algorithm>
#include <cmath>

namespace sorrel {
namespace {

// Below this the triangle is edge-on to the map plane and has no height to give.
constexpr float kLeastTriangleDeterminant = 1e-5f;
// Points this far outside an edge still count as over the triangle, so the shared diagonal and
// the outline of a quad have no cracks.
constexpr float kEdgeTolerance = 1e-5f;
// A point this close to the plane of a box face still counts as inside.
constexpr float kFaceTolerance = 1e-4f;

}  // namespace

bool heightOnTriangleAtXY(Vec3 a, Vec3 b, Vec3 c, float x, float z, float& h) {
  const float det = (b.z - c.z) * (a.x - c.x) + (c.x - b.x) * (a.z - c.z);
  if (std::fabs(det) < kLeastTriangleDeterminant) return false;
  const float l1 = ((b.z - c.z) * (x - c.x) + (c.x - b.x) * (z - c.z)) / det;
  const float l2 = ((c.z - a.z) * (x - c.x) + (a.x - c.x) * (z - c.z)) / det;
  const float l3 = 1.0f - l1 - l2;
  if (l1 < -kEdgeTolerance || l2 < -kEdgeTolerance || l3 < -kEdgeTolerance) return false;
  h = a.y * l1 + b.y * l2 + c.y * l3;
  return true;
}

bool heightOnQuadAtXY(const Quad& quad, float x, float z, float& h) {
  return heightOnTriangleAtXY(quad.corners[0], quad.corners[1], quad.corners[2], x, z, h) ||
         heightOnTriangleAtXY(quad.corners[0], quad.corners[2], quad.corners[3], x, z, h);
}

void CornerBounds::add(Vec3 p) {
  if (empty) {
    min = max = p;
    empty = false;
    return;
  }
  min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
  max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
}

void CornerBounds::add(const Quad& quad) {
  for (const Vec3& corner : quad.corners) add(corner);
}

Vec3 CornerBounds::centre() const {
  return {(min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2};
}

bool pointBeyondFace(const Quad& face, Vec3 boxCentre, Vec3 point) {
  const Vec3 f = (face.corners[0] + face.corners[1] + face.corners[2] + face.corners[3]) / 4.0f;
  Vec3 normal = face.normal;
  if (dotProduct(normal, boxCentre - f) > 0) normal = normal * -1.0f;
  return dotProduct(normal, point - f) > kFaceTolerance;
}

}  // namespace sorrel
