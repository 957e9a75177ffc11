// The raycast set-up kept between frames, with the copy of the inputs it was built from.
#include "render/raycast_setup.h"

#include <algorithm>
#include <array>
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

// Everything a set-up was built from, as values.
struct Inputs {
  IntGrid grids[5];  // walls, lower and upper textures, lower and upper offsets
  std::uint32_t tile = 0;
  std::vector<std::array<std::uint32_t, 6>> quadBoxes;
  QuadGrid quadGrid;
  std::vector<std::array<std::uint32_t, 4>> lights;
  // Each wall texture index of the map, ascending, with whether its texture stops shadow rays:
  // all the shadow hints learn of the textures.
  std::vector<std::pair<std::int32_t, bool>> wallTextures;
};

struct Kept {
  std::mutex lock;  // both below
  Inputs inputs;
  std::shared_ptr<const RaycastSetUp> setUp;
  // Whether setUp has every corridor (it was served again unchanged).
  bool upgraded = false;
};

Kept& kept() {
  static Kept k;
  return k;
}

}  // namespace

std::vector<std::size_t> cellsWithQuads(const CellTable& cells) {
  const MapSize size = cells.size();
  const std::size_t count = static_cast<std::size_t>(size.w) * static_cast<std::size_t>(size.h);
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < count; ++i)
    if (cells.data()[i].quadCount != 0) found.push_back(i);
  return found;
}

std::shared_ptr<const RaycastSetUp> raycastSetUp(
    const IntGrid& walls, const IntGrid& lowerTextures, const IntGrid& upperTextures,
    const IntGrid& lowerOffsets, const IntGrid& upperOffsets, float tile,
    const std::vector<Quad>& quads, const QuadGrid& quadGrid, const TextureTable& textures,
    const std::vector<LightSource>& lights) {
  const IntGrid* grids[5] = {&walls, &lowerTextures, &upperTextures, &lowerOffsets,
                             &upperOffsets};
  Kept& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  Inputs& in = k.inputs;
  const auto sameCells = [&] {
    if (!k.setUp || in.tile != bitsOf(tile)) return false;
    for (int g = 0; g < 5; ++g)
      if (in.grids[g] != *grids[g]) return false;
    if (in.quadBoxes.size() != quads.size()) return false;
    for (std::size_t i = 0; i < quads.size(); ++i)
      if (in.quadBoxes[i] != boxOf(quads[i])) return false;
    return in.quadGrid == quadGrid;
  };
  // Only asked with the same cells, so the same walls: the same wall textures by index.
  const auto sameHints = [&] {
    if (in.lights.size() != lights.size()) return false;
    for (std::size_t i = 0; i < lights.size(); ++i)
      if (in.lights[i] != reachOf(lights[i])) return false;
    for (const auto& [index, stops] : in.wallTextures)
      if (wallStopsShadowRays(textures.at(index)) != stops) return false;
    return true;
  };
  const bool cellsKept = sameCells();
  if (cellsKept && sameHints()) {
    if (!k.upgraded) {
      k.upgraded = true;
      k.setUp = std::make_shared<const RaycastSetUp>(*k.setUp, textures, lights, tile);
    }
    return k.setUp;
  }

  std::shared_ptr<const CellTable> table =
      cellsKept ? k.setUp->cellTable
                : std::make_shared<const CellTable>(walls, lowerTextures, upperTextures,
                                                    lowerOffsets, upperOffsets, tile, quads,
                                                    quadGrid);
  // Forgotten first: a failed build must not leave inputs that name the old set-up.
  k.setUp.reset();
  k.upgraded = false;
  auto setUp = std::make_shared<const RaycastSetUp>(std::move(table), textures, lights, tile,
                                                    ShadowHints::Corridors::kNone);
  if (!cellsKept) {
    for (int g = 0; g < 5; ++g) in.grids[g] = *grids[g];
    in.tile = bitsOf(tile);
    in.quadBoxes.clear();
    for (const Quad& q : quads) in.quadBoxes.push_back(boxOf(q));
    in.quadGrid = quadGrid;
    in.wallTextures.clear();
    for (const std::vector<std::int32_t>& row : walls)
      for (std::int32_t wall : row)
        if (wall > 0) in.wallTextures.emplace_back(wall, false);
    std::sort(in.wallTextures.begin(), in.wallTextures.end());
    in.wallTextures.erase(std::unique(in.wallTextures.begin(), in.wallTextures.end()),
                          in.wallTextures.end());
  }
  in.lights.clear();
  for (const LightSource& light : lights) in.lights.push_back(reachOf(light));
  for (auto& [index, stops] : in.wallTextures) stops = wallStopsShadowRays(textures.at(index));
  k.setUp = setUp;
  return setUp;
}

void forgetRaycastSetUp() {
  Kept& k = kept();
  std::lock_guard<std::mutex> hold(k.lock);
  k.setUp.reset();
  k.upgraded = false;
  k.inputs = Inputs();
}

}  // namespace sorrel
