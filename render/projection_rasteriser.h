#pragma once
// The second renderer: every visible element of the map becomes textured quads that are clipped
// at a near plane, projected with perspective and rasterised with a depth buffer, on the calling
// thread. No lighting, mirrors or distance fog; the fog colour only clears the image.

#include <cstdint>
#include <vector>

#include "render/geometry.h"
#include "render/velvo_image.h"

namespace sorrel {

// Draws the world into `output` from the camera at (cameraX, cameraY) (map plane) looking along
// yaw and tilt (radians). Reads tileSize, hFOV, cameraHeightOffset, maxDistance and the fog colour
// from the renderer settings. An output without pixels is left alone.
void renderProjectionScene(float cameraX, float cameraY, float yaw, float tilt,
                           const IntGrid& walls, const IntGrid& roofs, const IntGrid& floors,
                           const IntGrid& floorsOff, const IntGrid& roofsOff,
                           const std::vector<VelvoImage*>& textures, const std::vector<Quad>& quads,
                           VelvoImage* output);

// One face the rasteriser makes of the map: corners in the order that takes the texture
// coordinates (0, 0), (1, 0), (1, 1), (0, 1), in internal coordinates.
struct ProjectionFace {
  Vec3 corners[4];
  std::int32_t texture;
};

// The faces of every map cell in drawing order: walls toward open neighbours (-x, +x, -z, +z),
// the upper and lower plane, then the step faces toward the +x and +z neighbours.
std::vector<ProjectionFace> projectionFaces(const IntGrid& walls, const IntGrid& roofs,
                                            const IntGrid& floors, const IntGrid& floorsOff,
                                            const IntGrid& roofsOff, float tile);

// Straight-alpha "over" of src onto dst, in place.
void blendPixelOver(std::uint8_t* dst, const std::uint8_t* src);

}  // namespace sorrel
