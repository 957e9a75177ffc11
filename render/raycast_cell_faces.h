#pragma once
// What the build and the renewal of the cell table share: a cell's step faces and their levels
// worked out from the planes around it. Only for raycast_cells.cpp and raycast_cell_renewal.cpp.

#include <algorithm>
#include <cstdint>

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

// Whether a cell has the planes of all four neighbours, so no faces under either rule: most
// cells. planeAt as CellTable::fillCell's.
template <class PlaneAt>
inline bool alikeCell(const PlaneAt& planeAt) {
  for (int family = 0; family < 2; ++family) {
    const CellTable::Plane& cell = planeAt(family, 0, 0);
    if (!samePlanes(cell, planeAt(family, 0, 1)) || !samePlanes(cell, planeAt(family, 0, -1)) ||
        !samePlanes(cell, planeAt(family, 1, 0)) || !samePlanes(cell, planeAt(family, -1, 0)))
      return false;
  }
  return true;
}

// The plane of a family at (x, z) read from the grids: what the rows of planes hold there.
inline CellTable::Plane planeOf(const IntGrid& textures, const IntGrid& offsets, std::int32_t x,
                         std::int32_t z) {
  return {gridCell(textures, x, z) > 0 ? 1 : 0, gridCell(offsets, x, z)};
}

// What a shadow walk must test in `cell` (CellInfo::shadowNeeds), given the common levels.
// Without branches: every cell of a table is met here once a build is done.
inline std::uint8_t shadowNeedsOf(const CellInfo& cell, const bool hasCommon[2],
                                  const float common[2]) {
  const auto when = [](bool on, std::uint8_t bits) {
    return static_cast<std::uint8_t>(-static_cast<int>(on) & bits);
  };
  const auto plane = [&](int family, std::int32_t texture, float level, std::uint8_t atCommon,
                         std::uint8_t elsewhere) {
    return when(texture > 0, hasCommon[family] & (level == common[family]) ? atCommon : elsewhere);
  };
  return static_cast<std::uint8_t>(
      (cell.shadowNeeds & CellInfo::kQuads) | when(cell.wall > 0, CellInfo::kWall) |
      when(cell.shadowFaces[0] != 0, CellInfo::kUpperFaces) |
      when(cell.shadowFaces[1] != 0, CellInfo::kLowerFaces) |
      plane(0, cell.upperTexture, cell.upperLevel, CellInfo::kUpperAtCommon,
            CellInfo::kUpperElsewhere) |
      plane(1, cell.lowerTexture, cell.lowerLevel, CellInfo::kLowerAtCommon,
            CellInfo::kLowerElsewhere));
}

}  // namespace cell_faces

template <class PlaneAt>
bool CellTable::fillCell(const PlaneAt& planeAt, std::int32_t wall, std::int32_t upperTexture,
                         std::int32_t lowerTexture, float tile, MapSize upperBounds,
                         MapSize lowerBounds, std::int32_t cx, std::int32_t cz, CellInfo& cell,
                         FaceLevels& levels) const {
  using namespace cell_faces;
  cell = CellInfo();
  cell.wall = wall;
  cell.upperTexture = upperTexture;
  cell.lowerTexture = lowerTexture;
  cell.upperLevel = -static_cast<float>(planeAt(0, 0, 0).offset);
  cell.lowerLevel = tile + static_cast<float>(planeAt(1, 0, 0).offset);
  // Made only for cells with faces: clearing the record for every cell costs more than the rest
  // of the cell's work.
  if (alikeCell(planeAt)) return false;
  levels = FaceLevels();
  // The step face toward neighbour n (x - 1, x + 1, z - 1, z + 1 for n = 0 to 3) exists under a
  // rule when the neighbour lies inside the rule's bounds (the map for the renderer, the
  // family's texture grid for the shadow rule), the planes differ (one has none, or they lie at
  // different offsets) and its levels are further apart than a seam. The shadow rule puts a
  // neighbour without a plane at the plain level; the renderer's rule at its offset anyway.
  const auto inside = [&](MapSize bounds) {
    return cx > 0 && cz > 0 && cx + 1 < bounds.w && cz + 1 < bounds.h;
  };
  const auto insideAt = [&](MapSize bounds, int n) {
    const std::int32_t x = cx + kDx[n], z = cz + kDz[n];
    return x >= 0 && z >= 0 && x < bounds.w && z < bounds.h;
  };
  const bool renderInside = inside(size_);
  for (int family = 0; family < 2; ++family) {
    const bool upper = family == 0;
    const MapSize shadowBounds = upper ? upperBounds : lowerBounds;
    const bool shadowInside = inside(shadowBounds);
    const Plane& own = planeAt(family, 0, 0);
    const auto levelAt = [&](std::int32_t offset) {
      return upper ? -static_cast<float>(offset) : tile + static_cast<float>(offset);
    };
    const float plain = upper ? 0.0f : tile;
    const float a = own.has != 0 ? levelAt(own.offset) : plain;
    for (int n = 0; n < 4; ++n) {
      const Plane& neighbour = planeAt(family, kDx[n], kDz[n]);
      if (samePlanes(own, neighbour)) continue;
      const auto bit = static_cast<std::uint8_t>(1u << n);
      const float b = levelAt(neighbour.offset);
      if (renderInside || insideAt(size_, n)) {
        const float lo = std::min(a, b), hi = std::max(a, b);
        if (hi - lo > kLeastStepHeight) {
          cell.renderFaces[family] |= bit;
          if (upper ? b > a : b < a)
            cell.neighbourOwns |= static_cast<std::uint8_t>(1u << (4 * family + n));
          levels.own[family] = a;
          levels.neighbour[family][n] = b;
        }
      }
      if (shadowInside || insideAt(shadowBounds, n)) {
        const float c = neighbour.has != 0 ? b : plain;
        const float lo = std::min(a, c), hi = std::max(a, c);
        if (hi - lo > kLeastStepHeight) {
          const bool first = cell.shadowFaces[family] == 0;
          cell.shadowFaces[family] |= bit;
          levels.own[family] = a;
          levels.neighbour[family][n] = b;
          if (neighbour.has == 0) {
            levels.bare = static_cast<std::uint8_t>(levels.bare | (1u << (4 * family + n)));
            if (!upper) levels.plainLower = tile;
          }
          levels.shadowSpanLo[family] = first ? lo : std::min(levels.shadowSpanLo[family], lo);
          levels.shadowSpanHi[family] = first ? hi : std::max(levels.shadowSpanHi[family], hi);
        }
      }
    }
  }
  return (cell.renderFaces[0] | cell.renderFaces[1] | cell.shadowFaces[0] |
          cell.shadowFaces[1]) != 0;
}

}  // namespace sorrel
