#pragma once
// Light at a surface point for the raycast renderer: an ambient level plus every point light in
// range whose shadow ray, walked through the map from the point toward the light, is not blocked.
// Opaque texels and step faces block a shadow ray; translucent texels tint and dim it.

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <atomic>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/saturating.h"
#include "render/float_lanes.h"
#include "render/geometry.h"
#include "render/velvo_image.h"
#include "render/raycast_cells.h"
#include "render/world.h"

namespace sorrel {

// Four points as lanes of their coordinates and back (lane k: point k): the 48 bytes of four
// Vec3 moved by shuffles rather than a float at a time. Lights travel the same way.
static_assert(sizeof(Vec3) == 3 * sizeof(float) && sizeof(Lanes) == 4 * sizeof(float));
struct PointLanes {
  Lanes x, y, z;
};

inline PointLanes lanesOfPoints(const Vec3 (&p)[kLanes]) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(p);
  Lanes a, b, c;  // x0 y0 z0 x1, y1 z1 x2 y2, z2 x3 y3 z3
  std::memcpy(&a, bytes, sizeof a);
  std::memcpy(&b, bytes + sizeof a, sizeof b);
  std::memcpy(&c, bytes + 2 * sizeof a, sizeof c);
  const Lanes x23 = shuffleLanes<2, 2, 5, 5>(b, c);
  const Lanes y01 = shuffleLanes<1, 1, 4, 4>(a, b);
  const Lanes y23 = shuffleLanes<3, 3, 6, 6>(b, c);
  const Lanes z01 = shuffleLanes<2, 2, 5, 5>(a, b);
  const Lanes z23 = shuffleLanes<0, 0, 3, 3>(c, c);
  return {shuffleLanes<0, 3, 4, 6>(a, x23), shuffleLanes<0, 2, 4, 6>(y01, y23),
          shuffleLanes<0, 2, 4, 6>(z01, z23)};
}

