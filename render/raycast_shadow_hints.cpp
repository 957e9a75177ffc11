// The set-up the raycaster keeps between frames: the cell table (walls, step-face levels and
// quad boxes per cell), the per-cell light lists and the shadow-hint corridors searched for
// each light. Apart from raycast_lighting.cpp, which walks shadow rays and lights points with
// what is built here: this file runs once per changed world, that one for every sample.
#include "render/raycast_lighting.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif


#include "common/saturating.h"
#include "render/float_lanes.h"
#include "render/live_images.h"
#include "render/raycast.h"
#include "render/renderer_settings.h"

namespace sorrel {
namespace {

// Step faces lower than this are seams, not faces.
constexpr float kLeastStepHeight = 0.001f;
// Shadow hints: the margin, as a share of the tile, by which a segment must clear the ends of
// the wall side it crosses and both ends of the segment the side's plane. It is many times the
// rounding of a walk within the limits below, and at least 15 shadow epsilons from the least tile.
constexpr float kWallShadowMarginTiles = 1.0f / 64.0f;
// Below this tile size the margin would shrink toward the shadow epsilon.
constexpr float kWallShadowMinTile = 0.1f;
// Above it the rounding of a height within a tile nears the shadow epsilon, which the wall test
// allows around the block's height.
constexpr float kWallShadowMaxTile = 64.0f;
// Longer walks gather more rounding in their cell steps; lights reaching farther (in tiles) or
// maps wider than this get no hints. Within them a walk strays less than a tenth of the margin.
constexpr float kWallShadowMaxReachTiles = 64.0f;
constexpr std::int32_t kWallShadowMaxMapSide = 128;
// Cell steps spent finding hints in one render (four parts a cell); past it the remaining lights
// walk every ray, so many far-reaching lights cannot make the set-up cost more than the frame.
constexpr std::int64_t kWallShadowMaxSteps = std::int64_t{1} << 22;
// Textures larger than this are not scanned for full opacity (their walls get no hints).
constexpr std::int64_t kMaxOpacityScanTexels = std::int64_t{1} << 16;
// Light lists: maps with more parts of cells, or lists with more entries, than these would cost a
// render more memory and set-up than trying every light per point saves (16 MB at the most).
constexpr std::int64_t kMaxLightListCells = std::int64_t{1} << 20;
constexpr std::int64_t kMaxLightListEntries = std::int64_t{1} << 22;
// How far a point may lie outside the part lightsNear files it under, as a share of the part's
// side per part from the origin: p.x * (parts / tile) in float is off by under 2^-22 of itself.
// Far more than that, so rounding can never drop a light from a list.
constexpr double kLightListSlackPerCell = 1.0 / (1 << 16);
// The reach test compares float squares, each off by a few float roundings; a light joins a list
// while its horizontal distance from the cell is below its radius grown by far more than that.
constexpr double kLightListReachSlack = 1.0 / (1 << 10);

// Memory just taken for a table that is written through at once: its pages are made present in
// one call rather than one fault at a time, which on a virtual machine costs several times as
// much. Only a hint: where the system cannot, the writes fault the pages in as before.
void presentForWriting(const void* start, std::size_t bytes) {
  // Smaller tables mostly lie in pages the process already has.
  constexpr std::size_t kLeastBytes = std::size_t{64} << 10;
  if (bytes < kLeastBytes) return;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (page == 0 || (page & (page - 1)) != 0) return;
  const auto from = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(page - 1);
  // Pages the table shares with other memory are left to fault.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)bytes;
#endif
}

// Room for `count` elements in `v`, which is about to be written through: new memory, when it
// takes any, is made present at once. What `v` held is left undefined.
template <class Vector>
void reserveToWrite(Vector& v, std::size_t count) {
  if (count <= v.capacity()) return;
  Vector().swap(v);
  v.reserve(count);
  presentForWriting(v.data(), count * sizeof(typename Vector::value_type));
}

}  // namespace

void* allocateLargeTable(std::size_t bytes) {
  // The size of a huge page on the systems that have them; elsewhere only an alignment.
  constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
  if (bytes > SIZE_MAX - kHugePageBytes) throw std::bad_alloc();
  const std::size_t rounded = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  void* memory = std::aligned_alloc(kHugePageBytes, rounded);
  if (memory == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  return memory;
}

void freeLargeTable(void* memory) noexcept { std::free(memory); }

bool wallStopsShadowRays(const VelvoImage* image) {
  if (image == nullptr) return true;
  const std::int64_t texels =
      static_cast<std::int64_t>(image->width) * static_cast<std::int64_t>(image->height);
  if (texels > kMaxOpacityScanTexels) return false;
  // Whole texels ANDed together: their alpha bytes are all 255 exactly when the AND's is. No
  // early exit, so the loop runs in vector registers; a render checks it every frame.
  std::uint32_t all = ~std::uint32_t{0};
  for (std::int64_t i = 0; i < texels; ++i) {
    std::uint32_t texel;
    std::memcpy(&texel, image->pixels + i * 4, sizeof texel);
    all &= texel;
  }
  std::uint8_t bytes[4];
  std::memcpy(bytes, &all, sizeof bytes);
  return bytes[3] == 255;
}

std::size_t CellTable::Storage::bytes() const {
  return cells.capacity() * sizeof(CellInfo) + faceLevels.capacity() * sizeof(FaceLevels) +
         quadIndices.capacity() * sizeof(std::int32_t) +
         footprints.capacity() * sizeof(Footprint) + quadCells.capacity() * sizeof(QuadCell) +
         (xSides.capacity() + zSides.capacity()) * sizeof(float) +
         planeRows.capacity() * sizeof(Plane) + levelRow.capacity() * sizeof(std::uint32_t);
}

CellTable::Storage CellTable::takeStorage() {
  Storage s;
  s.cells = std::move(cells_);
  s.faceLevels = std::move(faceLevels_);
  s.quadIndices = std::move(quadIndices_);
  s.footprints = std::move(footprints_);
  s.quadCells = std::move(quadCells_);
  s.xSides = std::move(xSides_);
  s.zSides = std::move(zSides_);
  s.planeRows = std::move(planeRows_);
  s.levelRow = std::move(levelRow_);
  return s;
}

std::size_t CellTable::storageBytes() const {
  return cells_.capacity() * sizeof(CellInfo) + faceLevels_.capacity() * sizeof(FaceLevels) +
         quadIndices_.capacity() * sizeof(std::int32_t) +
         footprints_.capacity() * sizeof(Footprint) + quadCells_.capacity() * sizeof(QuadCell) +
         (xSides_.capacity() + zSides_.capacity()) * sizeof(float) +
         planeRows_.capacity() * sizeof(Plane) + levelRow_.capacity() * sizeof(std::uint32_t);
}

CellTable::CellTable(const IntGrid& walls, const IntGrid& lowerTextures,
                     const IntGrid& upperTextures, const IntGrid& lowerOffsets,
                     const IntGrid& upperOffsets, float tile, const std::vector<Quad>& quads,
                     const QuadGrid& quadGrid)
    : CellTable(walls, lowerTextures, upperTextures, lowerOffsets, upperOffsets, tile, quads,
                quadGrid, Storage()) {}

namespace {

constexpr std::int32_t kDx[4] = {-1, 1, 0, 0};
constexpr std::int32_t kDz[4] = {0, 0, -1, 1};

// Equal for two planes exactly when no step face lies between them: both absent, or both
// present at the same offset.
bool samePlanes(const CellTable::Plane& a, const CellTable::Plane& b) {
  return a.has == b.has && (a.has == 0 || a.offset == b.offset);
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
CellTable::Plane planeOf(const IntGrid& textures, const IntGrid& offsets, std::int32_t x,
                         std::int32_t z) {
  return {gridCell(textures, x, z) > 0 ? 1 : 0, gridCell(offsets, x, z)};
}

}  // namespace

template <class PlaneAt>
bool CellTable::fillCell(const PlaneAt& planeAt, std::int32_t wall, std::int32_t upperTexture,
                         std::int32_t lowerTexture, float tile, MapSize upperBounds,
                         MapSize lowerBounds, std::int32_t cx, std::int32_t cz, CellInfo& cell,
                         FaceLevels& levels) const {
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
  // The levels of the step face toward neighbour n (x - 1, x + 1, z - 1, z + 1 for n = 0 to 3);
  // false when the neighbour lies outside `bounds`, there is no face (neither has a plane, or
  // both have one at the same offset), or it is no taller than a seam. The shadow rule puts a
  // neighbour without a plane at the plain level; the renderer's rule at its offset anyway.
  const auto faceLevels = [&](int family, bool shadowRule, MapSize bounds, int n,
                              float& cellLevel, float& neighbourLevel) {
    const std::int32_t x = cx + kDx[n], z = cz + kDz[n];
    if (x < 0 || z < 0 || x >= bounds.w || z >= bounds.h) return false;
    const Plane& own = planeAt(family, 0, 0);
    const Plane& neighbour = planeAt(family, kDx[n], kDz[n]);
    if (own.has == 0 && neighbour.has == 0) return false;
    if (own.has != 0 && neighbour.has != 0 && own.offset == neighbour.offset) return false;
    const bool upper = family == 0;
    auto level = [&](bool has, std::int32_t offset) {
      if (upper) return has ? -static_cast<float>(offset) : 0.0f;
      return has ? tile + static_cast<float>(offset) : tile;
    };
    cellLevel = level(own.has != 0, own.offset);
    // The renderer measures the neighbour at its offset even where it has no plane.
    neighbourLevel = level(neighbour.has != 0 || !shadowRule, neighbour.offset);
    const float lo = std::min(cellLevel, neighbourLevel);
    const float hi = std::max(cellLevel, neighbourLevel);
    return hi - lo > kLeastStepHeight;
  };
  for (int family = 0; family < 2; ++family) {
    const bool upper = family == 0;
    const MapSize shadowBounds = upper ? upperBounds : lowerBounds;
    for (int n = 0; n < 4; ++n) {
      float a = 0.0f, b = 0.0f;
      const auto bit = static_cast<std::uint8_t>(1u << n);
      if (faceLevels(family, false, size_, n, a, b)) {
        cell.renderFaces[family] |= bit;
        if (upper ? b > a : b < a)
          cell.neighbourOwns |= static_cast<std::uint8_t>(1u << (4 * family + n));
        levels.lo[0][family][n] = std::min(a, b);
        levels.hi[0][family][n] = std::max(a, b);
      }
      if (faceLevels(family, true, shadowBounds, n, a, b)) {
        const float lo = std::min(a, b);
        const float hi = std::max(a, b);
        const bool first = cell.shadowFaces[family] == 0;
        cell.shadowFaces[family] |= bit;
        levels.lo[1][family][n] = lo;
        levels.hi[1][family][n] = hi;
        levels.shadowSpanLo[family] = first ? lo : std::min(levels.shadowSpanLo[family], lo);
        levels.shadowSpanHi[family] = first ? hi : std::max(levels.shadowSpanHi[family], hi);
      }
    }
  }
  return (cell.renderFaces[0] | cell.renderFaces[1] | cell.shadowFaces[0] |
          cell.shadowFaces[1]) != 0;
}

void CellTable::fillQuads(const std::vector<Quad>& quads, const QuadGrid& quadGrid) {
  if (!quadCells_.empty())
    for (CellInfo& cell : cells_)
      if (cell.hasQuads()) {
        cell.extra = quadCells_[cell.extra].levels;
        cell.shadowNeeds = static_cast<std::uint8_t>(cell.shadowNeeds & ~CellInfo::kQuads);
      }
  quadIndices_.clear();
  footprints_.clear();
  quadCells_.clear();
  std::size_t place = 0;
  for (std::int32_t cx = 0; cx < size_.w; ++cx) {
    for (std::int32_t cz = 0; cz < size_.h; ++cz, ++place) {
      CellInfo& cell = cells_[place];
      if (const std::vector<std::int32_t>* list = quadCell(quadGrid, cx, cz)) {
        QuadCell box;
        box.start = static_cast<std::uint32_t>(quadIndices_.size());
        for (std::int32_t index : *list) {
          if (index < 0 || static_cast<std::size_t>(index) >= quads.size()) continue;
          const Quad& q = quads[static_cast<std::size_t>(index)];
          const bool first = quadIndices_.size() == box.start;
          box.minX = first ? q.minX : std::min(box.minX, q.minX);
          box.maxX = first ? q.maxX : std::max(box.maxX, q.maxX);
          box.minY = first ? q.minY : std::min(box.minY, q.minY);
          box.maxY = first ? q.maxY : std::max(box.maxY, q.maxY);
          box.minZ = first ? q.minZ : std::min(box.minZ, q.minZ);
          box.maxZ = first ? q.maxZ : std::max(box.maxZ, q.maxZ);
          quadIndices_.push_back(index);
          footprints_.push_back({q.minX, q.maxX, q.minZ, q.maxZ});
        }
        box.count = static_cast<std::uint32_t>(quadIndices_.size() - box.start);
        if (box.count != 0) {
          box.levels = cell.extra;
          cell.extra = static_cast<std::uint32_t>(quadCells_.size());
          cell.shadowNeeds |= CellInfo::kQuads;
          quadCells_.push_back(box);
        }
      }
      const bool bare = !cell.hasQuads() && cell.wall <= 0;
      cell.renderPlain = bare && (cell.renderFaces[0] | cell.renderFaces[1]) == 0;
      cell.shadowPlain = bare && (cell.shadowFaces[0] | cell.shadowFaces[1]) == 0;
    }
  }
}

void CellTable::countLevels(const CellInfo& cell, std::int64_t by) {
  if (!cell.shadowPlain) return;
  for (int family = 0; family < 2; ++family) {
    if ((family == 0 ? cell.upperTexture : cell.lowerTexture) <= 0) continue;
    const float level = family == 0 ? cell.upperLevel : cell.lowerLevel;
    auto& counts = levelCounts_[family];
    auto at = std::lower_bound(counts.begin(), counts.end(), level,
                               [](const auto& entry, float v) { return entry.first < v; });
    if (at == counts.end() || at->first != level) at = counts.insert(at, {level, 0});
    at->second += by;
    if (at->second == 0) counts.erase(at);
  }
}

void CellTable::pickCommonLevels() {
  for (int family = 0; family < 2; ++family) {
    hasCommon_[family] = false;
    common_[family] = 0.0f;
    std::int64_t best = 0;
    for (const auto& [level, count] : levelCounts_[family]) {
      if (count > best || (count == best && level < common_[family])) {
        best = count;
        common_[family] = level;
        hasCommon_[family] = true;
      }
    }
  }
}

inline void CellTable::fillShadowNeeds(CellInfo& cell) const {
  std::uint8_t needs = 0;
  if (cell.hasQuads()) needs |= CellInfo::kQuads;
  if (cell.wall > 0) needs |= CellInfo::kWall;
  if (cell.shadowFaces[0] != 0) needs |= CellInfo::kUpperFaces;
  if (cell.shadowFaces[1] != 0) needs |= CellInfo::kLowerFaces;
  const auto plane = [&](int family, std::int32_t texture, float level, std::uint8_t common,
                         std::uint8_t elsewhere) {
    if (texture <= 0) return;
    needs |= hasCommon_[family] && level == common_[family] ? common : elsewhere;
  };
  plane(0, cell.upperTexture, cell.upperLevel, CellInfo::kUpperAtCommon,
        CellInfo::kUpperElsewhere);
  plane(1, cell.lowerTexture, cell.lowerLevel, CellInfo::kLowerAtCommon,
        CellInfo::kLowerElsewhere);
  cell.shadowNeeds = needs;
}

inline void CellTable::widenFaceSpan(const CellInfo& cell, int family) {
  if (cell.shadowFaces[family] == 0) return;
  const FaceLevels& levels = levelsOf(cell);
  const float lo = levels.shadowSpanLo[family], hi = levels.shadowSpanHi[family];
  const bool first = faceSpanLo_[family] > faceSpanHi_[family];
  faceSpanLo_[family] = first ? lo : std::min(faceSpanLo_[family], lo);
  faceSpanHi_[family] = first ? hi : std::max(faceSpanHi_[family], hi);
}

CellTable::CellTable(const IntGrid& walls, const IntGrid& lowerTextures,
                     const IntGrid& upperTextures, const IntGrid& lowerOffsets,
                     const IntGrid& upperOffsets, float tile, const std::vector<Quad>& quads,
                     const QuadGrid& quadGrid, Storage storage)
    : size_(mapSizeOf(walls)),
      cells_(std::move(storage.cells)),
      xSides_(std::move(storage.xSides)),
      zSides_(std::move(storage.zSides)),
      faceLevels_(std::move(storage.faceLevels)),
      quadIndices_(std::move(storage.quadIndices)),
      footprints_(std::move(storage.footprints)),
      quadCells_(std::move(storage.quadCells)),
      planeRows_(std::move(storage.planeRows)),
      levelRow_(std::move(storage.levelRow)) {
  const auto w = static_cast<std::size_t>(size_.w), h = static_cast<std::size_t>(size_.h);
  // Each record is written once, whole, in table order: a table cleared first would write
  // its memory twice.
  cells_.clear();
  reserveToWrite(cells_, w * h);
  const MapSize upperBounds = mapSizeOf(upperTextures);
  const MapSize lowerBounds = mapSizeOf(lowerTextures);
  // x1 of one cell is x0 of the next, the same float either way.
  xSides_.resize(w + 1);
  zSides_.resize(h + 1);
  for (std::size_t i = 0; i < xSides_.size(); ++i) xSides_[i] = static_cast<float>(i) * tile;
  for (std::size_t i = 0; i < zSides_.size(); ++i) zSides_[i] = static_cast<float>(i) * tile;
  // A cell's planes of a family (whether there is a texture, and the offset), read from rows of
  // planes for the three map rows around the cell's, z from -1 to h: every cell compares its
  // planes with four neighbours' (one row or column beyond the map too, where a texture grid
  // larger than walls gives the shadow rule a neighbour). The rows are filled once each from
  // the grids, so the cells' many comparisons read flat memory without bounds checks.
  const std::size_t rowLength = h + 2;
  planeRows_.resize(6 * rowLength);
  // [family][row cx - 1, cx, cx + 1]
  Plane* rows[2][3];
  const auto fillRow = [&](Plane* row, const IntGrid& textures, const IntGrid& offsets,
                           std::int32_t x) {
    const auto valuesOf = [&](const IntGrid& grid) -> const std::vector<std::int32_t>* {
      return x >= 0 && static_cast<std::size_t>(x) < grid.size()
                 ? &grid[static_cast<std::size_t>(x)]
                 : nullptr;
    };
    const std::vector<std::int32_t>* t = valuesOf(textures);
    const std::vector<std::int32_t>* o = valuesOf(offsets);
    row[0] = Plane();
    for (std::size_t z = 0; z <= h; ++z) {
      row[z + 1].has = t != nullptr && z < t->size() && (*t)[z] > 0 ? 1 : 0;
      row[z + 1].offset = o != nullptr && z < o->size() ? (*o)[z] : 0;
    }
  };
  // Makes rows[..] those of row cx, filled afresh or moved on from row cx - 1.
  const auto rowsFor = [&](std::int32_t cx) {
    for (int family = 0; family < 2; ++family) {
      const IntGrid& textures = family == 0 ? upperTextures : lowerTextures;
      const IntGrid& offsets = family == 0 ? upperOffsets : lowerOffsets;
      Plane* const own = planeRows_.data() + 3 * rowLength * static_cast<std::size_t>(family);
      if (cx == 0) {
        for (int k = 0; k < 3; ++k) {
          rows[family][k] = own + rowLength * static_cast<std::size_t>(k);
          fillRow(rows[family][k], textures, offsets, cx + k - 1);
        }
      } else {
        Plane* const oldest = rows[family][0];
        rows[family][0] = rows[family][1];
        rows[family][1] = rows[family][2];
        rows[family][2] = oldest;
        fillRow(oldest, textures, offsets, cx + 1);
      }
    }
  };
  // The planes around cell cz of row cx, once rowsFor(cx) has made the rows.
  std::size_t rowPlace = 0;  // cz + 1
  const auto planeAt = [&](int family, std::int32_t dx, std::int32_t dz) -> const Plane& {
    return rows[family][1 + dx][static_cast<std::ptrdiff_t>(rowPlace) + dz];
  };
  // Cells with faces hold a record of levels each, at most: counted first, so the records are
  // taken once, at their size.
  std::size_t mayHaveFaces = 0;
  for (std::int32_t cx = 0; cx < size_.w; ++cx) {
    rowsFor(cx);
    for (rowPlace = 1; rowPlace <= h; ++rowPlace) mayHaveFaces += alikeCell(planeAt) ? 0 : 1;
  }
  faceLevels_.clear();
  reserveToWrite(faceLevels_, mayHaveFaces + 1);
  faceLevels_.emplace_back();
  // The record of the cell before in the row (cz - 1), and of the cell at each z in the row
  // before (cx - 1): a straight step repeats its levels along its length, so a cell whose
  // levels equal either's shares its record.
  std::vector<std::uint32_t>& rowBefore = levelRow_;
  rowBefore.assign(h, 0);
  FaceLevels levels;  // cleared by fillCell only for cells with faces
  for (std::int32_t cx = 0; cx < size_.w; ++cx) {
    rowsFor(cx);
    const std::vector<std::int32_t>* wallRow =
        static_cast<std::size_t>(cx) < walls.size() ? &walls[static_cast<std::size_t>(cx)]
                                                    : nullptr;
    std::uint32_t before = 0;
    for (std::int32_t cz = 0; cz < size_.h; ++cz) {
      const auto z = static_cast<std::size_t>(cz);
      rowPlace = z + 1;
      CellInfo cell;
      std::uint32_t levelsIndex = 0;
      if (fillCell(planeAt, wallRow != nullptr && z < wallRow->size() ? (*wallRow)[z] : 0,
                   gridCell(upperTextures, cx, cz), gridCell(lowerTextures, cx, cz), tile,
                   upperBounds, lowerBounds, cx, cz, cell, levels)) {
        static_assert(sizeof(FaceLevels) == 36 * sizeof(float),
                      "no padding among the compared bytes");
        const auto sameAs = [&](std::uint32_t index) {
          return index != 0 && std::memcmp(&faceLevels_[index], &levels, sizeof levels) == 0;
        };
        if (sameAs(before)) {
          levelsIndex = before;
        } else if (sameAs(rowBefore[z])) {
          levelsIndex = rowBefore[z];
        } else {
          levelsIndex = static_cast<std::uint32_t>(faceLevels_.size());
          faceLevels_.push_back(levels);
        }
      }
      before = levelsIndex;
      rowBefore[z] = levelsIndex;
      cell.extra = levelsIndex;
      cells_.push_back(cell);
    }
  }
  fillQuads(quads, quadGrid);
  // The common levels: the most frequent among plain cells (ties to the lowest). A map has few
  // levels, mostly one: they are counted in a short list, the last one found tried first, and
  // sorted only when there are many.
  constexpr std::size_t kLevelsCountedInList = 16;
  for (int family = 0; family < 2; ++family) {
    std::vector<std::pair<float, std::int64_t>>& counts = levelCounts_[family];
    std::vector<float> many;
    std::size_t last = 0;
    for (const CellInfo& cell : cells_) {
      if (!cell.shadowPlain) continue;
      if ((family == 0 ? cell.upperTexture : cell.lowerTexture) <= 0) continue;
      const float level = family == 0 ? cell.upperLevel : cell.lowerLevel;
      if (!many.empty()) {
        many.push_back(level);
        continue;
      }
      if (last < counts.size() && counts[last].first == level) {
        ++counts[last].second;
        continue;
      }
      last = 0;
      while (last < counts.size() && counts[last].first != level) ++last;
      if (last < counts.size()) {
        ++counts[last].second;
      } else if (counts.size() < kLevelsCountedInList) {
        counts.emplace_back(level, 1);
      } else {
        for (const auto& [counted, count] : counts) many.insert(many.end(), count, counted);
        many.push_back(level);
      }
    }
    if (!many.empty()) {
      std::sort(many.begin(), many.end());
      counts.clear();
      for (const float level : many) {
        if (counts.empty() || counts.back().first != level) counts.emplace_back(level, 0);
        ++counts.back().second;
      }
    }
    // Kept in order, so a renewal finds a level by halving.
    std::sort(counts.begin(), counts.end());
  }
  pickCommonLevels();
  for (CellInfo& cell : cells_) {
    widenFaceSpan(cell, 0);
    widenFaceSpan(cell, 1);
    fillShadowNeeds(cell);
  }
}

std::size_t CellTable::renewablePlaces() const {
  return static_cast<std::size_t>(size_.w) * static_cast<std::size_t>(size_.h) / 16 + 4;
}

bool CellTable::renew(const IntGrid& walls, const IntGrid& lowerTextures,
                      const IntGrid& upperTextures, const IntGrid& lowerOffsets,
                      const IntGrid& upperOffsets, float tile, const std::vector<Quad>& quads,
                      const QuadGrid& quadGrid, const std::vector<Place>& places,
                      bool quadsChanged) {
  if (places.size() > renewablePlaces()) return false;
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
    const std::uint32_t oldIndex = cell.hasQuads() ? quadCells_[cell.extra].levels : cell.extra;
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
      quadCells_[quadPlace].levels = levelsIndex;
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
    for (CellInfo& cell : cells_) fillShadowNeeds(cell);
  } else {
    for (const std::size_t place : reached) fillShadowNeeds(cells_[place]);
  }
  return true;
}

namespace {

// The corridor hint of the square part of a cell at `centre` for the light at `at`. The segments
// from the part (grown by the margin) to the light (likewise) sweep the union over s in [0, 1] of
// squares centred c + s (l - c) with half side (1 - s) a + s m; a cell (grown by the margin)
// meets it when some s satisfies both axes' linear conditions.
void findCorridor(const CellTable& cells, double centreX, double centreZ, double halfSide,
                  Vec3 at, float tile, float margin, ShadowHint& hint) {
  const double t = tile, m = margin;
  const double c[2] = {centreX, centreZ};
  const double l[2] = {at.x, at.z};
  const double a = halfSide + m;
  const MapSize size = cells.size();
  std::int32_t lo[2], hi[2];
  for (int k = 0; k < 2; ++k) {
    const double first = std::min(c[k] - a, l[k] - m) / t - 1.0;
    const double last = std::max(c[k] + a, l[k] + m) / t + 1.0;
    const double limit = k == 0 ? size.w - 1 : size.h - 1;
    lo[k] = saturatingCast<std::int32_t>(std::clamp(std::floor(first), 0.0, limit));
    hi[k] = saturatingCast<std::int32_t>(std::clamp(std::floor(last), 0.0, limit));
  }
  // Whether the swept region meets the rectangle [x0, x1] x [z0, z1] grown by the margin.
  const auto meets = [&](double x0, double x1, double z0, double z1) {
    // Bounds that are not finite prove nothing.
    if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(z0) && std::isfinite(z1)))
      return true;
    const double q[2] = {0.5 * (x0 + x1), 0.5 * (z0 + z1)};
    const double half[2] = {0.5 * (x1 - x0) + m, 0.5 * (z1 - z0) + m};
    double sLo = 0.0, sHi = 1.0;
    for (int k = 0; k < 2 && sLo <= sHi; ++k) {
      const double e = q[k] - c[k], delta = l[k] - c[k];
      const double r0 = half[k] + a, r1 = half[k] + m;
      // |e - s delta| <= r0 + s (r1 - r0), as two conditions A <= s B.
      const double conditions[2][2] = {{e - r0, delta + r1 - r0}, {-e - r0, -delta + r1 - r0}};
      for (const auto& cond : conditions) {
        if (cond[1] > 0) sLo = std::max(sLo, cond[0] / cond[1]);
        else if (cond[1] < 0) sHi = std::min(sHi, cond[0] / cond[1]);
        else if (cond[0] > 0) sHi = -1.0;
      }
    }
    // A small slack keeps the test on the safe side of its own rounding.
    return sLo <= sHi + 1e-9;
  };
  hint.clear = false;
  hint.passes = false;
  hint.levelCount[0] = hint.levelCount[1] = 0;
  bool anyFace = false;
  hint.facesListed = true;
  hint.faceCount = 0;
  hint.wallCount = 0;
  hint.quadCount = 0;
  hint.margin = margin;
  // Both ends of every met face go into the span, so its comparisons are the walk's own; the
  // face itself into the list, with the values the walk tests it with (the cells on its two
  // sides list it alike).
  const auto addFace = [&](const CellInfo& cell, const CellSides& side, int n) {
    for (int family = 0; family < 2; ++family) {
      if ((cell.shadowFaces[family] & (1u << n)) == 0) continue;
      const FaceLevels& levels = cells.levelsOf(cell);
      const float lo = levels.shadowLo(family, n), hi = levels.shadowHi(family, n);
      hint.faceLo = anyFace ? std::min(hint.faceLo, lo) : lo;
      hint.faceHi = anyFace ? std::max(hint.faceHi, hi) : hi;
      anyFace = true;
      ShadowHint::Face face;
      face.alongX = n < 2;
      face.plane = n == 0 ? side.x0 : n == 1 ? side.x1 : n == 2 ? side.z0 : side.z1;
      face.sideLo = face.alongX ? side.z0 : side.x0;
      face.sideHi = face.alongX ? side.z1 : side.x1;
      face.lo = lo;
      face.hi = hi;
      bool known = false;
      for (int i = 0; i < hint.faceCount && !known; ++i) {
        const ShadowHint::Face& f = hint.faces[i];
        known = f.alongX == face.alongX && f.plane == face.plane && f.sideLo == face.sideLo &&
                f.sideHi == face.sideHi && f.lo == face.lo && f.hi == face.hi;
      }
      if (known || !hint.facesListed) continue;
      if (hint.faceCount == ShadowHint::kMaxCorridorFaces) hint.facesListed = false;
      else hint.faces[hint.faceCount++] = face;
    }
  };
  const auto addLevel = [&](int family, float level, std::uint32_t place) {
    std::uint8_t& count = hint.levelCount[family];
    int i = 0;
    while (i < count && hint.levels[family][i] != level) ++i;
    if (i == count) {
      if (count == ShadowHint::kMaxCorridorLevels) return false;
      hint.levels[family][count++] = level;
      hint.levelCellCount[family][i] = 0;
    }
    std::uint8_t& cellCount = hint.levelCellCount[family][i];
    if (cellCount < ShadowHint::kMaxLevelCells) hint.levelCells[family][i][cellCount] = place;
    if (cellCount <= ShadowHint::kMaxLevelCells) ++cellCount;
    return true;
  };
  // The cells of a column the swept region can meet: the squares that reach into the column's
  // x range (an interval of s) span the z range between their extents at its two ends. Only
  // candidates, a cell wider on each side: meets() decides each.
  const auto columnCells = [&](std::int32_t x, std::int32_t& first, std::int32_t& last) {
    const double x0 = x * t - m, x1 = (x + 1.0) * t + m;
    double sLo = 0.0, sHi = 1.0;
    // c + s delta - (a + s (m - a)) <= x1 and c + s delta + (a + s (m - a)) >= x0.
    const double conditions[2][2] = {{x1 - c[0] + a, l[0] - c[0] + a - m},
                                     {c[0] + a - x0, c[0] - l[0] + a - m}};
    for (const auto& cond : conditions) {
      // s B <= A.
      if (cond[1] > 0) sHi = std::min(sHi, cond[0] / cond[1]);
      else if (cond[1] < 0) sLo = std::max(sLo, cond[0] / cond[1]);
      else if (cond[0] < 0) sHi = -1.0;
    }
    if (!(sLo <= sHi + 1e-6)) return false;
    const double s0 = std::max(0.0, std::min(sLo, sHi) - 1e-6);
    const double s1 = std::min(1.0, std::max(sLo, sHi) + 1e-6);
    const auto zAt = [&](double s, double side) {
      return c[1] + s * (l[1] - c[1]) + side * (a + s * (m - a));
    };
    const double zLo = std::min(zAt(s0, -1.0), zAt(s1, -1.0)) - m;
    const double zHi = std::max(zAt(s0, 1.0), zAt(s1, 1.0)) + m;
    if (!(std::isfinite(zLo) && std::isfinite(zHi))) return true;
    first = std::max(first, saturatingCast<std::int32_t>(std::floor(zLo / t) - 1.0));
    last = std::min(last, saturatingCast<std::int32_t>(std::floor(zHi / t) + 1.0));
    return true;
  };
  for (std::int32_t x = lo[0]; x <= hi[0]; ++x) {
    std::int32_t first = lo[1], last = hi[1];
    if (!columnCells(x, first, last)) continue;
    for (std::int32_t z = first; z <= last; ++z) {
      const CellInfo& cell = cells.at(x, z);
      const CellSides side = cells.sidesOf(x, z);
      if (!meets(side.x0, side.x1, side.z0, side.z1)) continue;
      // A wall may stop the walk; step faces and quads only where their side or box is met.
      if (cell.wall > 0) {
        if (hint.wallCount == ShadowHint::kMaxCorridorWalls) return;
        hint.wallCells[hint.wallCount++] = static_cast<std::uint32_t>(
            static_cast<std::size_t>(x) * static_cast<std::size_t>(size.h) +
            static_cast<std::size_t>(z));
      }
      const std::uint8_t faces = cell.shadowFaces[0] | cell.shadowFaces[1];
      if ((faces & 1) != 0 && meets(side.x0, side.x0, side.z0, side.z1)) addFace(cell, side, 0);
      if ((faces & 2) != 0 && meets(side.x1, side.x1, side.z0, side.z1)) addFace(cell, side, 1);
      if ((faces & 4) != 0 && meets(side.x0, side.x1, side.z0, side.z0)) addFace(cell, side, 2);
      if ((faces & 8) != 0 && meets(side.x0, side.x1, side.z1, side.z1)) addFace(cell, side, 3);
      if (cell.hasQuads() &&
          meets(cells.quadBoxOf(cell).minX, cells.quadBoxOf(cell).maxX,
                cells.quadBoxOf(cell).minZ, cells.quadBoxOf(cell).maxZ)) {
        const std::int32_t* list = cells.quadsOf(cell);
        const CellTable::Footprint* footprints = cells.footprintsOf(cell);
        const std::uint32_t count = cells.quadCountOf(cell);
        for (std::uint32_t i = 0; i < count; ++i) {
          const CellTable::Footprint& f = footprints[i];
          if (!meets(f.minX, f.maxX, f.minZ, f.maxZ)) continue;
          if (std::find(hint.quads, hint.quads + hint.quadCount, list[i]) !=
              hint.quads + hint.quadCount)
            continue;
          if (hint.quadCount == ShadowHint::kMaxCorridorQuads) return;
          hint.quads[hint.quadCount++] = list[i];
        }
      }
      const auto place = static_cast<std::uint32_t>(
          static_cast<std::size_t>(x) * static_cast<std::size_t>(size.h) +
          static_cast<std::size_t>(z));
      if (cell.upperTexture > 0 && !addLevel(0, cell.upperLevel, place)) return;
      if (cell.lowerTexture > 0 && !addLevel(1, cell.lowerLevel, place)) return;
    }
  }
  // The shadow target lies a push beyond the light, which moves its height by far less than
  // this gap: levels farther from the light's height lie on a known side of every target.
  const float gap = 1e-3f + std::fabs(at.y) * (1.0f / (1 << 20));
  hint.levelFreeLo = -std::numeric_limits<float>::infinity();
  hint.levelFreeHi = std::numeric_limits<float>::infinity();
  for (int family = 0; family < 2; ++family)
    for (int i = 0; i < hint.levelCount[family]; ++i) {
      const float level = hint.levels[family][i];
      if (!(std::fabs(level - at.y) > gap)) {
        hint.levelFreeLo = 1.0f;
        hint.levelFreeHi = 0.0f;
        break;
      }
      if (level < at.y) hint.levelFreeLo = std::max(hint.levelFreeLo, level);
      else hint.levelFreeHi = std::min(hint.levelFreeHi, level);
    }
  hint.clear = true;
  if (!anyFace) {
    hint.faceLo = 1.0f;
    hint.faceHi = 0.0f;
  }
  hint.passLo = hint.levelFreeLo;
  hint.passHi = hint.levelFreeHi;
  if (anyFace) {
    // A segment's heights stray from its ends' by the start's push, the target's and their
    // rounding, far less than this gap for starts and lights within `most` of 0. Faces wholly
    // farther than the gap beyond both ends miss it in the face span test, whose heights are
    // taken from the same float steps.
    const float most = 4.0f * (std::fabs(at.y) + std::fabs(hint.faceLo) + std::fabs(hint.faceHi)) +
                       64.0f;
    const float faceGap = 1e-3f + most * (1.0f / (1 << 16));
    if (at.y <= hint.faceLo - faceGap) {
      hint.passLo = std::max(hint.passLo, -most);
      hint.passHi = std::min(hint.passHi, hint.faceLo - faceGap);
    } else if (at.y >= hint.faceHi + faceGap) {
      hint.passLo = std::max(hint.passLo, hint.faceHi + faceGap);
      hint.passHi = std::min(hint.passHi, most);
    } else {
      hint.passLo = 1.0f;
      hint.passHi = 0.0f;
    }
  }
  hint.passes = hint.wallCount == 0 && hint.quadCount == 0 && hint.passLo <= hint.passHi;
}

// The parts of cells a light's hints cover, w x h from (x0, z0): those of the cells a lit point
// can lie in, inside the border so every walk from them starts well within the map. A part's
// search walks at most span x span cells.
struct LightParts {
  std::int32_t x0 = 0, z0 = 0, w = 0, h = 0;
  std::int64_t span = 0;
  std::int64_t rowCost() const { return static_cast<std::int64_t>(h) * span * span; }
  std::int64_t cost() const { return static_cast<std::int64_t>(w) * rowCost(); }
};

// False for a light that gets no hints.
bool lightParts(const LightSource& light, MapSize size, float tile, LightParts& parts) {
  const Vec3 at = light.position;
  if (!(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z) &&
        light.radius > 0.0f && light.radius <= kWallShadowMaxReachTiles * tile))
    return false;
  const double reach = static_cast<double>(light.radius) / tile + 1.0;
  const double lx = static_cast<double>(at.x) / tile, lz = static_cast<double>(at.z) / tile;
  const auto clampCell = [](double v, std::int32_t hi) {
    return saturatingCast<std::int32_t>(std::clamp(std::floor(v), 1.0, static_cast<double>(hi)));
  };
  constexpr std::int32_t kParts = ShadowHints::kPartsPerTile;
  parts.span = saturatingCast<std::int64_t>(2 * reach + 3);
  parts.x0 = clampCell(lx - reach, size.w - 2) * kParts;
  parts.z0 = clampCell(lz - reach, size.h - 2) * kParts;
  parts.w = (clampCell(lx + reach, size.w - 2) + 1) * kParts - parts.x0;
  parts.h = (clampCell(lz + reach, size.h - 2) + 1) * kParts - parts.z0;
  return true;
}

}  // namespace

