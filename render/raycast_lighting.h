#pragma once
// Light at a surface point for the raycast renderer: an ambient level plus every point light in
// range whose shadow ray, walked through the map from the point toward the light, is not blocked.
// Opaque texels and step faces block a shadow ray; translucent texels tint and dim it.

#include <vector>

#include "render/geometry.h"
#include "render/velvo_image.h"
#include "render/world.h"

namespace sorrel {

// What one render reads of the world, with the texture indices resolved once up front so that
// worker threads never consult the live-image set.
struct WorldView {
  const IntGrid& walls;
  const IntGrid& lowerTextures;  // `roofs`
  const IntGrid& upperTextures;  // `floors`
  const IntGrid& lowerOffsets;   // `floorsOff`
  const IntGrid& upperOffsets;   // `roofsOff`
  const TextureTable& textures;
  const std::vector<Quad>& quads;
  const QuadGrid& quadGrid;
  const std::vector<LightSource>& lights;
  float tileSize;
};

// The light multiplier per channel (x = red, y = green, z = blue) at internal point p.
Vec3 lightAt(const WorldView& world, Vec3 p, float minBright, float maxBright);

// True when the segment from `from` to `to` is blocked; otherwise `colour` holds the light that
// gets through.
bool isObstructed(const WorldView& world, Vec3 from, Vec3 to, Vec3& colour);

// The same two on the process-wide world and tile size (resolving the textures per call).
Vec3 lightAt(Vec3 p, float minBright, float maxBright);
bool isObstructed(Vec3 from, Vec3 to, const IntGrid& walls, const IntGrid& upperTextures,
                  const IntGrid& lowerTextures, const std::vector<VelvoImage*>& textureList,
                  const IntGrid& upperOffsets, const IntGrid& lowerOffsets, float tile,
                  Vec3& colour);

}  // namespace sorrel