inline void pointsOfLanes(Lanes x, Lanes y, Lanes z, Vec3 (&p)[kLanes]) {
#if defined(SORREL_SSE2_LANES)
  const __m128 xs = reinterpret_cast<__m128>(x), ys = reinterpret_cast<__m128>(y);
  const __m128 zs = reinterpret_cast<__m128>(z);
  const __m128 x0y0x1y1 = _mm_unpacklo_ps(xs, ys);
  const __m128 x2y2x3y3 = _mm_unpackhi_ps(xs, ys);
  const __m128 z0z0x1x1 = _mm_shuffle_ps(zs, xs, _MM_SHUFFLE(1, 1, 0, 0));
  const __m128 y1y1z1z1 = _mm_shuffle_ps(ys, zs, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 z2z3x3y3 = _mm_shuffle_ps(zs, x2y2x3y3, _MM_SHUFFLE(3, 2, 3, 2));
  // x0 y0 z0 x1, y1 z1 x2 y2, z2 x3 y3 z3; copied whole: a float pointer into p[0] may not
  // reach the other points.
  alignas(16) float out[3 * kLanes];
  _mm_store_ps(out, _mm_shuffle_ps(x0y0x1y1, z0z0x1x1, _MM_SHUFFLE(2, 0, 1, 0)));
  _mm_store_ps(out + 4, _mm_shuffle_ps(y1y1z1z1, x2y2x3y3, _MM_SHUFFLE(1, 0, 2, 0)));
  _mm_store_ps(out + 8, _mm_shuffle_ps(z2z3x3y3, z2z3x3y3, _MM_SHUFFLE(1, 3, 2, 0)));
  std::memcpy(reinterpret_cast<unsigned char*>(p), out, sizeof out);
#else
  for (int lane = 0; lane < kLanes; ++lane) p[lane] = {x[lane], y[lane], z[lane]};
#endif
}

// What a render knows ahead of time about the shadow rays from each map cell to each light, so
// that many are settled without a walk. Both kinds of hint hold for every segment from a point of
// the cell to the light, with a margin that dwarfs every rounding of the walk (which the limits
// on map, tile and reach keep small):
// - wall sides: two sides of the first opaque wall block on the line from the cell's centre to
//   the light, one across each axis, facing the cell. A segment that crosses one well inside its
//   ends, with both ends well away from its plane, is blocked there by the walk too, whatever it
//   met before. Segments from near a corner of the cell's part may pass the side the centre line
//   meets and enter the block by the other.
// - a clear corridor: every cell such a segment can pass holds nothing but planes, each family's
//   at one or two levels, step faces and a few wall blocks, so the walk lets the segment through
//   unless it meets one of those levels, its heights reach into the faces' heights (and a face
//   blocks it), it crosses a wall block's side within the block's height, or it meets one of a
//   few quads.
struct ShadowHint {
  enum class Axis : std::uint8_t { kNone, kX, kZ };
  // A wall side: the plane x (kX) or z (kZ) = plane, to be crossed between lo and hi (its ends
  // drawn in by the margin); sign is +1 when points must lie below the plane, -1 above;
  // lightDistance is how far beyond the plane the light lies.
  struct WallSide {
    float plane = 0.0f, lo = 0.0f, hi = 0.0f, sign = 0.0f, lightDistance = 0.0f;
    Axis axis = Axis::kNone;
  };
  // [0] the side the centre line enters the block by, [1] the block's side across the other
  // axis on the same side of it (either may be kNone).
  static constexpr int kWallSides = 2;
  WallSide sides[kWallSides];
  // The corridor; the levels of each plane family ([0] upper, [1] lower) with a texture in it;
  // the least and greatest height of the step faces it meets (none when faceLo > faceHi).
  static constexpr int kMaxCorridorLevels = 2;  // a raised block beside the common level
  bool clear = false;
  std::uint8_t levelCount[2] = {0, 0};
  float levels[2][kMaxCorridorLevels] = {};
  // The cells holding each of those planes, as places in CellTable::data(), when there are at
  // most kMaxLevelCells (levelCells[f][i] = kMaxLevelCells + 1 when there are more): a segment
  // that meets the level outside all of them is let through it.
  static constexpr int kMaxLevelCells = 4;  // a raised block or two beside the common level
  std::uint8_t levelCellCount[2][kMaxCorridorLevels] = {};
  std::uint32_t levelCells[2][kMaxCorridorLevels][kMaxLevelCells] = {};
  // A segment toward the light starting at a height within [levelFreeLo, levelFreeHi] meets
  // none of those levels: the range lies at or above every level below the light and at or
  // below every level above it (empty, lo > hi, when a level lies at the light's height).
  float levelFreeLo = 1.0f, levelFreeHi = 0.0f;
  float faceLo = 1.0f, faceHi = 0.0f;
  // A clear corridor without wall blocks or quads lets through every segment toward the light
  // that starts at a height within [passLo, passHi] (passes: not empty): its levels are out of
  // the way, and its step faces, if any, lie wide of both ends' heights.
  bool passes = false;
  float passLo = 1.0f, passHi = 0.0f;
  // The step faces the corridor meets, each once, when there are at most kMaxCorridorFaces
  // (facesListed): a segment whose heights reach into the span is let through after all when
  // the walk's own face test, run on each, finds none blocking.
  struct Face {
    bool alongX = false;  // a plane of constant x
    float plane = 0.0f, sideLo = 0.0f, sideHi = 0.0f, lo = 0.0f, hi = 0.0f;
  };
  static constexpr int kMaxCorridorFaces = 4;  // a raised block's sides facing the segments
  bool facesListed = false;
  // The hints' margin: a listed face the walk's face test finds blocking, crossed this far
  // inside its side and this far from both ends of the segment, blocks it in the walk too.
  float margin = 0.0f;
  std::uint8_t faceCount = 0;
  Face faces[kMaxCorridorFaces];
  // Wall blocks in the corridor, as places in CellTable::data(): a segment is let through only
  // when the walk's own wall test, run on each, leaves it alone.
  static constexpr int kMaxCorridorWalls = 4;  // the blocks beside a doorway or a pillar
  std::uint8_t wallCount = 0;
  std::uint32_t wallCells[kMaxCorridorWalls] = {};
  // Bit i set when the texture of wallCells[i] stops every shadow ray its wall test meets
  // (wallStopsShadowRays): a segment that test stops, crossing the side well inside, is blocked.
  std::uint8_t wallStops = 0;
  // Quads in the corridor, as indices of the world's quads: a segment is let through only when
  // the walk's own box and triangle tests, run on each, find it missing them all. One that meets
  // some of them, and nothing else of the corridor, steps through its cells applying only those.
  static constexpr int kMaxCorridorQuads = 4;  // the few panels beside a path to a light
  std::uint8_t quadCount = 0;
  std::int32_t quads[kMaxCorridorQuads] = {};
};

class ShadowHints {
 public:
  static constexpr std::int64_t kUnlimited = INT64_MAX;
  // Hints and light lists are kept per part of a cell, kPartsPerTile a side: a corridor swept
  // from a smaller part is narrower, so fewer walls and quads beside it spoil it.
  static constexpr std::int32_t kPartsPerTile = 2;
  // Which parts get a corridor: none (only the light lists: a world seen once, as a world
  // changed every frame is, would not repay the search), or every part, worth its cost for a
  // set-up served frame after frame.
  enum class Corridors : std::uint8_t { kNone, kEveryPart };
  // kNone, building the light lists only when they cost no more than `listBudget` cell steps (a
  // small frame would not repay them; they are built by the first share of the search then).
  ShadowHints(const CellTable& cells, const std::vector<LightSource>& lights, float tile,
              std::int64_t listBudget = kUnlimited);
  // kEveryPart, for the inputs `open` was built from, taking over its lists and hints. From a
  // kNone or an unfinished kEveryPart `open`, the search goes on where it stopped and stops
  // again once it has spent `budget` (in the cell steps kWallShadowMaxSteps counts) on whole
  // rows of parts, a row at least unless the budget is 0 (then only the lists are built): a
  // set-up served frame after frame spreads the search over its frames, none paying the whole.
  ShadowHints(const ShadowHints& open, const CellTable& cells, const TextureTable& textures,
              const std::vector<LightSource>& lights, float tile,
              std::int64_t budget = kUnlimited);
  Corridors corridors() const { return corridors_; }
  // Whether every part that gets a hint has it (false: a kEveryPart search left to go on).
  bool complete() const { return complete_; }
  // The search's own count of what it costs, in the cell steps a budget is given in: what the
  // rows this share searched cost, what the row it goes on with costs (0 with none left; from
  // kNone, the first row), and what a further share costs before its search (taking over the
  // hints and lists built so far).
  std::int64_t shareSteps() const { return shareSteps_; }
  std::int64_t nextRowSteps() const { return nextRowSteps_; }
  std::int64_t shareOverheadSteps() const;
  // Whether the light lists wait for a share (kNone left them to it): such a share is worth
  // making for the lists alone, as each later share takes them over without building them.
  bool listsPending() const { return !listsTried_; }
  // The light lists point into the hints: a copy would point into the original's.
  ShadowHints(const ShadowHints&) = delete;
  ShadowHints& operator=(const ShadowHints&) = delete;
  // The hint for segments from p to light number `light`, or null. Only for points within the
  // light's reach.
  const ShadowHint* at(std::size_t light, Vec3 p) const {
    return atCell(light, saturatingCast<std::int32_t>(p.x * invPart_),
                  saturatingCast<std::int32_t>(p.z * invPart_));
  }
  // The same for a point in part (cx, cz) of the grid of parts (as at() finds it).
  const ShadowHint* atCell(std::size_t light, std::int32_t cx, std::int32_t cz) const {
    if (light >= lights_.size()) return nullptr;
    const PerLight& l = lights_[light];
    const std::int64_t i = static_cast<std::int64_t>(cx) - l.x0;
    const std::int64_t j = static_cast<std::int64_t>(cz) - l.z0;
    if (i < 0 || j < 0 || i >= l.rows || j >= l.h) return nullptr;
    return &l.store->hints[static_cast<std::size_t>(i) * static_cast<std::size_t>(l.h) +
                           static_cast<std::size_t>(j)];
  }
  // The lights, in list order, whose reach can hold a point p (the one lightAt lights): every
  // light for which lightAt's reach test lets p through; all have a usable radius. False where
  // there are no lists (p not finite, outside the map, or a world too large for them): then
  // every light must be tried.
  struct NearLights {
    const std::uint32_t* first = nullptr;
    std::uint32_t count = 0;
    // Beside each light, its hint for p's cell (at()'s answer for p).
    const ShadowHint* const* hints = nullptr;
  };
  bool lightsNear(Vec3 p, NearLights& near) const {
    // Of x and z only NaN parts need turning away here: an infinite part saturates to one
    // outside the lists.
    if (cellStart_ == nullptr || !std::isfinite(p.y)) return false;
    const float qx = p.x * invList_, qz = p.z * invList_;
    if (std::isnan(qx) || std::isnan(qz)) return false;
    const std::int32_t cx = saturatingCast<std::int32_t>(qx);
    const std::int32_t cz = saturatingCast<std::int32_t>(qz);
    if (cx < 0 || cz < 0 || cx >= listSize_.w || cz >= listSize_.h) return false;
    const std::size_t cell =
        static_cast<std::size_t>(cx) * static_cast<std::size_t>(listSize_.h) +
        static_cast<std::size_t>(cz);
    near.first = cellLights_ + cellStart_[cell];
    near.count = cellStart_[cell + 1] - cellStart_[cell];
    near.hints = cellHints_.data() + (cellStart_[cell] & hintStartMask_);
    return true;
  }
  // lightsNear(p[0], near) when every p[k] is one samePart(p[0], p[k]) accepts; false otherwise.
  bool lightsNear4(const Vec3 (&p)[4], NearLights& near) const;
  // blocks() for four points at once: bit k set when it is true for p[k].
  int blocks4(const ShadowHint& s, std::size_t light, const Vec3 (&p)[4]) const;
  // The same two for points given as lanes of their coordinates.
  bool lightsNear4(Lanes px, Lanes py, Lanes pz, NearLights& near) const;
  int blocks4(const ShadowHint& s, std::size_t light, Lanes px, Lanes py, Lanes pz) const;
  // A light's position and reach as lanes, for lighting four points at once (its colour may
  // change while the hints are kept).
  struct LightLanes {
    Lanes x, y, z, reachSquared, radius;
  };
  const LightLanes& lightLanes(std::size_t light) const { return lightLanes_[light]; }
  // Whether q is finite and lightsNear files it under the part of p (a point it files).
  bool samePart(Vec3 p, Vec3 q) const {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) &&
           saturatingCast<std::int32_t>(q.x * invList_) ==
               saturatingCast<std::int32_t>(p.x * invList_) &&
           saturatingCast<std::int32_t>(q.z * invList_) ==
               saturatingCast<std::int32_t>(p.z * invList_);
  }
  // True only when isObstructed from p to (just beyond) the light is true.
  bool blocks(const ShadowHint& s, std::size_t light, Vec3 p) const {
    if (s.sides[0].axis == ShadowHint::Axis::kNone || !(p.y >= 0.0f && p.y <= tile_))
      return false;
    const Vec3 at = lights_[light].position;
    for (const ShadowHint::WallSide& side : s.sides) {
      if (side.axis == ShadowHint::Axis::kNone) continue;
      const bool alongX = side.axis == ShadowHint::Axis::kX;
      const float dp = (side.plane - (alongX ? p.x : p.z)) * side.sign;
      if (!(dp >= margin_)) continue;
      const float from = alongX ? p.z : p.x;
      const float to = alongX ? at.z : at.x;
      const float cross = from + (to - from) * (dp / (dp + side.lightDistance));
      if (cross >= side.lo && cross <= side.hi) return true;
    }
    return false;
  }

 private:
  // Per list part (as lightsNear finds it), its lights: lights[start[part] ... start[part + 1]).
  // The lists never change once built: set-ups built one from another share them.
  struct LightLists {
    std::vector<std::uint32_t> start, lights;
  };
  // A light's hints, row after row of its parts as the search reaches them, in memory taken
  // for all rows but touched only row by row. Set-ups built one from another share the store:
  // each reads only the rows searched before it was made, and the search going on writes only
  // rows past those (one that finds rows past its own written by another search copies the
  // store instead), so a share copies none of the hints found before it.
  struct HintStore {
    explicit HintStore(std::size_t count);
    ~HintStore();
    HintStore(const HintStore&) = delete;
    HintStore& operator=(const HintStore&) = delete;
    ShadowHint* hints;
    std::size_t count;
    std::atomic<std::int32_t> rows{0};  // rows written, by whichever search got furthest
  };
  // A light's hints cover the w x h parts from (x0, z0): those of the cells within its reach,
  // inside the map's border; the first `rows` rows of them are found.
  struct PerLight {
    Vec3 position;
    std::int32_t x0 = 0, z0 = 0, w = 0, h = 0;
    std::int32_t rows = 0;
    std::shared_ptr<HintStore> store;
  };
  // Whether a map of this size and tile can have hints at all.
  static bool hintsPossible(MapSize size, float tile);
  static std::int64_t firstRowSteps(MapSize size, const std::vector<LightSource>& lights,
                                    float tile);
  // What building the light lists costs, about, in cell steps.
  std::int64_t listStepsFor(MapSize size, const std::vector<LightSource>& lights) const;
  void buildLightLists(MapSize size, const std::vector<LightSource>& lights);
  void useLists(std::shared_ptr<const LightLists> lists, MapSize size) {
    lists_ = std::move(lists);
    listSize_ = size;
    cellStart_ = lists_->start.data();
    cellLights_ = lists_->lights.data();
  }
  // Entries of all lists, and parts plus one (the starts' count); 0 without lists.
  std::size_t listEntries() const { return lists_ ? lists_->lights.size() : 0; }
  std::size_t listParts() const { return lists_ ? lists_->start.size() : 0; }
  void buildHints(const CellTable& cells, const TextureTable& textures,
                  const std::vector<LightSource>& lights, float tile, const ShadowHints* open,
                  std::int64_t budget);
  void finishLists();
  void buildLightLanes(const std::vector<LightSource>& lights);
  Corridors corridors_;
  bool complete_ = true;
  // Where an unfinished search goes on: light and row of its parts; the steps spent so far.
  std::size_t resumeLight_ = 0;
  std::int32_t resumeRow_ = 0;
  std::int64_t steps_ = 0;
  std::int64_t shareSteps_ = 0, nextRowSteps_ = 0, listSteps_ = 0;
  // What a list entry (found again by its part, or filed) costs a share, in cell steps of about
  // 25 instructions.
  static constexpr std::int64_t kStepsPerListEntry = 2;
  float tile_ = 0.0f, invPart_ = 0.0f, margin_ = 0.0f;
  // The lists' parts a tile's side: kPartsPerTile where there can be hints (one list entry per
  // hint), whole cells where there cannot (a large map: a quarter of the lists' memory, a few
  // more lights turned away by the reach test).
  std::int32_t listParts_ = kPartsPerTile;
  float invList_ = 0.0f;
  std::vector<PerLight> lights_;
  std::vector<LightLanes> lightLanes_;
  // Whether building the lists was tried (it fails for a map or lights past the limits).
  bool listsTried_ = false;
  std::shared_ptr<const LightLists> lists_;
  // lists_'s start and lights, null when there are no lists. listSize_ counts parts.
  MapSize listSize_;
  const std::uint32_t* cellStart_ = nullptr;
  const std::uint32_t* cellLights_ = nullptr;
  std::vector<const ShadowHint*> cellHints_;
  // Where a part's hints start in cellHints_: its list's start, or 0 without hints.
  std::uint32_t hintStartMask_ = 0;
};

