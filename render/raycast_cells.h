#pragma once
// The cell table of the raycast renderer: one flat record per map cell with what the walks read
// of it (walls, textures, plane levels, step faces, quads), built once per changed world and kept
// between frames by the set-up (raycast_setup.h). Built in raycast_cells.cpp, renewed in place
// after small edits in raycast_cell_renewal.cpp.

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "render/geometry.h"
#include "render/world.h"

namespace sorrel {

class FaceLevels;

// Facts of one map cell that do not depend on the ray, gathered once per render so the walks
// read one flat record per cell instead of five grids with bounds checks.
// The fields are ordered so the record packs without holes: a large map holds one per cell,
// and a first frame writes every byte of them into memory the process takes afresh.
struct CellInfo {
  std::int32_t wall = 0;
  std::int32_t upperTexture = 0;
  std::int32_t lowerTexture = 0;
  // Step faces toward the neighbours (bit n for x - 1, x + 1, z - 1, z + 1) that exist and are
  // taller than a seam; [0] the upper family, [1] the lower. The renderer and the shadow ray
  // measure the levels differently, so each has its own set. A shadow face may lie on the
  // map's edge, toward a neighbour beyond it where the texture grids reach there: bit 4 + n of
  // shadowFaces marks it (kBeyondMap), as FaceLevels reads that neighbour elsewhere.
  std::uint8_t renderFaces[2] = {0, 0};
  std::uint8_t shadowFaces[2] = {0, 0};
  static constexpr unsigned kBeyondMap = 16;
  // Faces of renderFaces whose first-pass owner is the neighbour: bit 4 x family + n.
  std::uint8_t neighbourOwns = 0;
  bool ownedByNeighbour(int family, int n) const {
    return (neighbourOwns & (1u << (4 * family + n))) != 0;
  }
  // No quads, no wall block and no step faces: a walk tests at most the two planes here.
  bool renderPlain = false;
  bool shadowPlain = false;
  // What a shadow walk must test here, as bits: a plane of each family at its common level
  // (CellTable::commonLevel) or at another, quads, a wall block, step faces of each family. A
  // walk that misses the common levels, or whose heights miss every face of a family
  // (CellTable::faceSpanLo/Hi), drops those bits and steps over a cell left with none at once.
  static constexpr std::uint8_t kUpperAtCommon = 1, kLowerAtCommon = 2, kUpperElsewhere = 4,
                                kLowerElsewhere = 8, kQuads = 16, kWall = 32, kUpperFaces = 64,
                                kLowerFaces = 128;
  std::uint8_t shadowNeeds = 0;
  // Whether the cell lists valid quads (CellTable::quadsOf).
  bool hasQuads() const { return (shadowNeeds & kQuads) != 0; }
  // The planes' heights: minus the upper offset and tileSize plus the lower offset.
  float upperLevel = 0.0f;
  float lowerLevel = 0.0f;
  // With quads, the place of the cell's CellTable::QuadCell record; otherwise 0. Read through
  // CellTable.
  std::uint32_t extra = 0;
};
static_assert(sizeof(CellInfo) <= 32, "a cell's record grows the table of every large map");

// A cell's sides: x = x0, x1 and z = z0, z1. They follow from its place and the tile, so the
// table computes them once per row and column rather than holding them in every cell.
struct CellSides {
  float x0 = 0.0f, x1 = 0.0f, z0 = 0.0f, z1 = 0.0f;
};

// The memory of the cell table's array of cells, and of the set-up's grid values kept apart
// (TableVector); the table's other arrays (quad lists, sides, rows of planes) are plain vectors
// in the C library's heap. The cells are written through at once when a table is built, and on
// memory fresh from the system that costs a fault per 4 KB page, several microseconds each on a
// virtual machine: a large map's first frame paid more for its faults than for its work. Arrays
// of kLargeTableBytes and more are placed on huge-page boundaries and offered to the system as
// huge pages, which fault once per 2 MB; where it declines, the pages fault as before. Such an
// array takes whole blocks of kTableBlockBytes: up to 2 MB more than its elements need.
void* allocateLargeTable(std::size_t bytes);
void freeLargeTable(void* memory, std::size_t bytes) noexcept;
constexpr std::size_t kLargeTableBytes = std::size_t{256} << 10;
constexpr std::size_t kTableBlockBytes = std::size_t{2} << 20;

template <class T>
struct TableAllocator {
  using value_type = T;
  TableAllocator() noexcept = default;
  template <class U>
  TableAllocator(const TableAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    if (n * sizeof(T) < kLargeTableBytes) return std::allocator<T>().allocate(n);
    return static_cast<T*>(allocateLargeTable(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kLargeTableBytes) std::allocator<T>().deallocate(p, n);
    else freeLargeTable(p, n * sizeof(T));
  }
  template <class U>
  bool operator==(const TableAllocator<U>&) const noexcept {
    return true;
  }
};
template <class T>
using TableVector = std::vector<T, TableAllocator<T>>;

// The cells of the map (the shape of the walls grid), read with missing cells as 0.
class CellTable {
 public:
  struct Storage;
  CellTable(const IntGrid& walls, const IntGrid& lowerTextures, const IntGrid& upperTextures,
            const IntGrid& lowerOffsets, const IntGrid& upperOffsets, float tile,
            const std::vector<Quad>& quads, const QuadGrid& quadGrid);
  // The same in the memory of `storage` (a dropped table's, see takeStorage).
  CellTable(const IntGrid& walls, const IntGrid& lowerTextures, const IntGrid& upperTextures,
            const IntGrid& lowerOffsets, const IntGrid& upperOffsets, float tile,
            const std::vector<Quad>& quads, const QuadGrid& quadGrid, Storage storage);
  // Not copied: a table is large, and set-ups share it instead.
  CellTable(const CellTable&) = delete;
  CellTable& operator=(const CellTable&) = delete;
  MapSize size() const { return size_; }
  bool contains(std::int64_t cx, std::int64_t cz) const {
    return cx >= 0 && cz >= 0 && cx < size_.w && cz < size_.h;
  }
  // Only for cells inside size().
  const CellInfo& at(std::int32_t cx, std::int32_t cz) const {
    return cells_[static_cast<std::size_t>(cx) * static_cast<std::size_t>(size_.h) +
                  static_cast<std::size_t>(cz)];
  }
  // The sides of cell (cx, cz), inside size(): x0 = cx x tile, x1 = (cx + 1) x tile, and so on.
  CellSides sidesOf(std::int32_t cx, std::int32_t cz) const {
    return sidesIn(xSides_.data(), zSides_.data(), cx, cz);
  }
  // The same from the tables xSides() and zSides() give, for a reader that holds them.
  static CellSides sidesIn(const float* xSides, const float* zSides, std::int32_t cx,
                           std::int32_t cz) {
    const auto x = static_cast<std::size_t>(cx), z = static_cast<std::size_t>(cz);
    return {xSides[x], xSides[x + 1], zSides[z], zSides[z + 1]};
  }
  // The sides of the cell at a place in data() (32-bit, as the shadow hints hold them).
  CellSides sidesAt(std::uint32_t place) const {
    const auto h = static_cast<std::uint32_t>(size_.h);
    return sidesOf(static_cast<std::int32_t>(place / h), static_cast<std::int32_t>(place % h));
  }
  // The sides along each axis, w + 1 and h + 1 of them: sidesOf reads x0 and x1 at cx and
  // cx + 1, z0 and z1 at cz and cz + 1.
  const float* xSides() const { return xSides_.data(); }
  const float* zSides() const { return zSides_.data(); }
  // The levels of the faces of `cell`, a record of this table (FaceLevels).
  FaceLevels levelsOf(const CellInfo& cell) const;
  // A quad list of the table: how many valid quads it holds and where their indices start, and
  // the smallest box holding the padded boxes of those quads (a ray that misses it misses every
  // one of their boxes, so none of their triangles need testing). Neighbouring cells with the
  // same quads share one, so a quad spanning the map costs a list per change of what lies
  // beside it, not one per cell. A cell with quads names its list by CellInfo::extra.
  struct QuadCell {
    std::uint32_t start = 0, count = 0;
    float minX = 0.0f, maxX = 0.0f, minY = 0.0f, maxY = 0.0f, minZ = 0.0f, maxZ = 0.0f;
  };
  // Where a cell has no quad list.
  static constexpr std::uint32_t kNoQuads = UINT32_MAX;
  // Only for a cell with quads: its list, and that list's place among quadCellCount().
  const QuadCell& quadBoxOf(const CellInfo& cell) const { return quadCells_[cell.extra]; }
  std::uint32_t quadListOf(const CellInfo& cell) const { return cell.extra; }
  // The quad lists, by place.
  std::size_t quadCellCount() const { return quadCells_.size(); }
  const QuadCell& quadCellAt(std::size_t place) const { return quadCells_[place]; }
  // How many valid quads the cell lists.
  std::uint32_t quadCountOf(const CellInfo& cell) const {
    return cell.hasQuads() ? quadBoxOf(cell).count : 0;
  }
  // The cell's valid quad indices in list order (quadCountOf(cell) of them).
  const std::int32_t* quadsOf(const CellInfo& cell) const {
    return quadIndices_.data() + (cell.hasQuads() ? quadBoxOf(cell).start : 0);
  }
  // Beside each of quadsOf(cell), that quad's horizontal extent (its box's x and z ranges).
  struct Footprint {
    float minX, maxX, minZ, maxZ;
  };
  const Footprint* footprintsOf(const CellInfo& cell) const {
    return footprints_.data() + (cell.hasQuads() ? quadBoxOf(cell).start : 0);
  }
  const CellInfo* data() const { return cells_.data(); }
  // Every array a table fills, and the rows of planes it reads the grids through. The cells'
  // array is sized once per table; the quad lists grow as cells need new ones. A world
  // changed frame after frame builds each table in the memory of the one dropped before it
  // rather than taking it afresh from the system, array by array where it fits
  // (keptMemoryFits).
  struct Plane {
    std::int32_t has = 0, offset = 0;
  };
  struct Storage {
    TableVector<CellInfo> cells;
    std::vector<std::int32_t> quadIndices;
    std::vector<Footprint> footprints;
    std::vector<QuadCell> quadCells;
    std::vector<float> xSides, zSides;
    std::vector<Plane> planeRows, edgePlanes;
    std::vector<std::uint32_t> levelRow;
    // The bytes of each array, in the order above: held (capacity, with the block rounding of
    // the table allocator) or used (size).
    static constexpr std::size_t kArrays = 9;
    using Bytes = std::array<std::size_t, kArrays>;
    Bytes heldBytes() const;
    Bytes usedBytes() const;
    // The memory held, in bytes.
    std::size_t bytes() const;
    // Gives back each array whose memory does not fit (keptMemoryFits) the bytes `used` of its
    // counterpart in the table it is to serve.
    void keepFitting(const Bytes& used);
  };
  // The arrays, taken from a table about to be dropped (which is left without cells).
  Storage takeStorage();
  // The memory the table holds, in bytes: only the tests ask, to see what a map's table costs
  // (the set-up judges kept memory array by array, by usedBytes and Storage).
  std::size_t storageBytes() const;
  // What of its memory the table's arrays use (Storage's order).
  Storage::Bytes usedBytes() const;
  // A grid place (x, z) whose value changed in one of the five grids.
  struct Place {
    std::int32_t x = 0, z = 0;
  };
  // The most changed places a renewal takes: past that, building afresh costs less.
  std::size_t renewablePlaces() const;
  // Renews in place the records the changed values at `places` reach (the place's cell and its
  // neighbours; places off the map but for the row and column beyond it reach none), with
  // `quadsChanged` the quad lists, and for another tile the levels of the lower planes: the
  // table then reads as one built afresh from these inputs. The grids' shapes must be those the
  // table was built from, and no render may hold the table. False, with the table unchanged,
  // when building afresh is due instead: more places than renewablePlaces(), or the tile cannot
  // be changed in place (retilable).
  bool renew(const IntGrid& walls, const IntGrid& lowerTextures, const IntGrid& upperTextures,
             const IntGrid& lowerOffsets, const IntGrid& upperOffsets, float tile,
             const std::vector<Quad>& quads, const QuadGrid& quadGrid,
             const std::vector<Place>& places, bool quadsChanged);
  // The level most plain cells have their plane of a family at (0 upper, 1 lower), where some
  // plain cell has one.
  bool hasCommonLevel(int family) const { return hasCommon_[family]; }
  float commonLevel(int family) const { return common_[family]; }
  // The least FaceLevels::shadowLo and the greatest shadowHi of a family's faces; none when
  // lo > hi.
  float faceSpanLo(int family) const { return faceSpanLo_[family]; }
  float faceSpanHi(int family) const { return faceSpanHi_[family]; }

