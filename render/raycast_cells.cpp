// Building the cell table: one pass over the map's rows, each cell's record written once, whole,
// in table order.
#include "render/raycast_cells.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "render/raycast_cell_faces.h"

namespace sorrel {

using namespace cell_faces;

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


namespace {

// The bytes a large array takes: whole blocks, each the size of a huge page on the systems that
// have them (elsewhere only an alignment).
std::size_t blocksFor(std::size_t bytes) {
  return (bytes + kTableBlockBytes - 1) & ~(kTableBlockBytes - 1);
}

}  // namespace

void* allocateLargeTable(std::size_t bytes) {
  if (bytes > SIZE_MAX - 2 * kTableBlockBytes) throw std::bad_alloc();
  const std::size_t rounded = blocksFor(bytes);
#if defined(__linux__)
  // Mapped here rather than taken from the C library: it answers the return of a large block it
  // mapped by serving (and keeping) blocks up to that size from its own heap, so a large map's
  // arrays, once given back, would leave the next map's memory held there after it is freed.
  const std::size_t span = rounded + kTableBlockBytes;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kTableBlockBytes - 1) & ~(kTableBlockBytes - 1);
  if (aligned > start) munmap(raw, aligned - start);
  if (start + span > aligned + rounded)
    munmap(reinterpret_cast<void*>(aligned + rounded), start + span - (aligned + rounded));
  void* memory = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  madvise(memory, rounded, MADV_HUGEPAGE);
#endif
#else
  void* memory = std::aligned_alloc(kTableBlockBytes, rounded);
  if (memory == nullptr) throw std::bad_alloc();
#endif
  return memory;
}

void freeLargeTable(void* memory, std::size_t bytes) noexcept {
#if defined(__linux__)
  munmap(memory, blocksFor(bytes));
#else
  (void)bytes;
  std::free(memory);
#endif
}

namespace {

// Each array of a table's storage, in Storage's order, given to `f`.
template <class S, class F>
void eachArray(S& s, F&& f) {
  f(s.cells);
  f(s.faceLevels);
  f(s.quadIndices);
  f(s.footprints);
  f(s.quadCells);
  f(s.quadRefs);
  f(s.xSides);
  f(s.zSides);
  f(s.planeRows);
  f(s.levelRow);
}

}  // namespace

CellTable::Storage::Bytes CellTable::Storage::heldBytes() const {
  Bytes held{};
  std::size_t i = 0;
  eachArray(*this, [&](const auto& v) { held[i++] = heldBytesOf(v); });
  return held;
}

CellTable::Storage::Bytes CellTable::Storage::usedBytes() const {
  Bytes used{};
  std::size_t i = 0;
  eachArray(*this, [&](const auto& v) {
    used[i++] = v.size() * sizeof(typename std::decay_t<decltype(v)>::value_type);
  });
  return used;
}

std::size_t CellTable::Storage::bytes() const {
  std::size_t total = 0;
  for (const std::size_t b : heldBytes()) total += b;
  return total;
}

void CellTable::Storage::keepFitting(const Bytes& used) {
  std::size_t i = 0;
  eachArray(*this, [&](auto& v) {
    if (!heldFits(v, used[i++])) std::decay_t<decltype(v)>().swap(v);
  });
}

CellTable::Storage CellTable::takeStorage() {
  Storage s;
  s.cells = std::move(cells_);
  s.faceLevels = std::move(faceLevels_);
  s.quadIndices = std::move(quadIndices_);
  s.footprints = std::move(footprints_);
  s.quadCells = std::move(quadCells_);
  s.quadRefs = std::move(quadRefs_);
  s.xSides = std::move(xSides_);
  s.zSides = std::move(zSides_);
  s.planeRows = std::move(planeRows_);
  s.levelRow = std::move(levelRow_);
  return s;
}

std::size_t CellTable::storageBytes() const {
  return heldBytesOf(cells_) + heldBytesOf(faceLevels_) + heldBytesOf(quadIndices_) +
         heldBytesOf(footprints_) + heldBytesOf(quadCells_) + heldBytesOf(quadRefs_) +
         heldBytesOf(xSides_) + heldBytesOf(zSides_) + heldBytesOf(planeRows_) +
         heldBytesOf(levelRow_);
}

CellTable::Storage::Bytes CellTable::usedBytes() const {
  const auto used = [](const auto& v) {
    return v.size() * sizeof(typename std::decay_t<decltype(v)>::value_type);
  };
  return {used(cells_),     used(faceLevels_), used(quadIndices_),
          used(footprints_), used(quadCells_),  used(quadRefs_),
          used(xSides_),     used(zSides_),     used(planeRows_),
          used(levelRow_)};
}

CellTable::CellTable(const IntGrid& walls, const IntGrid& lowerTextures,
                     const IntGrid& upperTextures, const IntGrid& lowerOffsets,
                     const IntGrid& upperOffsets, float tile, const std::vector<Quad>& quads,
                     const QuadGrid& quadGrid)
    : CellTable(walls, lowerTextures, upperTextures, lowerOffsets, upperOffsets, tile, quads,
                quadGrid, Storage()) {}

