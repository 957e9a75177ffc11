// The raycast renderer: cell walk, surface tests, texels, layers, mirrors, light and fog.
#include "render/raycast.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>

#include "common/saturating.h"
#include "render/band_runner.h"
#include "render/float_lanes.h"
#include "render/live_images.h"
#include "render/raycast_lighting.h"
#include "render/raycast_setup.h"
#include "render/renderer_settings.h"

namespace sorrel {
namespace {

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
// Render threads are kept until the process ends; beyond this many they would only hold memory,
// as no machine the engine runs on has as many cores.
constexpr std::int64_t kMaxRenderThreads = 256;
// Ordinary samples meet fewer translucent texels than this and never allocate.
constexpr std::size_t kReservedLayers = 8;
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
Lanes laneLengths(Lanes squared) {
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

// Each thread's layer list, reused from sample to sample.
thread_local std::vector<TransparentLayer> transparentLayersTL;

// How opaque a walk's layers have made it, added up in their order as the walk adds them.
float opacityOf(const std::vector<TransparentLayer>& layers) {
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

Family familyOf(Surface s) {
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

// rayTriangleIntersectPrecomputed given s = origin - corner0 and q = s x edgeA: the same float
// steps.
[[gnu::always_inline]] inline bool triangleFromOrigin(Vec3 d, Vec3 s, Vec3 q, Vec3 edgeA,
                                                      Vec3 edgeB, float& t, float& u, float& v) {
  const Vec3 p = crossProduct(d, edgeB);
  const float det = dotProduct(edgeA, p);
  if (std::fabs(det) < kTriangleEpsilon) return false;
  const float inv = 1.0f / det;
  u = dotProduct(s, p) * inv;
  if (u < 0.0f || u > 1.0f) return false;
  v = dotProduct(d, q) * inv;
  if (v < 0.0f || u + v > 1.0f) return false;
  t = dotProduct(edgeB, q) * inv;
  return t > kTriangleEpsilon;
}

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

// What startWalk computes from the origin alone, for the many rays that share it.
struct WalkStart {
  Vec3 o;
  std::int32_t cx = 0, cz = 0;
  // Boundary minus origin on each axis, for a negative [0] and a positive [1] step.
  float toBoundaryX[2] = {0.0f, 0.0f}, toBoundaryZ[2] = {0.0f, 0.0f};
};

// Boundary of cell `cell` on its negative (positive 0) or positive (1) side minus the origin's
// coordinate o, along one axis.
float toBoundary(std::int32_t cell, int positive, float tile, float o) {
  return static_cast<float>(static_cast<std::int64_t>(cell) + positive) * tile - o;
}

// WalkStart of origin o without its boundaries.
WalkStart walkCellOf(Vec3 o, float tile) {
  WalkStart s;
  s.o = o;
  s.cx = saturatingCast<std::int32_t>(o.x / tile);
  s.cz = saturatingCast<std::int32_t>(o.z / tile);
  return s;
}

WalkStart walkStartAt(Vec3 o, float tile) {
  WalkStart s = walkCellOf(o, tile);
  for (int positive = 0; positive < 2; ++positive) {
    s.toBoundaryX[positive] = toBoundary(s.cx, positive, tile, o.x);
    s.toBoundaryZ[positive] = toBoundary(s.cz, positive, tile, o.z);
  }
  return s;
}

// Starts the walk of a ray from the origin s was made for; rays from one origin share s. Kept
// out of the sample loop: inlined there it costs the loop more instructions than the call saves.
[[gnu::noinline]] void startWalk(Ray& r, const WalkStart& s, Vec3 d, float tile) {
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
void startWalk(Ray& r, Vec3 o, Vec3 d, float tile) {
  WalkStart s = walkCellOf(o, tile);
  // The sides startWalk takes, by the signs it steps by.
  const int positiveX = d.x > 0.0f ? 1 : 0;
  const int positiveZ = d.z > 0.0f ? 1 : 0;
  s.toBoundaryX[positiveX] = toBoundary(s.cx, positiveX, tile, s.o.x);
  s.toBoundaryZ[positiveZ] = toBoundary(s.cz, positiveZ, tile, s.o.z);
  startWalk(r, s, d, tile);
}

void advance(Ray& r) {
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

bool within(float value, float lo, float hi) { return value >= lo && value <= hi; }

// Colour channels saturate, so an over-bright surface stays bright instead of wrapping dark.
std::uint8_t channel(float value) { return saturatingCast<std::uint8_t>(value); }

// Texel (trunc(side x coordinate) wrapped into the side) of a width x height RGBA buffer.
const std::uint8_t* wrappedTexel(const std::uint8_t* pixels, std::int32_t width,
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

const std::uint8_t* textureTexel(const VelvoImage* image, float u, float v) {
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

std::uint32_t packedOf(const std::uint8_t* rgb) {
  return std::uint32_t{rgb[0]} | std::uint32_t{rgb[1]} << 8 | std::uint32_t{rgb[2]} << 16;
}

std::uint8_t byteOf(std::uint32_t packed, int lane) {
  return static_cast<std::uint8_t>(packed >> (8 * lane));
}

// The colour bytes of an RGBA texel, packed as packedOf packs them: one load where the byte order
// allows.
std::uint32_t packedTexel(const std::uint8_t* rgba) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint32_t word;
  std::memcpy(&word, rgba, sizeof word);
  return word & 0xffffffu;
#else
  return packedOf(rgba);
#endif
}

// A texel's colour under a light, per channel.
std::uint32_t litColour(std::uint32_t colour, Vec3 light) {
  return (Channels::ofPacked(colour) * Channels::of(light.x, light.y, light.z)).packed();
}
std::uint32_t litTexel(const std::uint8_t* texel, Vec3 light) {
  return litColour(packedTexel(texel), light);
}

#if defined(SORREL_SSE2_LANES)
// channel() of each lane: saturatingBytes' clamp and truncation lane by lane.
__m128i byteInts(__m128 value) {
  const __m128 low = _mm_max_ps(value, _mm_setzero_ps());
  return _mm_cvttps_epi32(_mm_min_ps(low, _mm_set1_ps(255.0f)));
}

// byteInts back as a float, for the next float step.
__m128 byteLanes(__m128 value) { return _mm_cvtepi32_ps(byteInts(value)); }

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

class Raycaster {
 public:
  // quadCells: the table index of every cell with quads (cellsWithQuads).
  Raycaster(const WorldView& world, const std::vector<std::size_t>& quadCells, VelvoImage* output,
            Vec3 origin, float yaw, float tilt)
      : world_(world), output_(output), origin_(origin) {
    tile_ = world.tileSize;
    invTile_ = 1.0f / tile_;
    const double y = static_cast<double>(yaw);
    const double p = static_cast<double>(tilt);
    const float cy = static_cast<float>(std::cos(y));
    const float sy = static_cast<float>(std::sin(y));
    const float ct = static_cast<float>(std::cos(p));
    const float st = static_cast<float>(std::sin(p));
    width_ = output->width;
    height_ = output->height;
    aspect_ = (static_cast<float>(height_) / static_cast<float>(width_)) * hFOV;
    forward_ = {cy * ct, st, sy * ct};
    right_ = {-sy, 0.0f, cy};
    up_ = {-cy * st, ct, -sy * st};
    map_ = world.cells.size();
    start_ = walkStartAt(origin_, tile_);
    walkStepBound_ = (static_cast<std::int64_t>(map_.w) + map_.h + 2) * kMaxSurfacesPerCell;
    fog_ = {fogR, fogG, fogB};
    fogBytes_[0] = channel(fogR);
    fogBytes_[1] = channel(fogG);
    fogBytes_[2] = channel(fogB);
    fogByteChannels_ = Channels::ofPacked(packedOf(fogBytes_));
    fogChannels_ = Channels::of(fog_.x, fog_.y, fog_.z);
    prepareQuadsFromCamera(quadCells);
    prepareTexelGrids();
  }

  // Each texture's texel grid, and its mirror's reflection map's, for the packets' lookups: the
  // images keep their sizes while a render runs, so their sides are tested once here rather than
  // at every lookup.
  void prepareTexelGrids() {
    texelGrids_.assign(world_.textures.size(), TexelGrid{});
    reflectionGrids_.assign(world_.textures.size(), TexelGrid{});
    mirrorTextures_.assign(world_.textures.size(), 0);
    for (std::size_t i = 0; i < texelGrids_.size(); ++i) {
      const VelvoImage* image = world_.textures.at(static_cast<std::int32_t>(i));
      if (image == nullptr) continue;
      texelGrids_[i] = texelGridOf(image->width, image->height);
      if (image->reflectionPixels != nullptr) {
        reflectionGrids_[i] = texelGridOf(image->reflectionWidth, image->reflectionHeight);
        mirrorTextures_[i] = 1;
      }
    }
  }

  // The camera's terms of every quad and of every cell's quad box: every sample's quad tests
  // would otherwise take them again.
  void prepareQuadsFromCamera(const std::vector<std::size_t>& quadCells) {
    quadsFromCamera_.resize(world_.quads.size());
    for (std::size_t i = 0; i < world_.quads.size(); ++i) {
      const Quad& q = world_.quads[i];
      QuadFromCamera& c = quadsFromCamera_[i];
      c.s = origin_ - q.corners[0];
      c.q[0] = crossProduct(c.s, q.edge1);
      c.q[1] = crossProduct(c.s, q.edge2);
      c.edgeDotQ[0] = dotProduct(q.edge2, c.q[0]);
      c.edgeDotQ[1] = dotProduct(q.edge3, c.q[1]);
      c.box.lo[0] = q.minX - origin_.x;
      c.box.hi[0] = q.maxX - origin_.x;
      c.box.lo[1] = q.minY - origin_.y;
      c.box.hi[1] = q.maxY - origin_.y;
      c.box.lo[2] = q.minZ - origin_.z;
      c.box.hi[2] = q.maxZ - origin_.z;
    }
    quadLanes_.resize(world_.quads.size());
    for (std::size_t i = 0; i < world_.quads.size(); ++i) {
      const Quad& q = world_.quads[i];
      const QuadFromCamera& c = quadsFromCamera_[i];
      QuadLanes& l = quadLanes_[i];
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
    }
    if (world_.quads.empty()) return;  // then no cell lists a quad
    cellQuadBoxes_.assign(static_cast<std::size_t>(map_.w) * static_cast<std::size_t>(map_.h),
                          QuadBoxFromCamera{});
    for (const std::size_t index : quadCells) {
      const CellTable::QuadCell& info = world_.cells.quadBoxOf(world_.cells.data()[index]);
      QuadBoxFromCamera& box = cellQuadBoxes_[index];
      box.lo[0] = info.minX - origin_.x;
      box.hi[0] = info.maxX - origin_.x;
      box.lo[1] = info.minY - origin_.y;
      box.hi[1] = info.maxY - origin_.y;
      box.lo[2] = info.minZ - origin_.z;
      box.hi[2] = info.maxZ - origin_.z;
    }
    cellQuadBoxLanes_.resize(cellQuadBoxes_.size());
    for (const std::size_t i : quadCells) {
      for (int axis = 0; axis < 3; ++axis) {
        cellQuadBoxLanes_[i].lo[axis] = Lanes{} + cellQuadBoxes_[i].lo[axis];
        cellQuadBoxLanes_[i].hi[axis] = Lanes{} + cellQuadBoxes_[i].hi[axis];
      }
    }
  }

  // What a sample needs of its column, the same for every row: computed once per render.
  void prepareColumns() {
    columns_.clear();
    acrossX_.clear();
    acrossY_.clear();
    acrossZ_.clear();
    columnSquares_.clear();
    const std::size_t count = static_cast<std::size_t>((width_ + step_ - 1) / step_);
    columns_.reserve(count);
    acrossX_.reserve(count);
    acrossY_.reserve(count);
    acrossZ_.reserve(count);
    columnSquares_.reserve(count);
    for (std::int64_t x = 0; x < width_; x += step_) {
      const float ndcX = 2.0f * static_cast<float>(x) / static_cast<float>(width_) - 1.0f;
      const double rx = ndcX;
      columns_.push_back({forward_ + right_ * (hFOV * ndcX), rx * rx});
      acrossX_.push_back(columns_.back().across.x);
      acrossY_.push_back(columns_.back().across.y);
      acrossZ_.push_back(columns_.back().across.z);
      columnSquares_.push_back(rx * rx);
    }
  }

  // Samples every step-th row in [y0, y1), every step-th column of each.
  void renderRows(std::int64_t y0, std::int64_t y1) const {
    for (std::int64_t y = y0; y < y1; y += step_) renderRow(y, 0, 1);
  }

  // Samples part `part` of `parts` of row y's columns (columnsOfPart, whole packets). Out of
  // line: inlined into renderScene, its loop is a register short and keeps x on the stack.
  [[gnu::noinline]] void renderRow(std::int64_t y, std::int32_t part, std::int32_t parts) const {
    std::vector<TransparentLayer>& layers = transparentLayersTL;
    layers.reserve(kReservedLayers);
    const float ndcY = 2.0f * static_cast<float>(y) / static_cast<float>(height_) - 1.0f;
    const double ry = ndcY;
    const Row row{up_ * (aspect_ * ndcY), ry * ry};
    const ColumnRange range = columnsOfPart(static_cast<std::int64_t>(columns_.size()),
                                            kPacketLanes, part, parts);
    std::size_t c = static_cast<std::size_t>(range.begin);
    const std::size_t end = static_cast<std::size_t>(range.end);
    // A sample's x is its column index times step_, worked out afresh for each sample: one
    // register fewer held across the calls.
    const auto xOf = [this](std::size_t column) {
      return static_cast<std::int32_t>(static_cast<std::int64_t>(column) * step_);
    };
    for (; c + kPacketLanes <= end; c += kPacketLanes)
      samplePacket(xOf(c), static_cast<std::int32_t>(y), c, row, layers);
    for (; c < end; ++c)
      sample(xOf(c), static_cast<std::int32_t>(y), columns_[c], row, layers);
  }

  std::int64_t step_ = 1;

 private:
  // ---- Surface tests of one cell ---------------------------------------------------------------

  // The nearest wall side the ray meets within the cell's stretch (no height test), the lower
  // side index on a tie.
  [[gnu::always_inline]] bool nearestWallSide(const Ray& r, float tExit, const CellInfo& info,
                                              std::int32_t& side, float& t) const {
    const float from = r.tEnter - kCellTolerance;
    const float to = tExit + kCellTolerance;
    side = -1;
    if (r.d.x != 0.0f)
      sideAcross(r.d.x, r.o.x, info.x0, info.x1, r.d.z, r.o.z, info.z0, info.z1, from, to, 0,
                 side, t);
    std::int32_t sideZ = -1;
    float tZ = 0.0f;
    if (r.d.z != 0.0f &&
        sideAcross(r.d.z, r.o.z, info.z0, info.z1, r.d.x, r.o.x, info.x0, info.x1, from, to, 2,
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
  static bool sideAcross(float component, float origin, float lo, float hi, float otherComponent,
                         float otherOrigin, float otherLo, float otherHi, float from, float to,
                         std::int32_t first, std::int32_t& side, float& t) {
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

  void wallUV(const Ray& r, const CellInfo& info, std::int32_t side, float t, float& u,
              float& v) const {
    const float hx = r.o.x + r.d.x * t;
    const float hz = r.o.z + r.d.z * t;
    const float hy = r.o.y + r.d.y * t;
    u = side >= 2 ? clamp((hx - info.x0) / tile_, 0.0f, 1.0f)
                  : clamp((hz - info.z0) / tile_, 0.0f, 1.0f);
    v = clamp(hy / tile_, 0.0f, 1.0f);
  }

  const CellInfo& cell(std::int32_t cx, std::int32_t cz) const { return world_.cells.at(cx, cz); }
  // Index of a cell inside the map in the per-cell tables.
  std::size_t cellIndex(std::int32_t cx, std::int32_t cz) const {
    return static_cast<std::size_t>(cx) * static_cast<std::size_t>(map_.h) +
           static_cast<std::size_t>(cz);
  }

  // The first step face of the cell (upper or lower family) the ray meets within [.., limit].
  // The first pass names the higher (upper) or lower (lower) side its owner and maps the texture
  // by tiles; the second always names the neighbour and stretches the texture over the face.
  // The second pass skips the faces in `rejected` (bits as Hit::blindFace), which it already
  // offered and the texel step turned down: offering them again would never end.
  bool stepFace(const Ray& r, float tExit, const CellInfo& info, bool upper, bool firstPass,
                float limit, Hit& hit, std::uint8_t rejected = 0) const {
    const int family = upper ? 0 : 1;
    const int familyShift = upper ? 0 : 4;
    // Only faces that exist and were not turned down, lowest neighbour bit first.
    unsigned faces = info.renderFaces[family] & ~(static_cast<unsigned>(rejected) >> familyShift);
    if ((faces & 0xfu) == 0) return false;
    const float sides[4] = {info.x0, info.x1, info.z0, info.z1};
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
      const float sideStart = alongX ? info.z0 : info.x0;
      const float sideEnd = alongX ? info.z1 : info.x1;
      if (!within(along, sideStart - kCellTolerance, sideEnd + kCellTolerance)) continue;
      const float lo = info.levels->renderLo[family][index];
      const float hi = info.levels->renderHi[family][index];
      const float hy = r.o.y + r.d.y * t;
      if (!within(hy, lo - kCellTolerance, hi + kCellTolerance)) continue;
      hit.surface = upper ? Surface::kUpperStep : Surface::kLowerStep;
      hit.blindFace = firstPass ? 0 : faceBit;
      hit.t = t;
      const bool neighbourOwns = !firstPass || (info.neighbourOwns[family] & (1u << index)) != 0;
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
  bool planeHit(const Ray& r, float y, float minT, float maxT, const CellInfo& info, float widen,
                float& t) const {
    t = (y - r.o.y) / r.d.y;
    if (!(t > minT && t <= maxT)) return false;
    const float hx = r.o.x + r.d.x * t;
    const float hz = r.o.z + r.d.z * t;
    // Unwidened, the sides as they are: adding 0 changes only a -0, which compares the same.
    const auto upTo = [widen](float side) { return widen != 0.0f ? side + widen : side; };
    return within(hx, info.x0 - widen, upTo(info.x1)) && within(hz, info.z0 - widen, upTo(info.z1));
  }

  // Whether r meets the box around the quads of its cell (one with quads) before tExit: most
  // rays through such a cell do not, and then need no quad pass.
  bool meetsQuadBox(const Ray& r, float tExit, const CellInfo& info, bool fromCamera) const {
    if (fromCamera && !r.px && !r.py && !r.pz) {
      const QuadBoxFromCamera& box = cellQuadBoxes_[cellIndex(r.cx, r.cz)];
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
  bool quadPass(const Ray& r, float tExit, const CellInfo& info, const bool ignore[4],
                bool fromCamera, Hit& hit) const {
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
    const bool boxAnswered = info.quadCount == 1 && tExit < FLT_MAX;
    for (std::uint32_t i = 0; i < info.quadCount; ++i) {
      const std::int32_t index = list[i];
      const Quad& q = world_.quads[static_cast<std::size_t>(index)];
      if (bandLo > q.maxY || bandHi < q.minY) continue;
      if (!boxAnswered &&
          !rayIntersectsQuadAABBPrecomputed(r.o, r.inv, r.px, r.py, r.pz, q, kDirectionEpsilon,
                                            std::min(bestT, tExit)))
        continue;
      float t = 0.0f, a = 0.0f, b = 0.0f;
      const QuadFromCamera& c = quadsFromCamera_[static_cast<std::size_t>(index)];
      if ((fromCamera ? triangleFromOrigin(r.d, c.s, c.q[0], q.edge1, q.edge2, t, a, b)
                      : rayTriangleIntersectPrecomputed(r.o, r.d, q.corners[0], q.edge1, q.edge2,
                                                        t, a, b)) &&
          t > kDirectionEpsilon && t < bestT) {
        bestT = t;
        best = index;
        bestU = a + b;
        bestV = b;
      }
      if ((fromCamera ? triangleFromOrigin(r.d, c.s, c.q[1], q.edge2, q.edge3, t, a, b)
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
  bool quadHidden(const Ray& r, float tExit, const CellInfo& info, const bool ignore[4],
                  float bestT) const {
    const float limit = bestT + kCellTolerance;
    const std::int32_t wall = info.wall;
    if (wall > 0) {
      std::int32_t side = -1;
      float t = 0.0f;
      if (nearestWallSide(r, tExit, info, side, t) && t <= limit) {
        const VelvoImage* image = world_.textures.at(wall);
        float u = 0.0f, v = 0.0f;
        wallUV(r, info, side, t, u, v);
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
          planeHit(r, info.upperLevel, minT, maxT, info, kCellTolerance, t))
        return true;
      if (!ignore[kLower] && info.lowerTexture > 0 &&
          planeHit(r, info.lowerLevel, minT, maxT, info, kCellTolerance, t))
        return true;
    }
    Hit face;
    return (info.renderFaces[0] | info.renderFaces[1]) != 0 &&
           ((!ignore[kUpper] && stepFace(r, tExit, info, true, true, limit, face)) ||
            (!ignore[kLower] && stepFace(r, tExit, info, false, true, limit, face)));
  }

  [[gnu::always_inline]] bool findHit(const Ray& r, float tExit, const CellInfo& info,
                                      const bool ignore[4], std::uint8_t rejected,
                                      bool fromCamera, Hit& hit) const {
    // Most cells hold nothing but their two planes: test just those. A hit found names its
    // step face for the flag-blind pass (blindFace) where it returns, most cells finding none.
    if (info.renderPlain) return planeHits(r, tExit, info, ignore, hit);
    // quadPass is kept out of line: a cell without quads, or whose quad box the ray misses,
    // skips the call.
    if (info.quadCount != 0 && !ignore[kQuads] && meetsQuadBox(r, tExit, info, fromCamera) &&
        quadPass(r, tExit, info, ignore, fromCamera, hit))
      return true;
    if (!ignore[kWalls] && info.wall > 0) {
      std::int32_t side = -1;
      float t = 0.0f;
      if (nearestWallSide(r, tExit, info, side, t)) {
        const float hy = r.o.y + r.d.y * t;
        if (within(hy, -kCellTolerance, tile_ + kCellTolerance)) {
          hit.surface = Surface::kWall;
          hit.blindFace = 0;
          hit.side = side;
          hit.texture = info.wall;
          hit.t = t;
          wallUV(r, info, side, t, hit.u, hit.v);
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
  bool planeHits(const Ray& r, float tExit, const CellInfo& info, const bool ignore[4],
                 Hit& hit) const {
    // A level ray needs no test of its own: its t is infinite or NaN, and an infinite t that
    // passes the range test puts the hit outside the cell's box (x infinite or NaN).
    float t = 0.0f;
    // The lower plane only needs to lie ahead of the origin, not of the cell entry.
    if (!ignore[kUpper] && info.upperTexture > 0 &&
        planeHit(r, info.upperLevel, r.tEnter + kUpperPlaneMargin, tExit, info, 0.0f, t)) {
      hit.surface = Surface::kUpperPlane;
      hit.texture = info.upperTexture;
    } else if (!ignore[kLower] && info.lowerTexture > 0 &&
               planeHit(r, info.lowerLevel, 0.0f, tExit, info, 0.0f, t)) {
      hit.surface = Surface::kLowerPlane;
      hit.texture = info.lowerTexture;
    } else {
      return false;
    }
    hit.blindFace = 0;
    hit.t = t;
    hit.u = (r.o.x + r.d.x * t - info.x0) / tile_;
    hit.v = (r.o.z + r.d.z * t - info.z0) / tile_;
    return true;
  }

  std::int32_t textureIndexOf(const Hit& hit) const {
    return hit.surface == Surface::kQuad ? world_.quads[static_cast<std::size_t>(hit.quad)].texture
                                         : hit.texture;
  }

  Vec3 normalOf(const Hit& hit) const {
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

  // ---- One sample -----------------------------------------------------------------------------

  static Channels fogged(Channels c, Channels fog, float f) { return c * (1.0f - f) + fog * f; }

  // The camera ray of a sample, ready to walk.
  void startSampleRay(Ray& r, const Column& column, const Row& row) const {
    Vec3 d = column.across + row.up;
    d = d / vectorLength(d);
    if (std::fabs(d.x) < kDirectionEpsilon)
      d.x = std::signbit(d.x) ? -kDirectionEpsilon : kDirectionEpsilon;
    if (std::fabs(d.z) < kDirectionEpsilon)
      d.z = std::signbit(d.z) ? -kDirectionEpsilon : kDirectionEpsilon;
    startWalk(r, start_, d, tile_);
  }

  // Out of line: the packet's own walk keeps its registers where a packet falls back to samples.
  [[gnu::noinline]] void sample(std::int32_t x, std::int32_t y, const Column& column,
                                const Row& row, std::vector<TransparentLayer>& layers) const {
    Ray r;
    startSampleRay(r, column, row);
    layers.clear();
    trace(x, y, column, row, r, 0, layers);
  }

  // Samples kPacketLanes neighbouring columns of a row, from column index c: their rays walk
  // together while they share cells where each lane either meets nothing or only quads the packet
  // handles itself, then each goes on alone with the layers it met.
  void samplePacket(std::int32_t x, std::int32_t y, std::size_t c, const Row& row,
                    std::vector<TransparentLayer>& layers) const {
    PacketRays p;
    if (!startPacket(c, row, p)) {
      for (int lane = 0; lane < kPacketLanes; ++lane) {
        sample(x, y, columns_[c + static_cast<std::size_t>(lane)], row, layers);
        x += static_cast<std::int32_t>(step_);
      }
      return;
    }
    PacketLayers lanes;
    int active = kAllLanes;
    std::int32_t cx = start_.cx, cz = start_.cz;
    LaneMask tookX = {0, 0, 0, 0};
    bool apart = false;
    bool atPlane = false, atWall = false, atFaces = false, atLower = false;
    Lanes planeT;
    std::int64_t cells = 0;
    // The walk's step bound less the most loop turns a lane took beyond one per cell (only
    // quadCellLanes adds any).
    std::int64_t stepLimit = walkStepBound_;
    const Vec3 o = start_.o;
    // Held in locals, so the loop does not fetch them again after each store to p.
    const Lanes maxDistance = Lanes{} + maxDistance_;
    const std::uint32_t mapW = static_cast<std::uint32_t>(map_.w);
    const std::uint32_t mapH = static_cast<std::uint32_t>(map_.h);
    const CellInfo* const table = world_.cells.data();
    // Negated once here: past the call in the loop the compiler must read p's deltas afresh, and
    // negated them again at every step.
    const Lanes minusDeltaX = -p.tDeltaX, minusDeltaZ = -p.tDeltaZ;
    // The distances the steps change, held here and written to p only ahead of the calls that
    // read them there: a store at every step otherwise, the call in the loop taking p.
    Lanes tEnter = p.tEnter, tMaxX = p.tMaxX, tMaxZ = p.tMaxZ;
    // The rays walk together, as the sample loop would one at a time (the same float steps per
    // lane), through the cells where every lane finds nothing or only quads quadCellLanes
    // handles. The walk stops ahead of a cell the loop must test itself (a wall block, step
    // faces, a plane some lane may hit, a stop condition) or after a step the lanes took along
    // different axes (apart, tookX telling which). Only the active lanes count. One loop with
    // quadCellLanes inside: the lanes' fixed fields are fetched once for the whole walk.
    for (;;) {
      // The sample loop's own tests, ahead of each cell: inside the map, short of the greatest
      // distance (the distance offset is still 0), within the step bound.
      if (static_cast<std::uint32_t>(cx) >= mapW || static_cast<std::uint32_t>(cz) >= mapH)
        break;
      if ((laneBits(tEnter < maxDistance) & active) != active) break;
      if (cells >= stepLimit) break;
      const CellInfo& info = table[cellIndex(cx, cz)];
      if (info.wall > 0) {
        atWall = info.quadCount == 0;
        break;
      }
      const Lanes tExit = laneMin(tMaxZ, tMaxX);
      // A plane distance within the ray's stretch of the cell may be a hit.
      if (info.upperTexture > 0) {
        const Lanes t = (info.upperLevel - o.y) / p.dy;
        if ((laneBits(t > tEnter + upperMarginLanes_ && t <= tExit) & active) != 0) {
          atPlane = true;
          planeT = t;
          break;
        }
      }
      if (info.lowerTexture > 0) {
        const Lanes t = (info.lowerLevel - o.y) / p.dy;
        if ((laneBits(t > 0.0f && t <= tExit) & active) != 0) {
          atPlane = true;
          atLower = true;
          planeT = t;
          break;
        }
      }
      // A lane whose search finds no quad ahead of its exit meets none here, as in quadPass.
      bool quadCell = false;
      if (info.quadCount != 0) {
        const LaneQuads quads = laneQuadSearch(info, cx, cz, o, p, tEnter, tExit, active);
        if (quads.found != 0) {
          p.tEnter = tEnter;
          p.tMaxX = tMaxX;
          p.tMaxZ = tMaxZ;
          active = quadCellLanes(lanes, x, y, c, row, p, cx, cz, cells, active, quads, layers);
          if (active == 0) return;
          stepLimit = walkStepBound_ - mostExtraSteps(lanes, active);
          quadCell = true;
        }
      }
      if (!quadCell) {
        // Both families' face bits in one load.
        std::uint16_t faces;
        static_assert(sizeof info.renderFaces == sizeof faces);
        std::memcpy(&faces, info.renderFaces, sizeof faces);
        if (faces != 0 && stepFaceHits(info, o, p, tEnter, tExit, active)) {
          atFaces = true;
          break;
        }
      }
      ++cells;
      // Only a parting step's axes are read after the walk: written then alone, tookX needs no
      // store and no flag at every step.
      LaneMask took;
      if (!stepPacket(p, tEnter, tMaxX, tMaxZ, minusDeltaX, minusDeltaZ, active, cx, cz, took)) {
        tookX = took;
        apart = true;
        break;
      }
    }
    p.tEnter = tEnter;
    p.tMaxX = tMaxX;
    p.tMaxZ = tMaxZ;
    const int finished = atPlane   ? finishPlaneHits(x, y, c, row, p, cx, cz, active, lanes,
                                                     atLower, planeT)
                         : atWall  ? finishWallHits(x, y, c, row, p, cx, cz, active, lanes)
                         : atFaces ? finishStepFaceHits(x, y, c, row, p, cx, cz, active, lanes)
                                   : 0;
    if (!apart && active == kAllLanes && finished == 0 && mirrorWall(cx, cz)) {
      handOverAtMirror(x, y, c, row, p, cx, cz, cells, lanes, layers);
      return;
    }
    for (int rest = active & ~finished; rest != 0; rest &= rest - 1) {
      const int lane = std::countr_zero(static_cast<unsigned>(rest));
      // Lanes that parted ways took their own last step.
      Ray r = laneRay(p, lane, cx + (apart && tookX[lane] != 0 ? p.stepX : 0),
                      cz + (apart && tookX[lane] == 0 ? p.stepZ : 0));
      handOver(x, y, c, row, r, cells, lane, lanes, layers);
    }
  }

  // What each packet lane carries while the packet walks: the see-through layers it met, its
  // opacity, and the loop turns it took beyond one per cell (a cell tested again past a layer).
  // Lane by lane in arrays, so the lanes' counts and opacities load together.
  struct PacketLayers {
    TransparentLayer at[kPacketLanes][kLaneLayers];
    int count[kPacketLanes] = {};
    float opacity[kPacketLanes] = {};
    std::int64_t extraSteps[kPacketLanes] = {};
  };

  // The quads of a cell the lanes meet first (before quadPass's hiding tests).
  struct LaneQuads {
    Lanes t, u, v;
    LaneMask quad;
    int found = 0;  // lanes with a quad ahead of their cell exit
  };

  static std::int64_t mostExtraSteps(const PacketLayers& lanes, int active) {
    std::int64_t most = 0;
    for (int lane = 0; lane < kPacketLanes; ++lane)
      if ((active & (1 << lane)) != 0) most = std::max(most, lanes.extraSteps[lane]);
    return most;
  }

  // A packet lane as the sample loop's ray, entering cell (cx, cz).
  Ray laneRay(const PacketRays& p, int lane, std::int32_t cx, std::int32_t cz) const {
    Ray r;
    r.o = start_.o;
    r.d = {p.dx[lane], p.dy[lane], p.dz[lane]};
    r.inv = {p.invX[lane], p.invY[lane], p.invZ[lane]};
    r.stepX = p.stepX;
    r.stepZ = p.stepZ;
    r.cx = cx;
    r.cz = cz;
    r.tDeltaX = p.tDeltaX[lane];
    r.tDeltaZ = p.tDeltaZ[lane];
    r.tMaxX = p.tMaxX[lane];
    r.tMaxZ = p.tMaxZ[lane];
    r.tEnter = p.tEnter[lane];
    return r;
  }

  // The whole packet goes on alone from entering mirror wall block (cx, cz): the lanes' points
  // on its sides are lit together where their walks need them, and the final hits past their
  // bounces wait (LateHit) to be lit together once all four are known. Out of line:
  // samplePacket's own walk keeps its registers.
  [[gnu::noinline]] void handOverAtMirror(std::int32_t x, std::int32_t y, std::size_t c,
                                          const Row& row, const PacketRays& p, std::int32_t cx,
                                          std::int32_t cz, std::int64_t cells,
                                          const PacketLayers& lanes,
                                          std::vector<TransparentLayer>& layers) const {
    LateHit late[kPacketLanes];
    int waiting = 0;
    const CellInfo& info = cell(cx, cz);
    const VelvoImage* image = world_.textures.at(info.wall);
    MirrorBounce bounce[kPacketLanes];
    int bouncing = 0;
    const MirrorSideHits hits = mirrorSideHits(p, info, cx, cz);
    // No lane bounces in a plain block, nor where the walks may not bounce.
    // The loop's own opacity and distance tests ahead of the turn, the lanes' at once: the packet
    // adds up each lane's opacity as the walk would, layer by layer, and the distance offset is
    // still 0.
    Lanes opacity;
    std::memcpy(&opacity, lanes.opacity, sizeof opacity);
    const int turning =
        info.renderPlain || maxRaytrace_ <= 0
            ? 0
            : hits.met & laneBits(opacity < kStopOpacity && 0.0f + p.tEnter < maxDistance_);
    for (int rest = turning; rest != 0; rest &= rest - 1) {
      const int lane = std::countr_zero(static_cast<unsigned>(rest));
      if (mirrorTurn(image, cells + lanes.extraSteps[lane], lanes, lane, hits, bounce[lane]))
        bouncing |= 1 << lane;
    }
    BouncedRays bounced;
    // Not cleared first: each lane's ray is set whole below, from its bounce or from the packet.
    union LaneRays {
      LaneRays() {}
      Ray ray[kPacketLanes];
    } rays;
    if (bouncing != 0) {
      bounceLanes(p, hits, bounced);
      bouncedRays(bounced, rays.ray);
    }
    // Where every lane meets a side, the loop mostly lights each lane's point there (the
    // mirror's texel, or the final hit where it does not bounce).
    LaneLights known;
    // Does nothing, but says the rays may leave samplePacket by address here: told they do not,
    // GCC keeps more of them in registers through samplePacket's walk, which then spills and
    // costs some 2M instructions a frame more.
    asm volatile("" : : "r"(&p));
    if (hits.found == kAllLanes) {
      pointsOfLanes(hits.x, hits.y, hits.z, known.point);
      known.state = LaneLights::State::kPlaced;
    }
    for (int lane = 0; lane < kPacketLanes; ++lane) {
      const bool bouncer = (bouncing & (1 << lane)) != 0;
      Ray& r = rays.ray[lane];
      // Made in its slot: assigned, the ray is made aside and then copied over.
      if (!bouncer) ::new (static_cast<void*>(&r)) Ray(laneRay(p, lane, cx, cz));
      handOver(x, y, c, row, r, cells, lane, lanes, layers, &known,
               &late[lane], bouncer ? &bounce[lane] : nullptr);
      if (late[lane].waiting) waiting |= 1 << lane;
    }
    if (waiting == 0) return;
    // The reflected rays of one mirror side mostly end near each other.
    Vec3 light[kPacketLanes];
    if (waiting == kAllLanes) {
      Lanes red, green, blue;
      light4(Lanes{late[0].px, late[1].px, late[2].px, late[3].px},
             Lanes{late[0].py, late[1].py, late[2].py, late[3].py},
             Lanes{late[0].pz, late[1].pz, late[2].pz, late[3].pz}, red, green, blue);
      // Under as many layers as a packet lane carries, the four are shaded together as the
      // packet's own final hits (one fog fraction of the distance fogs the hit and the result).
      if (std::max({late[0].count, late[1].count, late[2].count, late[3].count}) <= kLaneLayers) {
        PacketLayers under;
        for (int lane = 0; lane < kPacketLanes; ++lane) {
          // All of a lane's slots in one fixed copy (no call); those past count go unread.
          static_assert(LateHit::kMostLayers >= kLaneLayers);
          std::memcpy(under.at[lane], late[lane].layers, sizeof under.at[lane]);
        }
        // The lanes shadeLanes loads whole are stored whole: a wide load of lanes stored one at
        // a time would wait for the stores.
        const LaneMask counts = {late[0].count, late[1].count, late[2].count, late[3].count};
        std::memcpy(under.count, &counts, sizeof counts);
        const LaneMask colours = {static_cast<std::int32_t>(packedTexel(late[0].texel)),
                                  static_cast<std::int32_t>(packedTexel(late[1].texel)),
                                  static_cast<std::int32_t>(packedTexel(late[2].texel)),
                                  static_cast<std::int32_t>(packedTexel(late[3].texel))};
        const Lanes t = {late[0].distance, late[1].distance, late[2].distance, late[3].distance};
        shadeLanes(x, y, c, row, colours, red, green, blue, t, kAllLanes, under);
        return;
      }
      for (int lane = 0; lane < kPacketLanes; ++lane)
        light[lane] = {red[lane], green[lane], blue[lane]};
    }
    for (int lane = 0; lane < kPacketLanes; ++lane) {
      if ((waiting & (1 << lane)) == 0) continue;
      const LateHit& h = late[lane];
      if (waiting != kAllLanes) light[lane] = lightOf({h.px, h.py, h.pz}, &known, lane);
      const float f = fogFraction(h.k, h.distance);
      Channels shade = foggedHit(litTexel(h.texel, light[lane]), f);
      shade = underLayers(shade, h.layers, static_cast<std::size_t>(h.count), h.k);
      writeBlock(h.x, h.y, fogged(shade, fogChannels_, f).packed());
    }
  }

  // A mirror texel a walk bounced off, waiting for its light: its layer's colour is the texel
  // lit at the point, tinted by the mirror. The point is plain floats (a Vec3 would be zeroed):
  // every walk holds a list of these, and most never fill a slot.
  struct MirrorTexel {
    std::size_t layer;
    float x, y, z;
    const std::uint8_t* texel;
    const std::uint8_t* mirror;
  };
  // Walks bounce up to maxRaytrace times; with this many texels waiting they are lit at once, so
  // the list stays on the stack.
  static constexpr int kWaitingMirrors = 4;

  // A walk's first turn in a mirror wall block when it bounces there: the walk goes on from the
  // bounced ray with the mirror's layer and texel (trace's own steps for that turn).
  struct MirrorBounce {
    float distOffset = 0.0f;
    TransparentLayer layer;
    MirrorTexel mirror;
  };

  // What the sample loop's first turn in a mirror wall block finds of the block's sides for the
  // packet's lanes entering it: the lanes (bits) that meet a side (found), those of them that
  // miss the block's quad box and meet it within the wall's height (met), and where (t, side,
  // the point x, y, z, and u, v as nearestWallSide and wallUV give them).
  struct MirrorSideHits {
    int found = 0, met = 0;
    Lanes t, x, y, z, u, v;
    LaneMask side;
    // The lanes' texels of the wall texture and of its reflection map as offsets in their
    // pixels, when offsetsMade (texelOffsetLanes).
    bool offsetsMade = false;
    std::int32_t texel[kPacketLanes], mirror[kPacketLanes];
  };

  // nearestWallSide per lane for a packet entering wall block `info` (no direction component of
  // a packet is 0): the lanes that meet a side, with its t and index (t 0 and side -1 for the
  // others). A later side only when strictly nearer.
  LaneMask wallSideLanes(const PacketRays& p, const CellInfo& info, Lanes& t,
                         LaneMask& side) const {
    const Vec3 o = start_.o;
    const Lanes tExit = laneMin(p.tMaxZ, p.tMaxX);
    const Lanes from = p.tEnter - kCellTolerance;
    const Lanes to = tExit + kCellTolerance;
    const float planes[4] = {info.x0, info.x1, info.z0, info.z1};
    side = LaneMask{} - 1;
    t = Lanes{};
    for (int s = 0; s < 4; ++s) {
      const bool alongX = s < 2;
      const Lanes ts = (planes[s] - (alongX ? o.x : o.z)) / (alongX ? p.dx : p.dz);
      const Lanes other = alongX ? o.z + p.dz * ts : o.x + p.dx * ts;
      const float lo = alongX ? info.z0 : info.x0;
      const float hi = alongX ? info.z1 : info.x1;
      const LaneMask take = ts >= from && ts <= to && other >= lo - kCellTolerance &&
                            other <= hi + kCellTolerance && (side < 0 || ts < t);
      t = pick(take, ts, t);
      side = pick(take, LaneMask{} + s, side);
    }
    return side >= 0;
  }

  // nearestWallSide and wallUV per lane for a packet entering mirror wall block (cx, cz) `info`.
  MirrorSideHits mirrorSideHits(const PacketRays& p, const CellInfo& info, std::int32_t cx,
                                std::int32_t cz) const {
    const Vec3 o = start_.o;
    MirrorSideHits hits;
    const LaneMask found = wallSideLanes(p, info, hits.t, hits.side);
    const Lanes hx = o.x + p.dx * hits.t, hz = o.z + p.dz * hits.t, hy = o.y + p.dy * hits.t;
    hits.x = hx;
    hits.y = hy;
    hits.z = hz;
    hits.found = laneBits(found);
    LaneMask met = found & (hy >= -kCellTolerance) & (hy <= tile_ + kCellTolerance);
    // findHit tests the quads first: a lane that meets their box goes the general way.
    if (info.quadCount != 0)
      met &= ~boxHits(p, cellQuadBoxLanes_[cellIndex(cx, cz)], laneMin(p.tMaxZ, p.tMaxX));
    hits.met = laneBits(met);
    hits.u = pick(hits.side >= 2, clampUnit((hx - info.x0) / tile_),
                  clampUnit((hz - info.z0) / tile_));
    hits.v = clampUnit(hy / tile_);
    hits.offsetsMade =
        hits.met != 0 &&
        texelOffsetLanes(texelGrids_[static_cast<std::size_t>(info.wall)], hits.u, hits.v,
                         hits.texel) &&
        texelOffsetLanes(reflectionGrids_[static_cast<std::size_t>(info.wall)], hits.u, hits.v,
                         hits.mirror);
    return hits;
  }

  // The sample loop's first turn of packet lane `lane`, entering a mirror wall block (the wall
  // texture `image`) that is not plain, walks that may bounce, short of the stop opacity and the
  // greatest distance, having walked `walked` turns with its `lanes` layers, where it meets a
  // side (`hits`): true when it bounces there (trace's own steps), `bounce` then holding the
  // mirror's layer, texel and point; bounceLanes then takes the bounce. False when the loop must
  // take the turn itself.
  bool mirrorTurn(const VelvoImage* image, std::int64_t walked, const PacketLayers& lanes,
                  int lane, const MirrorSideHits& hits, MirrorBounce& bounce) const {
    if (walked + 1 > walkStepBound_) return false;
    const float u = hits.u[lane], v = hits.v[lane];
    const std::uint8_t* texel =
        hits.offsetsMade ? image->pixels + hits.texel[lane] : textureTexel(image, u, v);
    if (texel[3] != 255) return false;
    const std::uint8_t* mirror =
        hits.offsetsMade ? image->reflectionPixels + hits.mirror[lane]
                         : wrappedTexel(image->reflectionPixels, image->reflectionWidth,
                                        image->reflectionHeight, u, v);
    if (mirror[0] == 0 && mirror[1] == 0 && mirror[2] == 0) return false;
    const float w = kAlphaOf[mirror[3]] * reflectionIntensity_;
    bounce.mirror.layer = static_cast<std::size_t>(lanes.count[lane]);
    bounce.mirror.x = hits.x[lane];
    bounce.mirror.y = hits.y[lane];
    bounce.mirror.z = hits.z[lane];
    bounce.mirror.texel = texel;
    bounce.mirror.mirror = mirror;
    bounce.distOffset = 0.0f + hits.t[lane];
    bounce.layer = {0, 0, 0, 1.0f - w, bounce.distOffset};
    return true;
  }

  // The bounced rays of a packet's lanes, as startWalk starts them, lane by lane.
  struct BouncedRays {
    Lanes ox, oy, oz, dx, dy, dz, invX, invY, invZ, deltaX, deltaZ, maxX, maxZ;
    LaneMask px, py, pz, stepX, stepZ;
    std::int32_t cx[kPacketLanes], cz[kPacketLanes];
  };

  // Lane `lane` of b as the sample loop's ray, ready to walk.
  static Ray bouncedRay(const BouncedRays& b, int lane) {
    Ray r;
    r.o = {b.ox[lane], b.oy[lane], b.oz[lane]};
    r.d = {b.dx[lane], b.dy[lane], b.dz[lane]};
    r.px = b.px[lane] != 0;
    r.py = b.py[lane] != 0;
    r.pz = b.pz[lane] != 0;
    r.inv = {b.invX[lane], b.invY[lane], b.invZ[lane]};
    r.cx = b.cx[lane];
    r.cz = b.cz[lane];
    r.stepX = b.stepX[lane];
    r.stepZ = b.stepZ[lane];
    r.tDeltaX = b.deltaX[lane];
    r.tDeltaZ = b.deltaZ[lane];
    r.tMaxX = b.maxX[lane];
    r.tMaxZ = b.maxZ[lane];
    r.tEnter = 0.0f;
    return r;
  }

  // Every lane of b as bouncedRay makes it, into rays.
  static void bouncedRays(const BouncedRays& b, Ray (&rays)[kPacketLanes]) {
#if defined(SORREL_SSE2_LANES)
    // Four fields at a time, the ray's consecutive 4-byte fields from `offset`: the lanes turned
    // into rows, one row a ray's, by a transposition rather than a gather per field and lane.
    const auto fields = [&rays](std::size_t offset, Lanes a, Lanes b1, Lanes c, Lanes d) {
      __m128 r0 = reinterpret_cast<__m128>(a), r1 = reinterpret_cast<__m128>(b1),
             r2 = reinterpret_cast<__m128>(c), r3 = reinterpret_cast<__m128>(d);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      const __m128 rows[kPacketLanes] = {r0, r1, r2, r3};
      for (int lane = 0; lane < kPacketLanes; ++lane)
        std::memcpy(reinterpret_cast<unsigned char*>(&rays[lane]) + offset, &rows[lane],
                    sizeof rows[lane]);
    };
    static_assert(std::is_trivially_copyable_v<Ray> && sizeof(bool) == 1);
    static_assert(offsetof(Ray, o) == 0 && offsetof(Ray, d) == 12 && offsetof(Ray, inv) == 24 &&
                  offsetof(Ray, px) == 36 && offsetof(Ray, py) == 37 && offsetof(Ray, pz) == 38 &&
                  offsetof(Ray, cx) == 40 && offsetof(Ray, cz) == 44 &&
                  offsetof(Ray, stepX) == 48 && offsetof(Ray, stepZ) == 52 &&
                  offsetof(Ray, tDeltaX) == 56 && offsetof(Ray, tDeltaZ) == 60 &&
                  offsetof(Ray, tMaxX) == 64 && offsetof(Ray, tMaxZ) == 68 &&
                  offsetof(Ray, tEnter) == 72);
    const auto asLanes = [](LaneMask m) { return reinterpret_cast<Lanes>(m); };
    LaneMask cx, cz;
    std::memcpy(&cx, b.cx, sizeof cx);
    std::memcpy(&cz, b.cz, sizeof cz);
    // The three flags as bytes 1 or 0, and a zero byte where the fields' padding lies.
    const LaneMask flags = (b.px & 1) | ((b.py & 1) << 8) | ((b.pz & 1) << 16);
    fields(0, b.ox, b.oy, b.oz, b.dx);
    fields(16, b.dy, b.dz, b.invX, b.invY);
    fields(32, b.invZ, asLanes(flags), asLanes(cx), asLanes(cz));
    fields(48, asLanes(b.stepX), asLanes(b.stepZ), b.deltaX, b.deltaZ);
    for (int lane = 0; lane < kPacketLanes; ++lane) {
      rays[lane].tMaxX = b.maxX[lane];
      rays[lane].tMaxZ = b.maxZ[lane];
      rays[lane].tEnter = 0.0f;
    }
#else
    for (int lane = 0; lane < kPacketLanes; ++lane) rays[lane] = bouncedRay(b, lane);
#endif
  }

  // The bounces of the lanes off their mirror sides (mirrorTurn), taken together: each lane's
  // reflected direction and new walk start as trace and startWalk take them, the same float
  // steps lane by lane. Only the bouncing lanes' figures are read.
  void bounceLanes(const PacketRays& p, const MirrorSideHits& hits, BouncedRays& b) const {
    // Sides 0 to 3 face -x, +x, -z, +z.
    const Lanes minus = Lanes{} - 1.0f, plus = Lanes{} + 1.0f;
    const Lanes nx = pick(hits.side == 0, minus, pick(hits.side == 1, plus, Lanes{}));
    const Lanes ny = Lanes{};
    const Lanes nz = pick(hits.side == 2, minus, pick(hits.side == 3, plus, Lanes{}));
    const Lanes twice = 2.0f * (p.dx * nx + p.dy * ny + p.dz * nz);
    Lanes rx = p.dx - nx * twice, ry = p.dy - ny * twice, rz = p.dz - nz * twice;
    const Lanes length = laneLengths(rx * rx + ry * ry + rz * rz);
    const LaneMask scaled = length > 0.0f;
    rx = pick(scaled, rx / length, rx);
    ry = pick(scaled, ry / length, ry);
    rz = pick(scaled, rz / length, rz);
    const Lanes ox = hits.x + rx * kBounceOffset, oy = hits.y + ry * kBounceOffset,
                oz = hits.z + rz * kBounceOffset;
    b.ox = ox;
    b.oy = oy;
    b.oz = oz;
    b.dx = rx;
    b.dy = ry;
    b.dz = rz;
    // walkCellOf's cells and the boundaries the steps head for, lane by lane.
    const Lanes cellX = ox / tile_, cellZ = oz / tile_;
    Lanes boundaryX, boundaryZ;
    std::int32_t (&cx)[kPacketLanes] = b.cx;
    std::int32_t (&cz)[kPacketLanes] = b.cz;
    bool boundariesMade = false;
#if defined(SORREL_SSE2_LANES)
    const LaneMask cellsX =
        reinterpret_cast<LaneMask>(saturatingInt32s(reinterpret_cast<__m128>(cellX)));
    const LaneMask cellsZ =
        reinterpret_cast<LaneMask>(saturatingInt32s(reinterpret_cast<__m128>(cellZ)));
    std::memcpy(cx, &cellsX, sizeof cx);
    std::memcpy(cz, &cellsZ, sizeof cz);
    // toBoundary's sum converts alike in 32 bits, short of the topmost cell (a true mask is -1).
    if (laneBits((cellsX == INT32_MAX) | (cellsZ == INT32_MAX)) == 0) {
      boundaryX = __builtin_convertvector(cellsX - (rx > 0.0f), Lanes) * tile_ - ox;
      boundaryZ = __builtin_convertvector(cellsZ - (rz > 0.0f), Lanes) * tile_ - oz;
      boundariesMade = true;
    }
#endif
    for (int lane = 0; lane < kPacketLanes && !boundariesMade; ++lane) {
      cx[lane] = saturatingCast<std::int32_t>(cellX[lane]);
      cz[lane] = saturatingCast<std::int32_t>(cellZ[lane]);
      boundaryX[lane] = toBoundary(cx[lane], rx[lane] > 0.0f ? 1 : 0, tile_, ox[lane]);
      boundaryZ[lane] = toBoundary(cz[lane], rz[lane] > 0.0f ? 1 : 0, tile_, oz[lane]);
    }
    // d > 0 ? 1 : -1, a true mask being -1.
    b.stepX = ((rx > 0.0f) & 2) - 1;
    b.stepZ = ((rz > 0.0f) & 2) - 1;
    b.px = laneAbs(rx) < kDirectionEpsilon;
    b.py = laneAbs(ry) < kDirectionEpsilon;
    b.pz = laneAbs(rz) < kDirectionEpsilon;
    b.invX = pick(b.px, Lanes{}, 1.0f / rx);
    b.invY = pick(b.py, Lanes{}, 1.0f / ry);
    b.invZ = pick(b.pz, Lanes{}, 1.0f / rz);
    const Lanes most = Lanes{} + FLT_MAX;
    b.deltaX = pick(laneAbs(rx) > kDirectionEpsilon, tile_ / laneAbs(rx), most);
    b.deltaZ = pick(laneAbs(rz) > kDirectionEpsilon, tile_ / laneAbs(rz), most);
    const Lanes tx = boundaryX / rx, tz = boundaryZ / rz;
    b.maxX = pick(tx >= 0.0f, tx, most);
    b.maxZ = pick(tz >= 0.0f, tz, most);
  }

  // A final hit whose light waits for the other lanes' (handOverAtMirror): what trace shades
  // and writes once it has the light.
  struct LateHit {
    static constexpr int kMostLayers = 8;
    // The rest is written where waiting is set, and read only then: a hand-over makes four.
    bool waiting = false;
    const std::uint8_t* texel;
    float px, py, pz;
    float k, distance;
    std::int32_t x, y;
    int count;
    TransparentLayer layers[kMostLayers];
  };

  // Whether cell (cx, cz) is a wall block of the map with a mirror texture. A packet may stop
  // outside the map.
  bool mirrorWall(std::int32_t cx, std::int32_t cz) const {
    if (static_cast<std::uint32_t>(cx) >= static_cast<std::uint32_t>(map_.w) ||
        static_cast<std::uint32_t>(cz) >= static_cast<std::uint32_t>(map_.h))
      return false;
    // A wall of 0 or below is no texture, and flags 0 where it is read as unsigned.
    const std::uint32_t wall = static_cast<std::uint32_t>(cell(cx, cz).wall);
    return wall < mirrorTextures_.size() && mirrorTextures_[wall] != 0;
  }

  // lightAt4 on the render's world, whose hints and tile size renderScene has checked.
  void light4(Lanes px, Lanes py, Lanes pz, Lanes& red, Lanes& green, Lanes& blue) const {
    const LightInLanes light = lightAt4WithHints(world_, px, py, pz, minBright_, maxBright_);
    red = light.red;
    green = light.green;
    blue = light.blue;
  }
  void light4(const Vec3 (&points)[kPacketLanes], Vec3 (&light)[kPacketLanes]) const {
    const PointLanes lanes = lanesOfPoints(points);
    Lanes red, green, blue;
    light4(lanes.x, lanes.y, lanes.z, red, green, blue);
    pointsOfLanes(red, green, blue, light);
  }

  // lightAt at p, or lane's known light when p is its point.
  Vec3 lightOf(Vec3 p, LaneLights* known, int lane) const {
    if (known != nullptr && known->state == LaneLights::State::kPlaced) {
      light4(known->point, known->light);
      known->state = LaneLights::State::kLit;
    }
    if (known == nullptr || known->state != LaneLights::State::kLit ||
        !sameBits(p, known->point[lane]))
      return lightAt(world_, p, minBright_, maxBright_);
    return known->light[lane];
  }

  static bool sameBits(Vec3 a, Vec3 b) {
    return std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(b.x) &&
           std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(b.y) &&
           std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(b.z);
  }

  // The sample loop takes a lane over at r's cell entry, with its layers; `known`, when not
  // null, holds lights its walk may need.
  void handOver(std::int32_t x, std::int32_t y, std::size_t c, const Row& row, Ray& r,
                std::int64_t cells, int lane, const PacketLayers& lanes,
                std::vector<TransparentLayer>& layers,
                LaneLights* known = nullptr, LateHit* late = nullptr,
                const MirrorBounce* bounced = nullptr) const {
    // Mostly none: clear and append costs less than assign.
    layers.clear();
    const int kept = lanes.count[lane];
    for (int i = 0; i < kept; ++i) layers.push_back(lanes.at[lane][i]);
    std::int64_t walked = cells + lanes.extraSteps[lane];
    if (bounced != nullptr) {
      layers.push_back(bounced->layer);
      walked = 0;
    }
    trace(x + static_cast<std::int32_t>(step_) * lane, y,
          columns_[c + static_cast<std::size_t>(lane)], row, r, walked, layers, known, lane, late,
          bounced);
  }

  // The packet's common step to the next cell, the sample loop's advance() per lane; false when
  // the active lanes took it along different axes (tookX tells which). minusDeltaX and
  // minusDeltaZ are -p.tDeltaX and -p.tDeltaZ, negated once by the walk.
  static bool stepPacket(const PacketRays& p, Lanes& tEnter, Lanes& tMaxX, Lanes& tMaxZ,
                         Lanes minusDeltaX, Lanes minusDeltaZ, int active, std::int32_t& cx,
                         std::int32_t& cz, LaneMask& tookX) {
    tookX = tMaxX < tMaxZ;
    tEnter = laneMin(tMaxX, tMaxZ);  // tookX ? tMaxX : tMaxZ
    // t - (-delta) is t + delta, and t - (+0) is t even for -0: a mask and a subtraction in place
    // of each select.
    tMaxX -= reinterpret_cast<Lanes>(tookX & reinterpret_cast<LaneMask>(minusDeltaX));
    tMaxZ -= reinterpret_cast<Lanes>(~tookX & reinterpret_cast<LaneMask>(minusDeltaZ));
    const int bits = laneBits(tookX) & active;
    if (bits == active) {
      cx += p.stepX;
    } else if (bits == 0) {
      cz += p.stepZ;
    } else {
      return false;
    }
    return true;
  }

  // The packet has stopped on entering cell (cx, cz) because some lane may meet a quad there.
  // Each active lane takes the sample loop's turns in the cell, the same tests in the same order:
  // an opaque texel (no mirror) ends the lane, a see-through one adds its layer and the cell is
  // tested again past it. Returns the lanes the cell shows nothing more, to walk on together; a
  // lane that meets a mirror goes on alone from the cell's entry with the layers it brought (the
  // loop finds this cell's again).
  int quadCellLanes(PacketLayers& lanes, std::int32_t x, std::int32_t y, std::size_t c,
                    const Row& row, const PacketRays& p, std::int32_t cx, std::int32_t cz,
                    std::int64_t cells, int active, const LaneQuads& quads,
                    std::vector<TransparentLayer>& layers) const {
    const CellInfo& info = cell(cx, cz);
    // The packet's walk found no plane an active lane meets in this cell from its entry on; with
    // no wall and no step faces either, the cell's other tests find nothing there, nor from any
    // later start in the cell.
    const bool onlyQuads = info.wall <= 0 && (info.renderFaces[0] | info.renderFaces[1]) == 0;
    // There only the planes can hide a lane's quad: the lanes are tested together.
    const int hidden = onlyQuads ? planesHideQuads(info, p, quads) : 0;
    // When the lanes there show one quad, its texels are looked up for them all at once.
    const int shown = onlyQuads ? quads.found & ~hidden & active : 0;
    const VelvoImage* sharedImage = nullptr;
    std::int32_t offsets[kPacketLanes];
    if (shown != 0) {
      const std::int32_t quad = quads.quad[std::countr_zero(static_cast<unsigned>(shown))];
      if ((laneBits(quads.quad == quad) & shown) == shown) {
        const std::int32_t texture = world_.quads[static_cast<std::size_t>(quad)].texture;
        const VelvoImage* image = world_.textures.at(texture);
        if (image != nullptr && texelOffsetLanes(texelGrids_[static_cast<std::size_t>(texture)],
                                                 quads.u, quads.v, offsets))
          sharedImage = image;
      }
    }
    int walkOn = 0, lit = 0;
    // The lit lanes' texels and distances.
    LaneMask colours = {};
    Lanes hitT = {};
    const auto light = [&](int lane, const std::uint8_t* texel, float t) {
      colours = withLane(colours, lane, static_cast<std::int32_t>(packedTexel(texel)));
      hitT = withLane(hitT, lane, t);
      lit |= 1 << lane;
    };
    // The lanes left for the general turns below, with the layers each brought.
    int general = active;
    int keptCounts[kPacketLanes];
    float keptOpacities[kPacketLanes];
    // Where only quads count, the first turn meets the shown quad or nothing, and a lane past a
    // see-through one meets nothing more unless its quad lay ahead of its entry: those turns in
    // a loop of their own, without the general turn's state.
    if (onlyQuads) {
      general = 0;
      walkOn = active & ~shown;
      const int passed =
          sharedImage != nullptr && sharedImage->reflectionPixels == nullptr
              ? passSeeThroughLanes(p, quads, sharedImage->pixels, offsets, cells, shown, lanes)
              : 0;
      walkOn |= passed;
      for (int rest = shown & ~passed; rest != 0; rest &= rest - 1) {
        const int lane = std::countr_zero(static_cast<unsigned>(rest));
        const int kept = lanes.count[lane];
        const float keptOpacity = lanes.opacity[lane];
        const bool fromShared = sharedImage != nullptr;
        const VelvoImage* image =
            fromShared ? sharedImage
                       : world_.textures.at(
                             world_.quads[static_cast<std::size_t>(quads.quad[lane])].texture);
        if (image == nullptr) {
          walkOn |= 1 << lane;
          continue;
        }
        const std::uint8_t* texel =
            fromShared ? image->pixels + static_cast<std::size_t>(offsets[lane])
                       : textureTexel(image, quads.u[lane], quads.v[lane]);
        const std::uint8_t a = texel[3];
        const float t = quads.t[lane];
        if (a == 255 && image->reflectionPixels == nullptr) {
          light(lane, texel, t);
          continue;
        }
        if (a == 255 || (a > 0 && lanes.count[lane] == kLaneLayers)) {
          Ray entered = laneRay(p, lane, cx, cz);
          handOver(x, y, c, row, entered, cells, lane, lanes, layers);
          continue;
        }
        if (a > 0) {
          const float alpha = kAlphaOf[a];
          // The search takes only t above kDirectionEpsilon: 0 + t is t.
          lanes.at[lane][lanes.count[lane]++] = {texel[0], texel[1], texel[2], alpha, t};
          lanes.opacity[lane] += (1.0f - lanes.opacity[lane]) * alpha;
        }
        // The loop's 0 + t compares as t.
        if (!(lanes.opacity[lane] < kStopOpacity && t < maxDistance_) ||
            cells + lanes.extraSteps[lane] + 2 > walkStepBound_) {
          writeLayered(x + static_cast<std::int32_t>(step_) * lane, y,
                       fogGrowth(columns_[c + static_cast<std::size_t>(lane)], row),
                       fogByteChannels_, lanes, lane, t);
          continue;
        }
        if (t >= p.tEnter[lane]) {
          walkOn |= 1 << lane;
          lanes.extraSteps[lane] += 1;
          continue;
        }
        general |= 1 << lane;
        keptCounts[lane] = kept;
        keptOpacities[lane] = keptOpacity;
      }
    }
    for (int rest = general; rest != 0; rest &= rest - 1) {
      const int lane = std::countr_zero(static_cast<unsigned>(rest));
      const int kept = onlyQuads ? keptCounts[lane] : lanes.count[lane];
      const float keptOpacity = onlyQuads ? keptOpacities[lane] : lanes.opacity[lane];
      // A quads-only lane takes its second turn from its quad.
      float tEnter = onlyQuads ? quads.t[lane] : p.tEnter[lane];
      // The lane as the sample loop's ray, made when a test or the hand-over needs it; tEnter is
      // its entry.
      std::optional<Ray> r;
      const auto rayFrom = [&](float entry) -> Ray& {
        if (!r) r.emplace(laneRay(p, lane, cx, cz));
        r->tEnter = entry;
        return *r;
      };
      const float tExit = std::min(p.tMaxX[lane], p.tMaxZ[lane]);
      bool ignore[4] = {false, false, false, false};
      std::uint8_t rejected = 0;
      Hit hit;
      // Loop turns in this cell beyond the first; the packet's walk has checked the first may be
      // taken.
      std::int64_t turns = 0;
      // The first turn's quad pass comes from the lanes' search: its quad unless hidden, else
      // the rest of the cell's tests (findHit told to skip the quads). A lane of a quads-only
      // cell comes here for its second turn, past its quad.
      bool found;
      if (onlyQuads) {
        ignore[kQuads] = true;
        turns = 1;
        found = findHit(rayFrom(tEnter), tExit, info, ignore, rejected, true, hit);
      } else if ((quads.found & (1 << lane)) != 0 &&
                 !quadHidden(rayFrom(tEnter), tExit, info, kNoIgnore, quads.t[lane])) {
        hit.surface = Surface::kQuad;
        hit.blindFace = 0;
        hit.quad = quads.quad[lane];
        hit.t = quads.t[lane];
        hit.u = quads.u[lane];
        hit.v = quads.v[lane];
        found = true;
      } else {
        const bool skipQuads[4] = {true, false, false, false};
        found = findHit(rayFrom(tEnter), tExit, info, skipQuads, 0, true, hit);
      }
      for (;; found = onlyQuads && !ignore[kWalls] && !ignore[kUpper] && !ignore[kLower] &&
                      tEnter >= p.tEnter[lane]
                          ? false
                          : findHit(rayFrom(tEnter), tExit, info, ignore, rejected, true, hit)) {
        if (!found) {
          walkOn |= 1 << lane;
          break;
        }
        const VelvoImage* image = world_.textures.at(textureIndexOf(hit));
        if (image == nullptr) {
          walkOn |= 1 << lane;
          break;
        }
        const std::uint8_t* texel = textureTexel(image, hit.u, hit.v);
        const std::uint8_t a = texel[3];
        if (a == 255 && image->reflectionPixels == nullptr) {
          light(lane, texel, hit.t);
          break;
        }
        if (a == 255 || (a > 0 && lanes.count[lane] == kLaneLayers)) {
          lanes.count[lane] = kept;
          lanes.opacity[lane] = keptOpacity;
          handOver(x, y, c, row, rayFrom(p.tEnter[lane]), cells, lane, lanes, layers);
          break;
        }
        if (a > 0) {
          const float alpha = kAlphaOf[a];
          lanes.at[lane][lanes.count[lane]++] = {texel[0], texel[1], texel[2], alpha, 0.0f + hit.t};
          lanes.opacity[lane] += (1.0f - lanes.opacity[lane]) * alpha;
        }
        ignore[familyOf(hit.surface)] = true;
        rejected |= hit.blindFace;
        tEnter = hit.t;
        // The loop's own tests ahead of its next turn.
        if (!(lanes.opacity[lane] < kStopOpacity && 0.0f + tEnter < maxDistance_) ||
            cells + lanes.extraSteps[lane] + turns + 2 > walkStepBound_) {
          writeLayered(x + static_cast<std::int32_t>(step_) * lane, y,
                       fogGrowth(columns_[c + static_cast<std::size_t>(lane)], row),
                       fogByteChannels_, lanes, lane, tEnter);
          break;
        }
        ++turns;
      }
      if ((walkOn & (1 << lane)) != 0) lanes.extraSteps[lane] += turns;
    }
    if (lit != 0) {
      // Opaque texels end their lanes, lit as the loop lights its final hit.
      const Vec3 o = start_.o;
      lightAndShade(x, y, c, row, colours, o.x + p.dx * hitT, o.y + p.dy * hitT, o.z + p.dz * hitT,
                    hitT, lit, lanes);
    }
    return walkOn;
  }

  // The common first turn of quadCellLanes' quads-only cells, for the `shown` lanes together:
  // a lane whose texel (at `offsets` in `pixels`) is see-through, with room left for its layer,
  // that stays under the stop opacity and whose quad lies past its entry takes its layer and walks
  // on, while no lane's walk nears the step bound. Returns those lanes; the others are
  // untouched, for the turn lane by lane. The same float steps per lane.
  int passSeeThroughLanes(const PacketRays& p, const LaneQuads& quads,
                          const std::uint8_t* pixels, const std::int32_t (&offsets)[kPacketLanes],
                          std::int64_t cells, int shown, PacketLayers& lanes) const {
    std::uint32_t words[kPacketLanes];
    for (int lane = 0; lane < kPacketLanes; ++lane)
      std::memcpy(&words[lane], pixels + static_cast<std::size_t>(offsets[lane]), 4);
    // Built lane by lane: one load of the four words just stored would wait for the stores.
    const LaneMask alphaByte = {static_cast<std::int32_t>(alphaOfTexelWord(words[0])),
                                static_cast<std::int32_t>(alphaOfTexelWord(words[1])),
                                static_cast<std::int32_t>(alphaOfTexelWord(words[2])),
                                static_cast<std::int32_t>(alphaOfTexelWord(words[3]))};
    // Counts and opacities are stored whole below, so the next cell's loads find them at once.
    LaneMask counts;
    std::memcpy(&counts, lanes.count, sizeof counts);
    Lanes opacity;
    std::memcpy(&opacity, lanes.opacity, sizeof opacity);
    const Lanes alpha = {kAlphaOf[alphaOfTexelWord(words[0])], kAlphaOf[alphaOfTexelWord(words[1])],
                         kAlphaOf[alphaOfTexelWord(words[2])], kAlphaOf[alphaOfTexelWord(words[3])]};
    const Lanes grown = opacity + (1.0f - opacity) * alpha;
    // cells + extraSteps + 2 > walkStepBound_ for no lane, tested for all four at once (a lane
    // out of the packet only makes the test stricter).
    const std::int64_t most =
        std::max(std::max(lanes.extraSteps[0], lanes.extraSteps[1]),
                 std::max(lanes.extraSteps[2], lanes.extraSteps[3]));
    if (cells + most + 2 > walkStepBound_) return 0;
    const LaneMask go = laneMaskOf(shown) && alphaByte > 0 && alphaByte < 255 &&
                        counts != kLaneLayers && grown < kStopOpacity &&
                        quads.t < maxDistance_ && quads.t >= p.tEnter;
    const int passed = laneBits(go);
    // Loaded once: the layers' stores might otherwise change quads.t, to be read again per lane.
    const Lanes distances = quads.t;
    const auto pass = [&](int lane) {
      TransparentLayer& layer = lanes.at[lane][counts[lane]];
      // r, g, b in one store with the texel's alpha byte in the padding after them.
      std::memcpy(&layer, &words[lane], 4);
      static_assert(offsetof(TransparentLayer, alpha) == 4);
      layer.alpha = alpha[lane];
      // The search takes only t above kDirectionEpsilon: 0 + t is t.
      layer.distance = distances[lane];
      lanes.extraSteps[lane] += 1;
    };
    // Mostly all four pass: then lane by lane in straight code, not a loop over the set bits.
    if (passed == kAllLanes) {
      pass(0), pass(1), pass(2), pass(3);
    } else {
      for (int rest = passed; rest != 0; rest &= rest - 1)
        pass(std::countr_zero(static_cast<unsigned>(rest)));
    }
    // go is -1 in the passing lanes: their counts grow by one, their opacities are the grown.
    const LaneMask grownCounts = counts - go;
    std::memcpy(lanes.count, &grownCounts, sizeof grownCounts);
    const Lanes grownOpacity = pick(go, grown, opacity);
    std::memcpy(lanes.opacity, &grownOpacity, sizeof grownOpacity);
    return passed;
  }

  // quadHidden of each lane's quad in `quads` at once, for a cell with no wall block and no step
  // faces, where only its planes can hide one: the same float steps. Bit n set when lane n's is
  // hidden (meaningless for a lane without a quad).
  int planesHideQuads(const CellInfo& info, const PacketRays& p, const LaneQuads& quads) const {
    // std::min(r.tMaxX, r.tMaxZ), std::min(tExit + kCellTolerance, limit).
    const Lanes tExit = laneMin(p.tMaxZ, p.tMaxX);
    const Lanes maxT = laneMin(quads.t + kCellTolerance, tExit + kCellTolerance);
    const Lanes minT = p.tEnter + kUpperPlaneMargin;
    LaneMask hidden = LaneMask{};
    if (info.upperTexture > 0) hidden |= planeLanes(info, p, info.upperLevel, minT, maxT);
    if (info.lowerTexture > 0) hidden |= planeLanes(info, p, info.lowerLevel, minT, maxT);
    return laneBits(hidden);
  }

  // planeHit per lane for rays from the camera, widened by kCellTolerance. The walk found no
  // lane's plane within its stretch of the cell, so a hiding plane is rare: the hit points are
  // only made when some lane's t falls in range.
  LaneMask planeLanes(const CellInfo& info, const PacketRays& p, float level, Lanes minT,
                      Lanes maxT) const {
    const Vec3 o = start_.o;
    const Lanes t = (level - o.y) / p.dy;
    const LaneMask inRange = t > minT && t <= maxT;
    if (laneBits(inRange) == 0) return inRange;
    const Lanes hx = o.x + p.dx * t;
    const Lanes hz = o.z + p.dz * t;
    return inRange && hx >= info.x0 - kCellTolerance && hx <= info.x1 + kCellTolerance &&
           hz >= info.z0 - kCellTolerance && hz <= info.z1 + kCellTolerance;
  }

  // A lane's colour under its layers, nearest last as the loop blends them, written fogged by
  // where its walk ended; k is the lane's fog growth.
  void writeLayered(std::int32_t x, std::int32_t y, float k, Channels colour,
                    const PacketLayers& lanes, int lane, float end) const {
    writeFogged(x, y, underLayers(colour, lanes.at[lane], lanes.count[lane], k), k, 0.0f + end);
  }

  // c seen through the layers in front of it, the farthest (last) first, each fogged by its own
  // distance.
  Channels underLayers(Channels c, const TransparentLayer* layers, std::size_t count,
                       float k) const {
    const Channels fog = fogChannels_;
    for (std::size_t i = count; i-- > 0;) {
      const TransparentLayer& layer = layers[i];
      const float f = std::min(1.0f, layer.distance * k / maxDistance_);
      const std::uint8_t own[3] = {layer.r, layer.g, layer.b};
      const Channels lc =
          Channels::ofPacked(fogged(Channels::ofPacked(packedOf(own)), fog, f).packed());
      c = Channels::ofPacked((lc * layer.alpha + c * (1.0f - layer.alpha)).packed());
    }
    return c;
  }

  // The light at the points of the lanes in `lanes`. Four neighbouring points mostly share a
  // light list, so a full packet sets up its shadow rays together; the light is the same as one
  // call per point.
  void lightLanes(const Vec3 (&points)[kPacketLanes], int lanes,
                  Vec3 (&light)[kPacketLanes]) const {
    if (lanes == kAllLanes) {
      light4(points, light);
      return;
    }
    for (int lane = 0; lane < kPacketLanes; ++lane)
      if ((lanes & (1 << lane)) != 0)
        light[lane] = lightAt(world_, points[lane], minBright_, maxBright_);
  }

  // The same for points held as lanes of their coordinates, which lightAt4 takes as they are.
  void lightLanes(Lanes px, Lanes py, Lanes pz, int lanes, Lanes& red, Lanes& green,
                  Lanes& blue) const {
    if (lanes == kAllLanes) {
      light4(px, py, pz, red, green, blue);
      return;
    }
    Vec3 points[kPacketLanes];
    pointsOfLanes(px, py, pz, points);
    Vec3 light[kPacketLanes] = {};
    lightLanes(points, lanes, light);
    for (int lane = 0; lane < kPacketLanes; ++lane) {
      red[lane] = light[lane].x;
      green[lane] = light[lane].y;
      blue[lane] = light[lane].z;
    }
  }

  // The opaque final hits of a packet's lanes in `done`, each its texel's colour (as packedTexel
  // gives it) under its light (lanes of its channels, as lightAt4 gives it) at its distance t,
  // written as hitColour then writeLayered write them. With SSE2 the four lanes take each
  // channel's float steps together, in the scalar order; a lane under layers blends them alone.
  // Colours, light and t come in registers: lanes stored one at a time and loaded whole would
  // make the load wait for the stores.
  void shadeLanes(std::int32_t x, std::int32_t y, std::size_t c, const Row& row, LaneMask colours,
                  Lanes lightRed, Lanes lightGreen, Lanes lightBlue, Lanes t, int done,
                  const PacketLayers& lanes) const {
#if defined(SORREL_SSE2_LANES)
    const __m128 lightR = reinterpret_cast<__m128>(lightRed);
    const __m128 lightG = reinterpret_cast<__m128>(lightGreen);
    const __m128 lightB = reinterpret_cast<__m128>(lightBlue);
    // fogGrowth of each lane, rooted in double as there.
    const __m128d rowSquared = _mm_set1_pd(row.ndcSquared);
    const __m128d scale = _mm_set1_pd(kCornerScale);
    const double* squares = columnSquares_.data() + c;
    const __m128d near =
        _mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(squares), rowSquared)), scale);
    const __m128d far =
        _mm_mul_pd(_mm_sqrt_pd(_mm_add_pd(_mm_loadu_pd(squares + 2), rowSquared)), scale);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 k =
        _mm_add_ps(one, _mm_mul_ps(reinterpret_cast<__m128>(fogGrowthLanes_),
                                   _mm_movelh_ps(_mm_cvtpd_ps(near), _mm_cvtpd_ps(far))));
    const __m128i counts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.count));
    const int layered =
        ~_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(counts, _mm_setzero_si128()))) & done;
    const __m128i packed = reinterpret_cast<__m128i>(colours);
    const __m128i byteMask = _mm_set1_epi32(0xff);
    const __m128 texelR = _mm_cvtepi32_ps(_mm_and_si128(packed, byteMask));
    const __m128 texelG = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(packed, 8), byteMask));
    const __m128 texelB = _mm_cvtepi32_ps(_mm_srli_epi32(packed, 16));
    const __m128 litR = byteLanes(_mm_mul_ps(texelR, lightR));
    const __m128 litG = byteLanes(_mm_mul_ps(texelG, lightG));
    const __m128 litB = byteLanes(_mm_mul_ps(texelB, lightB));
    // hitColour's fog and writeFogged's take the same fraction: both fog by 0 + t.
    const __m128 distance = _mm_add_ps(_mm_setzero_ps(), reinterpret_cast<__m128>(t));
    const __m128 f =
        _mm_min_ps(_mm_div_ps(_mm_mul_ps(k, distance), _mm_set1_ps(maxDistance_)), one);
    const __m128 keep = _mm_sub_ps(one, f);
    // The fog colour's channels spread from the one register that holds them.
    const __m128 fog = fogChannels_.v;
    const __m128 fogR = _mm_mul_ps(_mm_shuffle_ps(fog, fog, _MM_SHUFFLE(0, 0, 0, 0)), f);
    const __m128 fogG = _mm_mul_ps(_mm_shuffle_ps(fog, fog, _MM_SHUFFLE(1, 1, 1, 1)), f);
    const __m128 fogB = _mm_mul_ps(_mm_shuffle_ps(fog, fog, _MM_SHUFFLE(2, 2, 2, 2)), f);
    __m128 shownR = byteLanes(_mm_add_ps(_mm_mul_ps(litR, keep), fogR));
    __m128 shownG = byteLanes(_mm_add_ps(_mm_mul_ps(litG, keep), fogG));
    __m128 shownB = byteLanes(_mm_add_ps(_mm_mul_ps(litB, keep), fogB));
    if (layered != 0) underLayerLanes(lanes, layered, k, shownR, shownG, shownB);
    const __m128i outR = byteInts(_mm_add_ps(_mm_mul_ps(shownR, keep), fogR));
    const __m128i outG = byteInts(_mm_add_ps(_mm_mul_ps(shownG, keep), fogG));
    const __m128i outB = byteInts(_mm_add_ps(_mm_mul_ps(shownB, keep), fogB));
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    const __m128i out = _mm_or_si128(_mm_or_si128(outR, _mm_slli_epi32(outG, 8)),
                                     _mm_or_si128(_mm_slli_epi32(outB, 16), opaque));
    if (done == kAllLanes && step_ == 1) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(output_->pixels + (y * width_ + x) * 4), out);
      return;
    }
    alignas(16) std::uint32_t words[kPacketLanes];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), out);
    for (int lane = 0; lane < kPacketLanes; ++lane) {
      if ((done & (1 << lane)) != 0)
        writeBlock(x + static_cast<std::int32_t>(step_) * lane, y, words[lane]);
    }
#else
    for (int lane = 0; lane < kPacketLanes; ++lane) {
      if ((done & (1 << lane)) == 0) continue;
      const float k = fogGrowth(columns_[c + static_cast<std::size_t>(lane)], row);
      writeLayered(x + static_cast<std::int32_t>(step_) * lane, y, k,
                   hitColour(litColour(static_cast<std::uint32_t>(colours[lane]),
                                       {lightRed[lane], lightGreen[lane], lightBlue[lane]}),
                             k, 0.0f + t[lane]),
                   lanes, lane, t[lane]);
    }
#endif
  }

#if defined(SORREL_SSE2_LANES)
  // underLayers of the lanes in `layered` together, k their fog growth: each channel takes its
  // float steps in lanes, in the scalar order. Layer i of every lane that has one, the farthest
  // first; a lane without one takes alpha 0, which gives its colour back unchanged (whole bytes,
  // times 1, plus 0).
  void underLayerLanes(const PacketLayers& lanes, int layered, __m128 k,
                       __m128& red, __m128& green, __m128& blue) const {
    // Each lane's layer count, 0 for a lane not in `layered`.
    const __m128i bits = _mm_setr_epi32(1, 2, 4, 8);
    const __m128i in = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(layered), bits), bits);
    alignas(16) int counts[kPacketLanes];
    _mm_store_si128(reinterpret_cast<__m128i*>(counts),
                    _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes.count)),
                                  in));
    const int most = std::max(std::max(counts[0], counts[1]), std::max(counts[2], counts[3]));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 maxDistance = _mm_set1_ps(maxDistance_);
    static_assert(sizeof(TransparentLayer) == 12 && offsetof(TransparentLayer, alpha) == 4 &&
                  offsetof(TransparentLayer, distance) == 8);
    const __m128i byteMask = _mm_set1_epi32(0xff);
    for (int i = most; i-- > 0;) {
      // Each lane's layer as (colour bytes, alpha, distance, 0), turned into three columns.
      __m128 rows[kPacketLanes];
      for (int lane = 0; lane < kPacketLanes; ++lane) {
        if (counts[lane] <= i) {
          rows[lane] = _mm_setzero_ps();
          continue;
        }
        // Colour bytes and alpha in the low half, the distance above it: the layer's 12 bytes.
        const TransparentLayer& layer = lanes.at[lane][i];
        rows[lane] = _mm_movelh_ps(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&layer))),
            _mm_load_ss(&layer.distance));
      }
      const __m128 w01a01 = _mm_unpacklo_ps(rows[0], rows[1]);
      const __m128 w23a23 = _mm_unpacklo_ps(rows[2], rows[3]);
      const __m128 d01 = _mm_unpackhi_ps(rows[0], rows[1]);
      const __m128 d23 = _mm_unpackhi_ps(rows[2], rows[3]);
      const __m128i words = _mm_castps_si128(_mm_movelh_ps(w01a01, w23a23));
      const __m128 a = _mm_movehl_ps(w23a23, w01a01);
      const __m128 distance = _mm_movelh_ps(d01, d23);
      const __m128 f = _mm_min_ps(_mm_div_ps(_mm_mul_ps(distance, k), maxDistance), one);
      const __m128 keep = _mm_sub_ps(one, f);
      const __m128 behind = _mm_sub_ps(one, a);
      // The layer's colour fogged by its own distance, then blended over what lies behind it.
      const auto blend = [&](__m128 shown, int shift, float fog) {
        const __m128 own =
            _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, shift), byteMask));
        const __m128 lc =
            byteLanes(_mm_add_ps(_mm_mul_ps(own, keep), _mm_mul_ps(_mm_set1_ps(fog), f)));
        return byteLanes(_mm_add_ps(_mm_mul_ps(lc, a), _mm_mul_ps(shown, behind)));
      };
      red = blend(red, 0, fog_.x);
      green = blend(green, 8, fog_.y);
      blue = blend(blue, 16, fog_.z);
    }
  }
#endif

