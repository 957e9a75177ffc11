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
  f(s.quadIndices);
  f(s.footprints);
  f(s.quadCells);
  f(s.xSides);
  f(s.zSides);
  f(s.planeRows);
  f(s.edgePlanes);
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
  s.quadIndices = std::move(quadIndices_);
  s.footprints = std::move(footprints_);
  s.quadCells = std::move(quadCells_);
  s.xSides = std::move(xSides_);
  s.zSides = std::move(zSides_);
  s.planeRows = std::move(planeRows_);
  s.edgePlanes = std::move(edgePlanes_);
  s.levelRow = std::move(levelRow_);
  return s;
}

std::size_t CellTable::storageBytes() const {
  return heldBytesOf(cells_) + heldBytesOf(quadIndices_) + heldBytesOf(footprints_) +
         heldBytesOf(quadCells_) + heldBytesOf(xSides_) + heldBytesOf(zSides_) +
         heldBytesOf(planeRows_) + heldBytesOf(edgePlanes_) + heldBytesOf(levelRow_);
}

CellTable::Storage::Bytes CellTable::usedBytes() const {
  const auto used = [](const auto& v) {
    return v.size() * sizeof(typename std::decay_t<decltype(v)>::value_type);
  };
  return {used(cells_),  used(quadIndices_), used(footprints_),
          used(quadCells_), used(xSides_),     used(zSides_),
          used(planeRows_), used(edgePlanes_),  used(levelRow_)};
}

CellTable::CellTable(const IntGrid& walls, const IntGrid& lowerTextures,
                     const IntGrid& upperTextures, const IntGrid& lowerOffsets,
                     const IntGrid& upperOffsets, float tile, const std::vector<Quad>& quads,
                     const QuadGrid& quadGrid)
    : CellTable(walls, lowerTextures, upperTextures, lowerOffsets, upperOffsets, tile, quads,
                quadGrid, Storage()) {}

std::uint32_t CellTable::listOf(const std::vector<std::int32_t>& list, std::uint32_t before,
                                std::uint32_t above, const std::vector<Quad>& quads) {
  const auto valid = [&](std::int32_t index) {
    return index >= 0 && static_cast<std::size_t>(index) < quads.size();
  };
  // Whether list `place` holds exactly the valid quads of `list`.
  const auto sameList = [&](std::uint32_t place) {
    if (place == kNoQuads) return false;
    const QuadCell& record = quadCells_[place];
    std::uint32_t k = 0;
    for (const std::int32_t index : list) {
      if (!valid(index)) continue;
      if (k == record.count || quadIndices_[record.start + k] != index) return false;
      ++k;
    }
    return k == record.count;
  };
  std::uint32_t place = kNoQuads;
  if (sameList(before)) place = before;
  else if (sameList(above)) place = above;
  if (place == kNoQuads) {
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
    if (box.count == 0) return kNoQuads;
    place = static_cast<std::uint32_t>(quadCells_.size());
    quadCells_.push_back(box);
  }
  return place;
}

void CellTable::rowQuads(std::int32_t cx, const std::vector<Quad>& quads,
                         const QuadGrid& quadGrid, std::uint32_t* lists) {
  const auto h = static_cast<std::size_t>(size_.h), x = static_cast<std::size_t>(cx);
  // Without quads no list names a valid one.
  const std::size_t length =
      !quads.empty() && x < quadGrid.size() ? std::min(quadGrid[x].size(), h) : 0;
  std::fill(lists + length, lists + h, kNoQuads);
  if (length == 0) return;
  const std::vector<std::int32_t>* const row = quadGrid[x].data();
  std::uint32_t before = kNoQuads;
  const std::vector<std::int32_t>* beforeList = nullptr;
  for (std::size_t z = 0; z < length; ++z) {
    const std::vector<std::int32_t>& list = row[z];
    std::uint32_t place = kNoQuads;
    if (!list.empty()) {
      // Mostly the indices of the cell before, so its list; lists are short, compared in place
      // rather than through a library call.
      bool same = before != kNoQuads && beforeList->size() == list.size();
      for (std::size_t i = 0; same && i < list.size(); ++i) same = (*beforeList)[i] == list[i];
      place = same ? before : listOf(list, before, lists[z], quads);
    }
    before = place;
    beforeList = &list;
    lists[z] = place;
  }
}