// What one render reads of the world, with the texture indices resolved once up front so that
// worker threads never consult the live-image set.
struct WorldView {
  const IntGrid& walls;
  const IntGrid& lowerTextures;  // `roofs`
  const IntGrid& upperTextures;  // `floors`
  const IntGrid& lowerOffsets;   // `floorsOff`
  const IntGrid& upperOffsets;   // `roofsOff`
  const TextureTable& textures;
  const CellTable& cells;
  const std::vector<Quad>& quads;
  const QuadGrid& quadGrid;
  const std::vector<LightSource>& lights;
  float tileSize;
  // Null where a single query would not repay building them.
  const ShadowHints* shadowHints;
};

// Whether a wall block with this texture (null: none usable) stops every shadow ray that reaches
// its wall test: true without a texture or when every texel is opaque. The shadow hints rely on
// it, and the kept set-up of a render compares it between frames.
bool wallStopsShadowRays(const VelvoImage* image);

// The light multiplier per channel (x = red, y = green, z = blue) at internal point p.
Vec3 lightAt(const WorldView& world, Vec3 p, float minBright, float maxBright);

// The same at four points, light[k] for p[k], as four calls would give. Meant for samples of
// neighbouring columns: points that share a light list have their shadow rays toward each light
// set up together.
void lightAt4(const WorldView& world, const Vec3 (&p)[4], float minBright, float maxBright,
              Vec3 (&light)[4]);
