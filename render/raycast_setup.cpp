// The raycast set-up kept between frames, with what it takes to tell its inputs again.
#include "render/raycast_setup.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <mutex>
#include <utility>

namespace sorrel {
namespace {

// Floats are compared by their bits: a NaN equals itself, and 0 and -0 (which the set-up could
// tell apart through a division) count as different.
std::uint32_t bitsOf(float v) { return std::bit_cast<std::uint32_t>(v); }

// The part of a quad the cell table reads: its box.
std::array<std::uint32_t, 6> boxOf(const Quad& q) {
  return {bitsOf(q.minX), bitsOf(q.maxX), bitsOf(q.minY),
          bitsOf(q.maxY), bitsOf(q.minZ), bitsOf(q.maxZ)};
}

// The part of a light the shadow hints read: where it is and how far it reaches.
std::array<std::uint32_t, 4> reachOf(const LightSource& light) {
  return {bitsOf(light.position.x), bitsOf(light.position.y), bitsOf(light.position.z),
          bitsOf(light.radius)};
}

// The map grids' shapes and values. Those of walls and textures live on in the cell table: kept
// apart are only the values outside the table's cells (a grid longer or wider than walls, a
// ragged row). The offsets, mostly 0, are kept where they are not.
struct GridShape {
  std::vector<std::size_t> rowLengths;
  // Row by row, the values kept apart with their places (32 bits each: a script's grids have
  // int32 lengths). Small, since a first frame pays a fault for every page of it.
  struct Value {
    std::uint32_t row, column;
    std::int32_t value;
  };
  TableVector<Value> kept;
};

constexpr int kGridsInTable = 3;  // walls, lower and upper textures; then the two offsets

// The cell table's copy of grid g < kGridsInTable.
std::int32_t CellInfo::*tableField(int g) {
  return g == 0 ? &CellInfo::wall : g == 1 ? &CellInfo::lowerTexture : &CellInfo::upperTexture;
}

// How many of row r's first places the table holds for grid g.
std::size_t placesInTable(int g, MapSize size, std::size_t r, std::size_t length) {
  if (g >= kGridsInTable || r >= static_cast<std::size_t>(size.w)) return 0;
  return std::min(length, static_cast<std::size_t>(size.h));
}

GridShape shapeOf(const IntGrid& grid, int g, MapSize size) {
  GridShape shape;
  shape.rowLengths.reserve(grid.size());
  // Counted first, so the list is taken once at its size.
  std::size_t count = 0;
  for (std::size_t r = 0; r < grid.size(); ++r) {
    const std::vector<std::int32_t>& row = grid[r];
    shape.rowLengths.push_back(row.size());
    const auto from =
        row.begin() + static_cast<std::ptrdiff_t>(placesInTable(g, size, r, row.size()));
    count += static_cast<std::size_t>(row.end() - from);
    if (g >= kGridsInTable) count -= static_cast<std::size_t>(std::count(from, row.end(), 0));
  }
  // Mostly so for the offsets: nothing to keep.
  if (count == 0) return shape;
  shape.kept.reserve(count);
  for (std::size_t r = 0; r < grid.size(); ++r) {
    const std::vector<std::int32_t>& row = grid[r];
    for (std::size_t c = placesInTable(g, size, r, row.size()); c < row.size(); ++c)
      if (g < kGridsInTable || row[c] != 0)
        shape.kept.push_back(
            {static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), row[c]});
  }
  return shape;
}

// How the five grids differ from what the table and the shapes were made from.
struct GridChanges {
  // Whether any value changed, in each grid; the places of those that reach the table (inside
  // it, or in the row or column beyond, which its faces read).
  bool changed[5] = {};
  std::vector<CellTable::Place> places;
  bool any() const {
    for (const bool c : changed)
      if (c) return true;
    return false;
  }
};

// Whether the grids have the shapes they had, with the values that changed since in `changes`;
// false too (changes left incomplete) past `placeLimit` places.
bool compareGrids(const IntGrid* const (&grids)[5], const GridShape (&shapes)[5],
                  const CellTable& table, std::size_t placeLimit, GridChanges& changes) {
  const MapSize size = table.size();
  const auto changedAt = [&](int g, std::size_t r, std::size_t c) {
    changes.changed[g] = true;
    if (r > static_cast<std::size_t>(size.w) || c > static_cast<std::size_t>(size.h)) return true;
    if (changes.places.size() == placeLimit) return false;
    changes.places.push_back({static_cast<std::int32_t>(r), static_cast<std::int32_t>(c)});
    return true;
  };
  for (int g = 0; g < 5; ++g) {
    const IntGrid& grid = *grids[g];
    const GridShape& shape = shapes[g];
    if (grid.size() != shape.rowLengths.size()) return false;
    std::size_t kept = 0;
    for (std::size_t r = 0; r < grid.size(); ++r) {
      const std::vector<std::int32_t>& row = grid[r];
      if (row.size() != shape.rowLengths[r]) return false;
      const std::size_t inside = placesInTable(g, size, r, row.size());
      if (inside != 0) {
        const CellInfo* cells = &table.at(static_cast<std::int32_t>(r), 0);
        const std::int32_t CellInfo::*const value = tableField(g);
        // Mostly unchanged: the row is told equal first, the changes sought only where not.
        std::int32_t differ = 0;
        for (std::size_t c = 0; c < inside; ++c) differ |= row[c] ^ cells[c].*value;
        if (differ != 0)
          for (std::size_t c = 0; c < inside; ++c)
            if (row[c] != cells[c].*value && !changedAt(g, r, c)) return false;
      }
      // The values kept apart, in order; a place without one held 0.
      for (std::size_t c = inside; c < row.size();) {
        // Up to the next place kept, every value held 0: mostly the whole row.
        const std::size_t next = kept < shape.kept.size() && shape.kept[kept].row == r
                                     ? shape.kept[kept].column
                                     : row.size();
        const auto zeros = row.begin() + static_cast<std::ptrdiff_t>(next);
        for (auto at = std::find_if(row.begin() + static_cast<std::ptrdiff_t>(c), zeros,
                                    [](std::int32_t v) { return v != 0; });
             at != zeros; at = std::find_if(at + 1, zeros, [](std::int32_t v) { return v != 0; }))
          if (!changedAt(g, r, static_cast<std::size_t>(at - row.begin()))) return false;
        c = next;
        // Runs of places kept side by side.
        for (; c < row.size() && kept < shape.kept.size() && shape.kept[kept].row == r &&
               shape.kept[kept].column == c;
             ++c, ++kept)
          if (row[c] != shape.kept[kept].value && !changedAt(g, r, c)) return false;
      }
    }
    if (kept != shape.kept.size()) return false;
  }
  return true;
}

// A quad grid as flat lists: its rows' lengths and, for each run of cells with the same list
// that is not empty, where it starts (counted over the rows), how many cells it covers and its
// list. A large map's many empty lists cost nothing, and a quad spanning it a run per change of
// what lies beside it.
struct FlatQuadGrid {
  struct Run {
    std::size_t place = 0;
    std::uint32_t places = 0, length = 0;
  };
  std::vector<std::size_t> rowLengths;
  std::vector<Run> runs;
  std::vector<std::int32_t> indices;  // each run's list, run after run
};

FlatQuadGrid flatten(const QuadGrid& grid) {
  FlatQuadGrid flat;
  std::size_t place = 0;
  for (const auto& row : grid) {
    flat.rowLengths.push_back(row.size());
    for (const std::vector<std::int32_t>& cell : row) {
      if (!cell.empty()) {
        FlatQuadGrid::Run* last = flat.runs.empty() ? nullptr : &flat.runs.back();
        if (last != nullptr && last->place + last->places == place &&
            last->length == cell.size() && last->places < UINT32_MAX &&
            std::equal(cell.begin(), cell.end(), flat.indices.end() - last->length)) {
          ++last->places;
        } else {
          flat.runs.push_back({place, 1, static_cast<std::uint32_t>(cell.size())});
          flat.indices.insert(flat.indices.end(), cell.begin(), cell.end());
        }
      }
      ++place;
    }
  }
  return flat;
}

bool sameQuadGrid(const QuadGrid& grid, const FlatQuadGrid& flat) {
  if (grid.size() != flat.rowLengths.size()) return false;
  std::size_t place = 0, run = 0, index = 0;
  for (std::size_t r = 0; r < grid.size(); ++r) {
    if (grid[r].size() != flat.rowLengths[r]) return false;
    for (const std::vector<std::int32_t>& list : grid[r]) {
      // The run holding this place, if any: runs are in order and do not overlap.
      if (run < flat.runs.size() &&
          place == flat.runs[run].place + flat.runs[run].places) {
        index += flat.runs[run].length;
        ++run;
      }
      const bool inRun = run < flat.runs.size() && place >= flat.runs[run].place;
      if (!inRun) {
        if (!list.empty()) return false;
      } else if (list.size() != flat.runs[run].length ||
                 !std::equal(list.begin(), list.end(), flat.indices.begin() + index)) {
        return false;
      }
      ++place;
    }
  }
  if (run < flat.runs.size() && place == flat.runs[run].place + flat.runs[run].places) ++run;
  return run == flat.runs.size();
}

// Each wall texture index of the map once, ascending (with false beside it). A map repeats a
// few textures over every cell: those of the texture table are marked in a table of their own,
// and only indices beyond it (which name no image) are gathered and sorted.
std::vector<std::pair<std::int32_t, bool>> wallTexturesOf(const IntGrid& walls,
                                                          std::size_t tableSize) {
  std::vector<std::uint8_t> seen(tableSize, 0);
  std::vector<std::int32_t> beyond;
  for (const std::vector<std::int32_t>& row : walls)
    for (const std::int32_t wall : row) {
      if (wall <= 0) continue;
      if (static_cast<std::size_t>(wall) < tableSize)
        seen[static_cast<std::size_t>(wall)] = 1;
      else if (beyond.empty() || beyond.back() != wall)
        beyond.push_back(wall);
    }
  std::sort(beyond.begin(), beyond.end());
  beyond.erase(std::unique(beyond.begin(), beyond.end()), beyond.end());
  std::vector<std::pair<std::int32_t, bool>> found;
  for (std::size_t i = 1; i < seen.size(); ++i)
    if (seen[i] != 0) found.emplace_back(static_cast<std::int32_t>(i), false);
  for (const std::int32_t wall : beyond) found.emplace_back(wall, false);
  return found;
}

// Everything a set-up was built from, as values.
struct Inputs {
  GridShape grids[5];  // walls, lower and upper textures, lower and upper offsets
  std::uint32_t tile = 0;
  std::vector<std::array<std::uint32_t, 6>> quadBoxes;
  FlatQuadGrid quadGrid;
  std::vector<std::array<std::uint32_t, 4>> lights;
  // Each wall texture index of the map, ascending, with whether its texture stops shadow rays:
  // all the shadow hints learn of the textures.
  std::vector<std::pair<std::int32_t, bool>> wallTextures;
};

struct Kept {
  // The memory of the last table dropped, until a new table takes it (newCellTable), and what
  // each array of the last table built uses, by which a table dropped later is judged array by
  // array (keptMemoryFits); none is kept while no table has been built since the set-up was
  // forgotten. Declared ahead of the set-up, which drops its table into them as it goes.
  std::mutex spareLock;
  CellTable::Storage spare;
  CellTable::Storage::Bytes lastUsed{};
  bool keeping = false;
  std::mutex lock;  // all below
  Inputs inputs;
  std::shared_ptr<const RaycastSetUp> setUp;
  // Steps the frames served this set-up have earned and those its corridor search has spent.
  CorridorSearchAccount account;
};

Kept& kept() {
  static Kept k;
  return k;
}

// The steps of set-up work a frame of this many samples earns (all when not given).
std::int64_t stepsEarnedBy(std::int64_t frameSamples) {
  const std::int64_t samples = std::max<std::int64_t>(frameSamples, 1);
  return frameSamples < 0 || samples > ShadowHints::kUnlimited / kCorridorStepsPerSample
             ? ShadowHints::kUnlimited
             : samples * kCorridorStepsPerSample;
}

// A new cell table in the memory of the last one dropped: the table gives back each array of it
// that does not fit what the new map needs. When this one is dropped (by the set-up or by the
// last render holding it), what of its memory fits the last table built waits for the next.
std::shared_ptr<const CellTable> newCellTable(const IntGrid& walls, const IntGrid& lowerTextures,
                                              const IntGrid& upperTextures,
                                              const IntGrid& lowerOffsets,
                                              const IntGrid& upperOffsets, float tile,
                                              const std::vector<Quad>& quads,
                                              const QuadGrid& quadGrid) {
  Kept& k = kept();
  CellTable::Storage storage;
  {
    std::lock_guard<std::mutex> hold(k.spareLock);
    std::swap(storage, k.spare);
  }
  auto table = std::make_unique<CellTable>(walls, lowerTextures, upperTextures, lowerOffsets,
                                           upperOffsets, tile, quads, quadGrid,
                                           std::move(storage));
  {
    // Memory another table dropped meanwhile is judged by this one.
    std::lock_guard<std::mutex> hold(k.spareLock);
    k.lastUsed = table->usedBytes();
    k.keeping = true;
    k.spare.keepFitting(k.lastUsed);
  }
  return std::shared_ptr<CellTable>(table.release(), [](CellTable* dropped) {
    CellTable::Storage memory = dropped->takeStorage();
    delete dropped;
    // Of the two, the larger is kept; the other is given back after the lock.
    Kept& k = kept();
    std::lock_guard<std::mutex> hold(k.spareLock);
    if (!k.keeping) return;
    memory.keepFitting(k.lastUsed);
    if (memory.bytes() > k.spare.bytes()) std::swap(k.spare, memory);
  });
}

}  // namespace