bool ShadowHints::hintsPossible(MapSize size, float tile) {
  return tile >= kWallShadowMinTile && tile <= kWallShadowMaxTile && size.w >= 3 &&
         size.h >= 3 && size.w <= kWallShadowMaxMapSide && size.h <= kWallShadowMaxMapSide;
}

void ShadowHints::buildLightLists(MapSize cellsSize, const std::vector<LightSource>& lights) {
  listsTried_ = true;
  // The lists are kept per part: below, a "cell" is a part and the tile is a part's side.
  const double tile = static_cast<double>(tile_) / listParts_;
  const MapSize size{static_cast<std::int32_t>(std::min<std::int64_t>(
                         std::int64_t{cellsSize.w} * listParts_, kMaxLightListCells)),
                     static_cast<std::int32_t>(std::min<std::int64_t>(
                         std::int64_t{cellsSize.h} * listParts_, kMaxLightListCells))};
  const std::int64_t cellCount = static_cast<std::int64_t>(size.w) * size.h;
  if (!(std::isfinite(tile) && tile > 0.0) || cellCount < 1 || cellCount > kMaxLightListCells ||
      lights.size() >= std::numeric_limits<std::uint32_t>::max())
    return;
  // Each light's span of cells [x0, x1] x [z0, z1]; one it cannot be judged for (a position
  // that is not finite, a square of its radius that overflows) joins every cell, as its reach
  // test might let any point through.
  struct Span {
    bool none = true;
    std::int32_t x0 = 0, x1 = -1, z0 = 0, z1 = -1;
    bool everywhere = false;
  };
  std::vector<Span> spans(lights.size());
  std::int64_t entries = 0;
  for (std::size_t index = 0; index < lights.size(); ++index) {
    const LightSource& light = lights[index];
    Span& span = spans[index];
    // lightAt skips lights without a usable radius.
    if (!(std::isfinite(light.radius) && light.radius > 0.0f)) continue;
    const Vec3 at = light.position;
    const bool finite = std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z);
    span.none = false;
    if (!finite || !std::isfinite(light.radius * light.radius)) {
      span.everywhere = true;
      span.x0 = span.z0 = 0;
      span.x1 = size.w - 1;
      span.z1 = size.h - 1;
    } else {
      const double reach = static_cast<double>(light.radius) * (1.0 + kLightListReachSlack) +
                           tile;
      const auto cellOf = [&](double v, std::int32_t cells) {
        return saturatingCast<std::int32_t>(
            std::clamp(std::floor(v / tile), 0.0, static_cast<double>(cells - 1)));
      };
      span.x0 = cellOf(at.x - reach, size.w);
      span.x1 = cellOf(at.x + reach, size.w);
      span.z0 = cellOf(at.z - reach, size.h);
      span.z1 = cellOf(at.z + reach, size.h);
    }
    entries += static_cast<std::int64_t>(span.x1 - span.x0 + 1) * (span.z1 - span.z0 + 1);
    if (entries > kMaxLightListEntries) return;
  }
  // Whether light `index` can reach a point filed under cell (cx, cz): a truncation toward 0
  // files the points of (-tile, 0) under cell 0 as well.
  const auto reaches = [&](std::size_t index, std::int32_t cx, std::int32_t cz) {
    if (spans[index].everywhere) return true;
    const LightSource& light = lights[index];
    const auto gap = [&](double v, std::int32_t c) {
      const double slack = (std::abs(c) + 2.0) * tile * kLightListSlackPerCell;
      const double lo = (c == 0 ? -tile : c * tile) - slack;
      const double hi = (c + 1.0) * tile + slack;
      return v < lo ? lo - v : v > hi ? v - hi : 0.0;
    };
    const double gx = gap(light.position.x, cx), gz = gap(light.position.z, cz);
    const double r = static_cast<double>(light.radius) * (1.0 + kLightListReachSlack);
    return gx * gx + gz * gz <= r * r;
  };
  std::vector<std::uint32_t> counts;
  reserveToWrite(counts, static_cast<std::size_t>(cellCount) + 1);
  counts.assign(static_cast<std::size_t>(cellCount) + 1, 0);
  const auto cellIndex = [&](std::int32_t cx, std::int32_t cz) {
    return static_cast<std::size_t>(cx) * static_cast<std::size_t>(size.h) +
           static_cast<std::size_t>(cz);
  };
  for (std::size_t index = 0; index < lights.size(); ++index) {
    const Span& span = spans[index];
    if (span.none) continue;
    for (std::int32_t cx = span.x0; cx <= span.x1; ++cx)
      for (std::int32_t cz = span.z0; cz <= span.z1; ++cz)
        if (reaches(index, cx, cz)) ++counts[cellIndex(cx, cz) + 1];
  }
  for (std::size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
  auto lists = std::make_shared<LightLists>();
  std::vector<std::uint32_t>& filed = lists->lights;
  reserveToWrite(filed, counts.back());
  filed.assign(counts.back(), 0);
  // Filled from the last light to the first, each list from its end, so every list keeps the
  // lights' order and counts[cell + 1] moves back to where the list of `cell` starts: no second
  // table of places.
  for (std::size_t index = lights.size(); index-- > 0;) {
    const Span& span = spans[index];
    if (span.none) continue;
    for (std::int32_t cx = span.x0; cx <= span.x1; ++cx)
      for (std::int32_t cz = span.z0; cz <= span.z1; ++cz)
        if (reaches(index, cx, cz))
          filed[--counts[cellIndex(cx, cz) + 1]] = static_cast<std::uint32_t>(index);
  }
  // counts[cell + 1] is now the start of cell's list: one place down, the total at the end.
  std::move(counts.begin() + 1, counts.end(), counts.begin());
  counts.back() = static_cast<std::uint32_t>(filed.size());
  lists->start = std::move(counts);
  useLists(std::move(lists), size);
}