 private:
  friend class FaceLevels;
  // The quad lists of the quad grid, each cell's record made to match.
  void fillQuads(const std::vector<Quad>& quads, const QuadGrid& quadGrid);
  // The list of the valid quads of `list`, sharing the list `before` (of the cell before in its
  // row) or `above` (at its z in the row before) where it is the same: a quad covers the cells
  // of its box, so neighbours mostly list the same quads. kNoQuads when `list` names no valid
  // quad.
  std::uint32_t listOf(const std::vector<std::int32_t>& list, std::uint32_t before,
                       std::uint32_t above, const std::vector<Quad>& quads);
  // The lists of the cells of row cx into `lists` (h of them, kNoQuads where none), which holds
  // those of row cx - 1.
  void rowQuads(std::int32_t cx, const std::vector<Quad>& quads, const QuadGrid& quadGrid,
                std::uint32_t* lists);
  // A cell's list, from rowQuads, into its record.
  static void giveQuads(std::uint32_t list, CellInfo& cell) {
    if (list == kNoQuads) return;
    cell.extra = list;
    cell.shadowNeeds |= CellInfo::kQuads;
  }
  // The planes of the row and column beyond the map on each side (edgePlanes_), which the
  // shadow rule's faces of the cells on the map's edge read where the texture grids reach there.
  void fillEdgePlanes(const IntGrid& lowerTextures, const IntGrid& upperTextures,
                      const IntGrid& lowerOffsets, const IntGrid& upperOffsets);
  // The common levels from levelCounts_; shadowNeeds of one cell from them.
  void pickCommonLevels();
  void fillShadowNeeds(CellInfo& cell) const;
  // faceSpanLo/Hi of a family widened by the cell's faces, or by one face's lo and hi.
  void widenFaceSpan(const CellInfo& cell, int family);
  void widenFaceSpan(int family, float lo, float hi);
  // How a plain cell's planes count toward levelCounts_: +1 or -1.
  void countLevels(const CellInfo& cell, std::int64_t by);
  // Whether the table's levels can be moved to `tile` in place (retile) and then read as a
  // build's at that tile, with these offsets of the lower planes; retile does it.
  bool retilable(const IntGrid& lowerOffsets, float tile) const;
  void retile(float tile);

