#pragma once
// Geometry of the Kiln queries on quads: the height of a quad's surface above a map point, the
// bounding box of many corners, and which side of a box face a point lies on.

#include "render/geometry.h"

namespace sorrel {

// Barycentric interpolation of the corners' heights (internal y) over the x-z plane; false for a
// triangle that is flat on that plane or a point outside it (up to a small tolerance).
bool heightOnTriangleAtXY(Vec3 a, Vec3 b, Vec3 c, float x, float z, float& h);
// Triangle (0, 1, 2) first, then (0, 2, 3).
bool heightOnQuadAtXY(const Quad& quad, float x, float z, float& h);

// The bounding box of corners, grown one point at a time.
struct CornerBounds {
  bool empty = true;
  Vec3 min;
  Vec3 max;
  void add(Vec3 p);
  void add(const Quad& quad);
  Vec3 centre() const;
};

// True when the point lies beyond the face of a box with the given centre (the face's normal is
// turned away from the centre first, so corner order does not matter).
bool pointBeyondFace(const Quad& face, Vec3 boxCentre, Vec3 point);

}  // namespace sorrel
