// Point lights with shadow rays for the raycast renderer: the shadow walk, its corridor short cuts
// and the lighting of points one at a time and four at once.
#include "render/raycast_lighting.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>
#include <type_traits>


#include "common/saturating.h"
#include "render/float_lanes.h"
#include "render/live_images.h"
#include "render/raycast.h"
#include "render/renderer_settings.h"

namespace sorrel {
namespace {

// Push of the shadow target just beyond the light, so the light's own position is never an
// obstacle.
constexpr float kTargetPush = 1e-6f;
// Every threshold of the shadow ray: segment length, parallel directions, hit ranges, the side
// and height tolerances, and the darkness at which the ray gives up.
constexpr float kShadowEpsilon = 1e-4f;

bool isDark(Vec3 c) {
  return c.x <= kShadowEpsilon && c.y <= kShadowEpsilon && c.z <= kShadowEpsilon;
}

// Texel of a shadow lookup: the coordinate spans 0 .. side - 1 (clamped coordinates, no wrap).
const std::uint8_t* shadowTexel(const VelvoImage* image, float u, float v) {
  const std::int32_t col =
      saturatingCast<std::int32_t>(static_cast<float>(image->width - 1) * u);
  const std::int32_t row =
      saturatingCast<std::int32_t>(static_cast<float>(image->height - 1) * v);
  const std::int32_t x = std::clamp(col, 0, image->width - 1);
  const std::int32_t y = std::clamp(row, 0, image->height - 1);
  return image->pixels + (static_cast<std::size_t>(y) * static_cast<std::size_t>(image->width) +
                          static_cast<std::size_t>(x)) *
                             4;
}

// Outcome of a texel met by a shadow ray: blocked, or the colour dimmed in place.
bool blocksAfterTexel(const std::uint8_t* texel, Vec3& colour) {
  const std::uint8_t a = texel[3];
  if (a == 255) return true;
  if (a == 0) return false;
  const float f = static_cast<float>(a) / 255.0f;
  colour.x = colour.x * (1.0f - f + static_cast<float>(texel[0]) / 255.0f * f);
  colour.y = colour.y * (1.0f - f + static_cast<float>(texel[1]) / 255.0f * f);
  colour.z = colour.z * (1.0f - f + static_cast<float>(texel[2]) / 255.0f * f);
  return isDark(colour);
}

bool within(float value, float lo, float hi) { return value >= lo && value <= hi; }

struct ShadowRay {
  Vec3 o;
  Vec3 d;
  float len;
};

// Whether the ray crosses a vertical step face's plane, x (alongX) or z = plane, between sideLo
// and sideHi on the other axis, and at what height `hy`.
[[gnu::always_inline]] inline bool stepFaceCrossed(const ShadowRay& ray, bool alongX,
                                                   float plane, float sideLo, float sideHi,
                                                   float& hy) {
  const float component = alongX ? ray.d.x : ray.d.z;
  if (std::fabs(component) < kShadowEpsilon) return false;
  const float t = (plane - (alongX ? ray.o.x : ray.o.z)) / component;
  if (t < kShadowEpsilon || t > ray.len + kShadowEpsilon) return false;
  const float along = alongX ? ray.o.z + ray.d.z * t : ray.o.x + ray.d.x * t;
  if (!within(along, sideLo - kShadowEpsilon, sideHi + kShadowEpsilon)) return false;
  hy = ray.o.y + ray.d.y * t;
  return true;
}

// Does one vertical step face, that plane and heights lo to hi, block the ray?
[[gnu::always_inline]] inline bool stepFaceBlocks(const ShadowRay& ray, bool alongX, float plane,
                                                  float sideLo, float sideHi, float lo, float hi) {
  float hy = 0.0f;
  return stepFaceCrossed(ray, alongX, plane, sideLo, sideHi, hy) &&
         within(hy, lo - kShadowEpsilon, hi + kShadowEpsilon);
}

// Does a vertical step face between the cell and one of its neighbours block the ray?
// The face's levels are worked out only where the ray crosses its plane within its sides.
bool stepFacesBlock(const CellInfo& cell, const FaceLevels& levels, const ShadowRay& ray,
                    const float planes[4], int family) {
  for (unsigned faces = cell.shadowFaces[family] & 15u; faces != 0; faces &= faces - 1) {
    const int n = std::countr_zero(faces);
    const bool alongX = n < 2;
    float hy = 0.0f;
    if (stepFaceCrossed(ray, alongX, planes[n], alongX ? planes[2] : planes[0],
                        alongX ? planes[3] : planes[1], hy) &&
        within(hy, levels.shadowLo(family, n) - kShadowEpsilon,
               levels.shadowHi(family, n) + kShadowEpsilon))
      return true;
  }
  return false;
}

// The side of a cell's wall block (0 to 3 for x0, x1, z0, z1) the ray crosses first within the
// side's extent, with t in (eps, len), and that t; -1 for none. usableX and usableZ: whether
// |d.x| and |d.z| exceed the shadow epsilon.
[[gnu::always_inline]] inline int wallSideMet(const CellSides& cell, const ShadowRay& ray,
                                              bool usableX, bool usableZ, float& best) {
  const Vec3 o = ray.o, d = ray.d;
  int side = -1;
  const struct {
    bool usable;
    bool alongX;
    float plane;
  } sides[4] = {{usableX, true, cell.x0}, {usableX, true, cell.x1}, {usableZ, false, cell.z0},
                {usableZ, false, cell.z1}};
  for (int s = 0; s < 4; ++s) {
    if (!sides[s].usable) continue;
    const float ts =
        sides[s].alongX ? (sides[s].plane - o.x) / d.x : (sides[s].plane - o.z) / d.z;
    if (!(ts > kShadowEpsilon && ts < ray.len)) continue;
    const float other = sides[s].alongX ? o.z + d.z * ts : o.x + d.x * ts;
    const float lo = sides[s].alongX ? cell.z0 : cell.x0;
    const float hi = sides[s].alongX ? cell.z1 : cell.x1;
    if (!within(other, lo - kShadowEpsilon, hi + kShadowEpsilon)) continue;
    if (side < 0 || ts < best) {
      side = s;
      best = ts;
    }
  }
  return side;
}

// Whether the walk's wall test leaves the ray alone in each of a corridor's wall cells: no side
// crossed, or crossed outside the block's height.
bool corridorWallsLetThrough(const ShadowHint& hint, const CellTable& cells, const ShadowRay& ray,
                             float tile) {
  const bool usableX = std::fabs(ray.d.x) > kShadowEpsilon;
  const bool usableZ = std::fabs(ray.d.z) > kShadowEpsilon;
  for (int i = 0; i < hint.wallCount; ++i) {
    float best = 0.0f;
    if (wallSideMet(cells.sidesAt(hint.wallCells[i]), ray, usableX, usableZ, best) < 0) continue;
    const float hy = ray.o.y + ray.d.y * best;
    if (within(hy, -kShadowEpsilon, tile + kShadowEpsilon)) return false;
  }
  return true;
}

// Whether none of a corridor's listed faces blocks the ray (false when they are not listed).
bool corridorFacesLetThrough(const ShadowHint& hint, const ShadowRay& ray) {
  if (!hint.facesListed) return false;
  for (int i = 0; i < hint.faceCount; ++i) {
    const ShadowHint::Face& f = hint.faces[i];
    if (stepFaceBlocks(ray, f.alongX, f.plane, f.sideLo, f.sideHi, f.lo, f.hi)) return false;
  }
  return true;
}

// Whether a listed face of a corridor stops the ray in the walk: the walk's own face test finds
// it blocking, and the crossing lies well inside the face's side and well away from both ends of
// the segment (by the hint's margin, which dwarfs every rounding of the walk). Then the walk
// reaches the cell that listed the face, tests it there on the whole segment, and stops there
// if not before.
bool corridorFacesStop(const ShadowHint& hint, const ShadowRay& ray) {
  for (int i = 0; i < hint.faceCount; ++i) {
    const ShadowHint::Face& f = hint.faces[i];
    if (!stepFaceBlocks(ray, f.alongX, f.plane, f.sideLo, f.sideHi, f.lo, f.hi)) continue;
    const float component = f.alongX ? ray.d.x : ray.d.z;
    const float t = (f.plane - (f.alongX ? ray.o.x : ray.o.z)) / component;
    const float across = std::fabs(component);
    const float along = f.alongX ? ray.o.z + ray.d.z * t : ray.o.x + ray.d.x * t;
    const float m = hint.margin;
    if (t * across >= m && (ray.len - t) * across >= m && along >= f.sideLo + m &&
        along <= f.sideHi - m)
      return true;
  }
  return false;
}

// Whether the walk stops the ray at a corridor's wall block whose texture stops every shadow
// ray: the walk's own wall test there stops it, on a side crossed well inside its ends and well
// away from both ends of the segment (by the hint's margin). Then the walk reaches that block and
// stops there, if not before.
bool corridorWallsStop(const ShadowHint& hint, const CellTable& cells, const ShadowRay& ray,
                       float tile) {
  const bool usableX = std::fabs(ray.d.x) > kShadowEpsilon;
  const bool usableZ = std::fabs(ray.d.z) > kShadowEpsilon;
  for (int i = 0; i < hint.wallCount; ++i) {
    if ((hint.wallStops & (1u << i)) == 0) continue;
    const CellSides cell = cells.sidesAt(hint.wallCells[i]);
    float best = 0.0f;
    const int side = wallSideMet(cell, ray, usableX, usableZ, best);
    if (side < 0 || !within(ray.o.y + ray.d.y * best, -kShadowEpsilon, tile + kShadowEpsilon))
      continue;
    const bool alongX = side < 2;
    const float across = std::fabs(alongX ? ray.d.x : ray.d.z);
    const float along = alongX ? ray.o.z + ray.d.z * best : ray.o.x + ray.d.x * best;
    const float lo = alongX ? cell.z0 : cell.x0, hi = alongX ? cell.z1 : cell.x1;
    const float m = hint.margin;
    if (best * across >= m && (ray.len - best) * across >= m && along >= lo + m &&
        along <= hi - m)
      return true;
  }
  return false;
}

// Whether a corridor's listed faces or wall blocks surely stop the ray in the walk.
bool corridorStops(const ShadowHint& hint, const CellTable& cells, const ShadowRay& ray,
                   float tile) {
  return (hint.faceCount != 0 && corridorFacesStop(hint, ray)) ||
         (hint.wallStops != 0 && corridorWallsStop(hint, cells, ray, tile));
}

// The walk's triangle tests of a quad on the whole segment, with the hit's t.
[[gnu::always_inline]] inline bool quadTrianglesHit(const Quad& q, Vec3 o, Vec3 d, float len,
                                                    float& th) {
  float a = 0.0f, b = 0.0f;
  const bool hit = rayTriangleIntersectPrecomputed(o, d, q.corners[0], q.edge1, q.edge2, th, a,
                                                   b) &&
                   th > kShadowEpsilon && th < len;
  if (hit) return true;
  return rayTriangleIntersectPrecomputed(o, d, q.corners[0], q.edge2, q.edge3, th, a, b) &&
         th > kShadowEpsilon && th < len;
}

// The texel the walk applies where the segment meets quad q at th; null when the quad has no
// usable texture (which blocks the ray).
[[gnu::always_inline]] inline const std::uint8_t* quadTexel(const TextureTable& textures,
                                                            const Quad& q, Vec3 o, Vec3 d,
                                                            float th) {
  const VelvoImage* image = textures.at(q.texture);
  if (image == nullptr) return nullptr;
  const Vec3 rel = (o + d * th) - q.corners[0];
  float u = q.edge1LengthSquared != 0.0f ? dotProduct(rel, q.edge1) / q.edge1LengthSquared : 0.0f;
  float w = q.edge3LengthSquared != 0.0f ? dotProduct(rel, q.edge3) / q.edge3LengthSquared : 0.0f;
  u = clamp(u, 0.0f, 1.0f);
  w = clamp(w, 0.0f, 1.0f);
  return shadowTexel(image, u, w);
}

// The quads of a corridor a segment meets, with the texel the walk applies at each (null: it
// blocks). The walk's box and triangle tests read nothing of the cell they run in, so every
// cell that lists one of them and whose height band reaches it applies that texel. The count
// starts where a list starts being filled: a group's four lists are set up only for the lanes
// that meet a quad.
struct QuadHits {
  int count;
  std::int32_t quad[ShadowHint::kMaxCorridorQuads];
  const std::uint8_t* texel[ShadowHint::kMaxCorridorQuads];
};

// Whether the walk leaves the ray alone at each of a corridor's quads: the walk's own box test
// misses the quad, or both its triangle tests do. Those tests read nothing of the cell they run
// in, so a quad that passes them here dims or blocks the ray in no cell that lists it. The quads
// it meets go to `hits`.
bool corridorQuadsLetThrough(const ShadowHint& hint, const std::vector<Quad>& quads,
                             const TextureTable& textures, const ShadowRay& ray,
                             QuadHits& hits) {
  if (hint.quadCount == 0) return true;
  const Vec3 o = ray.o, d = ray.d;
  const bool parallelX = std::fabs(d.x) < kShadowEpsilon;
  const bool parallelY = std::fabs(d.y) < kShadowEpsilon;
  const bool parallelZ = std::fabs(d.z) < kShadowEpsilon;
  const Vec3 inv = {parallelX ? 0.0f : 1.0f / d.x, parallelY ? 0.0f : 1.0f / d.y,
                    parallelZ ? 0.0f : 1.0f / d.z};
  for (int i = 0; i < hint.quadCount; ++i) {
    const Quad& q = quads[static_cast<std::size_t>(hint.quads[i])];
    if (!rayIntersectsQuadAABBPrecomputed(o, inv, parallelX, parallelY, parallelZ, q,
                                          kShadowEpsilon, ray.len))
      continue;
    float th = 0.0f;
    if (!quadTrianglesHit(q, o, d, ray.len, th)) continue;
    hits.quad[hits.count] = hint.quads[i];
    hits.texel[hits.count] = quadTexel(textures, q, o, d, th);
    ++hits.count;
  }
  return hits.count == 0;
}

}  // namespace

bool isObstructed(const WorldView& world, Vec3 from, Vec3 to, Vec3& colour) {
  return isObstructed(world, from, to, colour, nullptr);
}

namespace {

// A shadow segment set up for the walk: its ends' heights, the start pushed off the surface,
// the unit direction, the length and the heights at which a step face can be met (the face test
// takes t in [eps, len + eps], and o.y + d.y t is monotonic in t in float too).
struct ShadowSegment {
  float fromY, toY;
  Vec3 o, d;
  float len;
  float faceLo, faceHi;
  // Unread: twelve floats, so that four segments are built from lanes in whole 16-byte rows.
  float unused = 0.0f;
};
static_assert(sizeof(ShadowSegment) == 3 * sizeof(Lanes) && offsetof(ShadowSegment, o) == 8 &&
              offsetof(ShadowSegment, d) == 20 && offsetof(ShadowSegment, faceHi) == 40);

// Whether a segment meets a plane at a level at all (crossing it with t in (eps, len)), and
// where, kept per family for the last level asked: most cells share their family's level. The
// segment meets a plane only when its ends do not lie strictly on one side; a plane it meets is
// met at one t in every cell.
struct LevelVerdicts {
  struct Verdict {
    bool known = false;
    bool misses = false;
    float level = 0.0f;
    float t = 0.0f;
  } of[2];
  [[gnu::always_inline]] bool misses(const ShadowSegment& seg, int family, float y) {
    Verdict& verdict = of[family];
    if (!verdict.known || verdict.level != y) {
      verdict.known = true;
      verdict.level = y;
      // A segment starting on the level misses it too: its start, pushed along the direction,
      // lies on the side the direction leads to, so the quotient would be 0 or of the wrong
      // sign (or NaN).
      if ((seg.fromY > y && seg.toY > y) || (seg.fromY < y && seg.toY < y) || seg.fromY == y) {
        verdict.misses = true;
      } else {
        verdict.t = (y - seg.o.y) / seg.d.y;
        verdict.misses = !(verdict.t > kShadowEpsilon && verdict.t < seg.len);
      }
    }
    return verdict.misses;
  }
};

// In a clear corridor only its levels and its faces can stop the walk. The verdicts are the
// walk's own, and heights clear of the faces' span are clear of each face the walk tests.
// When it fails only at quads, `hits` holds them.
[[gnu::always_inline]] inline bool corridorLetsThrough(const WorldView& world,
                                                       const ShadowSegment& seg,
                                                       const ShadowHint& hint, QuadHits& hits) {
  if (!(hint.faceLo > hint.faceHi || seg.faceHi < hint.faceLo - kShadowEpsilon ||
        seg.faceLo > hint.faceHi + kShadowEpsilon) &&
      !corridorFacesLetThrough(hint, {seg.o, seg.d, seg.len}))
    return false;
  if (hint.wallCount != 0 &&
      !corridorWallsLetThrough(hint, world.cells, {seg.o, seg.d, seg.len},
                               world.tileSize))
    return false;
  LevelVerdicts verdicts;
  const bool meetsNoLevel = seg.fromY >= hint.levelFreeLo && seg.fromY <= hint.levelFreeHi;
  for (int family = 0; family < 2 && !meetsNoLevel; ++family)
    for (int i = 0; i < hint.levelCount[family]; ++i) {
      if (verdicts.misses(seg, family, hint.levels[family][i])) continue;
      // Met: where the walk's plane test puts the hit, in no cell of that plane.
      const std::uint8_t count = hint.levelCellCount[family][i];
      if (count > ShadowHint::kMaxLevelCells) return false;
      const float tp = verdicts.of[family].t;
      const float hx = seg.o.x + seg.d.x * tp;
      const float hz = seg.o.z + seg.d.z * tp;
      for (int k = 0; k < count; ++k) {
        const CellSides cell = world.cells.sidesAt(hint.levelCells[family][i][k]);
        if (within(hx, cell.x0, cell.x1) && within(hz, cell.z0, cell.z1)) return false;
      }
    }
  return corridorQuadsLetThrough(hint, world.quads, world.textures, {seg.o, seg.d, seg.len},
                                 hits);
}

// Where a walk starts: its cell, its steps through the grid, and the cell needs it may skip.
struct WalkStart {
  std::int32_t cx, cz, stepX, stepZ;
  float tDeltaX, tDeltaZ, tMaxX, tMaxZ;
  std::uint8_t unskippable;
};
static_assert(offsetof(WalkStart, tDeltaX) == 16 && offsetof(WalkStart, unskippable) == 32);

[[gnu::always_inline]] inline WalkStart placeWalk(const CellTable& cells, float tile,
                                                  const ShadowSegment& seg) {
  const Vec3 o = seg.o, d = seg.d;
  WalkStart w;
  w.cx = saturatingCast<std::int32_t>(o.x / tile);
  w.cz = saturatingCast<std::int32_t>(o.z / tile);
  w.stepX = d.x > 0.0f ? 1 : -1;
  w.stepZ = d.z > 0.0f ? 1 : -1;
  w.tDeltaX = std::fabs(d.x) > kShadowEpsilon ? tile / std::fabs(d.x) : FLT_MAX;
  w.tDeltaZ = std::fabs(d.z) > kShadowEpsilon ? tile / std::fabs(d.z) : FLT_MAX;
  w.tMaxX = firstBoundary(w.cx, w.stepX, tile, o.x, d.x);
  w.tMaxZ = firstBoundary(w.cz, w.stepZ, tile, o.z, d.z);
  // The cell needs this ray can skip: the planes at their common levels, when it misses those.
  LevelVerdicts verdicts;
  std::uint8_t skippable = 0;
  if (!cells.hasCommonLevel(0) || verdicts.misses(seg, 0, cells.commonLevel(0)))
    skippable |= CellInfo::kUpperAtCommon;
  if (!cells.hasCommonLevel(1) || verdicts.misses(seg, 1, cells.commonLevel(1)))
    skippable |= CellInfo::kLowerAtCommon;
  // And a family's step faces, when the heights miss all of them: each cell's span lies within.
  for (int family = 0; family < 2; ++family) {
    if (seg.faceHi < cells.faceSpanLo(family) - kShadowEpsilon ||
        seg.faceLo > cells.faceSpanHi(family) + kShadowEpsilon)
      skippable |= family == 0 ? CellInfo::kUpperFaces : CellInfo::kLowerFaces;
  }
  w.unskippable = static_cast<std::uint8_t>(~skippable);
  return w;
}

// What a walk tests in one cell, for one segment: the facts of the segment it reuses from cell
// to cell (its usable axes, the inverse direction once a quad cell needs it, the verdicts on plane
// levels). Every road through the cells tests them here.
struct CellTests {
  ShadowSegment seg;
  bool parallelX, parallelY, parallelZ, usableX, usableZ;
  bool haveInv = false;
  Vec3 inv;
  LevelVerdicts levels;