  // startSampleRay for every lane, the same float steps; false when some ray needs what the
  // packet walk does not do (a direction component near zero, rays stepping different ways).
  bool startPacket(std::size_t c, const Row& row, PacketRays& p) const {
    Lanes ax, ay, az;
    std::memcpy(&ax, &acrossX_[c], sizeof ax);
    std::memcpy(&ay, &acrossY_[c], sizeof ay);
    std::memcpy(&az, &acrossZ_[c], sizeof az);
    const Lanes x = ax + row.up.x;
    const Lanes y = ay + row.up.y;
    const Lanes z = az + row.up.z;
    const Lanes squared = x * x + y * y + z * z;
    const Lanes length = laneLengths(squared);
    p.dx = x / length;
    p.dy = y / length;
    p.dz = z / length;
    // |d| by the sign bit: it differs from a select only in the sign of -0 and of NaN, which
    // reach nothing but comparisons (-0 fails the test below; NaN fails every one).
    const Lanes absX = laneAbs(p.dx);
    const Lanes absY = laneAbs(p.dy);
    const Lanes absZ = laneAbs(p.dz);
    const int positiveX = laneBits(p.dx > 0.0f);
    const int positiveZ = laneBits(p.dz > 0.0f);
    // A lane at exactly kDirectionEpsilon in x or z would step by FLT_MAX there: lone rays take
    // those, so every lane's step below is tile / |d|.
    // (bits + 1) & kAllLanes is 1 or 0 for lanes all one way, 2 or more for mixed ones.
    if (laneBits(absX <= kDirectionEpsilon || absY < kDirectionEpsilon ||
                 absZ <= kDirectionEpsilon) != 0 ||
        (((positiveX + 1) & kAllLanes) | ((positiveZ + 1) & kAllLanes)) > 1)
      return false;
    p.invX = 1.0f / p.dx;
    p.invY = 1.0f / p.dy;
    p.invZ = 1.0f / p.dz;
    // 1 or -1 from the lanes' one sign, without a branch.
    p.stepX = (positiveX & 1) * 2 - 1;
    p.stepZ = (positiveZ & 1) * 2 - 1;
    p.tDeltaX = tile_ / absX;
    p.tDeltaZ = tile_ / absZ;
    const Lanes tx = start_.toBoundaryX[positiveX & 1] / p.dx;
    const Lanes tz = start_.toBoundaryZ[positiveZ & 1] / p.dz;
    p.tMaxX = pick(tx >= 0.0f, tx, Lanes{} + FLT_MAX);
    p.tMaxZ = pick(tz >= 0.0f, tz, Lanes{} + FLT_MAX);
    p.tEnter = Lanes{};
    return true;
  }

