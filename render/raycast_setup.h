#pragma once
// What the raycast renderer works out about a world before its first ray: the cell table and the
// shadow hints. A game draws the same map frame after frame, so the last world's set-up is kept
// and served again while every input it was built from holds the same values.

#include <cstdint>
#include <memory>
#include <vector>

#include "render/raycast_lighting.h"
#include "render/world.h"

namespace sorrel {

struct RaycastSetUp {
  RaycastSetUp(const IntGrid& walls, const IntGrid& lowerTextures, const IntGrid& upperTextures,
               const IntGrid& lowerOffsets, const IntGrid& upperOffsets, float tile,
               const std::vector<Quad>& quads, const QuadGrid& quadGrid,
               const TextureTable& textures, const std::vector<LightSource>& lights)
      : cells(walls, lowerTextures, upperTextures, lowerOffsets, upperOffsets, tile, quads,
              quadGrid),
        shadowHints(cells, textures, lights, tile) {}
  const CellTable cells;
  const ShadowHints shadowHints;
};

// The set-up for these inputs: the kept one when they equal (by value, textures by the bytes
// the set-up reads) those it was built from, otherwise a new one, which is kept in its place.
// Safe to call from several threads; a render holds its set-up for as long as it runs.
std::shared_ptr<const RaycastSetUp> raycastSetUp(
    const IntGrid& walls, const IntGrid& lowerTextures, const IntGrid& upperTextures,
    const IntGrid& lowerOffsets, const IntGrid& upperOffsets, float tile,
    const std::vector<Quad>& quads, const QuadGrid& quadGrid, const TextureTable& textures,
    const std::vector<LightSource>& lights);

// Drops the kept set-up, so the next render builds its own (a game leaving its map frees it).
void forgetRaycastSetUp();

}  // namespace sorrel
