// Renewing a kept cell table in place after edits of a few cells or of the quads: only the
// records the edits reach are written again, and the map-wide figures brought up to date, so the
// table reads exactly as one built afresh from the new inputs.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "common/saturating.h"

#include "render/raycast_cell_faces.h"
#include "render/raycast_cells.h"

namespace sorrel {

using namespace cell_faces;

std::size_t CellTable::renewablePlaces() const {
  return static_cast<std::size_t>(size_.w) * static_cast<std::size_t>(size_.h) / 16 + 4;
}

bool CellTable::renew(const IntGrid& walls, const IntGrid& lowerTextures,
                      const IntGrid& upperTextures, const IntGrid& lowerOffsets,
                      const IntGrid& upperOffsets, float tile, const std::vector<Quad>& quads,
                      const QuadGrid& quadGrid, const std::vector<Place>& places,
                      bool quadsChanged) {
  if (places.size() > renewablePlaces()) return false;
  const bool retiled = std::bit_cast<std::uint32_t>(tile) != std::bit_cast<std::uint32_t>(tile_);
  // Only the tile alone: the offsets of the table are then those of the grid.
  if (retiled && (!places.empty() || !retilable(lowerOffsets, tile))) return false;
  // A place reaches its own cell and the four whose faces it borders.
  std::vector<std::size_t> reached;
  reached.reserve(places.size() * 5);
  for (const Place& p : places)
    for (int n = -1; n < 4; ++n) {
      const std::int32_t x = p.x + (n < 0 ? 0 : kDx[n]), z = p.z + (n < 0 ? 0 : kDz[n]);
      if (contains(x, z))
        reached.push_back(static_cast<std::size_t>(x) * static_cast<std::size_t>(size_.h) +
                          static_cast<std::size_t>(z));
    }
  std::sort(reached.begin(), reached.end());
  reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
  // From here on the table changes. Only memory can fail below, and the caller, holding the
  // table alone, then drops it.
  if (retiled) retile(tile);
  const MapSize upperBounds = mapSizeOf(upperTextures);
  const MapSize lowerBounds = mapSizeOf(lowerTextures);
  // A face's levels are read from the cells on its two sides, so the faces of every reached
  // cell are measured before any changes. A cell that bounded a family's face span may have
  // been the only one there.
  bool remeasure[2] = {false, false};
  bool edgeFaces = false;
  for (const std::size_t place : reached) {
    const CellInfo& cell = cells_[place];
    countLevels(cell, -1);
    for (int family = 0; family < 2; ++family) {
      if (cell.shadowFaces[family] == 0) continue;
      const FaceLevels had = levelsOf(cell);
      for (unsigned faces = cell.shadowFaces[family] & 15u; faces != 0; faces &= faces - 1) {
        const int n = std::countr_zero(faces);
        if (had.shadowLo(family, n) <= faceSpanLo_[family] ||
            had.shadowHi(family, n) >= faceSpanHi_[family])
          remeasure[family] = true;
      }
    }
  }
  for (const std::size_t place : reached) {
    const auto cx = static_cast<std::int32_t>(place / static_cast<std::size_t>(size_.h));
    const auto cz = static_cast<std::int32_t>(place % static_cast<std::size_t>(size_.h));
    CellInfo& cell = cells_[place];
    const bool quadded = cell.hasQuads();
    const std::uint32_t quadPlace = cell.extra;
    PlanesAround around;
    for (int k = 0; k < 5; ++k) {
      const std::int32_t x = cx + (k == 0 ? 0 : kDx[k - 1]), z = cz + (k == 0 ? 0 : kDz[k - 1]);
      around[0][k] = planeOf(upperTextures, upperOffsets, x, z);
      around[1][k] = planeOf(lowerTextures, lowerOffsets, x, z);
    }
    cell = cellOf(gridCell(walls, cx, cz), gridCell(upperTextures, cx, cz),
                  gridCell(lowerTextures, cx, cz), around[0][0].offset, around[1][0].offset,
                  tile);
    const std::uint8_t map = insideMask(size_, cx, cz);
    const CellFaces faces = facesOf(
        around, map, {insideMask(upperBounds, cx, cz), insideMask(lowerBounds, cx, cz)}, tile);
    giveFaces(faces, map, cell);
    edgeFaces |= ((cell.shadowFaces[0] | cell.shadowFaces[1]) >> 4) != 0;
    if (quadded) {
      cell.shadowNeeds = CellInfo::kQuads;
      cell.extra = quadPlace;
    }
    const bool bare = !cell.hasQuads() && cell.wall <= 0;
    cell.renderPlain = bare && (cell.renderFaces[0] | cell.renderFaces[1]) == 0;
    cell.shadowPlain = bare && (cell.shadowFaces[0] | cell.shadowFaces[1]) == 0;
    countLevels(cell, +1);
  }
  // Places beyond the map may have changed the planes there.
  if (edgeFaces || !edgePlanes_.empty())
    fillEdgePlanes(lowerTextures, upperTextures, lowerOffsets, upperOffsets);
  if (quadsChanged) {
    // Cells gaining or losing quads turn plain or not, and count so.
    std::vector<std::uint8_t> plain(cells_.size());
    for (std::size_t i = 0; i < cells_.size(); ++i) plain[i] = cells_[i].shadowPlain ? 1 : 0;
    fillQuads(quads, quadGrid);
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      if ((plain[i] != 0) == cells_[i].shadowPlain) continue;
      CellInfo before = cells_[i];
      before.shadowPlain = plain[i] != 0;
      countLevels(before, -1);
      countLevels(cells_[i], +1);
    }
  }
  const bool common[2] = {hasCommon_[0], hasCommon_[1]};
  const float commonLevel[2] = {common_[0], common_[1]};
  pickCommonLevels();
  const bool commonMoved = common[0] != hasCommon_[0] || common[1] != hasCommon_[1] ||
                           std::bit_cast<std::uint32_t>(commonLevel[0]) !=
                               std::bit_cast<std::uint32_t>(common_[0]) ||
                           std::bit_cast<std::uint32_t>(commonLevel[1]) !=
                               std::bit_cast<std::uint32_t>(common_[1]);
  for (int family = 0; family < 2; ++family) {
    if (remeasure[family]) {
      faceSpanLo_[family] = 1.0f;
      faceSpanHi_[family] = 0.0f;
      for (const CellInfo& cell : cells_) widenFaceSpan(cell, family);
    } else {
      for (const std::size_t place : reached) widenFaceSpan(cells_[place], family);
    }
  }
  if (quadsChanged || commonMoved) {
    const bool hasCommon[2] = {hasCommon_[0], hasCommon_[1]};
    const float common[2] = {common_[0], common_[1]};
    for (CellInfo& cell : cells_) cell.shadowNeeds = shadowNeedsOf(cell, hasCommon, common);
  } else {
    for (const std::size_t place : reached) fillShadowNeeds(cells_[place]);
  }
  return true;
}

