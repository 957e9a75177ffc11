// The surface tests of one cell for a single ray: wall sides, the two planes, step faces and
// quads, and which of them hides another. Inline in a header of their own: the sample walk and
// the packets' quad cells both run them in their innermost loops. Internal to the renderer.
#pragma once

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "render/raycast_lane_surfaces.h"
#include "render/raycaster.h"

namespace sorrel::raycast_internal {

// The nearest wall side the ray meets within the cell's stretch (no height test), the lower
// side index on a tie.
inline bool Raycaster::nearestWallSide(const Ray& r, float tExit,
                                       std::int32_t& side, float& t) const {
  const CellSides cs = sidesOf(r.cx, r.cz);
  const float from = r.tEnter - kCellTolerance;
  const float to = tExit + kCellTolerance;
  side = -1;
  if (r.d.x != 0.0f)
    sideAcross(r.d.x, r.o.x, cs.x0, cs.x1, r.d.z, r.o.z, cs.z0, cs.z1, from, to, 0,
               side, t);
  std::int32_t sideZ = -1;
  float tZ = 0.0f;
  if (r.d.z != 0.0f &&
      sideAcross(r.d.z, r.o.z, cs.z0, cs.z1, r.d.x, r.o.x, cs.x0, cs.x1, from, to, 2,
                 sideZ, tZ) &&
      (side < 0 || tZ < t)) {
    side = sideZ;
    t = tZ;
  }
  return side >= 0;
}

// The nearer of the two wall sides across one axis (side `first` at lo, first + 1 at hi) the
// ray meets within [from, to] and within the sides along the other axis (widened), the lower
// index on a tie. The side the ray faces is never met later than the one behind it, which
// then matters only when the faced one does not count, or when it ties from the lower index.
inline bool Raycaster::sideAcross(float component, float origin, float lo, float hi,
                                  float otherComponent, float otherOrigin, float otherLo,
                                  float otherHi, float from, float to, std::int32_t first,
                                  std::int32_t& side, float& t) {
  const auto meets = [&](float plane, float& ts) {
    ts = (plane - origin) / component;
    if (!(ts >= from && ts <= to)) return false;
    return within(otherOrigin + otherComponent * ts, otherLo - kCellTolerance,
                  otherHi + kCellTolerance);
  };
  float ts = 0.0f;
  if (component > 0.0f) {
    if (meets(lo, ts)) {
      side = first;
    } else if (meets(hi, ts)) {
      side = first + 1;
    } else {
      return false;
    }
  } else if (meets(hi, ts)) {
    // The same distance to lo passes the same tests.
    side = (lo - origin) / component == ts ? first : first + 1;
  } else if (meets(lo, ts)) {
    side = first;
  } else {
    return false;
  }
  t = ts;
  return true;
}

inline void Raycaster::wallUV(const Ray& r, std::int32_t side, float t,
                              float& u, float& v) const {
  const CellSides cs = sidesOf(r.cx, r.cz);
  const float hx = r.o.x + r.d.x * t;
  const float hz = r.o.z + r.d.z * t;
  const float hy = r.o.y + r.d.y * t;
  u = side >= 2 ? clamp((hx - cs.x0) / tile_, 0.0f, 1.0f)
                : clamp((hz - cs.z0) / tile_, 0.0f, 1.0f);
  v = clamp(hy / tile_, 0.0f, 1.0f);
}

// The first step face of the cell (upper or lower family) the ray meets within [.., limit].
// The first pass names the higher (upper) or lower (lower) side its owner and maps the texture
// by tiles; the second always names the neighbour and stretches the texture over the face.
// The second pass skips the faces in `rejected` (bits as Hit::blindFace), which it already
// offered and the texel step turned down: offering them again would never end.
inline bool Raycaster::stepFace(const Ray& r, float tExit, const CellInfo& info, bool upper,
                                bool firstPass, float limit, Hit& hit,
                                std::uint8_t rejected) const {
  const int family = upper ? 0 : 1;
  const int familyShift = upper ? 0 : 4;
  // Only faces that exist and were not turned down, lowest neighbour bit first.
  unsigned faces = info.renderFaces[family] & ~(static_cast<unsigned>(rejected) >> familyShift);
  if ((faces & 0xfu) == 0) return false;
  const CellSides cs = sidesOf(r.cx, r.cz);
  const float sides[4] = {cs.x0, cs.x1, cs.z0, cs.z1};
  const float from = r.tEnter - kCellTolerance;
  // The cell's stretch and the limit in one test: the limit is never NaN.
  const float to = std::min(tExit + kCellTolerance, limit);
  for (faces &= 0xfu; faces != 0; faces &= faces - 1) {
    const int index = std::countr_zero(faces);
    const auto faceBit = static_cast<std::uint8_t>(1u << (index + familyShift));
    const bool alongX = index < 2;
    // A component of 0 needs no test of its own: t is then infinite or NaN and fails the
    // range test, `to` being finite.
    const float component = alongX ? r.d.x : r.d.z;
    const float t = (sides[index] - (alongX ? r.o.x : r.o.z)) / component;
    if (!(t >= from && t <= to)) continue;
    const float along = alongX ? r.o.z + r.d.z * t : r.o.x + r.d.x * t;
    const float sideStart = alongX ? cs.z0 : cs.x0;
    const float sideEnd = alongX ? cs.z1 : cs.x1;
    if (!within(along, sideStart - kCellTolerance, sideEnd + kCellTolerance)) continue;
    const FaceLevels& levels = world_.cells.levelsOf(info);
    const float lo = levels.renderLo(family, index);
    const float hi = levels.renderHi(family, index);
    const float hy = r.o.y + r.d.y * t;
    if (!within(hy, lo - kCellTolerance, hi + kCellTolerance)) continue;
    hit.surface = upper ? Surface::kUpperStep : Surface::kLowerStep;
    hit.blindFace = firstPass ? 0 : faceBit;
    hit.t = t;
    const bool neighbourOwns = !firstPass || info.ownedByNeighbour(family, index);
    if (neighbourOwns) {
      // Neighbours x - 1, x + 1, z - 1, z + 1 by index.
      const CellInfo& owner =
          cell(r.cx + (alongX ? (index == 0 ? -1 : 1) : 0),
               r.cz + (alongX ? 0 : (index == 2 ? -1 : 1)));
      hit.texture = upper ? owner.upperTexture : owner.lowerTexture;
    } else {
      hit.texture = upper ? info.upperTexture : info.lowerTexture;
    }
    if (firstPass) {
      hit.u = (along - sideStart) * invTile_;
      hit.v = (hy - lo) * invTile_;
    } else {
      hit.u = (along - sideStart) / tile_;
      hit.v = (hy - lo) / (hi - lo);
    }
    return true;
  }
  return false;
}

// A plane of the cell at height y, hit within (minT, maxT] inside the (widened) cell box.
inline bool Raycaster::planeHit(const Ray& r, float y, float minT, float maxT,
                                float widen, float& t) const {
  t = (y - r.o.y) / r.d.y;
  if (!(t > minT && t <= maxT)) return false;
  const float hx = r.o.x + r.d.x * t;
  const float hz = r.o.z + r.d.z * t;
  const CellSides cs = sidesOf(r.cx, r.cz);
  // Unwidened, the sides as they are: adding 0 changes only a -0, which compares the same.
  const auto upTo = [widen](float side) { return widen != 0.0f ? side + widen : side; };
  return within(hx, cs.x0 - widen, upTo(cs.x1)) && within(hz, cs.z0 - widen, upTo(cs.z1));
}

// Whether r meets the box around the quads of its cell (one with quads) before tExit: most
// rays through such a cell do not, and then need no quad pass.
inline bool Raycaster::meetsQuadBox(const Ray& r, float tExit, const CellInfo& info,
                                    bool fromCamera) const {
  if (fromCamera && !r.px && !r.py && !r.pz) {
    const QuadBoxFromCamera& box = cellQuadBoxes_[world_.cells.quadListOf(info)];
    return boxFromOrigin(r.inv, box.lo, box.hi, kDirectionEpsilon, tExit);
  }
  const CellTable::QuadCell& quads = world_.cells.quadBoxOf(info);
  return rayIntersectsBoxPrecomputed(r.o, r.inv, r.px, r.py, r.pz, quads.minX, quads.maxX,
                                     quads.minY, quads.maxY, quads.minZ, quads.maxZ,
                                     kDirectionEpsilon, tExit);
}

// The nearest quad of the cell r meets, unless a surface of the cell hides it; for a ray that
// meets the cell's quad box (meetsQuadBox). fromCamera: r starts at the camera, so the quads'
// origin terms come from their table.
inline bool Raycaster::quadPass(const Ray& r, float tExit, const CellInfo& info,
                                const bool ignore[4], bool fromCamera, Hit& hit) const {
  const std::int32_t* list = world_.cells.quadsOf(info);
  float bestT = FLT_MAX;
  std::int32_t best = -1;
  float bestU = 0.0f, bestV = 0.0f;
  const float yA = r.o.y + r.d.y * r.tEnter;
  const float yB = r.o.y + r.d.y * tExit;
  const float bandLo = std::min(yA, yB) - kCellTolerance;
  const float bandHi = std::max(yA, yB) + kCellTolerance;
  // A cell's box around one quad is that quad's box, and with no quad found yet the quad's
  // test would run from the same tMin to the same tMax (std::min(FLT_MAX, tExit) is tExit
  // below FLT_MAX): meetsQuadBox has answered it.
  const std::uint32_t count = world_.cells.quadCountOf(info);
  const bool boxAnswered = count == 1 && tExit < FLT_MAX;
  PacketRays one;
  one.dx = Lanes{} + r.d.x;
  one.dy = Lanes{} + r.d.y;
  one.dz = Lanes{} + r.d.z;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t index = list[i];
    const Quad& q = world_.quads[static_cast<std::size_t>(index)];
    if (bandLo > q.maxY || bandHi < q.minY) continue;
    if (!boxAnswered &&
        !rayIntersectsQuadAABBPrecomputed(r.o, r.inv, r.px, r.py, r.pz, q, kDirectionEpsilon,
                                          std::min(bestT, tExit)))
      continue;
    float t = 0.0f, a = 0.0f, b = 0.0f;
    // A ray from the camera is the one-lane case of a packet's.
    const auto fromOrigin = [&](int triangle) {
      Lanes tl, al, bl;
      const bool met =
          triangleLanes(one, quadLanes_[static_cast<std::size_t>(index)], triangle, tl, al, bl)[0] !=
          0;
      t = tl[0];
      a = al[0];
      b = bl[0];
      return met;
    };
    if ((fromCamera ? fromOrigin(0)
                    : rayTriangleIntersectPrecomputed(r.o, r.d, q.corners[0], q.edge1, q.edge2,
                                                      t, a, b)) &&
        t > kDirectionEpsilon && t < bestT) {
      bestT = t;
      best = index;
      bestU = a + b;
      bestV = b;
    }
    if ((fromCamera ? fromOrigin(1)
                    : rayTriangleIntersectPrecomputed(r.o, r.d, q.corners[0], q.edge2, q.edge3,
                                                      t, a, b)) &&
        t > kDirectionEpsilon && t < bestT) {
      bestT = t;
      best = index;
      bestU = a;
      bestV = a + b;
    }
  }
  if (best < 0 || !(bestT < tExit)) return false;

