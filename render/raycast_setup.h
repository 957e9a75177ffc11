#pragma once
// What the raycast renderer works out about a world before its first ray: the cell table and the
// shadow hints. A game draws the same map frame after frame, so the last world's set-up is kept
// and served again while every input it was built from holds the same values.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "render/raycast_lighting.h"
#include "render/world.h"

namespace sorrel {

struct RaycastSetUp {
  // Without corridors; light lists when they cost no more than `listBudget` (see ShadowHints).
  RaycastSetUp(std::shared_ptr<const CellTable> table, const std::vector<LightSource>& lights,
               float tile, std::int64_t listBudget = ShadowHints::kUnlimited)
      : cellTable(std::move(table)),
        cells(*cellTable),
        shadowHints(cells, lights, tile, listBudget) {}
  // `kept` with the search for every part's corridor taken on by `budget` (same world, same
  // inputs; see ShadowHints).
  RaycastSetUp(const RaycastSetUp& kept, const TextureTable& textures,
               const std::vector<LightSource>& lights, float tile,
               std::int64_t budget = ShadowHints::kUnlimited)
      : cellTable(kept.cellTable),
        cells(*cellTable),
        shadowHints(kept.shadowHints, cells, textures, lights, tile, budget) {}
  // Shared with the next set-up when only the lights or the wall textures' pixels change.
  const std::shared_ptr<const CellTable> cellTable;
  const CellTable& cells;
  const ShadowHints shadowHints;
};

// The set-up for these inputs: the kept one when they equal (by value, textures by the bytes
// the set-up reads) those it was built from, otherwise a new one, which is kept in its place.
// Its cell table is the kept one renewed where a few grid values or the quads changed and no
// render holds it (CellTable::renew), else built afresh.
// A new one has no corridors; while it is served again without every corridor, it is rebuilt
// with a share of that search: a world that holds still repays the search over its frames, and
// one that changes every frame (or a first frame) never pays it. Each frame served earns
// kCorridorStepsPerSample steps for each of its samples (`frameSamples`; all the search at once
// when not given), and a share spends only steps earned: what it costs to take over the set-up
// so far and the rows it searches, a row at least, or the light lists alone when a first frame
// left them (frames too small for that leave their steps to later ones). So the search adds no
// more than a part of the frames' own work, whatever the size of the picture: a step of the
// search costs about 25 instructions, a sample's light and shadows several hundred, most of
// which the corridors spare.
// Safe to call from several threads; a render holds its set-up for as long as it runs.
constexpr std::int64_t kCorridorStepsPerSample = 8;
std::shared_ptr<const RaycastSetUp> raycastSetUp(
    const IntGrid& walls, const IntGrid& lowerTextures, const IntGrid& upperTextures,
    const IntGrid& lowerOffsets, const IntGrid& upperOffsets, float tile,
    const std::vector<Quad>& quads, const QuadGrid& quadGrid, const TextureTable& textures,
    const std::vector<LightSource>& lights, std::int64_t frameSamples = -1);

// The steps the frames served the kept set-up have earned for its corridor search, and those
// the search has spent: spent never exceeds earned.
struct CorridorSearchAccount {
  std::int64_t earned = 0, spent = 0;
};
CorridorSearchAccount corridorSearchAccount();

// The kept set-up as it stands, or null: a look that, unlike raycastSetUp, changes nothing.
std::shared_ptr<const RaycastSetUp> keptRaycastSetUp();

// Drops the kept set-up, so the next render builds its own, and the memory kept for the next
// cell table (a game leaving its map frees them).
void forgetRaycastSetUp();

// The memory kept for the next cell table, in bytes: those arrays of a dropped table that fit
// (keptMemoryFits) what their counterparts in the last table built use; the others are given
// back, so what is kept follows the map drawn.
std::size_t keptCellTableBytes();

}  // namespace sorrel