// A tile change moves only the lower family's levels, each tile + offset: by the same amount
// everywhere, so in place. That reads as a build at the new tile while the sums and differences
// of tiles and offsets are exact (whole tiles, offsets and levels far inside a float's integers:
// the faces and their order then follow the offsets alone), and no lower level is 0 at either
// tile (where a zero's sign could differ from a build's). The offsets are those the table was
// built from.
bool CellTable::retilable(const IntGrid& lowerOffsets, float tile) const {
  constexpr float kExact = 4194304.0f;  // 2^22: sums and differences stay exact below 2^24
  const auto whole = [&](float t) { return t >= 1.0f && t <= kExact && t == std::floor(t); };
  if (!whole(tile) || !whole(tile_)) return false;
  const auto limit = static_cast<std::int32_t>(kExact);
  const std::int32_t zeroBefore = -saturatingCast<std::int32_t>(tile_);
  const std::int32_t zeroAfter = -saturatingCast<std::int32_t>(tile);
  bool refused = false;
  for (const std::vector<std::int32_t>& column : lowerOffsets)
    for (const std::int32_t offset : column)
      refused |= (offset < -limit) | (offset > limit) | (offset == zeroBefore) |
                 (offset == zeroAfter);
  return !refused;
}

void CellTable::retile(float tile) {
  const float before = tile_;
  // Exact (retilable): the same bits as tile + offset worked out afresh.
  const auto moved = [&](float level) { return (level - before) + tile; };
  for (CellInfo& cell : cells_) cell.lowerLevel = moved(cell.lowerLevel);
  for (std::size_t i = 0; i < xSides_.size(); ++i) xSides_[i] = static_cast<float>(i) * tile;
  for (std::size_t i = 0; i < zSides_.size(); ++i) zSides_[i] = static_cast<float>(i) * tile;
  // Every level moves alike, so the counts keep their order and the cells what they compare
  // equal to the common level (shadowNeeds).
  for (auto& [level, count] : levelCounts_[1]) level = moved(level);
  pickCommonLevels();
  if (faceSpanLo_[1] <= faceSpanHi_[1]) {
    faceSpanLo_[1] = moved(faceSpanLo_[1]);
    faceSpanHi_[1] = moved(faceSpanHi_[1]);
  }
  tile_ = tile;
}

}  // namespace sorrel