ShadowHints::ShadowHints(const CellTable& cells, const std::vector<LightSource>& lights,
                         float tile, std::int64_t listBudget)
    : corridors_(Corridors::kNone),
      tile_(tile),
      invPart_(static_cast<float>(kPartsPerTile) / tile),
      margin_(tile * kWallShadowMarginTiles),
      listParts_(hintsPossible(cells.size(), tile) ? kPartsPerTile : 1),
      invList_(static_cast<float>(listParts_) / tile) {
  listSteps_ = listStepsFor(cells.size(), lights);
  if (listSteps_ <= listBudget) buildLightLists(cells.size(), lights);
  nextRowSteps_ = firstRowSteps(cells.size(), lights, tile);
  finishLists();
  buildLightLanes(lights);
}

ShadowHints::ShadowHints(const ShadowHints& open, const CellTable& cells,
                         const TextureTable& textures, const std::vector<LightSource>& lights,
                         float tile, std::int64_t budget)
    : corridors_(Corridors::kEveryPart),
      tile_(tile),
      invPart_(static_cast<float>(kPartsPerTile) / tile),
      margin_(tile * kWallShadowMarginTiles),
      listParts_(open.listParts_),
      invList_(open.invList_) {
  listSteps_ = open.listSteps_;
  if (!open.listsTried_) {
    buildLightLists(cells.size(), lights);
  } else {
    listsTried_ = true;
    if (open.lists_) useLists(open.lists_, open.listSize_);
  }
  buildHints(cells, textures, lights, tile, &open, budget);
  finishLists();
  buildLightLanes(lights);
}