  // The packet has stopped on entering cell (cx, cz), a cell with no wall block where some lane
  // may meet a plane. Unless a lane may meet a quad first, the sample loop would test nothing
  // before the planes, so each lane's plane hit is found here by the loop's float steps, and a
  // lane whose texel there is opaque and no mirror is shaded and written at once. Returns the
  // lanes done; the others walk on alone from the cell's entry, as if this had not been tried.
  // Only active lanes are tried; each is shaded under the layers it carries.
  // The walk stopped for the plane at distances planeT: the upper one unless atLower, when it
  // found no active lane meeting the upper plane within its stretch.
  int finishPlaneHits(std::int32_t x, std::int32_t y, std::size_t c, const Row& row,
                      const PacketRays& p, std::int32_t cx, std::int32_t cz, int active,
                      const PacketLayers& lanes, bool atLower, Lanes planeT) const {
    const CellInfo& info = cell(cx, cz);
    const Vec3 o = start_.o;
    const Lanes tExit = laneMin(p.tMaxZ, p.tMaxX);
    if (info.quadCount != 0) {
      const LaneMask inCell = boxHits(p, cellQuadBoxLanes_[cellIndex(cx, cz)], tExit);
      if ((laneBits(inCell) & active) != 0 && quadHits(info, o, p, tExit, inCell, active))
        return 0;
    }
    // planeHits per lane: the upper plane where it is met, else the lower. The hit points,
    // o + d x t per lane, are made once for the t each lane ends with: the box tests, u and v
    // and the light take them.
    LaneMask upper = LaneMask{}, lower = LaneMask{};
    Lanes t = planeT;
    Lanes hx = o.x + p.dx * t;
    Lanes hz = o.z + p.dz * t;
    if (!atLower) upper = t > p.tEnter + kUpperPlaneMargin && t <= tExit && insideBox(info, hx, hz);
    // Lanes that met the upper plane never test the lower: when that is every active one, the
    // lower plane's lanes are all clear.
    if (info.lowerTexture > 0 && (laneBits(upper) & active) != active) {
      const Lanes tl = atLower ? planeT : (info.lowerLevel - o.y) / p.dy;
      if (!atLower) {
        t = pick(upper, t, tl);
        hx = o.x + p.dx * t;
        hz = o.z + p.dz * t;
      }
      // The lanes that test the lower plane have t = tl.
      lower = ~upper & (tl > 0.0f && tl <= tExit) & insideBox(info, hx, hz);
    }
    const int hits = laneBits(upper | lower) & active;
    if (hits == 0) return 0;
    const Lanes hy = o.y + p.dy * t;
    const Lanes u = (hx - info.x0) / tile_;
    const Lanes v = (hz - info.z0) / tile_;
    const int upperHits = laneBits(upper) & hits;
    // Only the planes some lane met are looked up.
    const VelvoImage* upperImage =
        upperHits != 0 ? world_.textures.at(info.upperTexture) : nullptr;
    const VelvoImage* lowerImage =
        upperHits != hits ? world_.textures.at(info.lowerTexture) : nullptr;
    int done = 0;
    LaneMask colours = {};
    const VelvoImage* shared =
        upperHits == hits ? upperImage : (upperHits == 0 ? lowerImage : nullptr);
    const std::int32_t sharedTexture = upperHits == hits ? info.upperTexture : info.lowerTexture;
    std::int32_t offsets[kPacketLanes];
    if (shared == nullptr ||
        !texelOffsetLanes(texelGrids_[static_cast<std::size_t>(sharedTexture)], u, v, offsets)) {
      for (int lane = 0; lane < kPacketLanes; ++lane) {
        if ((hits & (1 << lane)) == 0) continue;
        const VelvoImage* image = upper[lane] != 0 ? upperImage : lowerImage;
        if (image == nullptr || image->reflectionPixels != nullptr) continue;
        const std::uint8_t* texel = textureTexel(image, u[lane], v[lane]);
        colours = withLane(colours, lane, static_cast<std::int32_t>(packedTexel(texel)));
        if (texel[3] == 255) done |= 1 << lane;
      }
    } else if (shared->reflectionPixels == nullptr) {
      done = opaqueTexels(shared->pixels, offsets, colours) & hits;
    }
    // A mirror floor or see-through texels leave every lane to the walk.
    if (done == 0) return 0;
    lightAndShade(x, y, c, row, colours, hx, hy, hz, t, done, lanes);
    return done;
  }

