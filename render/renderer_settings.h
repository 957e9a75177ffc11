#pragma once
// The renderer's settings and camera: process-wide values with constant initial values, so they
// exist before any code runs and need no place in the order of static initialisation. Only the
// Velvo natives change them, on the script thread; renderers and threaded image operations read
// them while they run, and no native returns before its workers are joined.

#include <cstdint>

namespace sorrel {

// Upper bound on worker threads per raycast and per threaded image operation.
inline std::int32_t AllowedThreads = 6;
// Raycast sample spacing in pixels (one ray per step x step block); also the gap fill's grid.
inline std::int32_t step = 4;
// Edge of one map cell in world units, the height of a wall and the offset of the height axis.
inline float tileSize = 16.0f;
// End of a ray and full-fog distance of the raycaster, far limit of the rasteriser.
inline float maxDistance = 160.0f;
inline float playerx = 24.0f;  // camera, world x
inline float playery = 24.0f;  // camera, world y (the map's second axis)
// Eye height above the lower plane of the cell under the camera.
inline float cameraHeightOffset = 6.0f;
// Horizontal view factor: the image edges look along forward +- hFOV x right (a slope).
inline float hFOV = 1.5708f;
// Scale of the reflectivity of mirror texels.
inline float reflectionIntensity = 0.15f;
// Most mirror bounces of one raycast sample.
inline std::int32_t maxRaytrace = 2;
inline float minBright = 0.25f;  // ambient light added to every lit channel
inline float maxBright = 1.0f;   // cap of the light of every channel
// Camera yaw in radians: 0 looks along +x, growing toward +y.
inline float cameraangle = 0.0f;
// Camera pitch in radians; positive looks down.
inline float cameratilt = 0.0f;
// Fog and background colour, channels 0-255 (stored unclamped).
inline float fogR = 0.0f;
inline float fogG = 0.0f;
inline float fogB = 255.0f;
// Grey weights of the pixel operations; never changed at run time.
inline float gred1 = 0.55f;
inline float gred2 = 1.0f;
inline float ggreen1 = 0.65f;
inline float ggreen2 = 1.457f;
inline float gblue1 = 0.475f;
inline float gblue2 = 2.0f;

// Degrees to the view factor and back: the float constant scripts have always been given, not
// pi / 180 at full precision, so setFov(60) reads back as 59.
constexpr float kDegreeFactor = 0.0174533f;

}  // namespace sorrel
