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
  // Each renewed cell may take a record; records left behind are only given back by a build
  // afresh, which is due once they pass a share of those a build made.
  const std::size_t kept = faceLevels_.size() - renewedRecords_;
  if (renewedRecords_ + reached.size() > std::max<std::size_t>(kept / 2, 256)) return false;
  if (faceLevels_.size() + reached.size() > faceLevels_.capacity())
    faceLevels_.reserve(faceLevels_.size() + std::max(reached.size(), faceLevels_.size() / 8));
  // From here on the table changes. Only memory can fail below, and the caller, holding the
  // table alone, then drops it.
  if (retiled) retile(tile);
  const MapSize upperBounds = mapSizeOf(upperTextures);
  const MapSize lowerBounds = mapSizeOf(lowerTextures);
  bool remeasure[2] = {false, false};
  FaceLevels levels;
  for (const std::size_t place : reached) {
    const auto cx = static_cast<std::int32_t>(place / static_cast<std::size_t>(size_.h));
    const auto cz = static_cast<std::int32_t>(place % static_cast<std::size_t>(size_.h));
    CellInfo& cell = cells_[place];
    countLevels(cell, -1);
    // A cell that bounded a family's face span may have been the only one there.
    for (int family = 0; family < 2; ++family) {
      if (cell.shadowFaces[family] == 0) continue;
      const FaceLevels& had = levelsOf(cell);
      if (had.shadowSpanLo[family] <= faceSpanLo_[family] ||
          had.shadowSpanHi[family] >= faceSpanHi_[family])
        remeasure[family] = true;
    }
    const std::uint32_t oldIndex = cell.hasQuads() ? quadRefs_[cell.extra].levels : cell.extra;
    const bool quadded = cell.hasQuads();
    const std::uint32_t quadPlace = cell.extra;
    const auto planeAt = [&](int family, std::int32_t dx, std::int32_t dz) {
      return family == 0 ? planeOf(upperTextures, upperOffsets, cx + dx, cz + dz)
                         : planeOf(lowerTextures, lowerOffsets, cx + dx, cz + dz);
    };
    std::uint32_t levelsIndex = 0;
    if (fillCell(planeAt, gridCell(walls, cx, cz), gridCell(upperTextures, cx, cz),
                 gridCell(lowerTextures, cx, cz), tile, upperBounds, lowerBounds, cx, cz, cell,
                 levels)) {
      // The old record is rewritten by no one: others may share it.
      if (oldIndex != 0 && std::memcmp(&faceLevels_[oldIndex], &levels, sizeof levels) == 0) {
        levelsIndex = oldIndex;
      } else {
        levelsIndex = static_cast<std::uint32_t>(faceLevels_.size());
        faceLevels_.push_back(levels);
        ++renewedRecords_;
      }
    }
    if (quadded) {
      cell.shadowNeeds = CellInfo::kQuads;
      cell.extra = quadPlace;
      // Neighbours may share the record: new levels take a copy of their own.
      if (quadRefs_[quadPlace].levels != levelsIndex) {
        cell.extra = static_cast<std::uint32_t>(quadRefs_.size());
        quadRefs_.push_back({quadRefs_[quadPlace].list, levelsIndex});
      }
    } else {
      cell.extra = levelsIndex;
    }
    const bool bare = !cell.hasQuads() && cell.wall <= 0;
    cell.renderPlain = bare && (cell.renderFaces[0] | cell.renderFaces[1]) == 0;
    cell.shadowPlain = bare && (cell.shadowFaces[0] | cell.shadowFaces[1]) == 0;
    countLevels(cell, +1);
  }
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
// tile (a record's levels that are not set are 0, and must stay so). The offsets are those the
// table was built from.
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
  const auto movedIfSet = [&](float& level) {
    if (level != 0.0f) level = moved(level);
  };
  for (FaceLevels& levels : faceLevels_) {
    movedIfSet(levels.own[1]);
    for (float& level : levels.neighbour[1]) movedIfSet(level);
    movedIfSet(levels.shadowSpanLo[1]);
    movedIfSet(levels.shadowSpanHi[1]);
    movedIfSet(levels.plainLower);
  }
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