std::shared_ptr<const RaycastSetUp> raycastSetUp(
    const IntGrid& walls, const IntGrid& lowerTextures, const IntGrid& upperTextures,
    const IntGrid& lowerOffsets, const IntGrid& upperOffsets, float tile,
    const std::vector<Quad>& quads, const QuadGrid& quadGrid, const TextureTable& textures,
    const std::vector<LightSource>& lights, std::int64_t frameSamples) {
  const IntGrid* const grids[5] = {&walls, &lowerTextures, &upperTextures, &lowerOffsets,
                             &upperOffsets};
  Kept& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  Inputs& in = k.inputs;
  // The grids' values that changed, when their shapes are as the kept table's; none when it is
  // to be built afresh. Quads added or taken away are renewed like quads moved: the renewal
  // makes every quad list again; another tile moves the levels (CellTable::renew).
  GridChanges changes;
  bool quadsChanged = false;
  const bool tileKept = in.tile == bitsOf(tile);
  const bool renewable = [&] {
    if (!k.setUp) return false;
    const CellTable& table = *k.setUp->cellTable;
    if (!compareGrids(grids, in.grids, table, table.renewablePlaces(), changes)) return false;
    quadsChanged = in.quadBoxes.size() != quads.size();
    for (std::size_t i = 0; i < quads.size() && !quadsChanged; ++i)
      quadsChanged = in.quadBoxes[i] != boxOf(quads[i]);
    quadsChanged = quadsChanged || !sameQuadGrid(quadGrid, in.quadGrid);
    return true;
  }();
  const bool cellsKept = renewable && tileKept && !changes.any() && !quadsChanged;
  // Only asked with the same cells, so the same walls: the same wall textures by index.
  const auto sameHints = [&] {
    if (in.lights.size() != lights.size()) return false;
    for (std::size_t i = 0; i < lights.size(); ++i)
      if (in.lights[i] != reachOf(lights[i])) return false;
    for (const auto& [index, stops] : in.wallTextures)
      if (wallStopsShadowRays(textures.at(index)) != stops) return false;
    return true;
  };
  if (cellsKept && sameHints()) {
    const ShadowHints& hints = k.setUp->shadowHints;
    if (hints.corridors() != ShadowHints::Corridors::kEveryPart || !hints.complete()) {
      CorridorSearchAccount& a = k.account;
      const std::int64_t kLimit = ShadowHints::kUnlimited;
      const std::int64_t earned = stepsEarnedBy(frameSamples);
      a.earned = earned > kLimit - a.earned ? kLimit : a.earned + earned;
      const std::int64_t credit = a.earned == kLimit ? kLimit : a.earned - a.spent;
      const std::int64_t overhead = hints.shareOverheadSteps();
      // Only a share that can search a row, or build the light lists that every later share
      // takes over, is made: a frame too small to pay for one leaves its steps to the next.
      // The lists alone make the first share small enough for a frame to carry.
      if (credit >= overhead &&
          (credit - overhead >= hints.nextRowSteps() || hints.listsPending())) {
        const std::int64_t budget = credit == kLimit                              ? kLimit
                                    : credit - overhead >= hints.nextRowSteps() ? credit - overhead
                                                                                : 0;
        k.setUp = std::make_shared<const RaycastSetUp>(*k.setUp, textures, lights, tile, budget);
        a.spent += overhead + k.setUp->shadowHints.shareSteps();
      }
    }
    return k.setUp;
  }

  std::shared_ptr<const CellTable> table = renewable ? k.setUp->cellTable : nullptr;
  // Forgotten first: a failed build must not leave inputs that name the old set-up, and the
  // memory of the old one (unless a render still holds it) serves the new one, which a world
  // changed every frame would otherwise take afresh from the system frame after frame.
  k.setUp.reset();
  // A few cells edited, or quads moved, in a table no render holds any more (none can take it
  // again: the kept set-up, dropped above, was the way to it): renewed where it stands. The
  // fence orders the renders' last reads, released with their holds, before the writes.
  if (!cellsKept && table) {
    bool inPlace = false;
    if (table.use_count() == 1) {
      std::atomic_thread_fence(std::memory_order_acquire);
      // Made as a CellTable that is not const (newCellTable); held const only to be shared.
      inPlace = const_cast<CellTable&>(*table).renew(walls, lowerTextures, upperTextures,
                                                      lowerOffsets, upperOffsets, tile, quads,
                                                      quadGrid, changes.places, quadsChanged);
    }
    if (!inPlace) table.reset();
  }
  const bool renewed = table && !cellsKept;
  if (!table)
    table = newCellTable(walls, lowerTextures, upperTextures, lowerOffsets, upperOffsets, tile,
                         quads, quadGrid);
  // A frame too small to repay the light lists leaves them to the corridor search's first share.
  auto setUp = std::make_shared<const RaycastSetUp>(std::move(table), lights, tile,
                                                    stepsEarnedBy(frameSamples));
  if (!cellsKept) {
    for (int g = 0; g < 5; ++g)
      if (!renewed || changes.changed[g]) in.grids[g] = shapeOf(*grids[g], g, setUp->cells.size());
    in.tile = bitsOf(tile);
    if (!renewed || quadsChanged) {
      in.quadBoxes.clear();
      for (const Quad& q : quads) in.quadBoxes.push_back(boxOf(q));
      in.quadGrid = flatten(quadGrid);
    }
    in.wallTextures = wallTexturesOf(walls, textures.size());
  }
  in.lights.clear();
  for (const LightSource& light : lights) in.lights.push_back(reachOf(light));
  for (auto& [index, stops] : in.wallTextures) stops = wallStopsShadowRays(textures.at(index));
  k.setUp = setUp;
  k.account = CorridorSearchAccount();
  return setUp;
}

std::shared_ptr<const RaycastSetUp> keptRaycastSetUp() {
  Kept& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  return k.setUp;
}

void forgetRaycastSetUp() {
  Kept& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  k.setUp.reset();
  k.inputs = Inputs();
  k.account = CorridorSearchAccount();
  CellTable::Storage memory;
  std::lock_guard<std::mutex> spare(k.spareLock);
  std::swap(memory, k.spare);
  k.keeping = false;
}

std::size_t keptCellTableBytes() {
  Kept& k = kept();
  std::lock_guard<std::mutex> hold(k.spareLock);
  return k.spare.bytes();
}

CorridorSearchAccount corridorSearchAccount() {
  Kept& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  return k.account;
}

}  // namespace sorrel