  MapSize size_;
  float tile_ = 0.0f;  // built at
  bool hasCommon_[2] = {false, false};
  float common_[2] = {0.0f, 0.0f};
  float faceSpanLo_[2] = {1.0f, 1.0f}, faceSpanHi_[2] = {0.0f, 0.0f};
  // Per family, each level of plain cells' planes with how many there are (none at 0).
  std::vector<std::pair<float, std::int64_t>> levelCounts_[2];
  TableVector<CellInfo> cells_;
  // The cells' sides along each axis: w + 1 and h + 1 of them.
  std::vector<float> xSides_, zSides_;
  // The quad lists of the QuadCell records, end to end, without indices naming no quad.
  std::vector<std::int32_t> quadIndices_;
  std::vector<Footprint> footprints_;
  std::vector<QuadCell> quadCells_;
  // Per family, the planes beyond the map: the row at x = -1 (h of them), at x = w, the column
  // at z = -1 (w), at z = h. Only where some cell's shadow faces reach there (kBeyondMap).
  std::vector<Plane> edgePlanes_;
  // Scratch: the planes of the map rows around the one being filled, and the quad lists of the
  // row before.
  std::vector<Plane> planeRows_;
  std::vector<std::uint32_t> levelRow_;
};

// The levels of a cell's step faces (the face bits of CellInfo, [family][neighbour]), worked out
// where they are read from the planes on the face's two sides: the cell's and the neighbour's
// records. Only read where a face bit is set. The renderer's rule puts a neighbour without a
// plane at its offset anyway, the shadow rule at the plain level (0 above, the tile below); a
// cell without a plane of the family meets its neighbours at the plain level.
class FaceLevels {
 public:
  float renderLo(int family, int n) const { return std::min(own(family), level(family, n)); }
  float renderHi(int family, int n) const { return std::max(own(family), level(family, n)); }
  float shadowLo(int family, int n) const {
    return std::min(own(family), shadowLevel(family, n));
  }
  float shadowHi(int family, int n) const {
    return std::max(own(family), shadowLevel(family, n));
  }

