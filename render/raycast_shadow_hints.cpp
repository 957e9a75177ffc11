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

}  // namespace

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
