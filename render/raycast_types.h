// The raycaster's own records and small steps, shared by the files that make up its walk: the
// ray and its walk state, hits, see-through layers, packet lanes, texel lookups and colour
// channels. Internal to the renderer.
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/saturating.h"
#include "render/float_lanes.h"
#include "render/geometry.h"
#include "render/live_images.h"
#include "render/raycast_lighting.h"
#include "render/velvo_image.h"

namespace sorrel::raycast_internal {


// Direction components below this are raised to it (the walk divides by them) and count as
// parallel; also the least distance of a quad hit.
constexpr float kDirectionEpsilon = 1e-6f;
// Tolerance of the cell, wall-side and step-face tests, so hits exactly on a cell boundary are
// found from either cell.
constexpr float kCellTolerance = 1e-4f;
// The upper plane must lie this far beyond the cell entry, so the plane a ray just passed through
// is not hit again.
constexpr float kUpperPlaneMargin = 0.0001f;
// Layers this opaque hide everything behind them: the walk stops.
constexpr float kStopOpacity = 0.99f;
// static_cast<float>(a) / 255 for each alpha byte, the same division done once: a load where
// the division would stand between a layer's texel and its opacity test.
constexpr std::array<float, 256> kAlphaOf = [] {
  std::array<float, 256> table{};
  for (std::size_t a = 0; a < table.size(); ++a)
    table[a] = static_cast<float>(static_cast<int>(a)) / 255.0f;
  return table;
}();
// A bounced ray starts this far off the mirror so it does not hit the mirror again.
constexpr float kBounceOffset = 0.001f;
// Fog grows toward the image corners: K = 1 + 1.5 r, r = 1 at a corner (1 / sqrt 2 scale).
constexpr double kCornerScale = 0.70710677;
constexpr float kFogGrowth = 1.5f;
// Surfaces one visit of a cell can reject and retest past: the four families' ignore flags and the
// eight step faces the flag-blind pass names, plus the turn that leaves the cell. Times the cells
// a straight walk can cross, this bounds one walk, so a retest that failed to move on still ends.
constexpr std::int64_t kMaxSurfacesPerCell = 13;

// Rays of one row walked together: four float32 lanes, one SSE register.
constexpr int kPacketLanes = kLanes;
// See-through layers a packet lane carries; a lane that meets more goes on in the sample loop.
// Few rays cross more panes before the packet parts, and the lane state stays small to copy.
constexpr int kLaneLayers = 4;

// vectorLength's square root of each lane: widened to double, rooted, rounded back to float.
inline Lanes laneLengths(Lanes squared) {
#if defined(SORREL_SSE2_LANES)
  const __m128 sq = reinterpret_cast<__m128>(squared);
  const __m128d low = _mm_sqrt_pd(_mm_cvtps_pd(sq));
  const __m128d high = _mm_sqrt_pd(_mm_cvtps_pd(_mm_movehl_ps(sq, sq)));
  return reinterpret_cast<Lanes>(_mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
#else
  Lanes length;
  for (int lane = 0; lane < kPacketLanes; ++lane)
    length[lane] = static_cast<float>(std::sqrt(static_cast<double>(squared[lane])));
  return length;
#endif
}

// The rays of a packet from the camera, lane by lane, with the walk state of each. No
// direction component of theirs is near zero and all step the same ways.
struct PacketRays {
  Lanes dx, dy, dz, invX, invY, invZ;
  Lanes tDeltaX, tDeltaZ, tMaxX, tMaxZ, tEnter;
  std::int32_t stepX = 1, stepZ = 1;
};

struct TransparentLayer {
  std::uint8_t r, g, b;
  float alpha;     // 0-1
  float distance;  // from the camera along the possibly bounced ray
};

// How opaque a walk's layers have made it, added up in their order as the walk adds them.
inline float opacityOf(const std::vector<TransparentLayer>& layers) {
  float opacity = 0.0f;
  for (const TransparentLayer& layer : layers) opacity += (1.0f - opacity) * layer.alpha;
  return opacity;
}

enum class Surface : std::uint8_t {
  kWall,
  kUpperPlane,
  kLowerPlane,
  kUpperStep,
  kLowerStep,
  kQuad
};

// What an ignore flag switches off after a see-through texel, until the walk leaves the cell.
enum Family : int { kQuads = 0, kWalls = 1, kUpper = 2, kLower = 3 };
// No family ignored, as on a ray's first turn in a cell.
constexpr bool kNoIgnore[4] = {false, false, false, false};

inline Family familyOf(Surface s) {
  switch (s) {
    case Surface::kWall: return kWalls;
    case Surface::kUpperPlane:
    case Surface::kUpperStep: return kUpper;
    case Surface::kLowerPlane:
    case Surface::kLowerStep: return kLower;
    case Surface::kQuad: break;
  }
  return kQuads;
}

struct Hit {
  Surface surface = Surface::kWall;
  std::int32_t side = 0;  // wall side 0-3: x = x0, x = x1, z = z0, z = z1
  // Bit of a step face found by the pass that ignores the ignore flags (family x 4 + neighbour),
  // 0 for every other hit: that pass must be told which faces were already rejected.
  std::uint8_t blindFace = 0;
  // The texture index of the surface in its owner cell (quads keep theirs: see textureIndexOf).
  std::int32_t texture = 0;
  std::int32_t quad = -1;
  float t = 0.0f, u = 0.0f, v = 0.0f;
};

// The points where a packet's lanes, handed over on entering a mirror wall block, are likely to
// need light: lit together the first time one of them needs light, as four neighbouring points
// cost far less together than alone. A lane's walk takes its light for a point of the very same
// bits, where it would have called lightAt.
struct LaneLights {
  // Points and lights are left unset (a Vec3 would be zeroed, at every mirror hand-over): they
  // are read only once placed or lit.
  LaneLights() {}
  // kPlaced: the points are known (their walks' first turns find them), not yet lit.
  enum class State : std::uint8_t { kNone, kPlaced, kLit } state = State::kNone;
  union {
    Vec3 point[kPacketLanes];
  };
  union {
    Vec3 light[kPacketLanes];
  };
};

// A ray and the state of its walk through the grid.
struct Ray {
  Vec3 o, d, inv;
  bool px = false, py = false, pz = false;
  std::int32_t cx = 0, cz = 0, stepX = 1, stepZ = 1;
  float tDeltaX = 0.0f, tDeltaZ = 0.0f, tMaxX = 0.0f, tMaxZ = 0.0f, tEnter = 0.0f;
};

// A box's sides less the camera's origin, per axis.
struct QuadBoxFromCamera {
  float lo[3] = {0.0f, 0.0f, 0.0f}, hi[3] = {0.0f, 0.0f, 0.0f};
};

// A quad's triangle terms that depend on the ray's origin alone, for rays from the camera: the
// origin less corner 0, that crossed with each triangle's first edge, the second edge dotted
// with the cross (t before the division), and the quad's box.
struct QuadFromCamera {
  Vec3 s;
  Vec3 q[2];  // triangle (0, 1, 2): s x edge1; triangle (0, 2, 3): s x edge2
  float edgeDotQ[2] = {0.0f, 0.0f};  // edge2 . q[0]; edge3 . q[1]
  QuadBoxFromCamera box;
};

// rayIntersectsBoxPrecomputed for a ray with no parallel axis, given the box's sides less the
// origin: the same float steps.
[[gnu::always_inline]] inline bool boxFromOrigin(Vec3 inv, const float (&lo)[3],
                                                 const float (&hi)[3], float tMin, float tMax) {
  const float invs[3] = {inv.x, inv.y, inv.z};
  for (int axis = 0; axis < 3; ++axis) {
    float t1 = lo[axis] * invs[axis];
    float t2 = hi[axis] * invs[axis];
    if (t1 > t2) std::swap(t1, t2);
    tMin = std::max(tMin, t1);
    tMax = std::min(tMax, t2);
    if (tMax < tMin) return false;
  }
  return true;
}

// A box's sides less the camera's origin, each spread over the four lanes.
struct BoxLanes {
  Lanes lo[3], hi[3];
};

// A quad as the packets test it, each float it takes spread over the four lanes: the triangle
// edges (edge1, edge2, edge3), QuadFromCamera's terms, its box and its heights.
struct QuadLanes {
  Lanes edge[3][3];
  Lanes s[3];
  Lanes q[2][3];
  Lanes edgeDotQ[2];
  BoxLanes box;
  Lanes minY, maxY;
};

// Quad q as packets from `origin` test it: its terms of the origin alone (QuadFromCamera) and
// every float the tests take, each spread over the lanes.
inline QuadLanes quadLanesFrom(const Quad& q, Vec3 origin) {
  QuadFromCamera c;
  c.s = origin - q.corners[0];
  c.q[0] = crossProduct(c.s, q.edge1);
  c.q[1] = crossProduct(c.s, q.edge2);
  c.edgeDotQ[0] = dotProduct(q.edge2, c.q[0]);
  c.edgeDotQ[1] = dotProduct(q.edge3, c.q[1]);
  c.box.lo[0] = q.minX - origin.x;
  c.box.hi[0] = q.maxX - origin.x;
  c.box.lo[1] = q.minY - origin.y;
  c.box.hi[1] = q.maxY - origin.y;
  c.box.lo[2] = q.minZ - origin.z;
  c.box.hi[2] = q.maxZ - origin.z;
  QuadLanes l;
  const Vec3 edges[3] = {q.edge1, q.edge2, q.edge3};
  for (int e = 0; e < 3; ++e) l.edge[e][0] = Lanes{} + edges[e].x;
  for (int e = 0; e < 3; ++e) l.edge[e][1] = Lanes{} + edges[e].y;
  for (int e = 0; e < 3; ++e) l.edge[e][2] = Lanes{} + edges[e].z;
  l.s[0] = Lanes{} + c.s.x;
  l.s[1] = Lanes{} + c.s.y;
  l.s[2] = Lanes{} + c.s.z;
  for (int k = 0; k < 2; ++k) {
    l.q[k][0] = Lanes{} + c.q[k].x;
    l.q[k][1] = Lanes{} + c.q[k].y;
    l.q[k][2] = Lanes{} + c.q[k].z;
    l.edgeDotQ[k] = Lanes{} + c.edgeDotQ[k];
  }
  for (int axis = 0; axis < 3; ++axis) {
    l.box.lo[axis] = Lanes{} + c.box.lo[axis];
    l.box.hi[axis] = Lanes{} + c.box.hi[axis];
  }
  l.minY = Lanes{} + q.minY;
  l.maxY = Lanes{} + q.maxY;
  return l;
}

// rayTriangleIntersectPrecomputed per lane for rays from the camera, triangle 0 (corner 0,
// edge1, edge2) or 1 (corner 0, edge2, edge3) of quad l: the same float steps, every one
// taken, those of the origin alone taken from QuadFromCamera; t, u and v as it gives them
// where it hits. A lone ray from the camera takes it as a packet of one (its lanes alike).
inline LaneMask triangleLanes(const PacketRays& p, const QuadLanes& l, int triangle, Lanes& t,
                              Lanes& u, Lanes& v) {
  const Lanes dx = p.dx, dy = p.dy, dz = p.dz;
  const Lanes(&edgeA)[3] = l.edge[triangle];
  const Lanes(&edgeB)[3] = l.edge[triangle + 1];
  // p = d x edgeB
  const Lanes px = dy * edgeB[2] - dz * edgeB[1];
  const Lanes py = dz * edgeB[0] - dx * edgeB[2];
  const Lanes pz = dx * edgeB[1] - dy * edgeB[0];
  const Lanes det = edgeA[0] * px + edgeA[1] * py + edgeA[2] * pz;
  // |det| by its sign bit: it is only compared, where -0 and 0 are alike.
  const Lanes absDet = laneAbs(det);
  const Lanes inv = 1.0f / det;
  u = (l.s[0] * px + l.s[1] * py + l.s[2] * pz) * inv;
  const Lanes(&q)[3] = l.q[triangle];
  v = (dx * q[0] + dy * q[1] + dz * q[2]) * inv;
  t = l.edgeDotQ[triangle] * inv;
  return !(absDet < kTriangleEpsilon) && !(u < 0.0f || u > 1.0f) &&
         !(v < 0.0f || u + v > 1.0f) && t > kTriangleEpsilon;
}


// rayIntersectsBoxPrecomputed per lane, for rays from the camera with no axis parallel, from
// kDirectionEpsilon to tMax, given the box's sides less the camera's origin: the same float
// steps, every axis taken. tMin never falls and tMax never rises (a NaN side keeps either as
// it was), so a lane that fails at one axis fails at the last: one test there answers for all.
// A lone ray keeps boxFromOrigin, whose early way out it would lose in lanes.
inline LaneMask boxHits(const PacketRays& p, const BoxLanes& box, Lanes tMax) {
  Lanes tMin = Lanes{} + kDirectionEpsilon;
  const auto axis = [&](Lanes lo, Lanes hi, Lanes inv) {
    const Lanes t1 = lo * inv;
    const Lanes t2 = hi * inv;
    // The swap when t1 > t2, then std::max(tMin, near) and std::min(tMax, far), ties included.
    const Lanes near = laneMin(t2, t1);
    const Lanes far = laneMax(t1, t2);
    tMin = laneMax(near, tMin);
    tMax = laneMin(far, tMax);
  };
  axis(box.lo[0], box.hi[0], p.invX);
  axis(box.lo[1], box.hi[1], p.invY);
  axis(box.lo[2], box.hi[2], p.invZ);
  return !(tMax < tMin);
}


// What startWalk computes from the origin alone, for the many rays that share it.
struct WalkStart {
  Vec3 o;
  std::int32_t cx = 0, cz = 0;
  // Boundary minus origin on each axis, for a negative [0] and a positive [1] step.
  float toBoundaryX[2] = {0.0f, 0.0f}, toBoundaryZ[2] = {0.0f, 0.0f};
};

// Boundary of cell `cell` on its negative (positive 0) or positive (1) side minus the origin's
// coordinate o, along one axis.
inline float toBoundary(std::int32_t cell, int positive, float tile, float o) {
  return static_cast<float>(static_cast<std::int64_t>(cell) + positive) * tile - o;
}

// WalkStart of origin o without its boundaries.
inline WalkStart walkCellOf(Vec3 o, float tile) {
  WalkStart s;
  s.o = o;
  s.cx = saturatingCast<std::int32_t>(o.x / tile);
  s.cz = saturatingCast<std::int32_t>(o.z / tile);
  return s;
}

inline WalkStart walkStartAt(Vec3 o, float tile) {
  WalkStart s = walkCellOf(o, tile);
  for (int positive = 0; positive < 2; ++positive) {
    s.toBoundaryX[positive] = toBoundary(s.cx, positive, tile, o.x);
    s.toBoundaryZ[positive] = toBoundary(s.cz, positive, tile, o.z);
  }
  return s;
}

// Starts the walk of a ray from the origin s was made for; rays from one origin share s. Kept
// out of the sample loop: inlined there it costs the loop more instructions than the call saves.
[[gnu::noinline]] inline void startWalk(Ray& r, const WalkStart& s, Vec3 d, float tile) {
  r.o = s.o;
  r.d = d;
  r.px = std::fabs(d.x) < kDirectionEpsilon;
  r.py = std::fabs(d.y) < kDirectionEpsilon;
  r.pz = std::fabs(d.z) < kDirectionEpsilon;
  r.inv = {r.px ? 0.0f : 1.0f / d.x, r.py ? 0.0f : 1.0f / d.y, r.pz ? 0.0f : 1.0f / d.z};
  r.cx = s.cx;
  r.cz = s.cz;
  r.stepX = d.x > 0.0f ? 1 : -1;
  r.stepZ = d.z > 0.0f ? 1 : -1;
  r.tDeltaX = std::fabs(d.x) > kDirectionEpsilon ? tile / std::fabs(d.x) : FLT_MAX;
  r.tDeltaZ = std::fabs(d.z) > kDirectionEpsilon ? tile / std::fabs(d.z) : FLT_MAX;
  const float tx = s.toBoundaryX[r.stepX > 0 ? 1 : 0] / d.x;
  const float tz = s.toBoundaryZ[r.stepZ > 0 ? 1 : 0] / d.z;
  r.tMaxX = tx >= 0.0f ? tx : FLT_MAX;
  r.tMaxZ = tz >= 0.0f ? tz : FLT_MAX;
  r.tEnter = 0.0f;
}

// Starts the walk of a ray of its own origin (a bounced one): only the boundaries its steps
// head for are needed.
inline void startWalk(Ray& r, Vec3 o, Vec3 d, float tile) {
  WalkStart s = walkCellOf(o, tile);
  // The sides startWalk takes, by the signs it steps by.
  const int positiveX = d.x > 0.0f ? 1 : 0;
  const int positiveZ = d.z > 0.0f ? 1 : 0;
  s.toBoundaryX[positiveX] = toBoundary(s.cx, positiveX, tile, s.o.x);
  s.toBoundaryZ[positiveZ] = toBoundary(s.cz, positiveZ, tile, s.o.z);
  startWalk(r, s, d, tile);
}

inline void advance(Ray& r) {
  if (r.tMaxX < r.tMaxZ) {
    r.tEnter = r.tMaxX;
    r.tMaxX += r.tDeltaX;
    r.cx += r.stepX;
  } else {
    r.tEnter = r.tMaxZ;
    r.tMaxZ += r.tDeltaZ;
    r.cz += r.stepZ;
  }
}

inline bool within(float value, float lo, float hi) { return value >= lo && value <= hi; }

// Colour channels saturate, so an over-bright surface stays bright instead of wrapping dark.
inline std::uint8_t channel(float value) { return saturatingCast<std::uint8_t>(value); }

// Texel (trunc(side x coordinate) wrapped into the side) of a width x height RGBA buffer.
inline const std::uint8_t* wrappedTexel(const std::uint8_t* pixels, std::int32_t width,
                                 std::int32_t height, float u, float v) {
  std::int32_t col = saturatingCast<std::int32_t>(static_cast<float>(width) * u);
  std::int32_t row = saturatingCast<std::int32_t>(static_cast<float>(height) * v);
  // Sides of a power of two wrap by a mask, as the remainder plus the side would: no division.
  if ((width & (width - 1)) == 0) {
    col &= width - 1;
  } else {
    col %= width;
    if (col < 0) col += width;
  }
  if ((height & (height - 1)) == 0) {
    row &= height - 1;
  } else {
    row %= height;
    if (row < 0) row += height;
  }
  return pixels +
         (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
          static_cast<std::size_t>(col)) *
             4;
}

inline const std::uint8_t* textureTexel(const VelvoImage* image, float u, float v) {
  return wrappedTexel(image->pixels, image->width, image->height, u, v);
}

// The three colour channels of a sample (and an unused fourth) worked on together: each lane
// takes the float operations one channel alone would, in the same order, so the bytes match.
// Bytes travel packed, red in the lowest.
#if defined(SORREL_SSE2_LANES)
struct Channels {
  __m128 v;
  static Channels ofPacked(std::uint32_t packed) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(packed));
    return {_mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero))};
  }
  static Channels of(float r, float g, float b) { return {_mm_setr_ps(r, g, b, 0.0f)}; }
  Channels operator*(Channels o) const { return {_mm_mul_ps(v, o.v)}; }
  Channels operator*(float s) const { return {_mm_mul_ps(v, _mm_set1_ps(s))}; }
  Channels operator+(Channels o) const { return {_mm_add_ps(v, o.v)}; }
  Channels operator/(float s) const { return {_mm_div_ps(v, _mm_set1_ps(s))}; }
  // channel() of every lane.
  std::uint32_t packed() const { return saturatingBytes(v); }
};
#else
struct Channels {
  float v[4];
  static Channels ofPacked(std::uint32_t packed) {
    Channels c;
    for (int i = 0; i < 4; ++i) c.v[i] = static_cast<float>((packed >> (8 * i)) & 0xffu);
    return c;
  }
  static Channels of(float r, float g, float b) { return {{r, g, b, 0.0f}}; }
  Channels operator*(Channels o) const {
    return {{v[0] * o.v[0], v[1] * o.v[1], v[2] * o.v[2], v[3] * o.v[3]}};
  }
  Channels operator*(float s) const { return {{v[0] * s, v[1] * s, v[2] * s, v[3] * s}}; }
  Channels operator+(Channels o) const {
    return {{v[0] + o.v[0], v[1] + o.v[1], v[2] + o.v[2], v[3] + o.v[3]}};
  }
  Channels operator/(float s) const { return {{v[0] / s, v[1] / s, v[2] / s, v[3] / s}}; }
  std::uint32_t packed() const {
    std::uint32_t p = 0;
    for (int i = 0; i < 4; ++i) p |= std::uint32_t{saturatingCast<std::uint8_t>(v[i])} << (8 * i);
    return p;
  }
};
#endif