std::int64_t ShadowHints::firstRowSteps(MapSize size, const std::vector<LightSource>& lights,
                                        float tile) {
  if (!hintsPossible(size, tile)) return 0;
  for (const LightSource& light : lights) {
    LightParts parts;
    if (lightParts(light, size, tile, parts) && parts.cost() <= kWallShadowMaxSteps)
      return parts.rowCost();
  }
  return 0;
}

static_assert(std::is_trivially_destructible_v<ShadowHint>, "rows are dropped unneeded");

ShadowHints::HintStore::HintStore(std::size_t n)
    : hints(std::allocator<ShadowHint>().allocate(n)), count(n) {}

ShadowHints::HintStore::~HintStore() { std::allocator<ShadowHint>().deallocate(hints, count); }

std::int64_t ShadowHints::shareOverheadSteps() const {
  return static_cast<std::int64_t>(lights_.size()) +
         (!listsTried_ ? listSteps_ : static_cast<std::int64_t>(listEntries()) * kStepsPerListEntry);
}

std::int64_t ShadowHints::listStepsFor(MapSize size, const std::vector<LightSource>& lights) const {
  // Each light's square of parts within its reach, cut to the map; a light whose reach is not
  // finite joins every part.
  const double part = static_cast<double>(tile_) / listParts_;
  const double parts = static_cast<double>(size.w) * size.h * listParts_ * listParts_;
  double entries = 0.0;
  for (const LightSource& light : lights) {
    if (!(std::isfinite(light.radius) && light.radius > 0.0f)) continue;
    const double side = 2.0 * (light.radius * (1.0 + kLightListReachSlack) + tile_) / part + 2.0;
    entries += std::isfinite(side) ? std::min(side * side, parts) : parts;
  }
  // Each entry is tried twice (counted, then filed) and the table of parts cleared once.
  const double steps = (2.0 * entries + parts) * kStepsPerListEntry;
  return steps < static_cast<double>(kUnlimited) ? static_cast<std::int64_t>(steps) : kUnlimited;
}