  // The lanes `done` ended on an opaque texel at (hx, hy, hz), t along their rays: lit at those
  // points and shaded. The tail of the lane roads for planes and wall blocks.
  void lightAndShade(std::int32_t x, std::int32_t y, std::size_t c, const Row& row,
                     LaneMask colours, Lanes hx, Lanes hy, Lanes hz, Lanes t, int done,
                     const PacketLayers& lanes) const {
    Lanes red, green, blue;
    lightLanes(hx, hy, hz, done, red, green, blue);
    shadeLanes(x, y, c, row, colours, red, green, blue, t, done, lanes);
  }

  // The packet has stopped on entering cell (cx, cz), a wall block without quads, where the
  // sample loop tests the wall's sides first. Each lane's side is found here by the loop's float
  // steps, and a lane that meets it within the wall's height, on an opaque texel of a texture
  // without a mirror map, is shaded and written at once. Returns the lanes done; the others walk
  // on alone from the cell's entry, as if this had not been tried.
  int finishWallHits(std::int32_t x, std::int32_t y, std::size_t c, const Row& row,
                     const PacketRays& p, std::int32_t cx, std::int32_t cz, int active,
                     const PacketLayers& lanes) const {
    const CellInfo& info = cell(cx, cz);
    const VelvoImage* image = world_.textures.at(info.wall);
    if (image == nullptr || image->reflectionPixels != nullptr) return 0;
    const Vec3 o = start_.o;
    Lanes t;
    LaneMask side;
    wallSideLanes(p, info, t, side);
    // The hit points, o + d x t per lane: the height test, u and v and the light take them.
    const Lanes hx = o.x + p.dx * t;
    const Lanes hy = o.y + p.dy * t;
    const Lanes hz = o.z + p.dz * t;
    const int hits =
        laneBits(side >= 0 && hy >= -kCellTolerance && hy <= tile_ + kCellTolerance) & active;
    if (hits == 0) return 0;
    // wallUV per lane.
    const Lanes u = clampUnit(pick(side >= 2, (hx - info.x0) / tile_, (hz - info.z0) / tile_));
    const Lanes v = clampUnit(hy / tile_);
    LaneMask colours = {};
    std::int32_t offsets[kPacketLanes];
    int done = 0;
    if (texelOffsetLanes(texelGrids_[static_cast<std::size_t>(info.wall)], u, v, offsets)) {
      done = opaqueTexels(image->pixels, offsets, colours) & hits;
    } else {
      for (int lane = 0; lane < kPacketLanes; ++lane) {
        if ((hits & (1 << lane)) == 0) continue;
        const std::uint8_t* texel = textureTexel(image, u[lane], v[lane]);
        if (texel[3] < 255) continue;
        colours = withLane(colours, lane, static_cast<std::int32_t>(packedTexel(texel)));
        done |= 1 << lane;
      }
    }
    if (done == 0) return 0;
    lightAndShade(x, y, c, row, colours, hx, hy, hz, t, done, lanes);
    return done;
  }

