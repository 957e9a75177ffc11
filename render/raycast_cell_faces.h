#pragma once
// A cell's step faces worked out from the planes around it, by two rules that give the same bits
// where both hold. The cell-by-cell rule (facesOf) holds for any planes and tile: the renewal
// takes it for every cell it writes, and the build for each cell neither in a run of alike cells
// (which has no faces) nor in a group: cells on the map's edges, past a texture grid's bounds or
// a row's values, the last few interior cells of a row, and every cell of a map too small for
// groups or with a tile that is not finite. The shortened rule (groupFacesOf) holds only inside
// every bounds at a finite tile: the build takes it for its groups of four or eight interior
// cells, and the renewal never runs it; a test builds random maps both ways. Only for
// raycast_cells.cpp and raycast_cell_renewal.cpp.

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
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

// One family's planes of a map row prepared for cells several at a time, by z from -1 (padded to
// whole groups of four): whether there is a plane (lanes of all ones, or none), the level of the
// offset (where the renderer puts a neighbour without a plane too), and the level a cell's own
// faces start from (that level, or without a plane the plain one).
struct LaneRow {
  std::int32_t* has;
  float* level;
  float* own;
};

// `row`'s planes (`count` of them, a multiple of four) into `out`.
template <int kFamily>
inline void prepareLaneRow(const CellTable::Plane* row, std::size_t count, float tile,
                           const LaneRow& out) {
  const FaceFloats plain = FaceFloats{} + (kFamily == 0 ? 0.0f : tile);
  for (std::size_t i = 0; i < count; i += 4) {
    FaceInts has, offset;
    loadPlanes(row + i, has, offset);
    const FaceFloats f = __builtin_convertvector(offset, FaceFloats);
    const FaceFloats level = kFamily == 0 ? -f : tile + f;
    const FaceInts present = has != 0;
    const FaceFloats own = present ? level : plain;
    std::memcpy(out.has + i, &present, sizeof present);
    std::memcpy(out.level + i, &level, sizeof level);
    std::memcpy(out.own + i, &own, sizeof own);
  }
}

// Eight lanes: where the machine has them (the cell table's groups of eight are built for it as
// well as for the plain machine), else two of four.
using FaceInts8 = std::int32_t __attribute__((vector_size(32)));
using FaceFloats8 = float __attribute__((vector_size(32)));

// The faces of a group of cells of a row inside every bounds, z on, as many as the lanes of
// Ints, from the lane rows of each family at x - 1, x and x + 1 (each from z = 0): lane by lane
// what facesOf gives such a cell, with its face bits as renderFaces, shadowFaces and
// neighbourOwns hold them.
template <class Ints>
struct GroupFaces {
  Ints render[2], shadow[2], owns;
};
// The same rule as faceLanesOf, in fewer steps, for a finite tile. Two planes that are the same
// lie at the same level, so no face; the only planes that differ at the same level are two
// without a plane, which the renderer tells apart by their offsets and the shadow rule does not.
// And two levels that differ at all differ by more than a seam: they are whole numbers, or the
// tile plus whole numbers, rounded (a quarter apart at least); so a face is a difference of
// levels.
// The shadow faces' span (spanLo, spanHi: orderOf levels) is widened by the own level of each
// cell with a shadow face of the family: every such face's other side is a cell of the map
// whose faces count too (FaceLevels: a face reads the planes on its two sides).
template <class Ints, class Floats>
[[gnu::always_inline]] inline void groupFacesOf(const LaneRow* west, const LaneRow* own,
                                                const LaneRow* east, std::size_t z, float tile,
                                                Ints (&spanLo)[2], Ints (&spanHi)[2],
                                                GroupFaces<Ints>& faces) {
  static_assert(kLeastStepHeight < 0.25f, "levels that differ lie a quarter apart at least");
  const auto load = [](const auto* from, auto& to) { std::memcpy(&to, from, sizeof to); };
  faces.owns = Ints{};
  const auto family = [&]<int kFamily>() {
    Ints hasA;
    Floats a;
    load(own[kFamily].has + z, hasA);
    load(own[kFamily].own + z, a);
    const LaneRow& row = own[kFamily];
    const std::int32_t* const has[4] = {west[kFamily].has + z, east[kFamily].has + z,
                                        row.has + z - 1, row.has + z + 1};
    const float* const level[4] = {west[kFamily].level + z, east[kFamily].level + z,
                                   row.level + z - 1, row.level + z + 1};
    // Toward a neighbour without a plane the shadow rule meets the plain level, the same for
    // every such neighbour; toward one with a plane both rules meet its level.
    const Floats plain = Floats{} + (kFamily == 0 ? 0.0f : tile);
    const Ints towardPlain = hasA & (a != plain);
    // Per neighbour, as bits: its level differs from the cell's, it has a plane, it lies above
    // the cell (below for the lower family: the renderer's face is then the neighbour's).
    Ints apart = {}, present = {}, beyond = {};
    for (int n = 0; n < 4; ++n) {
      Ints hasB;
      Floats b;
      load(has[n], hasB);
      load(level[n], b);
      apart |= (a != b) & (1 << n);
      present |= hasB & (1 << n);
      beyond |= (kFamily == 0 ? b > a : b < a) & (1 << n);
    }
    const Ints render = apart & ((hasA & 15) | present);
    const Ints shadow = (render & present) | (towardPlain & 15 & ~present);
    // orderOf, lane by lane.
    const Ints bits = __builtin_bit_cast(Ints, a);
    const Ints order = bits ^ ((bits >> 31) & INT32_MAX);
    const Ints counted = shadow != 0;
    spanLo[kFamily] = (counted & (order < spanLo[kFamily])) != 0 ? order : spanLo[kFamily];
    spanHi[kFamily] = (counted & (order > spanHi[kFamily])) != 0 ? order : spanHi[kFamily];
    faces.render[kFamily] = render;
    faces.shadow[kFamily] = shadow;
    faces.owns |= (render & beyond) << (4 * kFamily);
  };
  family.template operator()<0>();
  family.template operator()<1>();
}

// Four records from their words lane by lane: CellInfo's fields in order, four bytes a word
// (the face bits and the flags a byte each).
inline void recordsOf(const FaceInts (&words)[8], CellInfo* records) {
  static_assert(sizeof(CellInfo) == 32 && std::is_trivially_copyable_v<CellInfo> &&
                offsetof(CellInfo, renderFaces) == 12 && offsetof(CellInfo, shadowFaces) == 14 &&
                offsetof(CellInfo, neighbourOwns) == 16 && offsetof(CellInfo, renderPlain) == 17 &&
                offsetof(CellInfo, shadowPlain) == 18 && offsetof(CellInfo, shadowNeeds) == 19 &&
                offsetof(CellInfo, upperLevel) == 20 && offsetof(CellInfo, extra) == 28);
  for (int half = 0; half < 2; ++half) {
    const FaceInts* const v = words + 4 * half;
    const FaceInts t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
    const FaceInts t1 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
    const FaceInts t2 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
    const FaceInts t3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
    const FaceInts record[4] = {
        __builtin_shufflevector(t0, t1, 0, 1, 4, 5), __builtin_shufflevector(t0, t1, 2, 3, 6, 7),
        __builtin_shufflevector(t2, t3, 0, 1, 4, 5), __builtin_shufflevector(t2, t3, 2, 3, 6, 7)};
    for (int k = 0; k < 4; ++k)
      std::memcpy(reinterpret_cast<unsigned char*>(&records[k]) + 16 * half, &record[k], 16);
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