void ShadowHints::buildLightLanes(const std::vector<LightSource>& lights) {
  lightLanes_.clear();
  lightLanes_.reserve(lights.size());
  for (const LightSource& l : lights) {
    const auto lanes = [](float v) { return Lanes{v, v, v, v}; };
    lightLanes_.push_back({lanes(l.position.x), lanes(l.position.y), lanes(l.position.z),
                           lanes(l.radius * l.radius), lanes(l.radius)});
  }
}

// Beside each light of each part's list, that light's hint there.
void ShadowHints::finishLists() {
  const bool anyHints = std::any_of(lights_.begin(), lights_.end(),
                                    [](const PerLight& l) { return l.rows > 0; });
  if (!anyHints) {
    // No hints: every part reads the same run of nulls, as long as the longest list.
    std::uint32_t longest = 0;
    for (std::size_t cell = 0; cell + 1 < listParts(); ++cell)
      longest = std::max(longest, cellStart_[cell + 1] - cellStart_[cell]);
    cellHints_.assign(longest, nullptr);
    hintStartMask_ = 0;
    return;
  }
  hintStartMask_ = ~std::uint32_t{0};
  reserveToWrite(cellHints_, listEntries());
  cellHints_.assign(listEntries(), nullptr);
  for (std::int32_t cx = 0; cx < listSize_.w; ++cx) {
    for (std::int32_t cz = 0; cz < listSize_.h; ++cz) {
      const std::size_t cell =
          static_cast<std::size_t>(cx) * static_cast<std::size_t>(listSize_.h) +
          static_cast<std::size_t>(cz);
      for (std::uint32_t i = cellStart_[cell]; i < cellStart_[cell + 1]; ++i)
        cellHints_[i] = atCell(cellLights_[i], cx, cz);
    }
  }
}