inline std::uint32_t packedOf(const std::uint8_t* rgb) {
  return std::uint32_t{rgb[0]} | std::uint32_t{rgb[1]} << 8 | std::uint32_t{rgb[2]} << 16;
}

inline std::uint8_t byteOf(std::uint32_t packed, int lane) {
  return static_cast<std::uint8_t>(packed >> (8 * lane));
}

// The colour bytes of an RGBA texel, packed as packedOf packs them: one load where the byte order
// allows.
inline std::uint32_t packedTexel(const std::uint8_t* rgba) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint32_t word;
  std::memcpy(&word, rgba, sizeof word);
  return word & 0xffffffu;
#else
  return packedOf(rgba);
#endif
}

// A texel's colour under a light, per channel.
inline std::uint32_t litColour(std::uint32_t colour, Vec3 light) {
  return (Channels::ofPacked(colour) * Channels::of(light.x, light.y, light.z)).packed();
}
inline std::uint32_t litTexel(const std::uint8_t* texel, Vec3 light) {
  return litColour(packedTexel(texel), light);
}

#if defined(SORREL_SSE2_LANES)
// channel() of each lane: saturatingBytes' clamp and truncation lane by lane.
inline __m128i byteInts(__m128 value) {
  const __m128 low = _mm_max_ps(value, _mm_setzero_ps());
  return _mm_cvttps_epi32(_mm_min_ps(low, _mm_set1_ps(255.0f)));
}

// byteInts back as a float, for the next float step.
inline __m128 byteLanes(__m128 value) { return _mm_cvtepi32_ps(byteInts(value)); }

#endif

// The parts of a sample's direction and fog growth that depend only on its column or its row:
// forward + right x (hFOV x ndcX) and up x (aspect x ndcY), and the squares of the two ndc values
// (exact in double).
struct Column {
  Vec3 across;
  double ndcSquared;
};
struct Row {
  Vec3 up;
  double ndcSquared;
};

}  // namespace sorrel::raycast_internal