  // The packet has stopped on entering cell (cx, cz) because some lane meets one of its step faces,
  // and the packet's walk found no wall block, plane or quad an active lane meets there first: the
  // sample loop's first turn in the cell comes down to the first step-face pass, upper faces then
  // lower.
  // Each lane's face is found here by stepFace's float steps, and a lane whose texel there is
  // opaque and no mirror is shaded and written at once. Returns the lanes done; the others walk on
  // alone from the cell's entry, as if this had not been tried. Out of line: few packets stop
  // at step faces, and samplePacket's walk keeps its registers.
  [[gnu::noinline]] int finishStepFaceHits(std::int32_t x, std::int32_t y, std::size_t c,
                                           const Row& row, const PacketRays& p, std::int32_t cx,
                                           std::int32_t cz, int active,
                                           const PacketLayers& lanes) const {
    const CellInfo& info = cell(cx, cz);
    const Vec3 o = start_.o;
    const Lanes tExit = laneMin(p.tMaxZ, p.tMaxX);
    const Lanes from = p.tEnter - kCellTolerance;
    const Lanes to = tExit + kCellTolerance;
    const float sides[4] = {info.x0, info.x1, info.z0, info.z1};
    // Per lane: its face's t, u and v, and the texture of the face's owner.
    LaneMask found = LaneMask{};
    Lanes t = Lanes{}, u = Lanes{}, v = Lanes{};
    LaneMask texture = LaneMask{};
    for (int family = 0; family < 2; ++family) {
      for (unsigned faces = info.renderFaces[family] & 0xfu; faces != 0; faces &= faces - 1) {
        const int index = std::countr_zero(faces);
        const bool alongX = index < 2;
        const Lanes ts = (sides[index] - (alongX ? o.x : o.z)) / (alongX ? p.dx : p.dz);
        const Lanes along = alongX ? o.z + p.dz * ts : o.x + p.dx * ts;
        const float sideStart = alongX ? info.z0 : info.x0;
        const float sideEnd = alongX ? info.z1 : info.x1;
        const float lo = info.levels->renderLo[family][index];
        const float hi = info.levels->renderHi[family][index];
        const Lanes hy = o.y + p.dy * ts;
        const LaneMask take = ~found & (ts >= from && ts <= to && ts <= FLT_MAX &&
                              along >= sideStart - kCellTolerance &&
                              along <= sideEnd + kCellTolerance && hy >= lo - kCellTolerance &&
                              hy <= hi + kCellTolerance);
        if ((laneBits(take) & active) == 0) continue;
        // Neighbours x - 1, x + 1, z - 1, z + 1 by index.
        const bool neighbourOwns = (info.neighbourOwns[family] & (1u << index)) != 0;
        const CellInfo& owner =
            neighbourOwns ? cell(cx + (alongX ? (index == 0 ? -1 : 1) : 0),
                                 cz + (alongX ? 0 : (index == 2 ? -1 : 1)))
                          : info;
        found |= take;
        t = pick(take, ts, t);
        u = pick(take, (along - sideStart) * invTile_, u);
        v = pick(take, (hy - lo) * invTile_, v);
        texture = pick(take, LaneMask{} + (family == 0 ? owner.upperTexture : owner.lowerTexture),
                       texture);
      }
    }
    const int hits = laneBits(found) & active;
    if (hits == 0) return 0;
    LaneMask colours = {};
    int done = 0;
    for (int lane = 0; lane < kPacketLanes; ++lane) {
      if ((hits & (1 << lane)) == 0) continue;
      const VelvoImage* image = world_.textures.at(texture[lane]);
      if (image == nullptr || image->reflectionPixels != nullptr) continue;
      const std::uint8_t* texel = gridTexel<false>(
          texelGrids_[static_cast<std::size_t>(texture[lane])], image, u[lane], v[lane]);
      if (texel[3] < 255) continue;
      colours = withLane(colours, lane, static_cast<std::int32_t>(packedTexel(texel)));
      done |= 1 << lane;
    }
    if (done == 0) return 0;
    lightAndShade(x, y, c, row, colours, o.x + p.dx * t, o.y + p.dy * t, o.z + p.dz * t, t, done,
                  lanes);
    return done;
  }