void CellTable::fillQuads(const std::vector<Quad>& quads, const QuadGrid& quadGrid) {
  if (!quadRefs_.empty())
    for (CellInfo& cell : cells_)
      if (cell.hasQuads()) {
        cell.extra = quadRefs_[cell.extra].levels;
        cell.shadowNeeds = static_cast<std::uint8_t>(cell.shadowNeeds & ~CellInfo::kQuads);
      }
  quadIndices_.clear();
  footprints_.clear();
  quadCells_.clear();
  quadRefs_.clear();
  // A quad covers the cells of its box, so neighbours mostly list the same quads: a cell whose
  // list equals that of the cell before it in its row or column shares that cell's list, and
  // its reference too where their face levels are the same.
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t>& rowBefore = levelRow_;  // the reference of the cell at each z
  rowBefore.assign(static_cast<std::size_t>(size_.h), kNone);
  const auto valid = [&](std::int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < quads.size();
  };
  // Whether the list of reference `ref` holds exactly the valid quads of `list`.
  const auto sameList = [&](std::uint32_t ref, const std::vector<std::int32_t>& list) {
    if (ref == kNone) return false;
    const QuadCell& record = quadCells_[quadRefs_[ref].list];
    std::uint32_t k = 0;
    for (const std::int32_t index : list) {
      if (!valid(index)) continue;
      if (k == record.count || quadIndices_[record.start + k] != index) return false;
      ++k;
    }
    return k == record.count;
  };
  std::size_t place = 0;
  for (std::int32_t cx = 0; cx < size_.w; ++cx) {
    std::uint32_t before = kNone;
    for (std::int32_t cz = 0; cz < size_.h; ++cz, ++place) {
      CellInfo& cell = cells_[place];
      std::uint32_t& above = rowBefore[static_cast<std::size_t>(cz)];
      std::uint32_t ref = kNone;
      const std::vector<std::int32_t>* list = quadCell(quadGrid, cx, cz);
      if (list != nullptr && !list->empty()) {
        std::uint32_t shared = kNone;  // a reference whose list this cell's equals
        if (sameList(before, *list)) shared = before;
        else if (sameList(above, *list)) shared = above;
        if (shared != kNone) {
          if (quadRefs_[shared].levels == cell.extra) {
            ref = shared;
          } else if (above != kNone && quadRefs_[above].levels == cell.extra &&
                     quadRefs_[above].list == quadRefs_[shared].list) {
            ref = above;
          } else {
            ref = static_cast<std::uint32_t>(quadRefs_.size());
            quadRefs_.push_back({quadRefs_[shared].list, cell.extra});
          }
        } else {
          QuadCell box;
          box.start = static_cast<std::uint32_t>(quadIndices_.size());
          for (std::int32_t index : *list) {
            if (!valid(index)) continue;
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
            ref = static_cast<std::uint32_t>(quadRefs_.size());
            quadRefs_.push_back({static_cast<std::uint32_t>(quadCells_.size()), cell.extra});
            quadCells_.push_back(box);
          }
        }
        if (ref != kNone) {
          cell.extra = ref;
          cell.shadowNeeds |= CellInfo::kQuads;
        }
      }
      before = ref;
      above = ref;
      const bool bare = !cell.hasQuads() && cell.wall <= 0;
      cell.renderPlain = bare && (cell.renderFaces[0] | cell.renderFaces[1]) == 0;
      cell.shadowPlain = bare && (cell.shadowFaces[0] | cell.shadowFaces[1]) == 0;
    }
  }
  // The lists were written into the memory of the last ones: given back where far too large.
  fitToUse(quadIndices_);
  fitToUse(footprints_);
  fitToUse(quadCells_);
  fitToUse(quadRefs_);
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

void CellTable::fillShadowNeeds(CellInfo& cell) const {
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

void CellTable::widenFaceSpan(const CellInfo& cell, int family) {
  if (cell.shadowFaces[family] == 0) return;
  const FaceLevels& levels = levelsOf(cell);
  const float lo = levels.shadowSpanLo[family], hi = levels.shadowSpanHi[family];
  const bool first = faceSpanLo_[family] > faceSpanHi_[family];
  // Zeros of both signs meet here (an upper plane at offset 0 lies at -0, the shadow rule's
  // plain level is +0): -0 counts as the lesser, so the span does not follow the order the
  // cells are met in, and a renewal ends where a build afresh does.
  const auto less = [](float a, float b) {
    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
  };
  if (first || less(lo, faceSpanLo_[family])) faceSpanLo_[family] = lo;
  if (first || less(faceSpanHi_[family], hi)) faceSpanHi_[family] = hi;
}

namespace {

// Face-level records a table first takes room for, and the slots of its hash of records made.
constexpr std::size_t kFirstFaceRecords = 1024;
constexpr std::size_t kFaceRecordSlots = 4096;

// A hash of a record's levels, for finding an equal record made before (the records are
// compared whole).
std::uint64_t hashOfLevels(const FaceLevels& levels) {
  static_assert(sizeof levels.own + sizeof levels.neighbour == 5 * sizeof(std::uint64_t));
  std::uint64_t words[5];
  std::memcpy(words, &levels, sizeof words);
  std::uint64_t hash = 0;
  for (const std::uint64_t word : words) hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
  return hash ^ (hash >> 29);
}

}  // namespace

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
      quadRefs_(std::move(storage.quadRefs)),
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
  reserveToWrite(xSides_, w + 1);
  reserveToWrite(zSides_, h + 1);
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
  reserveToWrite(planeRows_, 6 * rowLength);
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
    // Values past a row's end read as 0: the loops run to the shorter length, then fill.
    const std::size_t ts = t != nullptr ? std::min(t->size(), h + 1) : 0;
    const std::size_t os = o != nullptr ? std::min(o->size(), h + 1) : 0;
    Plane* const out = row + 1;
    row[0] = Plane();
    for (std::size_t z = 0; z < ts; ++z) out[z].has = (*t)[z] > 0 ? 1 : 0;
    for (std::size_t z = ts; z <= h; ++z) out[z].has = 0;
    for (std::size_t z = 0; z < os; ++z) out[z].offset = (*o)[z];
    for (std::size_t z = os; z <= h; ++z) out[z].offset = 0;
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
  // Records are taken as cells with faces need them: a map's steps mostly repeat a few pairs of
  // levels, so far fewer records than cells with faces are made, and memory taken for the worst
  // case would be held (and, made present, paid for) in vain.
  // Kept memory is written into as it stands and judged once the records are made (fitToUse).
  faceLevels_.clear();
  if (faceLevels_.capacity() == 0)
    reserveToWrite(faceLevels_, std::min<std::size_t>(w * h + 1, kFirstFaceRecords));
  faceLevels_.emplace_back();
  // The records made so far, by a hash of their bytes (0: none; a later record takes the slot
  // of an earlier one with the same hash): the levels of a step repeat wherever the same pair
  // of levels meets at the same sides, whatever the place.
  std::uint32_t recordSlots[kFaceRecordSlots] = {};
  // The record of the cell before in the row (cz - 1), and of the cell at each z in the row
  // before (cx - 1): a straight step repeats its levels along its length, so a cell whose
  // levels equal either's shares its record.
  std::vector<std::uint32_t>& rowBefore = levelRow_;
  reserveToWrite(rowBefore, h);
  rowBefore.assign(h, 0);
  FaceLevels levels;  // cleared by fillCell only for cells with faces
  for (std::int32_t cx = 0; cx < size_.w; ++cx) {
    rowsFor(cx);
    // Row cx of a grid as a pointer and length (none: 0 everywhere).
    const auto rowOf = [&](const IntGrid& grid, std::size_t& length) -> const std::int32_t* {
      const auto x = static_cast<std::size_t>(cx);
      length = x < grid.size() ? grid[x].size() : 0;
      return length != 0 ? grid[x].data() : nullptr;
    };
    std::size_t wallLength = 0, upperLength = 0, lowerLength = 0;
    const std::int32_t* const wallRow = rowOf(walls, wallLength);
    const std::int32_t* const upperRow = rowOf(upperTextures, upperLength);
    const std::int32_t* const lowerRow = rowOf(lowerTextures, lowerLength);
    std::uint32_t before = 0;
    for (std::int32_t cz = 0; cz < size_.h; ++cz) {
      const auto z = static_cast<std::size_t>(cz);
      rowPlace = z + 1;
      CellInfo cell;
      std::uint32_t levelsIndex = 0;
      if (fillCell(planeAt, z < wallLength ? wallRow[z] : 0, z < upperLength ? upperRow[z] : 0,
                   z < lowerLength ? lowerRow[z] : 0, tile, upperBounds, lowerBounds, cx, cz,
                   cell, levels)) {
        const auto sameAs = [&](std::uint32_t index) {
          return index != 0 && std::memcmp(&faceLevels_[index], &levels, sizeof levels) == 0;
        };
        if (sameAs(before)) {
          levelsIndex = before;
        } else if (sameAs(rowBefore[z])) {
          levelsIndex = rowBefore[z];
        } else {
          std::uint32_t& slot = recordSlots[hashOfLevels(levels) % kFaceRecordSlots];
          if (sameAs(slot)) {
            levelsIndex = slot;
          } else {
            levelsIndex = static_cast<std::uint32_t>(faceLevels_.size());
            faceLevels_.push_back(levels);
            slot = levelsIndex;
          }
        }
      }
      before = levelsIndex;
      rowBefore[z] = levelsIndex;
      cell.extra = levelsIndex;
      cells_.push_back(cell);
    }
  }
  fitToUse(faceLevels_);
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

}  // namespace sorrel