void CellTable::fillQuads(const std::vector<Quad>& quads, const QuadGrid& quadGrid) {
  if (!quadCells_.empty())
    for (CellInfo& cell : cells_)
      if (cell.hasQuads()) {
        cell.extra = 0;
        cell.shadowNeeds = static_cast<std::uint8_t>(cell.shadowNeeds & ~CellInfo::kQuads);
      }
  quadIndices_.clear();
  footprints_.clear();
  quadCells_.clear();
  // The lists of the cells of a row, which hold those of the row before until it is done.
  std::vector<std::uint32_t>& lists = levelRow_;
  lists.assign(static_cast<std::size_t>(size_.h), kNoQuads);
  std::size_t place = 0;
  for (std::int32_t cx = 0; cx < size_.w; ++cx) {
    rowQuads(cx, quads, quadGrid, lists.data());
    for (std::int32_t cz = 0; cz < size_.h; ++cz, ++place) {
      CellInfo& cell = cells_[place];
      giveQuads(lists[static_cast<std::size_t>(cz)], cell);
      const bool bare = !cell.hasQuads() && cell.wall <= 0;
      cell.renderPlain = bare && (cell.renderFaces[0] | cell.renderFaces[1]) == 0;
      cell.shadowPlain = bare && (cell.shadowFaces[0] | cell.shadowFaces[1]) == 0;
    }
  }
  // The lists were written into the memory of the last ones: given back where far too large.
  fitToUse(quadIndices_);
  fitToUse(footprints_);
  fitToUse(quadCells_);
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
  const FaceLevels levels = levelsOf(cell);
  for (unsigned faces = cell.shadowFaces[family] & 15u; faces != 0; faces &= faces - 1) {
    const int n = std::countr_zero(faces);
    widenFaceSpan(family, levels.shadowLo(family, n), levels.shadowHi(family, n));
  }
}

void CellTable::widenFaceSpan(int family, float lo, float hi) {
  const bool first = faceSpanLo_[family] > faceSpanHi_[family];
  // Zeros of both signs meet here (an upper plane at offset 0 lies at -0, the shadow rule's
  // plain level is +0): -0 counts as the lesser, so the span does not follow the order the
  // faces are met in, and a renewal ends where a build afresh does.
  const auto less = [](float a, float b) {
    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
  };
  if (first || less(lo, faceSpanLo_[family])) faceSpanLo_[family] = lo;
  if (first || less(faceSpanHi_[family], hi)) faceSpanHi_[family] = hi;
}

void CellTable::fillEdgePlanes(const IntGrid& lowerTextures, const IntGrid& upperTextures,
                               const IntGrid& lowerOffsets, const IntGrid& upperOffsets) {
  const std::int32_t w = size_.w, h = size_.h;
  const std::size_t ring = 2 * static_cast<std::size_t>(w) + 2 * static_cast<std::size_t>(h);
  edgePlanes_.resize(2 * ring);
  for (int family = 0; family < 2; ++family) {
    const IntGrid& textures = family == 0 ? upperTextures : lowerTextures;
    const IntGrid& offsets = family == 0 ? upperOffsets : lowerOffsets;
    Plane* const out = edgePlanes_.data() + ring * static_cast<std::size_t>(family);
    for (std::int32_t z = 0; z < h; ++z) {
      out[z] = planeOf(textures, offsets, -1, z);
      out[h + z] = planeOf(textures, offsets, w, z);
    }
    for (std::int32_t x = 0; x < w; ++x) {
      out[2 * h + x] = planeOf(textures, offsets, x, -1);
      out[2 * h + w + x] = planeOf(textures, offsets, x, h);
    }
  }
}

CellTable::Plane FaceLevels::edgePlane(int family, int n) const {
  const auto place = static_cast<std::size_t>(&cell_ - table_.cells_.data());
  const auto w = static_cast<std::size_t>(table_.size_.w);
  const auto h = static_cast<std::size_t>(table_.size_.h);
  const std::size_t cx = place / h, cz = place % h;
  const std::size_t at = n == 0 ? cz : n == 1 ? h + cz : n == 2 ? 2 * h + cx : 2 * h + w + cx;
  return table_.edgePlanes_[(2 * w + 2 * h) * static_cast<std::size_t>(family) + at];
}

