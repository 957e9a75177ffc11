#pragma once
// The world the renderers draw: five integer grids of map cells, the texture list, the free quads
// with their per-cell grid, and the point lights. Scripts replace them through the Velvo natives;
// both renderers, the shadow rays and the Kiln queries read them.
//
// Coordinates: scripts give points as (x, y, height); internally a point is (x, tileSize - height,
// y), so y grows downward. Map cell (cx, cz) = (x / tileSize, z / tileSize) truncated toward zero;
// every grid is indexed [cx][cz]. The map's size is that of `walls`.

#include <cstdint>
#include <vector>

#include "render/geometry.h"
#include "render/velvo_image.h"

namespace sorrel {

struct LightSource {
  Vec3 position;  // internal coordinates
  Vec3 colour;    // multipliers, 1.0 for a channel of 255; not clamped
  float radius = 0.0f;  // world units: the light reaches exactly this far
};

// The render library owns the world; nothing reads or writes it during static initialisation,
// so its place among the process-wide objects needs no ordering across files.
extern IntGrid walls;      // texture index of a wall block filling the cell; <= 0 none
extern IntGrid roofs;      // texture index of the lower plane (the floor); <= 0 none
extern IntGrid floors;     // texture index of the upper plane (the ceiling); <= 0 none
extern IntGrid roofsOff;   // the upper plane lies at y = -offset
extern IntGrid floorsOff;  // the lower plane lies at y = tileSize + offset
extern std::vector<VelvoImage*> textures;  // index 0 means none; entries may be null
extern std::vector<Quad> faces;
extern QuadGrid quadGrid;
extern std::vector<LightSource> lights;

// The image a texture index names when it is usable: 0 < index < size, the entry non-null,
// listed as a live image, with pixels and both sides at least 1; otherwise null (the surface is
// absent for the renderers and opaque for shadow rays). Reads liveVelvoImages, so call it on the
// script thread or while no one changes the set.
const VelvoImage* validTexture(const std::vector<VelvoImage*>& list, std::int32_t index);

// The same test for every index at once, made once per render so that worker threads index a
// flat list instead of the live set.
class TextureTable {
 public:
  explicit TextureTable(const std::vector<VelvoImage*>& list);
  const VelvoImage* at(std::int32_t index) const {
    if (index <= 0 || static_cast<std::size_t>(index) >= images_.size()) return nullptr;
    return images_[static_cast<std::size_t>(index)];
  }
  // One past the largest index at() may answer with an image.
  std::size_t size() const { return images_.size(); }

 private:
  std::vector<const VelvoImage*> images_;
};

// A script point (x, y, height) in internal coordinates.
inline Vec3 internalPoint(float x, float y, float height, float tile) {
  return {x, tile - height, y};
}

// The light of spawnLight: colour channels divided by 255 in float, radius as given.
LightSource makeLight(float x, float y, float height, std::int32_t r, std::int32_t g,
                      std::int32_t b, float intensity, float tile);

// Replaces quadGrid by W rows of H lists filled from faces.
void buildQuadGrid(std::int32_t w, std::int32_t h, float tile);

// After a map or quad change: rebuilds the quad grid to the shape of walls with the current tile
// size, but only when walls has a first row that is not empty; otherwise the grid stays as it was.
void rebuildQuadGridForWalls();

}  // namespace sorrel