  // A texture's sides for texelOffsetLanes, tested once per render: usable when it has an image
  // whose sides are powers of two, small enough for 31-bit offsets.
  struct TexelGrid {
    float width = 0.0f, height = 0.0f;
    std::int32_t widthMask = 0, heightMask = 0, shift = 0;
    bool usable = false;
  };

  // The grid of a width x height image.
  static TexelGrid texelGridOf(std::int32_t width, std::int32_t height) {
    TexelGrid grid;
    // Both sides powers of two, and offsets within 31 bits.
    if (width <= 0 || height <= 0 || ((width & (width - 1)) | (height & (height - 1))) != 0 ||
        static_cast<std::int64_t>(width) * height > (std::int64_t{1} << 29))
      return grid;
    grid.width = static_cast<float>(width);
    grid.height = static_cast<float>(height);
    grid.widthMask = width - 1;
    grid.heightMask = height - 1;
    grid.shift = std::countr_zero(static_cast<unsigned>(width));
    grid.usable = true;
    return grid;
  }

  // The byte offset in its image's pixels of wrappedTexel's texel for each lane at (u, v);
  // false (nothing written) when the grid is not usable.
  // Inline at each packet call: taken out of line it costs its callers more than it saves.
  [[gnu::always_inline]] static bool texelOffsetLanes(const TexelGrid& grid, Lanes u, Lanes v,
                                                      std::int32_t (&offsets)[kPacketLanes]) {
#if defined(SORREL_SSE2_LANES)
    if (!grid.usable) return false;
    const __m128i col = _mm_and_si128(
        saturatingInt32s(_mm_mul_ps(_mm_set1_ps(grid.width), reinterpret_cast<__m128>(u))),
        _mm_set1_epi32(grid.widthMask));
    const __m128i row = _mm_and_si128(
        saturatingInt32s(_mm_mul_ps(_mm_set1_ps(grid.height), reinterpret_cast<__m128>(v))),
        _mm_set1_epi32(grid.heightMask));
    // row x width + col, times 4 bytes.
    const __m128i index = _mm_add_epi32(_mm_sll_epi32(row, _mm_cvtsi32_si128(grid.shift)), col);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets), _mm_slli_epi32(index, 2));
    return true;