  if (quadHidden(r, tExit, info, ignore, bestT)) return false;

  hit.surface = Surface::kQuad;
  hit.blindFace = 0;
  hit.quad = best;
  hit.t = bestT;
  hit.u = bestU;
  hit.v = bestV;
  return true;
}

// Surfaces of the cell in front of a quad met at bestT hide it (those not ignored).
inline bool Raycaster::quadHidden(const Ray& r, float tExit, const CellInfo& info,
                                  const bool ignore[4], float bestT) const {
  const float limit = bestT + kCellTolerance;
  const std::int32_t wall = info.wall;
  if (wall > 0) {
    std::int32_t side = -1;
    float t = 0.0f;
    if (nearestWallSide(r, tExit, side, t) && t <= limit) {
      const VelvoImage* image = world_.textures.at(wall);
      float u = 0.0f, v = 0.0f;
      wallUV(r, side, t, u, v);
      if (image == nullptr || textureTexel(image, u, v)[3] != 0) return true;
    }
  }
  // A level ray needs no test of its own: its t is infinite or NaN and fails the range test,
  // maxT being finite.
  {
    float t = 0.0f;
    const float minT = r.tEnter + kUpperPlaneMargin;
    const float maxT = std::min(tExit + kCellTolerance, limit);
    if (!ignore[kUpper] && info.upperTexture > 0 &&
        planeHit(r, info.upperLevel, minT, maxT, kCellTolerance, t))
      return true;
    if (!ignore[kLower] && info.lowerTexture > 0 &&
        planeHit(r, info.lowerLevel, minT, maxT, kCellTolerance, t))
      return true;
  }
  Hit face;
  return (info.renderFaces[0] | info.renderFaces[1]) != 0 &&
         ((!ignore[kUpper] && stepFace(r, tExit, info, true, true, limit, face)) ||
          (!ignore[kLower] && stepFace(r, tExit, info, false, true, limit, face)));
}