 private:
  friend class CellTable;
  FaceLevels(const CellInfo& cell, const CellTable& table) : cell_(cell), table_(table) {}
  float plain(int family) const { return family == 0 ? 0.0f : table_.tile_; }
  float levelOf(int family, std::int32_t offset) const {
    return family == 0 ? -static_cast<float>(offset)
                       : table_.tile_ + static_cast<float>(offset);
  }
  float own(int family) const {
    const bool has = (family == 0 ? cell_.upperTexture : cell_.lowerTexture) > 0;
    return has ? (family == 0 ? cell_.upperLevel : cell_.lowerLevel) : plain(family);
  }
  // The neighbour's plane: whether it has one, and its level. A renderer's face lies inside
  // the map; only a shadow face may lie beyond it (CellInfo::kBeyondMap).
  const CellInfo& inside(int n) const {
    const std::ptrdiff_t h = table_.size_.h;
    return (&cell_)[n < 2 ? (n == 0 ? -h : h) : (n == 2 ? -1 : 1)];
  }
  float level(int family, int n) const {
    const CellInfo& other = inside(n);
    return family == 0 ? other.upperLevel : other.lowerLevel;
  }
  float shadowLevel(int family, int n) const {
    if ((cell_.shadowFaces[family] & (CellInfo::kBeyondMap << n)) != 0) {
      const CellTable::Plane beyond = edgePlane(family, n);
      return beyond.has != 0 ? levelOf(family, beyond.offset) : plain(family);
    }
    const CellInfo& other = inside(n);
    const bool has = (family == 0 ? other.upperTexture : other.lowerTexture) > 0;
    return has ? (family == 0 ? other.upperLevel : other.lowerLevel) : plain(family);
  }
  // Neighbour n's plane, beyond the map.
  CellTable::Plane edgePlane(int family, int n) const;
  const CellInfo& cell_;
  const CellTable& table_;
};

inline FaceLevels CellTable::levelsOf(const CellInfo& cell) const { return {cell, *this}; }

// Memory just taken for an array that is written through at once: its pages are made present in
// one call rather than one fault at a time. Only a hint.
void presentForWriting(const void* start, std::size_t bytes);

// Whether memory of `held` bytes kept for an array may serve one that uses `used` bytes: at most
// twice that, or kKeptSlackBytes more. Judged array by array, so memory kept between tables
// follows what the map drawn needs of each, not the largest map drawn before.
constexpr std::size_t kKeptSlackBytes = std::size_t{1} << 20;
constexpr bool keptMemoryFits(std::size_t held, std::size_t used) {
  return held <= kKeptSlackBytes || held - kKeptSlackBytes <= used || held / 2 <= used;
}

// The bytes an array like `Vector` takes for `bytes` of elements: the table allocator's block
// rounding included.
template <class Vector>
std::size_t bytesTakenFor(std::size_t bytes) {
  using T = typename Vector::value_type;
  if constexpr (std::is_same_v<Vector, TableVector<T>>)
    if (bytes >= kLargeTableBytes) return (bytes + kTableBlockBytes - 1) & ~(kTableBlockBytes - 1);
  return bytes;
}

// The bytes an array holds, and whether they fit (keptMemoryFits) an array of `used` bytes of
// elements taken afresh, rounding and all.
template <class Vector>
std::size_t heldBytesOf(const Vector& v) {
  return bytesTakenFor<Vector>(v.capacity() * sizeof(typename Vector::value_type));
}
template <class Vector>
bool heldFits(const Vector& v, std::size_t used) {
  return keptMemoryFits(heldBytesOf(v), bytesTakenFor<Vector>(used));
}

// Gives back the memory of `v` when it does not fit what `v` uses; the elements stay.
template <class Vector>
void fitToUse(Vector& v) {
  using T = typename Vector::value_type;
  if (heldFits(v, v.size() * sizeof(T))) return;
  Vector fitted;
  fitted.reserve(v.size());
  fitted.assign(v.begin(), v.end());
  v.swap(fitted);
}

// Room for `count` elements in `v`, which is about to be written through: new memory, when it
// takes any, is made present at once; memory that does not fit `count` is given back first.
// What `v` held is left undefined.
template <class Vector>
void reserveToWrite(Vector& v, std::size_t count) {
  using T = typename Vector::value_type;
  if (count <= v.capacity() && heldFits(v, count * sizeof(T))) return;
  Vector().swap(v);
  v.reserve(count);
  presentForWriting(v.data(), count * sizeof(typename Vector::value_type));
}

}  // namespace sorrel
