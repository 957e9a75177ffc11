#pragma once
// What the build and the renewal of the cell table share: a cell's step faces worked out from the
// planes around it. Only for raycast_cells.cpp and raycast_cell_renewal.cpp.

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "render/raycast_cells.h"

namespace sorrel {

// Step faces lower than this are seams, not faces.
inline constexpr float kLeastStepHeight = 0.001f;

namespace cell_faces {

constexpr std::int32_t kDx[4] = {-1, 1, 0, 0};
constexpr std::int32_t kDz[4] = {0, 0, -1, 1};

// Equal for two planes exactly when no step face lies between them: both absent, or both
// present at the same offset.
inline bool samePlanes(const CellTable::Plane& a, const CellTable::Plane& b) {
  // has is 0 or 1: without branches, as most cells compare equal with all their neighbours.
  return ((a.has ^ b.has) | (-a.has & (a.offset ^ b.offset))) == 0;
}

// The plane of a family at (x, z) read from the grids: what the rows of planes hold there.
inline CellTable::Plane planeOf(const IntGrid& textures, const IntGrid& offsets, std::int32_t x,
                                std::int32_t z) {
  return {gridCell(textures, x, z) > 0 ? 1 : 0, gridCell(offsets, x, z)};
}

// A cell's record from its own values, without faces, quads or shadowNeeds.
inline CellInfo cellOf(std::int32_t wall, std::int32_t upperTexture, std::int32_t lowerTexture,
                       std::int32_t upperOffset, std::int32_t lowerOffset, float tile) {
  CellInfo cell;
  cell.wall = wall;
  cell.upperTexture = upperTexture;
  cell.lowerTexture = lowerTexture;
  cell.upperLevel = -static_cast<float>(upperOffset);
  cell.lowerLevel = tile + static_cast<float>(lowerOffset);
  return cell;
}

// What a shadow walk must test in `cell` (CellInfo::shadowNeeds), given the common levels.
// Without branches: met by most cells of a table.
inline std::uint8_t shadowNeedsOf(const CellInfo& cell, const bool hasCommon[2],
                                  const float common[2]) {
  static_assert(CellInfo::kUpperElsewhere == CellInfo::kUpperAtCommon << 2 &&
                CellInfo::kLowerElsewhere == CellInfo::kLowerAtCommon << 2);
  // A plane's bit: at the common level, or two places up elsewhere.
  const auto plane = [](std::int32_t texture, bool atCommon, unsigned bit) {
    return static_cast<unsigned>(texture > 0) * (bit << (atCommon ? 0 : 2));
  };
  return static_cast<std::uint8_t>(
      (cell.shadowNeeds & CellInfo::kQuads) |
      (static_cast<unsigned>(cell.wall > 0) * CellInfo::kWall) |
      (static_cast<unsigned>(cell.shadowFaces[0] != 0) * CellInfo::kUpperFaces) |
      (static_cast<unsigned>(cell.shadowFaces[1] != 0) * CellInfo::kLowerFaces) |
      plane(cell.upperTexture, hasCommon[0] & (cell.upperLevel == common[0]),
            CellInfo::kUpperAtCommon) |
      plane(cell.lowerTexture, hasCommon[1] & (cell.lowerLevel == common[1]),
            CellInfo::kLowerAtCommon));
}

// The planes around a cell, [family][k]: k = 0 its own, 1 + n that of neighbour n.
using PlanesAround = CellTable::Plane[2][5];

// Bit n set where neighbour n of cell (cx, cz) lies inside `bounds`.
inline std::uint8_t insideMask(MapSize bounds, std::int32_t cx, std::int32_t cz) {
  std::uint8_t mask = 0;
  for (int n = 0; n < 4; ++n) {
    const std::int32_t x = cx + kDx[n], z = cz + kDz[n];
    if (x >= 0 && z >= 0 && x < bounds.w && z < bounds.h)
      mask = static_cast<std::uint8_t>(mask | (1u << n));
  }
  return mask;
}

// A plane's level: the upper family's at minus its offset, the lower's at the tile plus it.
template <int kFamily>
[[gnu::always_inline]] inline float levelOf(std::int32_t offset, float tile) {
  return kFamily == 0 ? -static_cast<float>(offset) : tile + static_cast<float>(offset);
}
// Where a cell's own plane counts for its faces: at its level, or without one at the plain
// level (0 above, the tile below).
template <int kFamily>
[[gnu::always_inline]] inline float ownLevelOf(CellTable::Plane own, float tile) {
  return own.has != 0 ? levelOf<kFamily>(own.offset, tile) : (kFamily == 0 ? 0.0f : tile);
}

// A cell's face bits: renderFaces and shadowFaces per family, and neighbourOwns.
struct CellFaces {
  std::uint8_t render[2] = {0, 0}, shadow[2] = {0, 0};
  std::uint8_t neighbourOwns = 0;
  bool any() const { return (render[0] | render[1] | shadow[0] | shadow[1]) != 0; }
};

// The compiler's generic vectors: machine vectors where there are, else plain code.
using FaceInts = std::int32_t __attribute__((vector_size(16)));
using FaceFloats = float __attribute__((vector_size(16)));

// Whether step faces lie between four pairs of planes of family kFamily, lane by lane: a
// cell's (has, offset) and a neighbour's. A face exists when the planes differ (one has none,
// or they lie at different offsets) and its levels are further apart than a seam; the shadow
// rule puts a neighbour without a plane at the plain level, the renderer's at its offset anyway.
// Masks of all ones or none: a face under each rule, and whether the neighbour owns the
// renderer's face (CellInfo::neighbourOwns); beside them the shadow faces' levels
// (FaceLevels::shadowLo and shadowHi).
struct FaceLanes {
  FaceInts render, owns, shadow;
};
template <int kFamily>
[[gnu::always_inline]] inline FaceLanes faceLanesOf(FaceInts ownHas, FaceInts ownOffset,
                                                    FaceInts has, FaceInts offset, float tile,
                                                    FaceFloats& shadowLo, FaceFloats& shadowHi) {
  const auto levels = [&](FaceInts offsets) {
    const FaceFloats f = __builtin_convertvector(offsets, FaceFloats);
    return kFamily == 0 ? -f : tile + f;
  };
  const FaceFloats plain = FaceFloats{} + (kFamily == 0 ? 0.0f : tile);
  const FaceFloats seam = FaceFloats{} + kLeastStepHeight;
  const FaceFloats a = ownHas != 0 ? levels(ownOffset) : plain;
  const FaceFloats b = levels(offset);
  const FaceInts differ = ((ownHas ^ has) | (-ownHas & (ownOffset ^ offset))) != 0;
  // std::min and std::max, lane by lane: the same float whichever zero or NaN meets.
  const FaceFloats lo = b < a ? b : a, hi = a < b ? b : a;
  const FaceInts render = differ & (hi - lo > seam);
  const FaceFloats c = has != 0 ? b : plain;
  shadowLo = c < a ? c : a;
  shadowHi = a < c ? c : a;
  const FaceInts shadow = differ & (shadowHi - shadowLo > seam);
  return {render, render & (kFamily == 0 ? b > a : b < a), shadow};
}

// The has and offset of four planes held in turn from `planes` on.
inline void loadPlanes(const CellTable::Plane* planes, FaceInts& has, FaceInts& offset) {
  static_assert(sizeof(CellTable::Plane) == 2 * sizeof(std::int32_t));
  FaceInts first, second;
  std::memcpy(&first, planes, sizeof first);
  std::memcpy(&second, planes + 2, sizeof second);
  has = __builtin_shufflevector(first, second, 0, 2, 4, 6);
  offset = __builtin_shufflevector(first, second, 1, 3, 5, 7);
}

// One family's faces of a cell, toward the neighbours where the rules reach: neighbour n lies
// inside the map (bit n of renderInside) or the family's texture grid (of shadowInside). The
// four neighbours side by side.
template <int kFamily>
[[gnu::always_inline]] inline void addFamilyFaces(const CellTable::Plane (&around)[5],
                                                  std::uint8_t renderInside,
                                                  std::uint8_t shadowInside, float tile,
                                                  CellFaces& faces) {
  FaceInts has, offset;
  loadPlanes(&around[1], has, offset);
  FaceFloats shadowLo, shadowHi;
  const FaceLanes lanes = faceLanesOf<kFamily>(FaceInts{} + around[0].has,
                                               FaceInts{} + around[0].offset, has, offset, tile,
                                               shadowLo, shadowHi);
  // The masks as bits: render 0 to 3, shadow 4 to 7, owns 8 to 11.
  const FaceInts bits = (lanes.render & FaceInts{1, 2, 4, 8}) |
                        (lanes.shadow & FaceInts{16, 32, 64, 128}) |
                        (lanes.owns & FaceInts{256, 512, 1024, 2048});
  const auto word = static_cast<std::uint32_t>(bits[0] | bits[1] | bits[2] | bits[3]);
  const std::uint32_t renderBits = word & renderInside & 15u;
  const std::uint32_t shadowBits = (word >> 4) & shadowInside & 15u;
  faces.render[kFamily] = static_cast<std::uint8_t>(renderBits);
  faces.shadow[kFamily] = static_cast<std::uint8_t>(shadowBits);
  faces.neighbourOwns = static_cast<std::uint8_t>(
      faces.neighbourOwns | ((((word >> 8) & 15u) & renderBits) << (4 * kFamily)));
}
inline CellFaces facesOf(const PlanesAround& around, std::uint8_t renderInside,
                         const std::uint8_t (&shadowInside)[2], float tile) {
  CellFaces faces;
  addFamilyFaces<0>(around[0], renderInside, shadowInside[0], tile, faces);
  addFamilyFaces<1>(around[1], renderInside, shadowInside[1], tile, faces);
  return faces;
}

// A finite float as an integer in the same order, -0 before +0: levels are finite (the tile
// is), so their order is total and a span of them follows no order of the faces.
// Of one level, or lane by lane of four.
template <class Level>
inline auto orderOf(Level level) {
  using Bits = std::conditional_t<std::is_same_v<Level, float>, std::int32_t, FaceInts>;
  const auto bits = std::bit_cast<Bits>(level);
  return bits ^ ((bits >> 31) & INT32_MAX);
}
inline float levelOfOrder(std::int32_t order) {
  return std::bit_cast<float>(order ^ ((order >> 31) & INT32_MAX));
}

// The faces of four cells of a row, z to z + 3, from the planes of each family in the row
// (own) and the rows at x - 1 and x + 1: cell by cell what facesOf gives a cell inside every
// bounds, four cells side by side, a neighbour at a time. The shadow faces' levels of the cells
// of `counted` (lanes of all ones) widen each family's span (spanLo, spanHi: orderOf levels).
inline void rowFacesOf(const CellTable::Plane* const (&own)[2],
                       const CellTable::Plane* const (&west)[2],
                       const CellTable::Plane* const (&east)[2], std::size_t z, float tile,
                       FaceInts counted, CellFaces (&faces)[4], FaceInts (&spanLo)[2],
                       FaceInts (&spanHi)[2]) {
  FaceInts render[2] = {}, shadow[2] = {}, owns = {};
  const auto family = [&]<int kFamily>() {
    FaceInts ownHas, ownOffset;
    loadPlanes(own[kFamily] + z, ownHas, ownOffset);
    const CellTable::Plane* const neighbours[4] = {west[kFamily] + z, east[kFamily] + z,
                                                   own[kFamily] + z - 1, own[kFamily] + z + 1};
    for (int n = 0; n < 4; ++n) {
      FaceInts has, offset;
      loadPlanes(neighbours[n], has, offset);
      FaceFloats shadowLo, shadowHi;
      const FaceLanes lanes =
          faceLanesOf<kFamily>(ownHas, ownOffset, has, offset, tile, shadowLo, shadowHi);
      render[kFamily] |= lanes.render & (1 << n);
      shadow[kFamily] |= lanes.shadow & (1 << n);
      owns |= lanes.owns & (1 << (4 * kFamily + n));
      const FaceInts lo = orderOf(shadowLo), hi = orderOf(shadowHi);
      const FaceInts take = lanes.shadow & counted;
      spanLo[kFamily] = (take & (lo < spanLo[kFamily])) != 0 ? lo : spanLo[kFamily];
      spanHi[kFamily] = (take & (hi > spanHi[kFamily])) != 0 ? hi : spanHi[kFamily];
    }
  };
  family.template operator()<0>();
  family.template operator()<1>();
  for (int k = 0; k < 4; ++k) {
    faces[k].render[0] = static_cast<std::uint8_t>(render[0][k]);
    faces[k].render[1] = static_cast<std::uint8_t>(render[1][k]);
    faces[k].shadow[0] = static_cast<std::uint8_t>(shadow[0][k]);
    faces[k].shadow[1] = static_cast<std::uint8_t>(shadow[1][k]);
    faces[k].neighbourOwns = static_cast<std::uint8_t>(owns[k]);
  }
}

// The faces of a cell into its record (which has none yet), its shadow faces toward neighbours
// outside `map` (bit n: neighbour n lies inside the map) marked as beyond it.
inline void giveFaces(const CellFaces& faces, std::uint8_t map, CellInfo& cell) {
  cell.renderFaces[0] = faces.render[0];
  cell.renderFaces[1] = faces.render[1];
  for (int family = 0; family < 2; ++family) {
    const unsigned beyond = faces.shadow[family] & ~map & 15u;
    cell.shadowFaces[family] =
        static_cast<std::uint8_t>(faces.shadow[family] | (beyond * CellInfo::kBeyondMap));
  }
  cell.neighbourOwns = faces.neighbourOwns;
}

}  // namespace cell_faces

}  // namespace sorrel
