#pragma once
// The raycast renderer: one ray per step x step block, walked through the map cell by cell,
// textured, layered through translucent texels, bounced off mirror texels, lit with the point
// lights and fogged with distance. Sample rows are shared out to pooled worker threads.

#include <cfloat>
#include <cstdint>
#include <vector>

#include "render/velvo_image.h"
#include "render/world.h"

namespace sorrel {

// Renders the world as seen from (cameraX, height above the lower plane of its cell, cameraY)
// with the given yaw and tilt into output's pixels. Also reads the renderer settings, `faces` and
// `quadGrid`. Does nothing for a null output, an output without pixels or a step below 1; with a
// tile size that is not positive and finite it paints only the fog colour.
void renderScene(float cameraX, float cameraY, float yaw, float tilt, const IntGrid& wallGrid,
                 const IntGrid& lowerTextures, const IntGrid& upperTextures,
                 const IntGrid& lowerOffsets, const IntGrid& upperOffsets,
                 const std::vector<VelvoImage*>& textureList, VelvoImage* output,
                 const std::vector<LightSource>& lightList, float minLight, float maxLight);

// Ray parameter of the first boundary of `cell` on one axis in the direction of stepSign; a ray
// that never reaches one (component 0) gets the largest float. Shared with the shadow rays.
inline float firstBoundary(std::int32_t cell, std::int32_t stepSign, float tile, float o, float d) {
  const std::int64_t boundary = static_cast<std::int64_t>(cell) + (stepSign > 0 ? 1 : 0);
  const float t = (static_cast<float>(boundary) * tile - o) / d;
  // A component of exactly 0 never crosses a boundary on its axis; the quotient would be -inf or
  // NaN there and send the walk sideways, past the cells the ray really crosses.
  return t >= 0.0f ? t : FLT_MAX;
}

// renderScene on the process-wide world, camera and settings.
void raycastWorld(VelvoImage* output);

}  // namespace sorrel