#else
    (void)grid, (void)u, (void)v, (void)offsets;
    return false;
#endif
  }

  // wrappedTexel of the image's pixels, or of its reflection map's. Out of line: inlined into
  // gridTexel, its sides make every call pass the image's fields one by one.
  template <bool kReflection>
  [[gnu::noinline]] static const std::uint8_t* imageTexel(const VelvoImage* image, float u,
                                                          float v) {
    return kReflection ? wrappedTexel(image->reflectionPixels, image->reflectionWidth,
                                      image->reflectionHeight, u, v)
                       : wrappedTexel(image->pixels, image->width, image->height, u, v);
  }

  // wrappedTexel of the image's pixels, or of its reflection map's, by their grid: a usable one
  // wraps by masks and a shift, with no side tests and no division. Out of line: trace's walk
  // keeps its registers.
  template <bool kReflection>
  [[gnu::noinline]] static const std::uint8_t* gridTexel(const TexelGrid& grid,
                                                         const VelvoImage* image, float u,
                                                         float v) {
    if (!grid.usable) return imageTexel<kReflection>(image, u, v);
    const std::uint8_t* pixels = kReflection ? image->reflectionPixels : image->pixels;
    const std::int32_t col = saturatingCast<std::int32_t>(grid.width * u) & grid.widthMask;
    const std::int32_t row = saturatingCast<std::int32_t>(grid.height * v) & grid.heightMask;
    // Within 31 bits, as the grid is made only for such sides.
    return pixels + static_cast<std::size_t>((row << grid.shift) + col) * 4;
  }

  // The colours (as packedTexel gives them) of the four texels at texelOffsetLanes' `offsets` in
  // `pixels`, and the lanes whose texel is opaque. The offsets lie within the image in every
  // lane, so all four are read at once.
  static int opaqueTexels(const std::uint8_t* pixels, const std::int32_t (&offsets)[kPacketLanes],
                          LaneMask& colours) {
#if defined(SORREL_SSE2_LANES)
    std::uint32_t words[kPacketLanes];
    for (int lane = 0; lane < kPacketLanes; ++lane)
      std::memcpy(&words[lane], pixels + static_cast<std::size_t>(offsets[lane]), 4);
    const __m128i rgba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    colours = reinterpret_cast<LaneMask>(_mm_and_si128(rgba, _mm_set1_epi32(0xffffff)));
    return _mm_movemask_ps(_mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_srli_epi32(rgba, 24), _mm_set1_epi32(255))));
#else
    int opaque = 0;
    for (int lane = 0; lane < kPacketLanes; ++lane) {
      const std::uint8_t* texel = pixels + static_cast<std::size_t>(offsets[lane]);
      colours[lane] = static_cast<std::int32_t>(packedTexel(texel));
      if (texel[3] == 255) opaque |= 1 << lane;
    }
    return opaque;