namespace {

// The levels of one family's planes in plain cells with how many there are, in order of level
// (CellTable::levelCounts_). A map has few levels, mostly one: they are counted in runs of one
// level and a short list, the last one found tried first, and sorted only when there are many.
class LevelCounter {
 public:
  // Mostly the level of the cell before.
  void add(float level, std::size_t count) {
    if (run_ != 0 && level == runLevel_) {
      run_ += static_cast<std::int64_t>(count);
    } else {
      addRun(level);
      run_ = static_cast<std::int64_t>(count);
    }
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

namespace {

// A group of cells of a row inside every bounds and their rows, worked out side by side: what
// they are made from, and the span of the shadow faces met so far (orderOf levels, lane by lane).
struct GroupIn {
  const LaneRow* west;
  const LaneRow* own;
  const LaneRow* east;
  const std::int32_t* walls;
  const std::int32_t* upperTextures;
  const std::int32_t* lowerTextures;
  const std::uint32_t* lists;  // CellTable::rowQuads
  float tile;
  bool guessHas[2];
  float guess[2];
};
struct GroupSpans {
  std::int32_t lo[2][8], hi[2][8];
};
// Their records, the same bytes the cell-by-cell road writes, and what they count toward the
// common levels: plain cells at the guessed level by number, the others (as lane bits) one by
// one; and whether any has a face.
struct GroupOut {
  CellInfo records[8];
  std::uint32_t atGuess[2];
  unsigned oneByOne[2];
  bool faces;
};

// Whether a lane of `v` is not 0.
template <class Ints>
[[gnu::always_inline]] inline bool anyLane(const Ints& v) {
  std::uint64_t words[sizeof(Ints) / 8];
  std::memcpy(words, &v, sizeof v);
  std::uint64_t any = 0;
  for (const std::uint64_t word : words) any |= word;
  return any != 0;
}

// Bit k set where lane k of `mask` (all ones or none) is.
template <class Ints>
[[gnu::always_inline]] inline unsigned laneBits(const Ints& mask) {
  FaceInts four;
  if constexpr (sizeof(Ints) == sizeof(FaceInts)) {
    four = mask & FaceInts{1, 2, 4, 8};
  } else {
    const Ints v = mask & Ints{1, 2, 4, 8, 16, 32, 64, 128};
    four = __builtin_shufflevector(v, v, 0, 1, 2, 3) | __builtin_shufflevector(v, v, 4, 5, 6, 7);
  }
  four |= __builtin_shufflevector(four, four, 2, 3, 0, 1);
  four |= __builtin_shufflevector(four, four, 1, 0, 3, 2);
  return static_cast<unsigned>(four[0]);
}

template <class Ints, class Floats>
[[gnu::always_inline]] inline void groupOf(const GroupIn& in, std::size_t z, GroupSpans& spans,
                                           GroupOut& out) {
  constexpr int kLanes = static_cast<int>(sizeof(Ints) / sizeof(std::int32_t));
  const auto load = [](const auto* from, auto& to) { std::memcpy(&to, from, sizeof to); };
  Ints spanLo[2], spanHi[2];
  for (int family = 0; family < 2; ++family) {
    load(spans.lo[family], spanLo[family]);
    load(spans.hi[family], spanHi[family]);
  }
  GroupFaces<Ints> faces;
  groupFacesOf<Ints, Floats>(in.west, in.own, in.east, z, in.tile, spanLo, spanHi, faces);
  for (int family = 0; family < 2; ++family) {
    std::memcpy(spans.lo[family], &spanLo[family], sizeof(Ints));
    std::memcpy(spans.hi[family], &spanHi[family], sizeof(Ints));
  }
  Ints wall, upperTexture, lowerTexture, extra;
  Floats level[2];
  load(in.walls + z, wall);
  load(in.upperTextures + z, upperTexture);
  load(in.lowerTextures + z, lowerTexture);
  load(in.own[0].level + z, level[0]);
  load(in.own[1].level + z, level[1]);
  load(in.lists + z, extra);
  const Ints quadded = extra != static_cast<std::int32_t>(CellTable::kNoQuads);
  extra &= quadded;
  const Ints bare = (wall <= 0) & ~quadded;
  const Ints renderPlain = bare & ((faces.render[0] | faces.render[1]) == 0);
  const Ints shadowPlain = bare & ((faces.shadow[0] | faces.shadow[1]) == 0);
  const Ints has[2] = {upperTexture > 0, lowerTexture > 0};
  // shadowNeedsOf, lane by lane: a plane's bit at the common level, or two places up elsewhere.
  Ints needs = (quadded & CellInfo::kQuads) | ((wall > 0) & CellInfo::kWall) |
               ((faces.shadow[0] != 0) & CellInfo::kUpperFaces) |
               ((faces.shadow[1] != 0) & CellInfo::kLowerFaces);
  for (int family = 0; family < 2; ++family) {
    const Ints at = (level[family] == in.guess[family] + Floats{}) &
                    (Ints{} - static_cast<std::int32_t>(in.guessHas[family]));
    const std::int32_t bit = family == 0 ? CellInfo::kUpperAtCommon : CellInfo::kLowerAtCommon;
    needs |= has[family] & ((at & bit) | (~at & (bit << 2)));
    // Plain cells' levels: those at the guess by number (bit for bit: a zero's sign counts).
    const Ints counted = shadowPlain & has[family];
    const Ints guessed =
        counted & at &
        (__builtin_bit_cast(Ints, level[family]) ==
         std::bit_cast<std::int32_t>(in.guess[family]) + Ints{});
    // Mostly none: cells among steps have faces.
    const bool any = anyLane(counted);
    out.atGuess[family] = any ? static_cast<std::uint32_t>(std::popcount(laneBits(guessed))) : 0;
    out.oneByOne[family] = any ? laneBits(counted & ~guessed) : 0;
  }
  const Ints words[8] = {
      wall,
      upperTexture,
      lowerTexture,
      faces.render[0] | (faces.render[1] << 8) | (faces.shadow[0] << 16) |
          (faces.shadow[1] << 24),
      faces.owns | ((renderPlain & 1) << 8) | ((shadowPlain & 1) << 16) | (needs << 24),
      __builtin_bit_cast(Ints, level[0]),
      __builtin_bit_cast(Ints, level[1]),
      extra};
  if constexpr (kLanes == 4) {
    recordsOf(words, out.records);
  } else {
    FaceInts low[8], high[8];
    for (int i = 0; i < 8; ++i) {
      low[i] = __builtin_shufflevector(words[i], words[i], 0, 1, 2, 3);
      high[i] = __builtin_shufflevector(words[i], words[i], 4, 5, 6, 7);
    }
    recordsOf(low, out.records);
    recordsOf(high, out.records + 4);
  }
  out.faces = anyLane(words[3]);
}

// Eight cells at once, in eight lanes where the machine has them.
using GroupWork = void (*)(const GroupIn& in, std::size_t z, GroupSpans& spans, GroupOut& out);
void eightCellsInFourLanes(const GroupIn& in, std::size_t z, GroupSpans& spans, GroupOut& out) {
  groupOf<FaceInts8, FaceFloats8>(in, z, spans, out);
}
#if defined(__x86_64__) && !defined(SORREL_PORTABLE_LANES)
__attribute__((target("avx2"))) void eightCellsInEightLanes(const GroupIn& in, std::size_t z,
                                                           GroupSpans& spans, GroupOut& out) {
  groupOf<FaceInts8, FaceFloats8>(in, z, spans, out);
}
#endif
// Chosen when asked rather than by the loader: a sanitizer's runtime is not ready when the
// loader asks.
GroupWork eightCells() {
#if defined(__x86_64__) && !defined(SORREL_PORTABLE_LANES)
  static const bool eightLanes = __builtin_cpu_supports("avx2");
  if (eightLanes) return eightCellsInEightLanes;
#endif
  return eightCellsInFourLanes;
}
void fourCells(const GroupIn& in, std::size_t z, GroupSpans& spans, GroupOut& out) {
  groupOf<FaceInts, FaceFloats>(in, z, spans, out);
}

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
      quadIndices_(std::move(storage.quadIndices)),
      footprints_(std::move(storage.footprints)),
      quadCells_(std::move(storage.quadCells)),
      edgePlanes_(std::move(storage.edgePlanes)),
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
  // Whole groups of four, for the lane rows (prepareLaneRow).
  const std::size_t rowLength = (h + 2 + 3) & ~std::size_t{3};
  reserveToWrite(planeRows_, 6 * rowLength);
  planeRows_.resize(6 * rowLength);
  // [family][row cx - 1, cx, cx + 1]
  Plane* rows[2][3];
  // Cells of row and column 1 to interior - 2 have every neighbour inside every bounds.
  const MapSize interior{std::min({size_.w, upperBounds.w, lowerBounds.w}),
                         std::min({size_.h, upperBounds.h, lowerBounds.h})};
  // The same rows as lane rows, where a map row holds a group of four such cells (cells inside
  // every bounds are worked out four or eight at a time: cells with faces come in crowds).
  const bool groups = interior.w >= 3 && interior.h >= 6 && std::isfinite(tile);
  std::vector<std::int32_t> laneHas(groups ? 6 * rowLength : 0);
  std::vector<float> laneLevels(groups ? 12 * rowLength : 0);
  LaneRow lanes[2][3];
  bool laneReady[2][3] = {};
  for (int family = 0; family < 2 && groups; ++family)
    for (int k = 0; k < 3; ++k) {
      const std::size_t at = rowLength * static_cast<std::size_t>(3 * family + k);
      lanes[family][k] = {laneHas.data() + at, laneLevels.data() + 2 * at,
                          laneLevels.data() + 2 * at + rowLength};
    }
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
    std::size_t z = 0;
    for (; z + 4 <= both; z += 4) {
      FaceInts texture, offset;
      std::memcpy(&texture, t->data() + z, sizeof texture);
      std::memcpy(&offset, o->data() + z, sizeof offset);
      const FaceInts has = -(texture > 0);
      const FaceInts first = __builtin_shufflevector(has, offset, 0, 4, 1, 5);
      const FaceInts second = __builtin_shufflevector(has, offset, 2, 6, 3, 7);
      std::memcpy(static_cast<void*>(out + z), &first, sizeof first);
      std::memcpy(static_cast<void*>(out + z + 2), &second, sizeof second);
    }
    for (; z < both; ++z) out[z] = {(*t)[z] > 0 ? 1 : 0, (*o)[z]};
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
          laneReady[family][k] = false;
        }
      } else {
        std::rotate(rows[family], rows[family] + 1, rows[family] + 3);
        std::rotate(lanes[family], lanes[family] + 1, lanes[family] + 3);
        std::rotate(laneReady[family], laneReady[family] + 1, laneReady[family] + 3);
        fillRow(rows[family][2], textures, offsets, cx + 1);
        laneReady[family][2] = false;
      }
    }
  };
  // The lane rows of the rows around row cx, prepared where they are not yet: only rows with
  // groups need them.
  const auto lanesFor = [&] {
    for (int family = 0; family < 2; ++family)
      for (int k = 0; k < 3; ++k) {
        if (laneReady[family][k]) continue;
        if (family == 0) prepareLaneRow<0>(rows[family][k], rowLength, tile, lanes[family][k]);
        else prepareLaneRow<1>(rows[family][k], rowLength, tile, lanes[family][k]);
        laneReady[family][k] = true;
      }
  };
  // The quad lists of the cells of a row (rowQuads).
  reserveToWrite(levelRow_, h);
  levelRow_.assign(h, kNoQuads);
  std::uint32_t* const lists = levelRow_.data();
  quadIndices_.clear();
  footprints_.clear();
  quadCells_.clear();
  // The levels of plain cells' planes, counted as the cells are made.
  LevelCounter counters[2];
  // What a shadow walk tests in a cell (shadowNeeds) depends on the level most plain cells have
  // their planes at, known only once every cell is counted. Cells are given it for a guess, the
  // levels of the first plain cells among the map's first few (on most maps those of most, and
  // none on a map of steps alone), and are worked out again at the end only where the guess was
  // wrong.
  bool guessHas[2] = {false, false};
  float guess[2] = {0.0f, 0.0f};
  {
    constexpr std::size_t kGuessCells = 4096;
    const auto plainAt = [&](std::int32_t x, std::int32_t z, const IntGrid& textures,
                             const IntGrid& offsets) {
      const Plane plane = planeOf(textures, offsets, x, z);
      for (int n = 0; n < 4; ++n) {
        const Plane other = planeOf(textures, offsets, x + kDx[n], z + kDz[n]);
        if (other.has != plane.has || other.offset != plane.offset) return false;
      }
      return true;
    };
    std::size_t looked = 0;
    for (std::int32_t x = 0; x < size_.w; ++x) {
      for (std::int32_t z = 0; z < size_.h; ++z) {
        if (++looked > kGuessCells || (guessHas[0] && guessHas[1])) break;
        const std::vector<std::int32_t>* const list = quadCell(quadGrid, x, z);
        if (gridCell(walls, x, z) > 0 || (list != nullptr && !list->empty()) ||
            !plainAt(x, z, upperTextures, upperOffsets) ||
            !plainAt(x, z, lowerTextures, lowerOffsets))
          continue;
        const CellInfo cell = cellOf(0, 0, 0, gridCell(upperOffsets, x, z),
                                     gridCell(lowerOffsets, x, z), tile);
        if (!guessHas[0] && gridCell(upperTextures, x, z) > 0) {
          guessHas[0] = true;
          guess[0] = cell.upperLevel;
        }
        if (!guessHas[1] && gridCell(lowerTextures, x, z) > 0) {
          guessHas[1] = true;
          guess[1] = cell.lowerLevel;
        }
      }
    }
  }
  // A plane's bytes: no step face lies between two planes of equal bytes, which most cells have on
  // every side, so they are told apart by a few whole-word comparisons.
  const auto bytesOf = [](const Plane& plane) { return std::bit_cast<std::uint64_t>(plane); };
  // Without branches: 1 where the plane's bytes are `bytes`.
  const auto same = [&](std::uint64_t bytes, const Plane& plane) {
    return static_cast<unsigned>(bytes == bytesOf(plane));
  };
  bool edgeFaces = false;
  // The faces' span of each family (faceSpanLo/Hi), as orderOf the levels. Levels are finite
  // (the tile is), so the order is total and the span follows no order of the faces.
  std::int32_t spanLo[2] = {INT32_MAX, INT32_MAX}, spanHi[2] = {INT32_MIN, INT32_MIN};
  GroupSpans spans;
  for (int family = 0; family < 2; ++family) {
    std::fill(std::begin(spans.lo[family]), std::end(spans.lo[family]), INT32_MAX);
    std::fill(std::begin(spans.hi[family]), std::end(spans.hi[family]), INT32_MIN);
  }
  GroupOut groupOut;
  const GroupWork eightCellsWork = eightCells();
  // Plain cells of the groups whose planes lie at the guessed levels: counted at the end.
  std::size_t atGuess[2] = {0, 0};
  for (std::int32_t cx = 0; cx < size_.w; ++cx) {
    rowsFor(cx);
    // Without quads every list stays as filled above.
    if (!quads.empty()) rowQuads(cx, quads, quadGrid, lists);
    // Row cx of a grid as a pointer and length (none: 0 everywhere).
    const auto rowOf = [&](const auto& grid, std::size_t& length) {
      const auto x = static_cast<std::size_t>(cx);
      length = x < grid.size() ? grid[x].size() : 0;
      return length != 0 ? grid[x].data() : nullptr;
    };
    std::size_t wallLength = 0, upperLength = 0, lowerLength = 0;
    const std::int32_t* const wallRow = rowOf(walls, wallLength);
    const std::int32_t* const upperRow = rowOf(upperTextures, upperLength);
    const std::int32_t* const lowerRow = rowOf(lowerTextures, lowerLength);
    // The planes of each family in this row and the rows at x - 1 and x + 1, by z (from -1).
    const Plane* const own[2] = {rows[0][1] + 1, rows[1][1] + 1};
    const Plane* const west[2] = {rows[0][0] + 1, rows[1][0] + 1};
    const Plane* const east[2] = {rows[0][2] + 1, rows[1][2] + 1};
    // Up to here the cells' walls and textures lie inside their rows.
    const std::size_t inRows = std::min({h, wallLength, upperLength, lowerLength});
    const bool interiorRow = groups && cx > 0 && cx + 1 < interior.w;
    const bool edgeRow = cx == 0 || cx + 1 == size_.w;
    // Cells 1 to insideEnd - 1 of an interior row lie inside every bounds; those before
    // groupEnd lie inside their rows too, and are worked out in groups.
    const std::size_t insideEnd =
        interiorRow ? static_cast<std::size_t>(std::max(interior.h - 1, 0)) : 0;
    const std::size_t groupEnd = std::min(insideEnd, inRows);
    // The same rows as lane rows, by z from 0, once the row's first group needs them.
    LaneRow laneWest[2] = {}, laneOwn[2] = {}, laneEast[2] = {};
    bool lanesSet = false;
    const GroupIn in{laneWest,  laneOwn,  laneEast, wallRow,
                     upperRow,  lowerRow, lists,    tile,
                     {guessHas[0], guessHas[1]}, {guess[0], guess[1]}};
    // Cells z on, four or eight of them, inside every bounds and their rows: their records are
    // worked out side by side (groupOf), the same bytes the cell-by-cell road below writes.
    const auto group = [&](std::size_t z, bool eight) {
      if (!lanesSet) {
        lanesFor();
        const auto from0 = [](const LaneRow& row) {
          return LaneRow{row.has + 1, row.level + 1, row.own + 1};
        };
        for (int family = 0; family < 2; ++family) {
          laneWest[family] = from0(lanes[family][0]);
          laneOwn[family] = from0(lanes[family][1]);
          laneEast[family] = from0(lanes[family][2]);
        }
        lanesSet = true;
      }
      if (eight) eightCellsWork(in, z, spans, groupOut);
      else fourCells(in, z, spans, groupOut);
      const CellInfo* const records = groupOut.records;
      cells_.insert(cells_.end(), records, records + (eight ? 8 : 4));
      for (int family = 0; family < 2; ++family) {
        atGuess[family] += groupOut.atGuess[family];
        for (unsigned lanes = groupOut.oneByOne[family]; lanes != 0; lanes &= lanes - 1) {
          const CellInfo& cell = records[std::countr_zero(lanes)];
          counters[family].add(family == 0 ? cell.upperLevel : cell.lowerLevel, 1);
        }
      }
      return groupOut.faces;
    };
    std::size_t z = 0;
    // Whether the last group had faces: cells with faces come in crowds, so the next group is
    // worked out without looking for a run of alike cells first.
    bool crowd = false;
    while (z < h) {
      if (crowd && z + 4 <= groupEnd) {
        const bool eight = z + 8 <= groupEnd;
        crowd = group(z, eight);
        z += eight ? 8 : 4;
        continue;
      }

      const std::int32_t wall = z < wallLength ? wallRow[z] : 0;
      const std::int32_t upperTexture = z < upperLength ? upperRow[z] : 0;
      const std::int32_t lowerTexture = z < lowerLength ? lowerRow[z] : 0;
      const std::uint64_t u = bytesOf(own[0][z]), l = bytesOf(own[1][z]);
      const bool alike = (same(u, own[0][z - 1]) & same(u, own[0][z + 1]) &
                          same(u, west[0][z]) & same(u, east[0][z]) & same(l, own[1][z - 1]) &
                          same(l, own[1][z + 1]) & same(l, west[1][z]) &
                          same(l, east[1][z])) != 0;
      CellInfo cell = cellOf(wall, upperTexture, lowerTexture, own[0][z].offset,
                             own[1][z].offset, tile);
      if (alike && lists[z] == kNoQuads) {
        // Most of a map: cells without faces or quads, in runs with the same values, each the
        // same record. A cell joins the run when its walls, textures and the planes around it
        // are those of the run's first.
        cell.renderPlain = cell.shadowPlain = wall <= 0;
        cell.shadowNeeds = shadowNeedsOf(cell, guessHas, guess);
        std::size_t end = z + 1;
        // Four cells at a time while all four join, then one at a time.
        if (z < inRows) {
          const FaceInts plane[2] = {
              std::bit_cast<FaceInts>(std::array<std::uint64_t, 2>{u, u}),
              std::bit_cast<FaceInts>(std::array<std::uint64_t, 2>{l, l})};
          const auto fourJoin = [&](std::size_t at) {
            const auto equal = [](const void* from, FaceInts value) {
              FaceInts v;
              std::memcpy(&v, from, sizeof v);
              return v == value;
            };
            FaceInts join = equal(wallRow + at, FaceInts{} + wall) &
                            equal(upperRow + at, FaceInts{} + upperTexture) &
                            equal(lowerRow + at, FaceInts{} + lowerTexture);
            for (int family = 0; family < 2; ++family) {
              const Plane* const sides[3] = {own[family] + at + 1, west[family] + at,
                                             east[family] + at};
              for (const Plane* side : sides)
                join &= equal(side, plane[family]) & equal(side + 2, plane[family]);
            }
            return std::bit_cast<unsigned __int128>(join) == ~static_cast<unsigned __int128>(0);
          };
          const auto noLists = [&](std::size_t at) {
            FaceInts four;
            std::memcpy(&four, lists + at, sizeof four);
            return std::bit_cast<unsigned __int128>(~four) == 0;
          };
          while (end + 4 <= inRows && noLists(end) && fourJoin(end)) end += 4;
          while (end < inRows && wallRow[end] == wall && upperRow[end] == upperTexture &&
                 lowerRow[end] == lowerTexture &&
                 (same(u, own[0][end + 1]) & same(u, west[0][end]) & same(u, east[0][end]) &
                  same(l, own[1][end + 1]) & same(l, west[1][end]) & same(l, east[1][end])) !=
                     0 &&
                 lists[end] == kNoQuads)
            ++end;
        }
        const std::size_t run = end - z;
        cells_.insert(cells_.end(), run, cell);
        if (cell.shadowPlain) {
          if (upperTexture > 0) counters[0].add(cell.upperLevel, run);
          if (lowerTexture > 0) counters[1].add(cell.lowerLevel, run);
        }
        z = end;
        continue;
      }
      if (z > 0 && z + 4 <= groupEnd) {
        const bool eight = z + 8 <= groupEnd;
        crowd = group(z, eight);
        z += eight ? 8 : 4;
        continue;
      }

      if (!alike) {
        const auto cz = static_cast<std::int32_t>(z);
        PlanesAround around;
        for (int family = 0; family < 2; ++family) {
          around[family][0] = own[family][z];
          around[family][1] = west[family][z];
          around[family][2] = east[family][z];
          around[family][3] = own[family][z - 1];
          around[family][4] = own[family][z + 1];
        }
        const CellFaces faces =
            facesOf(around, insideMask(size_, cx, cz),
                    {insideMask(upperBounds, cx, cz), insideMask(lowerBounds, cx, cz)}, tile);
        // Faces of the cells on the map's edge may reach beyond it, where the texture grids do.
        const bool edge = edgeRow || z == 0 || z + 1 == h;
        giveFaces(faces, edge ? insideMask(size_, cx, cz) : std::uint8_t{15}, cell);
        edgeFaces |= edge && (((cell.shadowFaces[0] | cell.shadowFaces[1]) >> 4) != 0);
        // The faces' span, from the planes FaceLevels reads them from once the cells are made.
        const auto widen = [&]<int kFamily>() {
          const float a = ownLevelOf<kFamily>(own[kFamily][z], tile);
          const float plain = kFamily == 0 ? 0.0f : tile;
          for (unsigned bits = faces.shadow[kFamily]; bits != 0; bits &= bits - 1) {
            const int n = std::countr_zero(bits);
            const Plane& neighbour = n == 0   ? west[kFamily][z]
                                     : n == 1 ? east[kFamily][z]
                                              : own[kFamily][z + (n == 2 ? -1 : 1)];
            const float c =
                neighbour.has != 0 ? levelOf<kFamily>(neighbour.offset, tile) : plain;
            spanLo[kFamily] = std::min(spanLo[kFamily], orderOf(std::min(a, c)));
            spanHi[kFamily] = std::max(spanHi[kFamily], orderOf(std::max(a, c)));
          }
        };
        widen.template operator()<0>();
        widen.template operator()<1>();
      }
      giveQuads(lists[z], cell);
      const bool bare = !cell.hasQuads() && cell.wall <= 0;
      cell.renderPlain = bare && (cell.renderFaces[0] | cell.renderFaces[1]) == 0;
      cell.shadowPlain = bare && (cell.shadowFaces[0] | cell.shadowFaces[1]) == 0;
      if (cell.shadowPlain) {
        if (upperTexture > 0) counters[0].add(cell.upperLevel, 1);
        if (lowerTexture > 0) counters[1].add(cell.lowerLevel, 1);
      }
      cell.shadowNeeds = shadowNeedsOf(cell, guessHas, guess);
      cells_.push_back(cell);
      ++z;
    }
  }
  for (int family = 0; family < 2; ++family)
    if (atGuess[family] != 0) counters[family].add(guess[family], atGuess[family]);
  // The lists were written into the memory of the last ones: given back where far too large.
  fitToUse(quadIndices_);
  fitToUse(footprints_);
  fitToUse(quadCells_);
  if (edgeFaces) fillEdgePlanes(lowerTextures, upperTextures, lowerOffsets, upperOffsets);
  else edgePlanes_.clear();
  for (int family = 0; family < 2; ++family) {
    for (int k = 0; k < 8; ++k) {
      spanLo[family] = std::min(spanLo[family], spans.lo[family][k]);
      spanHi[family] = std::max(spanHi[family], spans.hi[family][k]);
    }
  }
  for (int family = 0; family < 2; ++family)
    if (spanLo[family] <= spanHi[family])
      widenFaceSpan(family, levelOfOrder(spanLo[family]), levelOfOrder(spanHi[family]));
  for (int family = 0; family < 2; ++family) counters[family].finish(levelCounts_[family]);
  pickCommonLevels();
  const bool guessed = [&] {
    for (int family = 0; family < 2; ++family)
      if (hasCommon_[family] != guessHas[family] ||
          std::bit_cast<std::uint32_t>(common_[family]) !=
              std::bit_cast<std::uint32_t>(guess[family]))
        return false;
    return true;
  }();
  if (guessed) return;
  // Copies: the byte-sized stores below could otherwise alias the members, read again per cell.
  const bool hasCommon[2] = {hasCommon_[0], hasCommon_[1]};
  const float common[2] = {common_[0], common_[1]};
  for (CellInfo& cell : cells_) cell.shadowNeeds = shadowNeedsOf(cell, hasCommon, common);
}

}  // namespace sorrel