inline bool Raycaster::findHit(const Ray& r, float tExit, const CellInfo& info,
                               const bool ignore[4], std::uint8_t rejected, bool fromCamera,
                               Hit& hit) const {
  // Most cells hold nothing but their two planes: test just those. A hit found names its
  // step face for the flag-blind pass (blindFace) where it returns, most cells finding none.
  if (info.renderPlain) return planeHits(r, tExit, info, ignore, hit);
  // quadPass is kept out of line: a cell without quads, or whose quad box the ray misses,
  // skips the call.
  if (info.hasQuads() && !ignore[kQuads] && meetsQuadBox(r, tExit, info, fromCamera) &&
      quadPass(r, tExit, info, ignore, fromCamera, hit))
    return true;
  if (!ignore[kWalls] && info.wall > 0) {
    std::int32_t side = -1;
    float t = 0.0f;
    if (nearestWallSide(r, tExit, side, t)) {
      const float hy = r.o.y + r.d.y * t;
      if (within(hy, -kCellTolerance, tile_ + kCellTolerance)) {
        hit.surface = Surface::kWall;
        hit.blindFace = 0;
        hit.side = side;
        hit.texture = info.wall;
        hit.t = t;
        wallUV(r, side, t, hit.u, hit.v);
        return true;
      }
    }
  }
  if (planeHits(r, tExit, info, ignore, hit)) return true;
  if ((info.renderFaces[0] | info.renderFaces[1]) == 0) return false;
  if (!ignore[kUpper] && stepFace(r, tExit, info, true, true, FLT_MAX, hit)) return true;
  if (!ignore[kLower] && stepFace(r, tExit, info, false, true, FLT_MAX, hit)) return true;
  // The flag-blind pass tests the same faces by the same rule as the first, less the rejected
  // ones: a family the first pass tested and found nothing in gives it nothing either.
  if (ignore[kUpper] && stepFace(r, tExit, info, true, false, FLT_MAX, hit, rejected))
    return true;
  return ignore[kLower] && stepFace(r, tExit, info, false, false, FLT_MAX, hit, rejected);
}