#endif
  }

  // planeHit's box test per lane: the hit point's x and z within the cell's sides.
  static LaneMask insideBox(const CellInfo& info, Lanes hx, Lanes hz) {
    return hx >= info.x0 && hx <= info.x1 && hz >= info.z0 && hz <= info.z1;
  }

  // True when the first step-face pass (stepFace, either family, no limit) finds a face of the
  // cell for some lane, by the same float steps. The flag-blind pass finds none where it does not.
  static bool stepFaceHits(const CellInfo& info, Vec3 o, const PacketRays& p, Lanes tEnter,
                           Lanes tExit, int active) {
    const std::uint8_t either = info.renderFaces[0] | info.renderFaces[1];
    const Lanes from = tEnter - kCellTolerance;
    const Lanes to = tExit + kCellTolerance;
    for (int index = 0; index < 4; ++index) {
      if ((either & (1u << index)) == 0) continue;
      const bool alongX = index < 2;
      const float sides[4] = {info.x0, info.x1, info.z0, info.z1};
      const float plane = sides[index];
      const Lanes t = (plane - (alongX ? o.x : o.z)) / (alongX ? p.dx : p.dz);
      const Lanes along = alongX ? o.z + p.dz * t : o.x + p.dx * t;
      const float sideStart = alongX ? info.z0 : info.x0;
      const float sideEnd = alongX ? info.z1 : info.x1;
      const LaneMask onSide = t >= from && t <= to && t <= FLT_MAX &&
                              along >= sideStart - kCellTolerance &&
                              along <= sideEnd + kCellTolerance;
      if ((laneBits(onSide) & active) == 0) continue;
      const Lanes hy = o.y + p.dy * t;
      for (int family = 0; family < 2; ++family) {
        if ((info.renderFaces[family] & (1u << index)) == 0) continue;
        const float lo = info.levels->renderLo[family][index];
        const float hi = info.levels->renderHi[family][index];
        if ((laneBits(onSide && hy >= lo - kCellTolerance && hy <= hi + kCellTolerance) &
             active) != 0)
          return true;
      }
    }
    return false;
  }

  // True when quadPass may find a quad for some lane in the cell: a triangle hit within the
  // lane's stretch, tested as quadPass tests it while it has found none.
  // inCell: the lanes that meet the cell's box (to tExit).
  bool quadHits(const CellInfo& info, Vec3 o, const PacketRays& p, Lanes tExit, LaneMask inCell,
                int active) const {
    const std::int32_t* list = world_.cells.quadsOf(info);
    const Lanes yA = o.y + p.dy * p.tEnter;
    const Lanes yB = o.y + p.dy * tExit;
    // std::min(yA, yB) and std::max(yA, yB).
    const Lanes bandLo = laneMin(yB, yA) - cellToleranceLanes_;
    const Lanes bandHi = laneMax(yB, yA) + cellToleranceLanes_;
    // std::min(bestT, tExit) with no quad found yet.
    const Lanes boxEnd = laneMin(tExit, Lanes{} + FLT_MAX);
    // The test of the cell's box has answered a lone quad's.
    const bool boxAnswered = loneQuadAnswered(info, tExit, active);
    for (std::uint32_t i = 0; i < info.quadCount; ++i) {
      const QuadLanes& q = quadLanes_[static_cast<std::size_t>(list[i])];
      LaneMask tested = !(bandLo > q.maxY || bandHi < q.minY);
      tested &= boxAnswered ? inCell : boxHits(p, q.box, boxEnd);
      if ((laneBits(tested) & active) == 0) continue;
      if ((laneBits(tested && (triangleHits(p, q, 0) || triangleHits(p, q, 1))) & active) != 0)
        return true;
    }
    return false;
  }

  // rayTriangleIntersectPrecomputed per lane, t above kDirectionEpsilon as well.
  static LaneMask triangleHits(const PacketRays& p, const QuadLanes& q, int triangle) {
    Lanes t, u, v;
    return triangleLanes(p, q, triangle, t, u, v) && t > kDirectionEpsilon && t < FLT_MAX;
  }

  // rayTriangleIntersectPrecomputed per lane for rays from the camera, triangle 0 (corner 0,
  // edge1, edge2) or 1 (corner 0, edge2, edge3) of quad l: the same float steps, every one
  // taken, those of the origin alone taken from QuadFromCamera; t, u and v as it gives them
  // where it hits.
  static LaneMask triangleLanes(const PacketRays& p, const QuadLanes& l, int triangle, Lanes& t,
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

  // Each lane's nearest quad of the cell, as quadPass's search finds it before its hiding tests:
  // the same tests and float steps in the same order, a later hit taken only when nearer.
  LaneQuads laneQuadSearch(const CellInfo& info, std::int32_t cx, std::int32_t cz, Vec3 o,
                           const PacketRays& p, Lanes tEnter, Lanes tExit, int active) const {
    // The best so far in locals, made the result only at the end: kept in the result itself,
    // they would be stored at every quad cell.
    Lanes bestT = Lanes{} + FLT_MAX, bestU = Lanes{}, bestV = Lanes{};
    LaneMask bestQuad = LaneMask{} - 1;
    const LaneQuads none{bestT, bestU, bestV, bestQuad};
    if (info.quadCount == 0) return none;
    const LaneMask inCell = boxHits(p, cellQuadBoxLanes_[cellIndex(cx, cz)], tExit);
    if ((laneBits(inCell) & active) == 0) return none;
    const std::int32_t* list = world_.cells.quadsOf(info);
    const Lanes yA = o.y + p.dy * tEnter;
    const Lanes yB = o.y + p.dy * tExit;
    const Lanes bandLo = laneMin(yB, yA) - cellToleranceLanes_;
    const Lanes bandHi = laneMax(yB, yA) + cellToleranceLanes_;
    // The test of the cell's box above has answered a lone quad's.
    const bool boxAnswered = loneQuadAnswered(info, tExit, active);
    for (std::uint32_t i = 0; i < info.quadCount; ++i) {
      const std::int32_t index = list[i];
      const QuadLanes& q = quadLanes_[static_cast<std::size_t>(index)];
      LaneMask tested = inCell & ~((bandLo > q.maxY) | (bandHi < q.minY));
      if ((laneBits(tested) & active) == 0) continue;
      // std::min(bestT, tExit).
      if (!boxAnswered) {
        tested &= boxHits(p, q.box, laneMin(tExit, bestT));
        if ((laneBits(tested) & active) == 0) continue;
      }
      // triangleLanes' own test of t above kTriangleEpsilon is quadPass's above
      // kDirectionEpsilon.
      static_assert(kTriangleEpsilon == kDirectionEpsilon);
      Lanes t, a, b;
      LaneMask take = tested & triangleLanes(p, q, 0, t, a, b);
      take &= t < bestT;
      bestT = pick(take, t, bestT);
      bestQuad = pick(take, LaneMask{} + index, bestQuad);
      bestU = pick(take, a + b, bestU);
      bestV = pick(take, b, bestV);
      take = tested & triangleLanes(p, q, 1, t, a, b);
      take &= t < bestT;
      bestT = pick(take, t, bestT);
      bestQuad = pick(take, LaneMask{} + index, bestQuad);
      bestU = pick(take, a, bestU);
      bestV = pick(take, a + b, bestV);
    }
    // A lane's sign bit is set where no quad was taken: laneBits reads it from the index itself.
    return {bestT, bestU, bestV, bestQuad, laneBits(bestT < tExit) & ~laneBits(bestQuad) & active};
  }

  // True when a cell's one quad needs no box test of its own after the cell's box test to tExit:
  // that box is the quad's, and with no quad found yet the quad's test would run to
  // std::min(FLT_MAX, tExit), which is tExit in every active lane below FLT_MAX.
  static bool loneQuadAnswered(const CellInfo& info, Lanes tExit, int active) {
    return info.quadCount == 1 && (laneBits(tExit < FLT_MAX) & active) == active;
  }

  // rayIntersectsBoxPrecomputed per lane, for rays from the camera with no axis parallel, from
  // kDirectionEpsilon to tMax, given the box's sides less the camera's origin: the same float
  // steps, every axis taken. tMin never falls and tMax never rises (a NaN side keeps either as
  // it was), so a lane that fails at one axis fails at the last: one test there answers for all.
  static LaneMask boxHits(const PacketRays& p, const BoxLanes& box, Lanes tMax) {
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

  // Walks r, a ray from the camera (its quad tests take the camera's terms until a bounce), and
  // writes the sample's colour. `known`, when not null, holds lights the walk may need (of
  // packet lane `lane`).
  void trace(std::int32_t x, std::int32_t y, const Column& column, const Row& row, Ray& r,
             std::int64_t walked, std::vector<TransparentLayer>& layers,
             LaneLights* known = nullptr, int lane = 0, LateHit* late = nullptr,
             const MirrorBounce* bounced = nullptr) const {
    float distOffset = bounced != nullptr ? bounced->distOffset : 0.0f;
    std::int32_t bounces = bounced != nullptr ? 1 : 0;
    // A packet lane hands over the layers it met on its way; the walk goes on from their opacity.
    float opacity = bounced != nullptr ? 0.0f : opacityOf(layers);
    bool ignore[4] = {false, false, false, false};
    std::uint8_t rejected = 0;
    // Only a layer makes the walk more opaque, and the walk tests the opacity there: a walk handed
    // over already opaque has spent its steps.
    // Loop turns left to the walk, counted down: no bound to fetch at every turn.
    std::int64_t turnsLeft = walkStepBound_ - (opacity < kStopOpacity ? walked : walkStepBound_);
    bool finalHit = false;
    Hit hit;
    const std::uint8_t* hitTexel = nullptr;  // of the final hit
    // Mirror texels passed on the way, lit once the walk has ended, and only when the fog leaves
    // something of them to see.
    MirrorTexel mirrors[kWaitingMirrors];
    int waiting = 0;
    if (bounced != nullptr) mirrors[waiting++] = bounced->mirror;

    // Held in a local: the walk's stores through r would make the loop fetch it again. The map's
    // sides are compared from memory: held in registers, they cost the walk more than the loads.
    const CellInfo* const cells = world_.cells.data();
    // Unsigned, a negative cell index compares as too large: one test per axis.
    while (static_cast<std::uint32_t>(r.cx) < static_cast<std::uint32_t>(map_.w) &&
           static_cast<std::uint32_t>(r.cz) < static_cast<std::uint32_t>(map_.h) &&
           distOffset + r.tEnter < maxDistance_) {
      if (--turnsLeft < 0) break;
      const float tExit = std::min(r.tMaxX, r.tMaxZ);
      const CellInfo& info = cells[cellIndex(r.cx, r.cz)];
      const VelvoImage* image = nullptr;
      if (!findHit(r, tExit, info, ignore, rejected, bounces == 0, hit) ||
          (image = world_.textures.at(textureIndexOf(hit))) == nullptr) {
        advance(r);
        // Each step of the walk enters a cell it never met before: its ignore flags start over.
        std::fill(ignore, ignore + 4, false);
        rejected = 0;
        continue;
      }
      const std::int32_t texture = textureIndexOf(hit);
      const std::uint8_t* texel =
          gridTexel<false>(texelGrids_[static_cast<std::size_t>(texture)], image, hit.u, hit.v);
      const std::uint8_t a = texel[3];
      if (a < 255) {
        if (a > 0) {
          const float alpha = kAlphaOf[a];
          layers.push_back({texel[0], texel[1], texel[2], alpha, distOffset + hit.t});
          opacity += (1.0f - opacity) * alpha;
        }
        ignore[familyOf(hit.surface)] = true;
        rejected |= hit.blindFace;
        r.tEnter = hit.t;
        // Only a layer makes the walk more opaque: the loop's opacity test, where it can change.
        if (!(opacity < kStopOpacity)) break;
        continue;
      }
      r.tEnter = hit.t;
      hitTexel = texel;
      if (image->reflectionPixels == nullptr) {
        finalHit = true;
        break;
      }
      const std::uint8_t* mirror =
          gridTexel<true>(reflectionGrids_[static_cast<std::size_t>(texture)], image, hit.u,
                          hit.v);
      // Such a mirror texel ends the walk as an opaque one, lit where it was hit.
      if ((mirror[0] == 0 && mirror[1] == 0 && mirror[2] == 0) || bounces >= maxRaytrace_) {
        finalHit = true;
        break;
      }
      const float w = kAlphaOf[mirror[3]] * reflectionIntensity_;
      if (waiting == kWaitingMirrors)
        litMirrors(mirrors, waiting, layers.data(), fogGrowth(column, row), known, lane);
      const Vec3 point = r.o + r.d * hit.t;
      mirrors[waiting++] = {layers.size(), point.x, point.y, point.z, texel, mirror};
      layers.push_back({0, 0, 0, 1.0f - w, distOffset + hit.t});
      const Vec3 n = normalOf(hit);
      Vec3 reflected = r.d - n * (2.0f * dotProduct(r.d, n));
      const float length = vectorLength(reflected);
      if (length > 0.0f) reflected = reflected / length;
      const Vec3 origin = (r.o + r.d * hit.t) + reflected * kBounceOffset;
      distOffset += hit.t;
      startWalk(r, origin, reflected, tile_);
      opacity = 0.0f;
      std::fill(ignore, ignore + 4, false);
      rejected = 0;
      turnsLeft = walkStepBound_;
      ++bounces;
    }

    // A final hit ends the walk at its t: one distance fogs the hit and the result.
    const float k = fogGrowth(column, row);
    const float distance = distOffset + r.tEnter;
    // Every blend step stores bytes, as the channels always have been.
    Channels c = fogByteChannels_;
    const float f = fogFraction(k, distance);
    // Full fog at the end paints the fog colour whatever lies under it: nothing needs light.
    if (f != 1.0f) {
      // Most walks bounce off no mirror: no call for an empty list.
      if (waiting != 0) litMirrors(mirrors, waiting, layers.data(), k, known, lane);
      if (finalHit && late != nullptr && bounces > 0 &&
          layers.size() <= static_cast<std::size_t>(LateHit::kMostLayers)) {
        late->waiting = true;
        late->texel = hitTexel;
        const Vec3 point = r.o + r.d * hit.t;
        late->px = point.x;
        late->py = point.y;
        late->pz = point.z;
        late->k = k;
        late->distance = distance;
        late->x = x;
        late->y = y;
        late->count = static_cast<int>(layers.size());
        std::copy(layers.begin(), layers.end(), late->layers);
        return;
      }
      if (finalHit) c = foggedHit(litTexel(hitTexel, lightOf(r.o + r.d * hit.t, known, lane)), f);
      c = underLayers(c, layers.data(), layers.size(), k);
    }
    writeBlock(x, y, fogged(c, fogChannels_, f).packed());
  }

  // Colours the layers of the waiting mirror texels and empties the list. A layer its own fog
  // hides entirely keeps no colour: it blends in as the fog colour whatever it holds.
  void litMirrors(const MirrorTexel* mirrors, int& waiting, TransparentLayer* layers, float k,
                  LaneLights* known, int lane) const {
    for (int i = 0; i < waiting; ++i) {
      const MirrorTexel& m = mirrors[i];
      TransparentLayer& layer = layers[m.layer];
      if (fullyFogged(k, layer.distance)) continue;
      const std::uint32_t lit =
          litTexel(m.texel, lightOf({m.x, m.y, m.z}, known, lane));
      // Each channel lit times the mirror's, over 255: the three in one go.
      const std::uint32_t shown =
          (Channels::ofPacked(lit) * Channels::ofPacked(packedTexel(m.mirror)) / 255.0f).packed();
      layer.r = byteOf(shown, 0);
      layer.g = byteOf(shown, 1);
      layer.b = byteOf(shown, 2);
    }
    waiting = 0;
  }

  // Whether fog at this distance is full, f = 1: then fogged() gives the fog colour whatever the
  // colour it fogs (times 0), so light there is never seen.
  bool fullyFogged(float k, float distance) const { return fogFraction(k, distance) == 1.0f; }

  // How much of the fog colour a colour at this distance takes, k being the sample's fog growth.
  float fogFraction(float k, float distance) const {
    return std::min(1.0f, k * distance / maxDistance_);
  }

  // How much faster than along the view's centre fog grows along a sample's ray.
  static float fogGrowth(const Column& column, const Row& row) {
    const float radius =
        static_cast<float>(std::sqrt(column.ndcSquared + row.ndcSquared) * kCornerScale);
    return 1.0f + kFogGrowth * radius;
  }

  // A final hit's lit texel, fogged by its distance along the (possibly bounced) ray.
  Channels hitColour(std::uint32_t lit, float k, float distance) const {
    return foggedHit(lit, fogFraction(k, distance));
  }
  Channels foggedHit(std::uint32_t lit, float f) const {
    return Channels::ofPacked(fogged(Channels::ofPacked(lit), fogChannels_, f).packed());
  }

  // The sample's colour after the layers, fogged once more by where the walk ended (an opaque hit
  // is fogged twice, as it always has been), written to its block.
  void writeFogged(std::int32_t x, std::int32_t y, Channels c, float k, float distance) const {
    const float f = fogFraction(k, distance);
    writeBlock(x, y, fogged(c, fogChannels_, f).packed());
  }

  // Colour bytes packed as packedOf packs them, written opaque over the sample's block.
  void writeBlock(std::int32_t x, std::int32_t y, std::uint32_t packedRgb) const {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const std::uint32_t word = (packedRgb & 0xffffffu) | 0xff000000u;
    std::uint8_t rgba[4];
    std::memcpy(rgba, &word, sizeof rgba);
#else
    const std::uint8_t rgba[4] = {byteOf(packedRgb, 0), byteOf(packedRgb, 1),
                                  byteOf(packedRgb, 2), 255};
#endif
    if (step_ == 1) {
      std::memcpy(output_->pixels + (y * width_ + x) * 4, rgba, sizeof rgba);
      return;
    }
    const std::int64_t xEnd = std::min<std::int64_t>(x + step_, width_);
    const std::int64_t yEnd = std::min<std::int64_t>(y + step_, height_);
    for (std::int64_t j = y; j < yEnd; ++j) {
      std::uint8_t* p = output_->pixels + (j * width_ + x) * 4;
      for (std::int64_t i = x; i < xEnd; ++i, p += 4) std::memcpy(p, rgba, sizeof rgba);
    }
  }

 public:
  float minBright_ = 0.0f, maxBright_ = 0.0f, maxDistance_ = 0.0f, reflectionIntensity_ = 0.0f;
  std::int32_t maxRaytrace_ = 0;

 private:
  const WorldView& world_;
  VelvoImage* output_;
  Vec3 origin_;
  WalkStart start_;
  float tile_ = 0.0f, invTile_ = 0.0f, aspect_ = 0.0f;
  std::int64_t width_ = 0, height_ = 0;
  Vec3 forward_, right_, up_, fog_;
  MapSize map_;
  std::vector<Column> columns_;
  // The columns' across vectors by component, for packets to load lanes from.
  std::vector<float> acrossX_, acrossY_, acrossZ_;
  // The columns' ndcSquared side by side, for the packets' fog growth to load in pairs.
  std::vector<double> columnSquares_;
  std::int64_t walkStepBound_ = 0;  // loop turns of one straight walk
  // kUpperPlaneMargin in every lane, read from here: as a constant, the packet walk builds it
  // afresh at every cell (a load and a shuffle) rather than give it a register.
  Lanes upperMarginLanes_ = Lanes{} + kUpperPlaneMargin;
  Lanes cellToleranceLanes_ = Lanes{} + kCellTolerance;  // likewise, for the quad searches
#if defined(SORREL_SSE2_LANES)
  Lanes fogGrowthLanes_ = Lanes{} + kFogGrowth;  // and for the packets' shading
#endif
  std::vector<QuadFromCamera> quadsFromCamera_;  // by quad index
  std::vector<QuadLanes> quadLanes_;             // by quad index
  std::vector<TexelGrid> texelGrids_;            // by texture index
  std::vector<TexelGrid> reflectionGrids_;       // by texture index, of the reflection maps
  std::vector<std::uint8_t> mirrorTextures_;     // by texture index: 1 where it has a mirror
  std::vector<QuadBoxFromCamera> cellQuadBoxes_;  // by cellIndex, for cells with quads
  std::vector<BoxLanes> cellQuadBoxLanes_;        // the same spread over the lanes
  std::uint8_t fogBytes_[3] = {0, 0, 0};
  Channels fogByteChannels_ = {}, fogChannels_ = {};  // the fog bytes, the fog colour
};

// The time each sample row took in the last threaded frame, which the next one cuts its rows
// by: a game draws much the same view frame after frame.
struct RowTimes {
  std::mutex lock;  // renders on several threads at once take turns here
  std::vector<float> perRow;
};

RowTimes& lastRowTimes() {
  static RowTimes times;
  return times;
}

void fillWithFog(VelvoImage* output) {
  const std::uint8_t rgba[4] = {channel(fogR), channel(fogG), channel(fogB), 255};
  const std::size_t count =
      static_cast<std::size_t>(output->width) * static_cast<std::size_t>(output->height);
  for (std::size_t i = 0; i < count; ++i) std::copy(rgba, rgba + 4, output->pixels + i * 4);
}

}  // namespace

void renderScene(float cameraX, float cameraY, float yaw, float tilt, const IntGrid& wallGrid,
                 const IntGrid& lowerTextures, const IntGrid& upperTextures,
                 const IntGrid& lowerOffsets, const IntGrid& upperOffsets,
                 const std::vector<VelvoImage*>& textureList, VelvoImage* output,
                 const std::vector<LightSource>& lightList, float minLight, float maxLight) {
  if (output == nullptr || output->pixels == nullptr || output->width < 1 ||
      output->height < 1 || step < 1)
    return;
  const float tile = tileSize;
  if (!usableTileSize(tile)) {
    fillWithFog(output);
    return;
  }
  const std::int64_t height = output->height;
  const std::int64_t sampleRows = (height + step - 1) / step;
  const bool threaded = AllowedThreads >= 2 && sampleRows >= 2;
  // More threads than sample rows would find no row to take.
  const std::int32_t threads = static_cast<std::int32_t>(
      std::min<std::int64_t>({AllowedThreads, sampleRows, kMaxRenderThreads}));
  // The kept threads wake while this thread does the set-up, not after it.
  if (threaded) readyPooledThreads(threads);
  const TextureTable table(textureList);
  const std::shared_ptr<const RaycastSetUp> setUp =
      raycastSetUp(wallGrid, lowerTextures, upperTextures, lowerOffsets, upperOffsets, tile, faces,
                   quadGrid, table, lightList, sampleRows * ((output->width + step - 1) / step));
  const WorldView world{wallGrid,     lowerTextures, upperTextures, lowerOffsets,
                        upperOffsets, table,         setUp->cells,  faces,
                        quadGrid,     lightList,     tile,          &setUp->shadowHints};
  const std::int32_t cellX = saturatingCast<std::int32_t>(cameraX / tile);
  const std::int32_t cellZ = saturatingCast<std::int32_t>(cameraY / tile);
  const float eyeY =
      tile + static_cast<float>(gridCell(lowerOffsets, cellX, cellZ)) - cameraHeightOffset;
  Raycaster caster(world, setUp->quadCells, output, {cameraX, eyeY, cameraY}, yaw, tilt);
  caster.step_ = step;
  caster.minBright_ = minLight;
  caster.maxBright_ = maxLight;
  caster.maxDistance_ = maxDistance;
  caster.reflectionIntensity_ = reflectionIntensity;
  caster.maxRaytrace_ = maxRaytrace;
  caster.prepareColumns();

  if (!threaded) {
    caster.renderRows(0, height);
    return;
  }
  // Rows cost very different amounts (sky against a floor full of lit quads), and a row whose
  // blocks were last written by another core costs more again: each thread draws its own stretch
  // of rows, the same from frame to frame, cut by the last frame's times, and helps with the
  // others' once done (RowStretches). Each item writes only its own blocks, so the bytes do not
  // depend on which thread drew it.
  std::vector<float> rowCosts;
  RowTimes& last = lastRowTimes();
  {
    std::lock_guard<std::mutex> hold(last.lock);
    rowCosts = last.perRow;
  }
  RowStretches stretches(sampleRows, threads, rowCosts);
  std::vector<float> itemTimes(static_cast<std::size_t>(stretches.count()), 0.0f);
  shareOnPooledThreads(threads, [&](std::int32_t place) {
    RowStretches::Item item{};
    while (stretches.take(place, item)) {
      const auto start = std::chrono::steady_clock::now();
      caster.renderRow(item.part.row * step, item.part.part, item.part.parts);
      itemTimes[static_cast<std::size_t>(item.index)] =
          std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - start)
              .count();
    }
  });
  rowCosts.assign(static_cast<std::size_t>(sampleRows), 0.0f);
  for (std::int64_t i = 0; i < stretches.count(); ++i) {
    rowCosts[static_cast<std::size_t>(stretches.rowOf(i))] +=
        itemTimes[static_cast<std::size_t>(i)];
  }
  std::lock_guard<std::mutex> hold(last.lock);
  last.perRow = std::move(rowCosts);
}

void raycastWorld(VelvoImage* output) {
  renderScene(playerx, playery, cameraangle, cameratilt, walls, roofs, floors, floorsOff,
              roofsOff, textures, output, lights, minBright, maxBright);
}

}  // namespace sorrel
