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

std::uint32_t CellTable::attachQuads(CellInfo& cell, const std::vector<std::int32_t>& list,
                                     std::uint32_t before,
                                     const std::vector<std::int32_t>* beforeList,
                                     std::uint32_t above, const std::vector<Quad>& quads) {
  const auto valid = [&](std::int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < quads.size();
  };
  // Whether the list of reference `ref` holds exactly the valid quads of `list`.
  const auto sameList = [&](std::uint32_t ref) {
    if (ref == kNoQuadRef) return false;
    const QuadCell& record = quadCells_[quadRefs_[ref].list];
    std::uint32_t k = 0;
    for (const std::int32_t index : list) {
      if (!valid(index)) continue;
      if (k == record.count || quadIndices_[record.start + k] != index) return false;
      ++k;
    }
    return k == record.count;
  };
  std::uint32_t ref = kNoQuadRef;
  std::uint32_t shared = kNoQuadRef;  // a reference whose list this cell's equals
  // The same indices as the cell before, mostly: the same valid ones, without checking each.
  if (before != kNoQuadRef && beforeList != nullptr && *beforeList == list) shared = before;
  else if (sameList(before)) shared = before;
  else if (sameList(above)) shared = above;
  if (shared != kNoQuadRef) {
    if (quadRefs_[shared].levels == cell.extra) {
      ref = shared;
    } else if (above != kNoQuadRef && quadRefs_[above].levels == cell.extra &&
               quadRefs_[above].list == quadRefs_[shared].list) {
      ref = above;
    } else {
      ref = static_cast<std::uint32_t>(quadRefs_.size());
      quadRefs_.push_back({quadRefs_[shared].list, cell.extra});
    }
  } else {
    QuadCell box;
    box.start = static_cast<std::uint32_t>(quadIndices_.size());
    for (std::int32_t index : list) {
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
  if (ref != kNoQuadRef) {
    cell.extra = ref;
    cell.shadowNeeds |= CellInfo::kQuads;
  }
  return ref;
}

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
  // The reference of the cell at each z in the row before.
  std::vector<std::uint32_t>& rowBefore = levelRow_;
  rowBefore.assign(static_cast<std::size_t>(size_.h), kNoQuadRef);
  std::size_t place = 0;
  for (std::int32_t cx = 0; cx < size_.w; ++cx) {
    std::uint32_t before = kNoQuadRef;
    const std::vector<std::int32_t>* beforeList = nullptr;
    for (std::int32_t cz = 0; cz < size_.h; ++cz, ++place) {
      CellInfo& cell = cells_[place];
      std::uint32_t& above = rowBefore[static_cast<std::size_t>(cz)];
      const std::vector<std::int32_t>* list = quadCell(quadGrid, cx, cz);
      const std::uint32_t ref = list != nullptr && !list->empty()
                                    ? attachQuads(cell, *list, before, beforeList, above, quads)
                                    : kNoQuadRef;
      before = ref;
      beforeList = list;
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
  cell.shadowNeeds = shadowNeedsOf(cell, hasCommon_, common_);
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

// The faces a cell inside every bounds has, by the planes around it: fillCell's answer depends
// on nothing else there, and a map's steps repeat a few patterns of planes, so the cells with
// faces mostly find theirs made before rather than work it out again. A slot holds the last
// pattern of its hash.
struct FacePattern {
  // Per family the planes of the cell, of x - 1 and x + 1 (rows), of z - 1 and z + 1, as bytes.
  std::uint64_t planes[10] = {};
  std::uint32_t levels = 0;  // the face-level record
  std::uint8_t renderFaces[2] = {0, 0}, shadowFaces[2] = {0, 0};
  std::uint8_t neighbourOwns = 0;
  bool known = false;
};
constexpr std::size_t kFacePatternSlots = 1024;

std::size_t slotOfPattern(const std::uint64_t (&planes)[10]) {
  std::uint64_t hash = 0;
  for (const std::uint64_t word : planes) hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
  return static_cast<std::size_t>(hash >> 40) % kFacePatternSlots;
}

// The levels of one family's planes in plain cells with how many there are, in order of level
// (CellTable::levelCounts_). A map has few levels, mostly one: they are counted in runs of one
// level and a short list, the last one found tried first, and sorted only when there are many.
class LevelCounter {
 public:
  // Mostly the level of the cell before.
  void add(float level) {
    if (run_ != 0 && level == runLevel_) ++run_;
    else addRun(level);
  }
  // The counts, in order, into `out`.
  void finish(std::vector<std::pair<float, std::int64_t>>& out) {
    flush();
    finishCounts(out);
  }

 private:
  void addRun(float level) {
    flush();
    runLevel_ = level;
    run_ = 1;
  }
  // The run so far into the counts.
  void flush() {
    if (run_ == 0) return;
    const float level = runLevel_;
    const std::int64_t run = run_;
    run_ = 0;
    if (!many_.empty()) {
      many_.insert(many_.end(), static_cast<std::size_t>(run), level);
      return;
    }
    if (last_ < counts_.size() && counts_[last_].first == level) {
      counts_[last_].second += run;
      return;
    }
    last_ = 0;
    while (last_ < counts_.size() && counts_[last_].first != level) ++last_;
    if (last_ < counts_.size()) {
      counts_[last_].second += run;
    } else if (counts_.size() < kLevelsCountedInList) {
      counts_.emplace_back(level, run);
    } else {
      for (const auto& [counted, count] : counts_)
        many_.insert(many_.end(), static_cast<std::size_t>(count), counted);
      many_.insert(many_.end(), static_cast<std::size_t>(run), level);
    }
  }
  void finishCounts(std::vector<std::pair<float, std::int64_t>>& out) {
    out.clear();
    if (!many_.empty()) {
      std::sort(many_.begin(), many_.end());
      for (const float level : many_) {
        if (out.empty() || out.back().first != level) out.emplace_back(level, 0);
        ++out.back().second;
      }
    } else {
      out.assign(counts_.begin(), counts_.end());
    }
    // Kept in order, so a renewal finds a level by halving.
    std::sort(out.begin(), out.end());
  }

  static constexpr std::size_t kLevelsCountedInList = 16;
  std::vector<std::pair<float, std::int64_t>> counts_;
  std::vector<float> many_;
  std::size_t last_ = 0;
  float runLevel_ = 0.0f;
  std::int64_t run_ = 0;
};

}  // namespace

CellTable::CellTable(const IntGrid& walls, const IntGrid& lowerTextures,
                     const IntGrid& upperTextures, const IntGrid& lowerOffsets,
                     const IntGrid& upperOffsets, float tile, const std::vector<Quad>& quads,
                     const QuadGrid& quadGrid, Storage storage)
    : size_(mapSizeOf(walls)),
      tile_(tile),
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
    const std::size_t both = std::min(ts, os);
    for (std::size_t z = 0; z < both; ++z) out[z] = {(*t)[z] > 0 ? 1 : 0, (*o)[z]};
    for (std::size_t z = both; z < ts; ++z) out[z].has = (*t)[z] > 0 ? 1 : 0;
    for (std::size_t z = ts; z <= h; ++z) out[z].has = 0;
    for (std::size_t z = both; z < os; ++z) out[z].offset = (*o)[z];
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
  // No map takes more records than its cells and the zero record: kept memory past that (a
  // larger map's) is given back at once.
  faceLevels_.clear();
  const std::size_t mostRecords = w * h + 1;
  if (faceLevels_.capacity() == 0 || faceLevels_.capacity() > mostRecords) {
    TableVector<FaceLevels>().swap(faceLevels_);
    reserveToWrite(faceLevels_, std::min(mostRecords, kFirstFaceRecords));
  }
  faceLevels_.emplace_back();
  // The records made so far, by a hash of their bytes (0: none; a later record takes the slot
  // of an earlier one with the same hash): the levels of a step repeat wherever the same pair
  // of levels meets at the same sides, whatever the place.
  std::uint32_t recordSlots[kFaceRecordSlots] = {};
  // The record of the cell before in the row (cz - 1), and of the cell at each z in the row
  // before (cx - 1): a straight step repeats its levels along its length, so a cell whose
  // levels equal either's shares its record. Beside them, the quad references of the row
  // before (attachQuads).
  reserveToWrite(levelRow_, 2 * h);
  levelRow_.assign(2 * h, 0);
  std::uint32_t* const rowBefore = levelRow_.data();
  std::uint32_t* const quadAbove = levelRow_.data() + h;
  std::fill(quadAbove, quadAbove + h, kNoQuadRef);
  quadIndices_.clear();
  footprints_.clear();
  quadCells_.clear();
  quadRefs_.clear();
  // The levels of plain cells' planes, counted as the cells are made.
  LevelCounter counters[2];
  // Cells of row and column 1 to interior - 2 lie inside every bounds fillCell reads.
  const MapSize interior{std::min({size_.w, upperBounds.w, lowerBounds.w}),
                         std::min({size_.h, upperBounds.h, lowerBounds.h})};
  std::vector<FacePattern> patterns(kFacePatternSlots);
  FaceLevels levels;  // cleared by fillCell only for cells with faces
  for (std::int32_t cx = 0; cx < size_.w; ++cx) {
    rowsFor(cx);
    // Row cx of a grid as a pointer and length (none: 0 everywhere).
    const auto rowOf = [&](const auto& grid, std::size_t& length) {
      const auto x = static_cast<std::size_t>(cx);
      length = x < grid.size() ? grid[x].size() : 0;
      return length != 0 ? grid[x].data() : nullptr;
    };
    std::size_t wallLength = 0, upperLength = 0, lowerLength = 0, quadLength = 0;
    const std::int32_t* const wallRow = rowOf(walls, wallLength);
    const std::int32_t* const upperRow = rowOf(upperTextures, upperLength);
    const std::int32_t* const lowerRow = rowOf(lowerTextures, lowerLength);
    const std::vector<std::int32_t>* const quadRow = rowOf(quadGrid, quadLength);
    // A plane's bytes: equal bytes are equal planes (samePlanes), which most cells have on
    // every side, so they are told apart by a few whole-word comparisons before fillCell.
    const auto bytesOf = [](const Plane& plane) { return std::bit_cast<std::uint64_t>(plane); };
    std::uint32_t before = 0;
    std::uint32_t quadBefore = kNoQuadRef;
    const std::vector<std::int32_t>* quadBeforeList = nullptr;
    for (std::int32_t cz = 0; cz < size_.h; ++cz) {
      const auto z = static_cast<std::size_t>(cz);
      rowPlace = z + 1;
      const std::int32_t wall = z < wallLength ? wallRow[z] : 0;
      const std::int32_t upperTexture = z < upperLength ? upperRow[z] : 0;
      const std::int32_t lowerTexture = z < lowerLength ? lowerRow[z] : 0;
      bool alike = true;
      for (int family = 0; family < 2; ++family) {
        const Plane* const own = rows[family][1] + rowPlace;
        const std::uint64_t bytes = bytesOf(*own);
        alike &= (bytes == bytesOf(own[-1])) & (bytes == bytesOf(own[1])) &
                 (bytes == bytesOf(rows[family][0][rowPlace])) &
                 (bytes == bytesOf(rows[family][2][rowPlace]));
      }
      CellInfo cell;
      std::uint32_t levelsIndex = 0;
      FacePattern* pattern = nullptr;
      if (!alike && cx > 0 && cz > 0 && cx + 1 < interior.w && cz + 1 < interior.h) {
        std::uint64_t planes[10];
        for (int family = 0; family < 2; ++family) {
          const Plane* const own = rows[family][1] + rowPlace;
          std::uint64_t* const out = planes + 5 * family;
          out[0] = bytesOf(own[0]);
          out[1] = bytesOf(rows[family][0][rowPlace]);
          out[2] = bytesOf(rows[family][2][rowPlace]);
          out[3] = bytesOf(own[-1]);
          out[4] = bytesOf(own[1]);
        }
        pattern = &patterns[slotOfPattern(planes)];
        if (pattern->known && std::memcmp(pattern->planes, planes, sizeof planes) == 0) {
          alike = true;  // the cell's own values below, its faces from the pattern
          cell.renderFaces[0] = pattern->renderFaces[0];
          cell.renderFaces[1] = pattern->renderFaces[1];
          cell.shadowFaces[0] = pattern->shadowFaces[0];
          cell.shadowFaces[1] = pattern->shadowFaces[1];
          cell.neighbourOwns = pattern->neighbourOwns;
          levelsIndex = pattern->levels;
          pattern = nullptr;
        } else {
          std::memcpy(pattern->planes, planes, sizeof planes);
        }
      }
      if (alike) {
        // What fillCell makes of a cell but for its faces.
        cell.wall = wall;
        cell.upperTexture = upperTexture;
        cell.lowerTexture = lowerTexture;
        cell.upperLevel = -static_cast<float>(planeAt(0, 0, 0).offset);
        cell.lowerLevel = tile + static_cast<float>(planeAt(1, 0, 0).offset);
      } else if (fillCell(planeAt, wall, upperTexture, lowerTexture, tile, upperBounds,
                          lowerBounds, cx, cz, cell, levels)) {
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
      if (pattern != nullptr) {
        pattern->known = true;
        pattern->levels = levelsIndex;
        pattern->renderFaces[0] = cell.renderFaces[0];
        pattern->renderFaces[1] = cell.renderFaces[1];
        pattern->shadowFaces[0] = cell.shadowFaces[0];
        pattern->shadowFaces[1] = cell.shadowFaces[1];
        pattern->neighbourOwns = cell.neighbourOwns;
      }
      before = levelsIndex;
      rowBefore[z] = levelsIndex;
      cell.extra = levelsIndex;
      const std::vector<std::int32_t>* const list = z < quadLength ? &quadRow[z] : nullptr;
      const std::uint32_t ref =
          list != nullptr && !list->empty()
              ? attachQuads(cell, *list, quadBefore, quadBeforeList, quadAbove[z], quads)
              : kNoQuadRef;
      quadBefore = ref;
      quadBeforeList = list;
      quadAbove[z] = ref;
      const bool bare = !cell.hasQuads() && cell.wall <= 0;
      cell.renderPlain = bare && (cell.renderFaces[0] | cell.renderFaces[1]) == 0;
      cell.shadowPlain = bare && (cell.shadowFaces[0] | cell.shadowFaces[1]) == 0;
      if (cell.shadowPlain) {
        if (upperTexture > 0) counters[0].add(cell.upperLevel);
        if (lowerTexture > 0) counters[1].add(cell.lowerLevel);
      }
      if ((cell.shadowFaces[0] | cell.shadowFaces[1]) != 0) {
        widenFaceSpan(cell, 0);
        widenFaceSpan(cell, 1);
      }
      cells_.push_back(cell);
    }
  }
  fitToUse(faceLevels_);
  // The lists were written into the memory of the last ones: given back where far too large.
  fitToUse(quadIndices_);
  fitToUse(footprints_);
  fitToUse(quadCells_);
  fitToUse(quadRefs_);
  for (int family = 0; family < 2; ++family) counters[family].finish(levelCounts_[family]);
  pickCommonLevels();
  // Copies: the byte-sized stores below could otherwise alias the members, read again per cell.
  const bool hasCommon[2] = {hasCommon_[0], hasCommon_[1]};
  const float common[2] = {common_[0], common_[1]};
  for (CellInfo& cell : cells_) cell.shadowNeeds = shadowNeedsOf(cell, hasCommon, common);
}

}  // namespace sorrel