  explicit CellTests(const ShadowSegment& s)
      : seg(s),
        parallelX(std::fabs(s.d.x) < kShadowEpsilon),
        parallelY(std::fabs(s.d.y) < kShadowEpsilon),
        parallelZ(std::fabs(s.d.z) < kShadowEpsilon),
        usableX(std::fabs(s.d.x) > kShadowEpsilon),
        usableZ(std::fabs(s.d.z) > kShadowEpsilon) {}

  // Whether the segment is blocked in `cell`, entered at t and left at the nearer of tMaxX and
  // tMaxZ, testing what `needs` names; a texel it crosses dims `colour`.
  [[gnu::always_inline]] bool blocks(const WorldView& world, const CellInfo& cell,
                                     std::int32_t cx, std::int32_t cz, std::uint8_t needs,
                                     float t, float tMaxX, float tMaxZ, Vec3& colour) {
    const float tile = world.tileSize;
    const Vec3 o = seg.o, d = seg.d;
    const float len = seg.len;
    const ShadowRay ray{o, d, len};
    // Most cells a segment passes are settled by their planes' heights alone: the sides are
    // read where a test needs them.
    const auto sidesHere = [&] { return world.cells.sidesOf(cx, cz); };

    // Quads listed in this cell, each tested against the whole segment. A quad is tested only
    // where the segment's heights within the cell reach into its own; every listed quad lies
    // within the cell's quad heights, so a band clear of those skips the box test too.
    if ((needs & CellInfo::kQuads) != 0) {
      const float yA = o.y + d.y * t;
      const float yB = o.y + d.y * std::min(std::min(tMaxX, tMaxZ), len);
      const float bandLo = std::min(yA, yB) - kShadowEpsilon;
      const float bandHi = std::max(yA, yB) + kShadowEpsilon;
      const CellTable::QuadCell& box = world.cells.quadBoxOf(cell);
      if (!(bandLo > box.maxY || bandHi < box.minY)) {
        if (!haveInv) {
          haveInv = true;
          inv = {parallelX ? 0.0f : 1.0f / d.x, parallelY ? 0.0f : 1.0f / d.y,
                 parallelZ ? 0.0f : 1.0f / d.z};
        }
        if (rayIntersectsBoxPrecomputed(o, inv, parallelX, parallelY, parallelZ, box.minX,
                                        box.maxX, box.minY, box.maxY, box.minZ, box.maxZ,
                                        kShadowEpsilon, len)) {
          const std::int32_t* list = world.cells.quadsOf(cell);
          const std::uint32_t count = world.cells.quadCountOf(cell);
          for (std::uint32_t i = 0; i < count; ++i) {
            const Quad& q = world.quads[static_cast<std::size_t>(list[i])];
            if (bandLo > q.maxY || bandHi < q.minY) continue;
            if (!rayIntersectsQuadAABBPrecomputed(o, inv, parallelX, parallelY, parallelZ, q,
                                                  kShadowEpsilon, len))
              continue;
            float th = 0.0f;
            if (!quadTrianglesHit(q, o, d, len, th)) continue;
            const std::uint8_t* texel = quadTexel(world.textures, q, o, d, th);
            if (texel == nullptr || blocksAfterTexel(texel, colour)) return true;
          }
        }
      }
    }

    // The wall block: the nearest side the segment crosses within its height.
    if ((needs & CellInfo::kWall) != 0) {
      float best = 0.0f;
      const CellSides sides = sidesHere();
      const int side = wallSideMet(sides, ray, usableX, usableZ, best);
      if (side >= 0) {
        const float hy = o.y + d.y * best;
        if (within(hy, -kShadowEpsilon, tile + kShadowEpsilon)) {
          const VelvoImage* image = world.textures.at(cell.wall);
          if (image == nullptr) return true;
          const float hx = o.x + d.x * best;
          const float hz = o.z + d.z * best;
          const float u = side >= 2 ? clamp((hx - sides.x0) / tile, 0.0f, 1.0f)
                                    : clamp((hz - sides.z0) / tile, 0.0f, 1.0f);
          const float v = clamp(hy / tile, 0.0f, 1.0f);
          if (blocksAfterTexel(shadowTexel(image, u, v), colour)) return true;
        }
      }
    }

    // The two horizontal planes.
    for (int plane = 0; plane < 2; ++plane) {
      const bool upper = plane == 0;
      if ((needs & (upper ? CellInfo::kUpperAtCommon | CellInfo::kUpperElsewhere
                          : CellInfo::kLowerAtCommon | CellInfo::kLowerElsewhere)) == 0)
        continue;
      const std::int32_t texture = upper ? cell.upperTexture : cell.lowerTexture;
      if (levels.misses(seg, plane, upper ? cell.upperLevel : cell.lowerLevel)) continue;
      const float tp = levels.of[plane].t;
      const float hx = o.x + d.x * tp;
      const float hz = o.z + d.z * tp;
      const CellSides sides = sidesHere();
      if (!within(hx, sides.x0, sides.x1) || !within(hz, sides.z0, sides.z1)) continue;
      const VelvoImage* image = world.textures.at(texture);
      if (image == nullptr) return true;
      const float u = clamp((hx - sides.x0) / tile, 0.0f, 1.0f);
      const float v = clamp((hz - sides.z0) / tile, 0.0f, 1.0f);
      if (blocksAfterTexel(shadowTexel(image, u, v), colour)) return true;
    }

    if ((needs & (CellInfo::kUpperFaces | CellInfo::kLowerFaces)) != 0) {
      const CellSides sides = sidesHere();
      const float planes[4] = {sides.x0, sides.x1, sides.z0, sides.z1};
      // Every height the face test meets lies within [seg.faceLo, seg.faceHi]
      // (ShadowSegment), so a face beyond them blocks nothing: the test alone decides.
      const FaceLevels faceLevels = world.cells.levelsOf(cell);
      for (int family = 0; family < 2; ++family) {
        if ((needs & (family == 0 ? CellInfo::kUpperFaces : CellInfo::kLowerFaces)) == 0)
          continue;
        if (stepFacesBlock(cell, faceLevels, ray, planes, family)) return true;
      }
    }
    return false;
  }
};

// The walk through the cells from where placeWalk put it, with a colour that is not dark.
[[gnu::always_inline]] inline bool walkCells(const WorldView& world, const ShadowSegment& seg,
                                             const WalkStart& start, Vec3& colour) {
  CellTests tests(seg);
  const float len = seg.len;
  std::int32_t cx = start.cx, cz = start.cz;
  const std::int32_t stepX = start.stepX, stepZ = start.stepZ;
  const float tDeltaX = start.tDeltaX, tDeltaZ = start.tDeltaZ;
  float tMaxX = start.tMaxX, tMaxZ = start.tMaxZ;
  const std::uint8_t unskippable = start.unskippable;
  float t = 0.0f;
  const MapSize size = world.cells.size();
  // The cell's place in the table, kept in step with (cx, cz) while they lie in the map.
  std::ptrdiff_t cellIndex = static_cast<std::ptrdiff_t>(cx) * size.h + cz;
  const std::ptrdiff_t strideX = static_cast<std::ptrdiff_t>(stepX) * size.h;
  // One step into the next cell along the ray; false once it leaves the map, where the walk
  // ends unblocked (as it does when t passes len: the order of the two tests does not matter).
  // Unsigned, a negative index compares as too large: one test per step.
  const auto advance = [&] {
    if (tMaxX < tMaxZ) {
      t = tMaxX;
      tMaxX += tDeltaX;
      cx += stepX;
      cellIndex += strideX;
      return static_cast<std::uint32_t>(cx) < static_cast<std::uint32_t>(size.w);
    }
    t = tMaxZ;
    tMaxZ += tDeltaZ;
    cz += stepZ;
    cellIndex += stepZ;
    return static_cast<std::uint32_t>(cz) < static_cast<std::uint32_t>(size.h);
  };
  const CellInfo* const cellData = world.cells.data();
  if (static_cast<std::uint32_t>(cx) >= static_cast<std::uint32_t>(size.w) ||
      static_cast<std::uint32_t>(cz) >= static_cast<std::uint32_t>(size.h))
    return false;
  for (;;) {
    if (t >= len) return false;
    const CellInfo& cell = cellData[cellIndex];
    const std::uint8_t needs = cell.shadowNeeds & unskippable;
    if (needs != 0 && tests.blocks(world, cell, cx, cz, needs, t, tMaxX, tMaxZ, colour))
      return true;
    if (!advance()) return false;
  }
}

// The walk of a segment whose corridor leaves it nothing to meet but the quads of `hits`: it
// steps through the walk's cells, and where a cell lists one of them and its height band (the
// walk's own) reaches that quad, applies the quad's texel, in the cell's list order. The walk
// would test every other quad listed on the way and miss it, as the corridor's tests show.
[[gnu::always_inline]] inline bool walkQuadHits(const WorldView& world, const ShadowSegment& seg,
                                                const WalkStart& start, const QuadHits& hits,
                                                Vec3& colour) {
  const Vec3 o = seg.o, d = seg.d;
  const float len = seg.len;
  std::int32_t cx = start.cx, cz = start.cz;
  float tMaxX = start.tMaxX, tMaxZ = start.tMaxZ;
  float t = 0.0f;
  const MapSize size = world.cells.size();
  if (static_cast<std::uint32_t>(cx) >= static_cast<std::uint32_t>(size.w) ||
      static_cast<std::uint32_t>(cz) >= static_cast<std::uint32_t>(size.h))
    return false;
  std::ptrdiff_t cellIndex = static_cast<std::ptrdiff_t>(cx) * size.h + cz;
  const std::ptrdiff_t strideX = static_cast<std::ptrdiff_t>(start.stepX) * size.h;
  const CellInfo* const cellData = world.cells.data();
  for (;;) {
    if (t >= len) return false;
    const CellInfo& cell = cellData[cellIndex];
    if (cell.hasQuads()) {
      const float yA = o.y + d.y * t;
      const float yB = o.y + d.y * std::min(std::min(tMaxX, tMaxZ), len);
      const float bandLo = std::min(yA, yB) - kShadowEpsilon;
      const float bandHi = std::max(yA, yB) + kShadowEpsilon;
      const std::int32_t* list = world.cells.quadsOf(cell);
      const std::uint32_t count = world.cells.quadCountOf(cell);
      for (std::uint32_t i = 0; i < count; ++i) {
        for (int k = 0; k < hits.count; ++k) {
          if (list[i] != hits.quad[k]) continue;
          const Quad& q = world.quads[static_cast<std::size_t>(list[i])];
          if (!(bandLo > q.maxY || bandHi < q.minY) &&
              (hits.texel[k] == nullptr || blocksAfterTexel(hits.texel[k], colour)))
            return true;
          break;
        }
      }
    }
    if (tMaxX < tMaxZ) {
      t = tMaxX;
      tMaxX += start.tDeltaX;
      cx += start.stepX;
      cellIndex += strideX;
      if (static_cast<std::uint32_t>(cx) >= static_cast<std::uint32_t>(size.w)) return false;
    } else {
      t = tMaxZ;
      tMaxZ += start.tDeltaZ;
      cz += start.stepZ;
      cellIndex += start.stepZ;
      if (static_cast<std::uint32_t>(cz) >= static_cast<std::uint32_t>(size.h)) return false;
    }
  }
}

// The walk of a segment at least the shadow epsilon long, on a usable tile size.
[[gnu::always_inline]] inline bool walkShadow(const WorldView& world, const ShadowSegment& seg,
                                              Vec3& colour, const ShadowHint* hint) {
  if (hint != nullptr && !isDark(colour)) {
    QuadHits hits;
    hits.count = 0;
    if (hint->clear && corridorLetsThrough(world, seg, *hint, hits)) return false;
    if (hits.count != 0)
      return walkQuadHits(world, seg, placeWalk(world.cells, world.tileSize, seg), hits, colour);
    if (corridorStops(*hint, world.cells, {seg.o, seg.d, seg.len}, world.tileSize))
      return true;
  }
  const WalkStart start = placeWalk(world.cells, world.tileSize, seg);
  // Colour darkens only at a texel, whose test returns once it is dark: a ray that starts
  // bright stays bright, and one that starts dark is blocked in the first cell.
  if (isDark(colour)) return world.cells.contains(start.cx, start.cz);
  return walkCells(world, seg, start, colour);
}

}  // namespace

bool isObstructed(const WorldView& world, Vec3 from, Vec3 to, Vec3& colour,
                  const ShadowHint* hint) {
  if (!usableTileSize(world.tileSize)) return false;
  const Vec3 v = to - from;
  const float len = vectorLength(v);
  if (len < kShadowEpsilon) return false;
  const Vec3 d = v / len;
  const Vec3 o = from + d * kShadowEpsilon;
  const float heightA = o.y + d.y * kShadowEpsilon;
  const float heightB = o.y + d.y * (len + kShadowEpsilon);
  return walkShadow(world,
                    {from.y, to.y, o, d, len, std::min(heightA, heightB),
                     std::max(heightA, heightB)},
                    colour, hint);
}

namespace {

// A light's share at distance d within its radius: 1 at the light, falling linearly to 0 at the
// radius. One formula for a point alone (float) and four in lanes (Lanes), so both light alike.
template <typename T>
inline T lightFalloff(T d, T radius) {
  return 1.0f - d / radius;
}

// Adds light number `index` at p when it reaches p and its shadow ray gets through. A listed
// light has a usable radius, and its list holds its hint for p.
template <bool kListed>
inline void addLight(const WorldView& world, std::size_t index, Vec3 p,
                     const ShadowHint* listedHint, Vec3& light) {
  const LightSource& source = world.lights[index];
  // Most lights are out of reach of most points: that test first, then the reach's own
  // validity (neither has side effects, so the order cannot change the light).
  const float d2 = distanceSquared(p, source.position);
  if (d2 > source.radius * source.radius) return;
  // A light without a usable reach lights nothing (and must not divide by its radius).
  if (!kListed && !(std::isfinite(source.radius) && source.radius > 0.0f)) return;
  const ShadowHint* hint = nullptr;
  if (kListed) hint = listedHint;
  else if (world.shadowHints != nullptr) hint = world.shadowHints->at(index, p);
  if (hint != nullptr && world.shadowHints->blocks(*hint, index, p)) return;
  const float d = static_cast<float>(std::sqrt(static_cast<double>(d2)));
  const Vec3 target =
      d == 0.0f ? source.position : source.position + ((source.position - p) * kTargetPush) / d;
  Vec3 colour = source.colour;
  if (!isObstructed(world, p, target, colour, hint)) {
    const float f = lightFalloff(d, source.radius);
    light.x += colour.x * f;
    light.y += colour.y * f;
    light.z += colour.z * f;
  }
}

}  // namespace

// Flattened: the shadow walk runs inside the loop over the lights, without a call per light.
[[gnu::flatten]] Vec3 lightAt(const WorldView& world, Vec3 p, float minBright, float maxBright) {
  Vec3 light{minBright, minBright, minBright};
  ShadowHints::NearLights near;
  // Only the lights listed for p's cell can reach it; lights add up in list order either way.
  if (world.shadowHints != nullptr && world.shadowHints->lightsNear(p, near)) {
    for (std::uint32_t i = 0; i < near.count; ++i)
      addLight<true>(world, near.first[i], p, near.hints[i], light);
  } else {
    for (std::size_t index = 0; index < world.lights.size(); ++index)
      addLight<false>(world, index, p, nullptr, light);
  }
  light.x = std::min(light.x, maxBright);
  light.y = std::min(light.y, maxBright);
  light.z = std::min(light.z, maxBright);
  return light;
}

namespace {

// Four samples' shadow rays toward one light set up together in float lanes: each lane takes
// the float operations addLight and isObstructed take, in the same order (square roots and
// divisions are exact in lanes too), so the walks and the light come out the same.
constexpr int kBatchLanes = kLanes;

Lanes laneSqrt(Lanes v) {
#if defined(SORREL_SSE2_LANES)
  return _mm_sqrt_ps(v);
#else
  for (int lane = 0; lane < kBatchLanes; ++lane)
    v[lane] = static_cast<float>(std::sqrt(static_cast<double>(v[lane])));
  return v;
#endif
}

Lanes splat(float v) { return Lanes{v, v, v, v}; }

// Lane by lane LevelVerdicts::misses for one level (the quotient is taken in every lane; only
// the lanes that cross the level read it).
LaneMask missesLevelMask(Lanes fromY, Lanes toY, Lanes oy, Lanes dy, Lanes len, float level) {
  const Lanes y = splat(level);
  const LaneMask side = ((fromY > y) & (toY > y)) | ((fromY < y) & (toY < y));
  const Lanes t = (y - oy) / dy;
  const LaneMask within = (t > splat(kShadowEpsilon)) & (t < len);
  return side | ~within;
}

int missesLevelLanes(Lanes fromY, Lanes toY, Lanes oy, Lanes dy, Lanes len, float level) {
  return laneBits(missesLevelMask(fromY, toY, oy, dy, len, level)) & kAllLanes;
}

static_assert(sizeof(CellSides) == 4 * sizeof(float) &&
              offsetof(CellSides, x1) == sizeof(float) &&
              offsetof(CellSides, z0) == 2 * sizeof(float) &&
              offsetof(CellSides, z1) == 3 * sizeof(float));

static_assert(
    offsetof(ShadowHint::Face, sideHi) == offsetof(ShadowHint::Face, sideLo) + sizeof(float) &&
    offsetof(ShadowHint::Face, lo) == offsetof(ShadowHint::Face, sideLo) + 2 * sizeof(float) &&
    offsetof(ShadowHint::Face, hi) == offsetof(ShadowHint::Face, sideLo) + 3 * sizeof(float));
// The lanes (bit n for lane n) that the walk's wall test stops in one of a corridor's wall
// cells: corridorWallsLetThrough in lanes, each lane taking wallSideMet's float operations and
// its choice of side (a later side only when strictly nearer). `sure` gets the lanes
// corridorWallsStop finds stopped, from the same sides and crossings.
int corridorWallsStopLanes(const ShadowHint& hint, const CellTable& cells, Lanes ox, Lanes oy,
                           Lanes oz, Lanes dx, Lanes dy, Lanes dz, Lanes len, float tile,
                           int& sure) {
  const Lanes eps = splat(kShadowEpsilon);
  const Lanes absX = laneAbs(dx), absZ = laneAbs(dz);
  const LaneMask usableX = absX > eps;
  const LaneMask usableZ = absZ > eps;
  const float m = hint.margin;
  LaneMask stopped = {0, 0, 0, 0}, stops = {0, 0, 0, 0};
  for (int i = 0; i < hint.wallCount; ++i) {
    const CellSides cell = cells.sidesAt(hint.wallCells[i]);
    LaneMask found = {0, 0, 0, 0}, foundX = {0, 0, 0, 0};
    Lanes best = splat(0.0f);
    // The sides x0, x1, z0, z1 in one load, and each grown by the epsilon (x - eps is x + -eps).
    Lanes sides;
    std::memcpy(&sides, &cell, sizeof sides);
    const Lanes grown = sides + Lanes{-kShadowEpsilon, kShadowEpsilon, -kShadowEpsilon,
                                      kShadowEpsilon};
    const Lanes plane[4] = {shuffleLanes<0, 0, 0, 0>(sides, sides),
                            shuffleLanes<1, 1, 1, 1>(sides, sides),
                            shuffleLanes<2, 2, 2, 2>(sides, sides),
                            shuffleLanes<3, 3, 3, 3>(sides, sides)};
    const Lanes grownLo[2] = {shuffleLanes<2, 2, 2, 2>(grown, grown),
                              shuffleLanes<0, 0, 0, 0>(grown, grown)};
    const Lanes grownHi[2] = {shuffleLanes<3, 3, 3, 3>(grown, grown),
                              shuffleLanes<1, 1, 1, 1>(grown, grown)};
    for (int side = 0; side < 4; ++side) {
      const bool alongX = side < 2;
      const Lanes ts = alongX ? (plane[side] - ox) / dx : (plane[side] - oz) / dz;
      const Lanes other = alongX ? oz + dz * ts : ox + dx * ts;
      const LaneMask met = (alongX ? usableX : usableZ) & (ts > eps) & (ts < len) &
                           (other >= grownLo[alongX ? 0 : 1]) & (other <= grownHi[alongX ? 0 : 1]);
      const LaneMask take = met & (~found | (ts < best));
      best = pick(take, ts, best);
      if (alongX) foundX |= take;
      else foundX &= ~take;
      found |= take;
    }
    const Lanes hy = oy + dy * best;
    const LaneMask inHeight =
        found & (hy >= splat(-kShadowEpsilon)) & (hy <= splat(tile + kShadowEpsilon));
    stopped |= inHeight;
    if ((hint.wallStops & (1u << i)) == 0 || laneBits(inHeight) == 0) continue;
    // corridorWallsStop's margins on the side each lane crossed, where it crossed (the same
    // operations on the same t as that side's test above).
    const Lanes bestOther = pick(foundX, oz + dz * best, ox + dx * best);
    const Lanes across = foundX ? absX : absZ;
    const Lanes lo = foundX ? splat(cell.z0 + m) : splat(cell.x0 + m);
    const Lanes hi = foundX ? splat(cell.z1 - m) : splat(cell.x1 - m);
    stops |= inHeight & (best * across >= splat(m)) & ((len - best) * across >= splat(m)) &
             (bestOther >= lo) & (bestOther <= hi);
  }
  sure = laneBits(stops) & kAllLanes;
  return laneBits(stopped) & kAllLanes;
}

// A corridor's listed faces in lanes, each lane taking stepFaceBlocks' float operations and
// corridorFacesStop's: `blocking` gets the lanes some face blocks, the result is the lanes
// corridorFacesStop finds stopped.
int corridorFacesLanes(const ShadowHint& hint, Lanes ox, Lanes oy, Lanes oz, Lanes dx, Lanes dy,
                       Lanes dz, Lanes len, int& blocking) {
  const Lanes eps = splat(kShadowEpsilon);
  const Lanes m = splat(hint.margin);
  const Lanes far = len + eps;
  LaneMask blocks = {0, 0, 0, 0}, stops = {0, 0, 0, 0};
  for (int i = 0; i < hint.faceCount; ++i) {
    const ShadowHint::Face& f = hint.faces[i];
    const Lanes component = f.alongX ? dx : dz;
    const Lanes across = laneAbs(component);
    const Lanes t = (splat(f.plane) - (f.alongX ? ox : oz)) / component;
    const Lanes along = f.alongX ? oz + dz * t : ox + dx * t;
    const Lanes hy = oy + dy * t;
    // As the scalar tests, NaNs included: a lane fails a test only where its comparison holds.
    // sideLo, sideHi, lo and hi in one load, grown by the epsilon and drawn in by the margin
    // (x - e is x + -e).
    Lanes bounds;
    std::memcpy(&bounds,
                reinterpret_cast<const unsigned char*>(&f) + offsetof(ShadowHint::Face, sideLo),
                sizeof bounds);
    const Lanes grown = bounds + Lanes{-kShadowEpsilon, kShadowEpsilon, -kShadowEpsilon,
                                       kShadowEpsilon};
    const LaneMask face = ~(across < eps) & ~(t < eps) & ~(t > far) &
                          (along >= shuffleLanes<0, 0, 0, 0>(grown, grown)) &
                          (along <= shuffleLanes<1, 1, 1, 1>(grown, grown)) &
                          (hy >= shuffleLanes<2, 2, 2, 2>(grown, grown)) &
                          (hy <= shuffleLanes<3, 3, 3, 3>(grown, grown));
    // Most faces block no lane: their margins are not worked out.
    if (laneBits(face) == 0) continue;
    blocks |= face;
    const Lanes inner = bounds + Lanes{hint.margin, -hint.margin, 0.0f, 0.0f};
    stops |= face & (t * across >= m) & ((len - t) * across >= m) &
             (along >= shuffleLanes<0, 0, 0, 0>(inner, inner)) &
             (along <= shuffleLanes<1, 1, 1, 1>(inner, inner));
  }
  blocking = laneBits(blocks) & kAllLanes;
  return laneBits(stops) & kAllLanes;
}

// rayTriangleIntersectPrecomputed in lanes, each lane taking its float operations (a lane fails
// a test only where its comparison holds, NaNs included): bit n set where lane n hits, with its
// t in lane n of `t`. `s` is origin - corner0.
int triangleHitsLanes(const Lanes (&s)[3], const Lanes (&d)[3], Vec3 edgeA, Vec3 edgeB, Lanes& t) {
  const Lanes ax = splat(edgeA.x), ay = splat(edgeA.y), az = splat(edgeA.z);
  const Lanes bx = splat(edgeB.x), by = splat(edgeB.y), bz = splat(edgeB.z);
  const Lanes px = d[1] * bz - d[2] * by, py = d[2] * bx - d[0] * bz, pz = d[0] * by - d[1] * bx;
  const Lanes det = ax * px + ay * py + az * pz;
  const Lanes inv = splat(1.0f) / det;
  const Lanes u = (s[0] * px + s[1] * py + s[2] * pz) * inv;
  const Lanes qx = s[1] * az - s[2] * ay, qy = s[2] * ax - s[0] * az, qz = s[0] * ay - s[1] * ax;
  const Lanes v = (d[0] * qx + d[1] * qy + d[2] * qz) * inv;
  t = (bx * qx + by * qy + bz * qz) * inv;
  const Lanes zero = splat(0.0f), one = splat(1.0f);
  return laneBits(~(laneAbs(det) < splat(kTriangleEpsilon)) & ~(u < zero) & ~(u > one) &
                  ~(v < zero) & ~(u + v > one) & (t > splat(kTriangleEpsilon))) &
         kAllLanes;
}

// quadTrianglesHit in lanes: bit n set where lane n hits, with th in lane n of `th`.
int quadTrianglesHitLanes(const Quad& q, const Lanes (&o)[3], const Lanes (&d)[3], Lanes len,
                          Lanes& th) {
  const Lanes s[3] = {o[0] - splat(q.corners[0].x), o[1] - splat(q.corners[0].y),
                      o[2] - splat(q.corners[0].z)};
  const Lanes eps = splat(kShadowEpsilon);
  Lanes t1, t2;
  const int first = triangleHitsLanes(s, d, q.edge1, q.edge2, t1) &
                    laneBits((t1 > eps) & (t1 < len));
  const int second = triangleHitsLanes(s, d, q.edge2, q.edge3, t2) &
                     laneBits((t2 > eps) & (t2 < len));
  th = pick(laneMaskOf(first), t1, t2);
  return first | second;
}

// The lanes of `asked` that corridorQuadsLetThrough turns away: the box tests in lanes, each lane
// taking rayIntersectsBoxPrecomputed's float operations and choices, then the triangle tests of
// the few lanes that meet a box, one by one. Each lane's hits go to laneHits[lane], whose count
// this starts; the lanes it returns are those with hits.
int corridorQuadsStopLanes(const ShadowHint& hint, const std::vector<Quad>& quads,
                           const TextureTable& textures, int asked, Lanes ox, Lanes oy, Lanes oz,
                           Lanes dx, Lanes dy, Lanes dz, Lanes len, QuadHits (&laneHits)[4]) {
  const Lanes eps = splat(kShadowEpsilon), zero = splat(0.0f), one = splat(1.0f);
  const Lanes o[3] = {ox, oy, oz}, d[3] = {dx, dy, dz};
  LaneMask parallel[3];
  Lanes inv[3];
  for (int k = 0; k < 3; ++k) {
    parallel[k] = laneAbs(d[k]) < eps;
    inv[k] = parallel[k] ? zero : one / d[k];
  }
  int stopped = 0;
  for (int i = 0; i < hint.quadCount; ++i) {
    const Quad& q = quads[static_cast<std::size_t>(hint.quads[i])];
    const float lo[3] = {q.minX, q.minY, q.minZ}, hi[3] = {q.maxX, q.maxY, q.maxZ};
    Lanes tMin = eps, tMax = len;
    LaneMask missed = {0, 0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const Lanes a = splat(lo[k]), b = splat(hi[k]);
      const LaneMask outside = (o[k] < a) | (o[k] > b);
      const Lanes near = (a - o[k]) * inv[k];
      const Lanes far = (b - o[k]) * inv[k];
      // The swap when near > far: t1 = near > far ? far : near, t2 = near > far ? near : far,
      // which laneMin and laneMax give lane for lane, NaNs and signed zeros included.
      const Lanes t1 = laneMin(far, near);
      const Lanes t2 = laneMax(near, far);
      // std::max(tMin, t1) and std::min(tMax, t2) (tMin < t1 ? t1 : tMin and t2 < tMax ? t2 :
      // tMax); a parallel axis keeps both.
      const Lanes nextMin = laneMax(t1, tMin);
      const Lanes nextMax = laneMin(t2, tMax);
      tMin = pick(parallel[k], tMin, nextMin);
      tMax = pick(parallel[k], tMax, nextMax);
      missed |= (parallel[k] & outside) | (~parallel[k] & (tMax < tMin));
    }
    const int inBox = asked & ~laneBits(missed) & kAllLanes;
    if (inBox == 0) continue;
    Lanes th;
    const int hit = inBox & quadTrianglesHitLanes(q, o, d, len, th);
    if (hit == 0) continue;
    // quadTexel's texture coordinates in lanes, the texel then looked up lane by lane.
    const VelvoImage* image = textures.at(q.texture);
    Lanes u = splat(0.0f), w = splat(0.0f);
    if (image != nullptr) {
      const Vec3 c = q.corners[0], e1 = q.edge1, e3 = q.edge3;
      const Lanes rx = (ox + dx * th) - splat(c.x), ry = (oy + dy * th) - splat(c.y);
      const Lanes rz = (oz + dz * th) - splat(c.z);
      if (q.edge1LengthSquared != 0.0f)
        u = (rx * splat(e1.x) + ry * splat(e1.y) + rz * splat(e1.z)) /
            splat(q.edge1LengthSquared);
      if (q.edge3LengthSquared != 0.0f)
        w = (rx * splat(e3.x) + ry * splat(e3.y) + rz * splat(e3.z)) /
            splat(q.edge3LengthSquared);
      u = clampUnit(u);
      w = clampUnit(w);
    }
    for (int bits = hit; bits != 0; bits &= bits - 1) {
      const int lane = __builtin_ctz(static_cast<unsigned>(bits));
      QuadHits& hits = laneHits[lane];
      if ((stopped & (1 << lane)) == 0) hits.count = 0;
      stopped |= 1 << lane;
      hits.quad[hits.count] = hint.quads[i];
      hits.texel[hits.count] = image == nullptr ? nullptr : shadowTexel(image, u[lane], w[lane]);
      ++hits.count;
    }
  }
  return stopped;
}

// The heights at which the lanes' segments can meet a step face, as walkShadow sets them up
// (std::min and std::max as selects): wanted only where faces are tested or a lane walks.
struct FaceHeights {
  Lanes lo, hi;
};
FaceHeights faceHeightsLanes(Lanes oy, Lanes dy, Lanes len) {
  const Lanes eps = splat(kShadowEpsilon);
  const Lanes heightA = oy + dy * eps;
  const Lanes heightB = oy + dy * (len + eps);
  return {heightB < heightA ? heightB : heightA, heightA < heightB ? heightB : heightA};
}

// corridorLetsThrough in lanes: bit n for lane n, for the lanes of `asked`.
// `blocked`: lanes the wall test turns away that corridorWallsStop finds blocked. Lanes turned
// away by quads alone have them in laneHits, the lanes of `hitLanes`.
int corridorLetsThroughLanes(const WorldView& world, int asked, Lanes fromY, Lanes toY, Lanes ox,
                             Lanes oy, Lanes oz, Lanes dx, Lanes dy, Lanes dz, Lanes len,
                             const ShadowHint& hint, int& blocked,
                             QuadHits (&laneHits)[4], int& hitLanes) {
  // The tests in lanes first: a lane they turn away costs no test of its own.
  int through = asked;
  const int meetsNoLevel = laneBits((fromY >= splat(hint.levelFreeLo)) &
                                    (fromY <= splat(hint.levelFreeHi)));
  if ((through & ~meetsNoLevel) != 0) {
    // Each lane's lower and higher end (a NaN end, of a light that is not finite, compares false
    // either way, as in the tests of both ends; the points are finite).
    const Lanes lowEnd = laneMin(fromY, toY), highEnd = laneMax(fromY, toY);
    for (int family = 0; family < 2 && (through & ~meetsNoLevel) != 0; ++family)
      for (int i = 0; i < hint.levelCount[family] && through != 0; ++i) {
        const float level = hint.levels[family][i];
        // Lanes whose ends lie on one side of the level miss it without the quotient, and so do
        // lanes starting on it: their start, pushed along the direction, lies on the side the
        // direction leads to, so the quotient is 0 or of the wrong sign (or NaN).
        const Lanes y = splat(level);
        if ((through & ~laneBits((lowEnd > y) | (highEnd < y) | (fromY == y))) == 0) continue;
        const int meeting = through & ~missesLevelLanes(fromY, toY, oy, dy, len, level);
        if (meeting == 0) continue;
        const std::uint8_t count = hint.levelCellCount[family][i];
        if (count > ShadowHint::kMaxLevelCells) {
          through &= ~meeting;
          continue;
        }
        // As the walk's plane test finds the hit (the quotient is missesLevelMask's own).
        const Lanes tp = (splat(level) - oy) / dy;
        const Lanes hx = ox + dx * tp, hz = oz + dz * tp;
        LaneMask inCell = {0, 0, 0, 0};
        for (int k = 0; k < count; ++k) {
          const CellSides cell = world.cells.sidesAt(hint.levelCells[family][i][k]);
          inCell |= (hx >= splat(cell.x0)) & (hx <= splat(cell.x1)) & (hz >= splat(cell.z0)) &
                    (hz <= splat(cell.z1));
        }
        through &= ~(meeting & laneBits(inCell));
      }
  }
  if (through != 0 && !(hint.faceLo > hint.faceHi)) {
    const FaceHeights heights = faceHeightsLanes(oy, dy, len);
    const int reaching = through & ~laneBits((heights.hi < splat(hint.faceLo - kShadowEpsilon)) |
                                             (heights.lo > splat(hint.faceHi + kShadowEpsilon)));
    // Lanes whose heights reach the faces are let through only when no listed face blocks them.
    if (reaching != 0) {
      int blocking = kAllLanes;
      if (hint.facesListed) corridorFacesLanes(hint, ox, oy, oz, dx, dy, dz, len, blocking);
      through &= ~(reaching & blocking);
    }
  }
  if (hint.wallCount != 0 && through != 0) {
    int sure = 0;
    const int walled = through & corridorWallsStopLanes(hint, world.cells, ox, oy, oz, dx,
                                                        dy, dz, len, world.tileSize, sure);
    through &= ~walled;
    blocked |= walled & sure;
  }
  if (hint.quadCount != 0 && through != 0) {
    hitLanes = corridorQuadsStopLanes(hint, world.quads, world.textures, through, ox, oy, oz, dx,
                                      dy, dz, len, laneHits);
    through &= ~hitLanes;
  }
  return through;
}

// firstBoundary in lanes, for cells whose boundaries convert to float exactly as there.
Lanes firstBoundaryLanes(LaneMask cell, LaneMask step, float tile, Lanes o, Lanes d) {
  const LaneMask boundary = cell + (step > 0 ? LaneMask{1, 1, 1, 1} : LaneMask{0, 0, 0, 0});
  const Lanes t = (__builtin_convertvector(boundary, Lanes) * splat(tile) - o) / d;
  return t >= splat(0.0f) ? t : splat(FLT_MAX);
}

// placeWalk's answers for four lanes, kept in lanes: most lanes never walk (a wall side or a
// clear corridor settles them), so a lane's WalkStart is taken out only when it does.
struct LaneStarts {
  LaneMask cx, cz, stepX, stepZ;
  Lanes tDeltaX, tDeltaZ, tMaxX, tMaxZ;
  LaneMask unskippable;
  WalkStart lane(int n) const {
    return {cx[n],      cz[n],      stepX[n], stepZ[n],
            tDeltaX[n], tDeltaZ[n], tMaxX[n], tMaxZ[n],
            static_cast<std::uint8_t>(unskippable[n])};
  }
};

// Four rows of lanes stored transposed: lane n's four floats, in row order, at `offset` in
// out[n] (bytes of any type: the shuffles move them unchanged).
template <typename T>
void storeTransposed(const Lanes* rows, T (&out)[kBatchLanes], std::size_t offset) {
  static_assert(std::is_trivially_copyable_v<T>);
  const Lanes ab01 = shuffleLanes<0, 4, 1, 5>(rows[0], rows[1]);
  const Lanes ab23 = shuffleLanes<2, 6, 3, 7>(rows[0], rows[1]);
  const Lanes cd01 = shuffleLanes<0, 4, 1, 5>(rows[2], rows[3]);
  const Lanes cd23 = shuffleLanes<2, 6, 3, 7>(rows[2], rows[3]);
  const Lanes lanesOf[kBatchLanes] = {
      shuffleLanes<0, 1, 4, 5>(ab01, cd01), shuffleLanes<2, 3, 6, 7>(ab01, cd01),
      shuffleLanes<0, 1, 4, 5>(ab23, cd23), shuffleLanes<2, 3, 6, 7>(ab23, cd23)};
  for (int lane = 0; lane < kBatchLanes; ++lane)
    std::memcpy(reinterpret_cast<unsigned char*>(&out[lane]) + offset, &lanesOf[lane],
                sizeof(Lanes));
}

// Lane n's WalkStart, its first eight fields transposed into startOf[n] already.
[[gnu::always_inline]] inline const WalkStart& startOfLane(WalkStart (&startOf)[kBatchLanes],
                                                           const LaneStarts& starts, int n) {
  startOf[n].unskippable = static_cast<std::uint8_t>(starts.unskippable[n]);
  return startOf[n];
}

// placeWalk in lanes; bit n set where lane n's start was placed (its cell well within the
// range where the float-to-int conversion needs no saturation), the others are left to placeWalk.
int placeWalkLanes(const CellTable& cells, float tile, Lanes ox, Lanes oz, Lanes fromY, Lanes toY,
                   Lanes oy, Lanes dx, Lanes dy, Lanes dz, Lanes len, Lanes faceLo, Lanes faceHi,
                   LaneStarts& starts) {
  // Well inside int32: below it a lane's truncation is the saturating helper's result and its
  // boundary (cell + 1) cannot overflow; cells this far are outside any map anyway, so lanes
  // beyond it are left to placeWalk.
  constexpr float kLaneCellLimit = 1 << 30;
  const Lanes qx = ox / splat(tile), qz = oz / splat(tile);
  const LaneMask inRange = (qx > splat(-kLaneCellLimit)) & (qx < splat(kLaneCellLimit)) &
                           (qz > splat(-kLaneCellLimit)) & (qz < splat(kLaneCellLimit));
  const int placed = laneBits(inRange) & kAllLanes;
  if (placed == 0) return 0;
  const LaneMask zero = {0, 0, 0, 0};
  starts.cx = __builtin_convertvector(inRange ? qx : splat(0.0f), LaneMask);
  starts.cz = __builtin_convertvector(inRange ? qz : splat(0.0f), LaneMask);
  starts.stepX = dx > splat(0.0f) ? LaneMask{1, 1, 1, 1} : LaneMask{-1, -1, -1, -1};
  starts.stepZ = dz > splat(0.0f) ? LaneMask{1, 1, 1, 1} : LaneMask{-1, -1, -1, -1};
  const Lanes absX = laneAbs(dx);
  const Lanes absZ = laneAbs(dz);
  const Lanes eps = splat(kShadowEpsilon);
  starts.tDeltaX = absX > eps ? splat(tile) / absX : splat(FLT_MAX);
  starts.tDeltaZ = absZ > eps ? splat(tile) / absZ : splat(FLT_MAX);
  starts.tMaxX = firstBoundaryLanes(starts.cx, starts.stepX, tile, ox, dx);
  starts.tMaxZ = firstBoundaryLanes(starts.cz, starts.stepZ, tile, oz, dz);
  // The skippable needs, as placeWalk finds them.
  LaneMask skippable = zero;
  for (int family = 0; family < 2; ++family) {
    const std::int32_t common = family == 0 ? CellInfo::kUpperAtCommon : CellInfo::kLowerAtCommon;
    const std::int32_t faces = family == 0 ? CellInfo::kUpperFaces : CellInfo::kLowerFaces;
    const LaneMask missesCommon =
        cells.hasCommonLevel(family)
            ? missesLevelMask(fromY, toY, oy, dy, len, cells.commonLevel(family))
            : ~zero;
    const LaneMask missesFaces = (faceHi < splat(cells.faceSpanLo(family) - kShadowEpsilon)) |
                                 (faceLo > splat(cells.faceSpanHi(family) + kShadowEpsilon));
    skippable |= (missesCommon & common) | (missesFaces & faces);
  }
  starts.unskippable = ~skippable;
  return placed;
}

// The walks of a group's lanes in `walking` (those in `placed` placed in lanes, the corridor
// quads of those in `hitLanes` in laneHits) over the segments given as lanes of py, ty, ox, oy,
// oz, dx, dy, dz and len; bit n of the result is set where lane n is blocked, and the colours of
// the others are left in `colours`. Out of line: few groups walk, and the walks' registers and
// stack would otherwise be set up for every group.
[[gnu::noinline, gnu::flatten]] int walkLanes(const WorldView& world, Vec3 lightColour,
                                              const ShadowHint* hint, int walking, int placed,
                                              int hitLanes,
                                              const QuadHits (&laneHits)[kBatchLanes],
                                              const Lanes (&lanes)[9], Lanes (&colours)[3]) {
  const Lanes py = lanes[0], ty = lanes[1], ox = lanes[2], oy = lanes[3], oz = lanes[4];
  const Lanes dx = lanes[5], dy = lanes[6], dz = lanes[7], len = lanes[8];
  const FaceHeights heights = faceHeightsLanes(oy, dy, len);
  LaneStarts starts;
  if (placed != 0)
    placed &= placeWalkLanes(world.cells, world.tileSize, ox, oz, py, ty, oy, dx, dy, dz, len,
                             heights.lo, heights.hi, starts);
  // Each lane's segment and start taken apart once, by transposing the lanes four at a time,
  // and read by the walk where it needs a field; the colours, read and written one float at a
  // time, in a copy in memory.
  ShadowSegment segments[kBatchLanes];
  float colour[3][kBatchLanes];
  const Lanes rows[12] = {py, ty, ox, oy, oz, dx, dy, dz, len, heights.lo, heights.hi,
                          splat(0.0f)};
  for (int block = 0; block < 3; ++block)
    storeTransposed(rows + 4 * block, segments, block * sizeof(Lanes));
  WalkStart startOf[kBatchLanes];
  if (placed != 0) {
    const Lanes startRows[8] = {
        std::bit_cast<Lanes>(starts.cx),    std::bit_cast<Lanes>(starts.cz),
        std::bit_cast<Lanes>(starts.stepX), std::bit_cast<Lanes>(starts.stepZ),
        starts.tDeltaX, starts.tDeltaZ, starts.tMaxX, starts.tMaxZ};
    storeTransposed(startRows, startOf, 0);
    storeTransposed(startRows + 4, startOf, sizeof(Lanes));
  }
  std::memcpy(colour, colours, sizeof colour);
  int blocked = 0;
  for (int bits = walking; bits != 0; bits &= bits - 1) {
    const int lane = std::countr_zero(static_cast<unsigned>(bits));
    const ShadowSegment& seg = segments[lane];
    Vec3 c = lightColour;
    const bool blocks =
        (placed & (1 << lane)) == 0 ? walkShadow(world, seg, c, hint)
        : (hitLanes & (1 << lane)) != 0
            ? walkQuadHits(world, seg, startOf[lane], laneHits[lane], c)
            : walkCells(world, seg, startOfLane(startOf, starts, lane), c);
    if (blocks) {
      blocked |= 1 << lane;
      continue;
    }
    colour[0][lane] = c.x;
    colour[1][lane] = c.y;
    colour[2][lane] = c.z;
  }
  std::memcpy(colours, colour, sizeof colour);
  return blocked;
}

// A light's colour times its share added in the lanes of `lit`. A select, not an added zero: -0
// plus 0 would turn +0. Most groups light all four lanes.
inline void addShares(int lit, Lanes cr, Lanes cg, Lanes cb, Lanes share, Lanes& red,
                      Lanes& green, Lanes& blue) {
  if (lit == kAllLanes) {
    red = red + cr * share;
    green = green + cg * share;
    blue = blue + cb * share;
  } else if (lit != 0) {
    const LaneMask add = laneMaskOf(lit);
    red = add ? red + cr * share : red;
    green = add ? green + cg * share : green;
    blue = add ? blue + cb * share : blue;
  }
}

// The listed lights of four points that share one list (points of one part), light by light.
void addSharedListLights(const WorldView& world, const PointLanes& p,
                         const ShadowHints::NearLights& near, Lanes& red, Lanes& green,
                         Lanes& blue) {
  const Lanes px = p.x, py = p.y, pz = p.z;
  const Lanes eps = splat(kShadowEpsilon);
  for (std::uint32_t i = 0; i < near.count; ++i) {
    const std::uint32_t index = near.first[i];
    const LightSource& source = world.lights[index];
    const ShadowHints::LightLanes& figures = world.shadowHints->lightLanes(index);
    const Lanes lx = figures.x, ly = figures.y, lz = figures.z;
    const Lanes ex = px - lx, ey = py - ly, ez = pz - lz;
    const Lanes d2 = ex * ex + ey * ey + ez * ez;
    int live = ~laneBits(d2 > figures.reachSquared) & kAllLanes;
    if (live == 0) continue;
    const ShadowHint* const hint = near.hints[i];
    if (hint != nullptr) {
      live &= ~world.shadowHints->blocks4(*hint, index, px, py, pz);
      if (live == 0) continue;
    }
    const Lanes d = laneSqrt(d2);
    // The colour (and the radius after it) in one load, each channel then spread over the lanes;
    // loaded where it is wanted rather than held across the corridor's tests.
    static_assert(offsetof(LightSource, radius) == offsetof(LightSource, colour) + sizeof(Vec3));
    const auto colourOf = [&source] {
      Lanes colour;
      std::memcpy(&colour, reinterpret_cast<const unsigned char*>(&source) +
                               offsetof(LightSource, colour), sizeof colour);
      return colour;
    };
    // A corridor that passes every live lane's start lets them all through: each is lit with
    // the light's own colour, its segment never set up. (A dark light is left to walkShadow
    // below.)
    if (hint != nullptr && hint->passes && !isDark(source.colour) &&
        (live & ~laneBits((py >= splat(hint->passLo)) & (py <= splat(hint->passHi)))) == 0) {
      const Lanes colour = colourOf();
      addShares(live, shuffleLanes<0, 0, 0, 0>(colour, colour),
                shuffleLanes<1, 1, 1, 1>(colour, colour), shuffleLanes<2, 2, 2, 2>(colour, colour),
                lightFalloff(d, figures.radius), red, green, blue);
      continue;
    }
    const LaneMask atLight = d == splat(0.0f);
    const Lanes push = splat(kTargetPush);
    Lanes tx = lx + ((lx - px) * push) / d;
    Lanes ty = ly + ((ly - py) * push) / d;
    Lanes tz = lz + ((lz - pz) * push) / d;
    // A point on the light itself is rare: the selects are taken only then.
    if (laneBits(atLight) != 0) {
      tx = atLight ? lx : tx;
      ty = atLight ? ly : ty;
      tz = atLight ? lz : tz;
    }
    const Lanes vx = tx - px, vy = ty - py, vz = tz - pz;
    const Lanes len = laneSqrt(vx * vx + vy * vy + vz * vz);
    const Lanes dx = vx / len, dy = vy / len, dz = vz / len;
    const Lanes ox = px + dx * eps, oy = py + dy * eps, oz = pz + dz * eps;
    const Lanes share = lightFalloff(d, figures.radius);
    const int walks = ~laneBits(len < eps) & live;
    // A dark light is left to walkShadow, which settles it at once.
    int placed = isDark(source.colour) ? 0 : walks;
    int through = 0, stopped = 0, hitLanes = 0;
    QuadHits laneHits[kBatchLanes];
    if (placed != 0 && hint != nullptr && hint->clear) {
      through = corridorLetsThroughLanes(world, placed, py, ty, ox, oy, oz, dx, dy, dz, len, *hint,
                                         stopped, laneHits, hitLanes);
      placed &= ~through & ~stopped;
    }
    // Lanes a listed face stops need no walk either.
    if (placed != 0 && hint != nullptr && hint->faceCount != 0) {
      int blocking = 0;
      stopped |= placed & corridorFacesLanes(*hint, ox, oy, oz, dx, dy, dz, len, blocking);
      placed &= ~stopped;
    }
    // Only the walking lanes leave the lanes; the others keep the light's colour.
    const Lanes colour = colourOf();
    Lanes cr = shuffleLanes<0, 0, 0, 0>(colour, colour);
    Lanes cg = shuffleLanes<1, 1, 1, 1>(colour, colour);
    Lanes cb = shuffleLanes<2, 2, 2, 2>(colour, colour);
    int lit = live & ~stopped;
    const int walking = walks & ~through & ~stopped;
    if (walking != 0) {
      const Lanes segmentLanes[9] = {py, ty, ox, oy, oz, dx, dy, dz, len};
      Lanes colourLanes[3] = {cr, cg, cb};
      lit &= ~walkLanes(world, source.colour, hint, walking, placed, hitLanes, laneHits,
                        segmentLanes, colourLanes);
      cr = colourLanes[0];
      cg = colourLanes[1];
      cb = colourLanes[2];
    }
    addShares(lit, cr, cg, cb, share, red, green, blue);
  }
}

}  // namespace

int ShadowHints::blocks4(const ShadowHint& s, std::size_t light, const Vec3 (&p)[4]) const {
  const PointLanes lanes = lanesOfPoints(p);
  return blocks4(s, light, lanes.x, lanes.y, lanes.z);
}

int ShadowHints::blocks4(const ShadowHint& s, std::size_t light, Lanes px, Lanes py,
                         Lanes pz) const {
  if (s.sides[0].axis == ShadowHint::Axis::kNone) return 0;
  const LightLanes& at = lightLanes_[light];
  LaneMask crosses = {0, 0, 0, 0};
  for (const ShadowHint::WallSide& side : s.sides) {
    if (side.axis == ShadowHint::Axis::kNone) continue;
    const bool alongX = side.axis == ShadowHint::Axis::kX;
    const Lanes dp = (splat(side.plane) - (alongX ? px : pz)) * splat(side.sign);
    const Lanes from = alongX ? pz : px;
    const Lanes to = alongX ? at.z : at.x;
    const Lanes cross = from + (to - from) * (dp / (dp + splat(side.lightDistance)));
    crosses |= (dp >= splat(margin_)) & (cross >= splat(side.lo)) & (cross <= splat(side.hi));
  }
  return laneBits((py >= splat(0.0f)) & (py <= splat(tile_)) & crosses) & kAllLanes;
}

bool ShadowHints::lightsNear4(const Vec3 (&p)[4], NearLights& near) const {
  const PointLanes lanes = lanesOfPoints(p);
  return lightsNear4(lanes.x, lanes.y, lanes.z, near);
}

bool ShadowHints::lightsNear4(Lanes px, Lanes py, Lanes pz, NearLights& near) const {
#if defined(SORREL_SSE2_LANES)
  // Without lists the list size is 0 by 0, which the part test below turns away.
  // y times 0 is a zero for a finite y alone (NaN otherwise). Of x and z only the NaN parts
  // need turning away here: an infinite part saturates to one outside the lists, which the
  // part test below turns away.
  const Lanes zero = splat(0.0f);
  const Lanes qx = px * splat(invList_), qz = pz * splat(invList_);
  const LaneMask ordered = std::bit_cast<LaneMask>(_mm_cmpord_ps(qx, qz));
  if (laneBits(ordered & (py * zero == zero)) != kAllLanes) return false;
  // The parts as samePart and lightsNear find them, all four at once.
  const auto cx = reinterpret_cast<LaneMask>(saturatingInt32s(qx));
  const auto cz = reinterpret_cast<LaneMask>(saturatingInt32s(qz));
  const LaneMask firstX = {cx[0], cx[0], cx[0], cx[0]}, firstZ = {cz[0], cz[0], cz[0], cz[0]};
  if (laneBits((cx == firstX) & (cz == firstZ)) != kAllLanes) return false;
  // Unsigned, a negative part compares as too large.
  if (static_cast<std::uint32_t>(cx[0]) >= static_cast<std::uint32_t>(listSize_.w) ||
      static_cast<std::uint32_t>(cz[0]) >= static_cast<std::uint32_t>(listSize_.h))
    return false;
  const std::size_t cell = static_cast<std::size_t>(cx[0]) * static_cast<std::size_t>(listSize_.h) +
                           static_cast<std::size_t>(cz[0]);
  near.first = cellLights_ + cellStart_[cell];
  near.count = cellStart_[cell + 1] - cellStart_[cell];
  near.hints = cellHints_.data() + (cellStart_[cell] & hintStartMask_);
  return true;
#else
  const Vec3 first{px[0], py[0], pz[0]};
  if (!lightsNear(first, near)) return false;
  for (int lane = 1; lane < kBatchLanes; ++lane)
    if (!samePart(first, {px[lane], py[lane], pz[lane]})) return false;
  return true;
#endif
}

namespace {

// lightAt4 one point at a time, out of its entry: the lanes read by index would otherwise be
// stored on every call.
[[gnu::noinline, gnu::flatten]] void lightLanesApart(const WorldView& world, Lanes px, Lanes py,
                                                     Lanes pz, float minBright, float maxBright,
                                                     Lanes& red, Lanes& green, Lanes& blue) {
  for (int lane = 0; lane < kBatchLanes; ++lane) {
    const Vec3 l = lightAt(world, {px[lane], py[lane], pz[lane]}, minBright, maxBright);
    red[lane] = l.x;
    green[lane] = l.y;
    blue[lane] = l.z;
  }
}

}  // namespace

[[gnu::flatten]] LightInLanes lightAt4WithHints(const WorldView& world, Lanes px, Lanes py,
                                                Lanes pz, float minBright, float maxBright) {
  ShadowHints::NearLights near;
  LightInLanes light;
  // Points of the first lane's part share its list (points of different parts fall back to
  // single calls, which give the same light).
  if (!world.shadowHints->lightsNear4(px, py, pz, near)) {
    lightLanesApart(world, px, py, pz, minBright, maxBright, light.red, light.green, light.blue);
    return light;
  }
  // Summed in locals: sums behind the callers' references would be stored at every light and
  // could alias what the loop reads.
  Lanes r = splat(minBright), g = r, b = r;
  addSharedListLights(world, {px, py, pz}, near, r, g, b);
  // std::min(l, maxBright) as a select.
  const Lanes most = splat(maxBright);
  light.red = most < r ? most : r;
  light.green = most < g ? most : g;
  light.blue = most < b ? most : b;
  return light;
}

void lightAt4(const WorldView& world, Lanes px, Lanes py, Lanes pz, float minBright,
              float maxBright, Lanes& red, Lanes& green, Lanes& blue) {
  if (world.shadowHints == nullptr || !usableTileSize(world.tileSize)) {
    lightLanesApart(world, px, py, pz, minBright, maxBright, red, green, blue);
    return;
  }
  const LightInLanes light = lightAt4WithHints(world, px, py, pz, minBright, maxBright);
  red = light.red;
  green = light.green;
  blue = light.blue;
}

void lightAt4(const WorldView& world, const Vec3 (&p)[4], float minBright, float maxBright,
              Vec3 (&light)[4]) {
  const PointLanes lanes = lanesOfPoints(p);
  Lanes red, green, blue;
  lightAt4(world, lanes.x, lanes.y, lanes.z, minBright, maxBright, red, green, blue);
  pointsOfLanes(red, green, blue, light);
}

Vec3 lightAt(Vec3 p, float minBright, float maxBright) {
  const TextureTable table(textures);
  const CellTable cells(walls, roofs, floors, floorsOff, roofsOff, tileSize, faces, quadGrid);
  const WorldView world{walls, roofs,    floors, floorsOff, roofsOff, table,
                        cells, faces,    quadGrid, lights,  tileSize, nullptr};
  return lightAt(world, p, minBright, maxBright);
}

bool isObstructed(Vec3 from, Vec3 to, const IntGrid& wallGrid, const IntGrid& upperTextures,
                  const IntGrid& lowerTextures, const std::vector<VelvoImage*>& textureList,
                  const IntGrid& upperOffsets, const IntGrid& lowerOffsets, float tile,
                  Vec3& colour) {
  const TextureTable table(textureList);
  const CellTable cells(wallGrid, lowerTextures, upperTextures, lowerOffsets, upperOffsets, tile,
                        faces, quadGrid);
  const WorldView world{wallGrid, lowerTextures, upperTextures, lowerOffsets, upperOffsets,
                        table,    cells,         faces,         quadGrid,     lights,
                        tile,     nullptr};
  return isObstructed(world, from, to, colour);
}

}  // namespace sorrel