// The upper plane, then the lower, of the cell.
inline bool Raycaster::planeHits(const Ray& r, float tExit, const CellInfo& info,
                                 const bool ignore[4], Hit& hit) const {
  // A level ray needs no test of its own: its t is infinite or NaN, and an infinite t that
  // passes the range test puts the hit outside the cell's box (x infinite or NaN).
  float t = 0.0f;
  // The lower plane only needs to lie ahead of the origin, not of the cell entry.
  if (!ignore[kUpper] && info.upperTexture > 0 &&
      planeHit(r, info.upperLevel, r.tEnter + kUpperPlaneMargin, tExit, 0.0f, t)) {
    hit.surface = Surface::kUpperPlane;
    hit.texture = info.upperTexture;
  } else if (!ignore[kLower] && info.lowerTexture > 0 &&
             planeHit(r, info.lowerLevel, 0.0f, tExit, 0.0f, t)) {
    hit.surface = Surface::kLowerPlane;
    hit.texture = info.lowerTexture;
  } else {
    return false;
  }
  hit.blindFace = 0;
  hit.t = t;
  const CellSides cs = sidesOf(r.cx, r.cz);
  hit.u = (r.o.x + r.d.x * t - cs.x0) / tile_;
  hit.v = (r.o.z + r.d.z * t - cs.z0) / tile_;
  return true;
}

inline std::int32_t Raycaster::textureIndexOf(const Hit& hit) const {
  return hit.surface == Surface::kQuad ? world_.quads[static_cast<std::size_t>(hit.quad)].texture
                                       : hit.texture;
}

inline Vec3 Raycaster::normalOf(const Hit& hit) const {
  static constexpr Vec3 kSideNormals[4] = {{-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};
  switch (hit.surface) {
    case Surface::kWall: return kSideNormals[hit.side & 3];
    case Surface::kUpperPlane:
    case Surface::kUpperStep: return {0, -1, 0};
    case Surface::kLowerPlane:
    case Surface::kLowerStep: return {0, 1, 0};
    case Surface::kQuad: break;
  }
  return world_.quads[static_cast<std::size_t>(hit.quad)].normal;
}

}  // namespace sorrel::raycast_internal