void ShadowHints::buildHints(const CellTable& cells, const TextureTable& textures,
                             const std::vector<LightSource>& lights, float tile,
                             const ShadowHints* open, std::int64_t budget) {
  const MapSize size = cells.size();
  if (!hintsPossible(size, tile)) return;
  // Going on with an unfinished search.
  const bool resume = open != nullptr && open->corridors_ == Corridors::kEveryPart &&
                      !open->complete_ && open->lights_.size() == lights.size();
  std::size_t firstLight = 0;
  std::int32_t firstRow = 0;
  if (resume) {
    lights_ = open->lights_;
    firstLight = open->resumeLight_;
    firstRow = open->resumeRow_;
    steps_ = open->steps_;
  } else {
    lights_.assign(lights.size(), PerLight());
    steps_ = 0;
  }
  std::int64_t spent = 0;
  // Whether a wall block stops every shadow ray that reaches its wall test: no usable texture,
  // or one with every texel opaque (-1 not yet known).
  std::vector<std::int8_t> opaqueTexture;
  auto stopsRays = [&](std::int32_t wall) {
    if (wall <= 0) return false;
    const VelvoImage* image = textures.at(wall);
    if (image == nullptr) return true;
    const auto index = static_cast<std::size_t>(wall);
    if (index >= opaqueTexture.size()) opaqueTexture.resize(index + 1, -1);
    if (opaqueTexture[index] < 0) opaqueTexture[index] = wallStopsShadowRays(image) ? 1 : 0;
    return opaqueTexture[index] == 1;
  };
  for (std::size_t index = firstLight; index < lights.size(); ++index) {
    // Rows of this light's parts already searched by an earlier part of the search.
    const std::int32_t doneRows = index == firstLight ? firstRow : 0;
    const LightSource& light = lights[index];
    const Vec3 at = light.position;
    LightParts parts;
    if (!lightParts(light, size, tile, parts)) continue;
    // Wall hints need the light within a tile's height, like the points they serve: then every
    // height along the segment is within the wall block's.
    const bool wallHints = at.y >= 0.0f && at.y <= tile;
    const double lx = static_cast<double>(at.x) / tile, lz = static_cast<double>(at.z) / tile;
    PerLight& l = lights_[index];
    const std::int64_t span = parts.span;
    if (doneRows == 0) {
      const std::int64_t cost = parts.cost();
      if (steps_ + cost > kWallShadowMaxSteps) continue;
      // A light is taken on (and counted) once its first row fits in the budget.
      if ((spent > 0 || budget == 0) && parts.rowCost() > budget - spent) {
        complete_ = false;
        resumeLight_ = index;
        resumeRow_ = 0;
        nextRowSteps_ = parts.rowCost();
        return;
      }
      l.position = at;
      l.x0 = parts.x0;
      l.z0 = parts.z0;
      l.w = parts.w;
      l.h = parts.h;
      steps_ += cost;
      l.rows = 0;
      l.store = std::make_shared<HintStore>(static_cast<std::size_t>(l.w) *
                                            static_cast<std::size_t>(l.h));
    } else if (l.store->rows.load(std::memory_order_acquire) != l.rows) {
      // Another search from the same set-up went on in this store: go on in a copy.
      auto copy = std::make_shared<HintStore>(l.store->count);
      const std::size_t found = static_cast<std::size_t>(l.rows) * static_cast<std::size_t>(l.h);
      std::uninitialized_copy_n(l.store->hints, found, copy->hints);
      copy->rows.store(l.rows, std::memory_order_relaxed);
      l.store = std::move(copy);
    }
    const std::int64_t rowCost = static_cast<std::int64_t>(l.h) * span * span;
    const auto lightX = saturatingCast<std::int32_t>(std::floor(lx));
    const auto lightZ = saturatingCast<std::int32_t>(std::floor(lz));
    for (std::int32_t i = doneRows; i < l.w; ++i) {
      // A row at least (none for a budget of 0), then rows while the budget lasts.
      if ((spent > 0 || budget == 0) && rowCost > budget - spent) {
        complete_ = false;
        resumeLight_ = index;
        resumeRow_ = i;
        nextRowSteps_ = rowCost;
        return;
      }
      spent += rowCost;
      shareSteps_ = spent;
      std::uninitialized_default_construct_n(
          l.store->hints + static_cast<std::size_t>(i) * static_cast<std::size_t>(l.h),
          static_cast<std::size_t>(l.h));
      for (std::int32_t j = 0; j < l.h; ++j) {
        // A grid walk from the part's centre (in tiles) toward the light, to its first wall
        // block that stops rays. Only a guess: blocks() proves each use.
        const std::int32_t px = l.x0 + i, pz = l.z0 + j;
        std::int32_t cx = px / kPartsPerTile, cz = pz / kPartsPerTile;
        const double centreX = (px + 0.5) / kPartsPerTile, centreZ = (pz + 0.5) / kPartsPerTile;
        const double dx = lx - centreX, dz = lz - centreZ;
        const std::int32_t stepX = dx > 0 ? 1 : -1, stepZ = dz > 0 ? 1 : -1;
        const double deltaX = dx != 0 ? 1.0 / std::fabs(dx) : HUGE_VAL;
        const double deltaZ = dz != 0 ? 1.0 / std::fabs(dz) : HUGE_VAL;
        double nextX = (stepX > 0 ? cx + 1 - centreX : centreX - cx) * deltaX;
        double nextZ = (stepZ > 0 ? cz + 1 - centreZ : centreZ - cz) * deltaZ;
        const std::size_t place = static_cast<std::size_t>(i) * static_cast<std::size_t>(l.h) +
                                  static_cast<std::size_t>(j);
        ShadowHint& side = l.store->hints[place];
        while (wallHints && (cx != lightX || cz != lightZ) && (nextX <= 1.0 || nextZ <= 1.0)) {
          const bool alongX = nextX < nextZ;
          if (alongX) {
            nextX += deltaX;
            cx += stepX;
          } else {
            nextZ += deltaZ;
            cz += stepZ;
          }
          if (!cells.contains(cx, cz)) break;
          const CellInfo& cell = cells.at(cx, cz);
          if (!stopsRays(cell.wall)) continue;
          const CellSides sides = cells.sidesOf(cx, cz);
          // The side the line entered by first, then the other axis's side facing the part.
          int found = 0;
          for (const bool acrossX : {alongX, !alongX}) {
            const std::int32_t step = acrossX ? stepX : stepZ;
            const float plane =
                acrossX ? (step > 0 ? sides.x0 : sides.x1) : (step > 0 ? sides.z0 : sides.z1);
            const float sign = step > 0 ? 1.0f : -1.0f;
            const float lightDistance = ((acrossX ? at.x : at.z) - plane) * sign;
            if (!(lightDistance >= margin_)) continue;
            ShadowHint::WallSide& s = side.sides[found++];
            s.axis = acrossX ? ShadowHint::Axis::kX : ShadowHint::Axis::kZ;
            s.plane = plane;
            s.sign = sign;
            s.lightDistance = lightDistance;
            s.lo = (acrossX ? sides.z0 : sides.x0) + margin_;
            s.hi = (acrossX ? sides.z1 : sides.x1) - margin_;
          }
          break;
        }
        findCorridor(cells, centreX * tile, centreZ * tile, 0.5 * tile / kPartsPerTile, at, tile,
                     margin_, side);
        side.wallStops = 0;
        for (int w = 0; w < side.wallCount; ++w)
          if (stopsRays(cells.data()[side.wallCells[w]].wall))
            side.wallStops = static_cast<std::uint8_t>(side.wallStops | (1u << w));
      }
      l.rows = i + 1;
      l.store->rows.store(l.rows, std::memory_order_release);
    }
  }
}

}  // namespace sorrel