// The same with point k in lane k of (px, py, pz), its light in lane k of (red, green, blue):
// for callers that hold their points and take their light as lanes.
void lightAt4(const WorldView& world, Lanes px, Lanes py, Lanes pz, float minBright,
              float maxBright, Lanes& red, Lanes& green, Lanes& blue);
// The same for a caller that has made sure the world has shadow hints and a usable tile size
// (a render checks both once, before any light is asked for): neither is checked again.
// The light comes back as one record: three separate outputs would each be an address held
// across the whole call.
struct LightInLanes {
  Lanes red, green, blue;
};
LightInLanes lightAt4WithHints(const WorldView& world, Lanes px, Lanes py, Lanes pz,
                               float minBright, float maxBright);

// True when the segment from `from` to `to` is blocked; otherwise `colour` holds the light that
// gets through.
bool isObstructed(const WorldView& world, Vec3 from, Vec3 to, Vec3& colour);
// The same, told by `hint` (null for none) when `to` is just beyond its light and from within
// the light's reach lies in the hint's cell.
bool isObstructed(const WorldView& world, Vec3 from, Vec3 to, Vec3& colour,
                  const ShadowHint* hint);

// The same two on the process-wide world and tile size (resolving the textures per call).
Vec3 lightAt(Vec3 p, float minBright, float maxBright);
bool isObstructed(Vec3 from, Vec3 to, const IntGrid& walls, const IntGrid& upperTextures,
                  const IntGrid& lowerTextures, const std::vector<VelvoImage*>& textureList,
                  const IntGrid& upperOffsets, const IntGrid& lowerOffsets, float tile,
                  Vec3& colour);

}  // namespace sorrel
