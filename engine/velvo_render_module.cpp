// Velvo natives of the renderer: settings and camera, the world's map, quads and lights, and the
// raycast.
#include <cmath>

#include "common/saturating.h"
#include "engine/velvo_render_natives.h"
#include "engine/world_conversion.h"
#include "render/raycast.h"
#include "render/renderer_settings.h"
#include "render/world.h"

namespace sorrel {
namespace {

// Every getter that reports a whole number shares this one conversion from float through
// saturatingCast.
std::int32_t truncated(float value) { return saturatingCast<std::int32_t>(value); }

// Requires the argument at index, then converts it. The function and argument names go into any
// error.
float floatArg(const std::vector<Variable>& args, std::size_t index, std::string_view function,
               std::string_view name) {
  return floatValue(requireArg(args, index, function), function, name);
}

std::int32_t intArg(const std::vector<Variable>& args, std::size_t index,
                    std::string_view function, std::string_view name) {
  return integerValue(requireArg(args, index, function), function, name);
}

// Holds the result of movedPosition, which the two move natives share.
struct Position {
  float x;
  float y;
};

// The camera position after a move; walls do not stop it.
Position movedPosition(const std::vector<Variable>& args, std::string_view function) {
  // Distance and direction are read before any trigonometry, so a bad argument fails before the
  // camera is touched.
  const float distance = floatArg(args, 0, function, "distance");
  const bool forward = isTruthy(requireArg(args, 1, function));
  const float c = std::cos(cameraangle);
  const float s = std::sin(cameraangle);
  // Forward moves along (cos, sin) of cameraangle, and otherwise the move goes along the
  // perpendicular (-sin, cos). At angle 0 with distance 2, forward gives (x+2, y) and sideways
  // gives (x, y+2).
  if (forward) return {playerx + c * distance, playery + s * distance};
  return {playerx - s * distance, playery + c * distance};
}

}  // namespace

// spawnLight reads tileSize at each spawn, so a new size should be set before lights are spawned.
Variable setSize(const std::vector<Variable>& args) {
  tileSize = floatArg(args, 0, "Velvo.setSize", "tileSize");
  return noReturn();
}

Variable setLightLevel(const std::vector<Variable>& args) {
  minBright = floatArg(args, 0, "Velvo.setLightLevel", "min");
  maxBright = floatArg(args, 1, "Velvo.setLightLevel", "max");
  return noReturn();
}

Variable setPlayerHeight(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.setPlayerHeight";
  // The offset is read first: a bad offset is reported even when the height is bad too.
  const float offset = args.size() >= 2 ? floatValue(args[1], kName, "offset") : 0.0f;
  // The height is required, and the offset defaults to 0 when only one argument is given.
  const float height = floatArg(args, 0, kName, "height");
  // Twelfths: a height in feet with an offset in inches.
  constexpr float kOffsetUnits = 12.0f;
  // With height 5 and offset 6, this stores 5 + 6/12 = 5.5.
  cameraHeightOffset = height + offset / kOffsetUnits;
  return noReturn();
}

// Unlike the other getters, this one returns the stored float without conversion.
Variable getPlayerHeight(const std::vector<Variable>&) { return Variable(cameraHeightOffset); }

Variable setPlayerPosition(const std::vector<Variable>& args) {
  playerx = floatArg(args, 0, "Velvo.setPlayerPosition", "x");
  playery = floatArg(args, 1, "Velvo.setPlayerPosition", "y");
  return noReturn();
}

Variable getPlayerPosition(const std::vector<Variable>&) {
  return returnValues({Variable(truncated(playerx)), Variable(truncated(playery))});
}

Variable setPlayerRotation(const std::vector<Variable>& args) {
  cameraangle = floatArg(args, 0, "Velvo.setPlayerRotation", "rotation");
  return noReturn();
}

// The value comes back through truncated, so it need not equal the float that setPlayerRotation
// stored.
Variable getPlayerRotation(const std::vector<Variable>&) {
  return Variable(truncated(cameraangle));
}

Variable setRenderDistance(const std::vector<Variable>& args) {
  maxDistance = floatArg(args, 0, "Velvo.setRenderDistance", "distance");
  return noReturn();
}

Variable getRenderDistance(const std::vector<Variable>&) {
  return Variable(truncated(maxDistance));
}

Variable setTilt(const std::vector<Variable>& args) {
  cameratilt = floatArg(args, 0, "Velvo.setTilt", "tilt");
  return noReturn();
}

Variable getTilt(const std::vector<Variable>&) { return Variable(truncated(cameratilt)); }

// This commits the moved position, while dontMovePlayer runs the same computation and only returns
// it.
Variable movePlayer(const std::vector<Variable>& args) {
  const Position p = movedPosition(args, "Velvo.movePlayer");
  playerx = p.x;
  playery = p.y;
  return noReturn();
}

Variable dontMovePlayer(const std::vector<Variable>& args) {
  const Position p = movedPosition(args, "Velvo.dontMovePlayer");
  // Reports the position a move would reach, as whole numbers, and leaves the camera where it is.
  return returnValues({Variable(truncated(p.x)), Variable(truncated(p.y))});
}

// Registered as "threads". The image natives pass this count to their pixel work.
Variable setThreading(const std::vector<Variable>& args) {
  AllowedThreads = intArg(args, 0, "Velvo.threads", "count");
  return noReturn();
}

Variable setFog(const std::vector<Variable>& args) {
  fogR = floatArg(args, 0, "Velvo.fog", "r");
  fogG = floatArg(args, 1, "Velvo.fog", "g");
  fogB = floatArg(args, 2, "Velvo.fog", "b");
  return noReturn();
}

Variable setFov(const std::vector<Variable>& args) {
  // The angle is stored scaled by kDegreeFactor, and getFov divides by the same factor before
  // converting.
  hFOV = floatArg(args, 0, "Velvo.setFov", "fov") * kDegreeFactor;
  return noReturn();
}

Variable getFov(const std::vector<Variable>&) { return Variable(truncated(hFOV / kDegreeFactor)); }

Variable setAccuracy(const std::vector<Variable>& args) {
  // Registered as setAccuracy. bilinearSolid passes this value to its pass.
  step = intArg(args, 0, "Velvo.setAccuracy", "accuracy");
  return noReturn();
}

Variable getAccuracy(const std::vector<Variable>&) { return Variable(static_cast<int>(step)); }

Variable setReflection(const std::vector<Variable>& args) {
  reflectionIntensity = floatArg(args, 0, "Velvo.setReflection", "intensity");
  return noReturn();
}

Variable setRaytrace(const std::vector<Variable>& args) {
  maxRaytrace = intArg(args, 0, "Velvo.setRaytrace", "depth");
  return noReturn();
}

Variable setMap(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.setMap";
  // The map takes exactly the five grids, the textures and the quads.
  constexpr std::size_t kMapArguments = 7;
  // The count must match exactly, so a call with a missing or extra argument fails before any grid
  // is replaced.
  if (args.size() != kMapArguments) bindingError(kName, "expected 7 arguments");
  // Binds each grid global to its error text, so the loop converts arguments 1 to 5 in order and
  // names the first bad one.
  const struct {
    IntGrid& grid;
    const char* message;
  } grids[] = {
      {walls, "argument 1 (walls) must be a table of integer tables"},
      {roofs, "argument 2 (roofs) must be a table of integer tables"},
      {floors, "argument 3 (floors) must be a table of integer tables"},
      {roofsOff, "argument 4 (roofsOff) must be a table of integer tables"},
      {floorsOff, "argument 5 (floorsOff) must be a table of integer tables"},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    if (!convertTableOfTables(args[i], grids[i].grid)) bindingError(kName, grids[i].message);
  }
  if (!convertTextureTable(args[5], textures)) {
    bindingError(kName,
                 "argument 6 (textures) must be a table with first element nil, followed by "
                 "image pointers or nil");
  }
  if (!convertQuadTable(args[6], faces)) {
    bindingError(kName, "argument 7 (quads) must be a table of quad tables");
  }
  // The quad grid is rebuilt only after walls and faces are both converted, since the rebuild
  // follows both.
  rebuildQuadGridForWalls();
  return noReturn();
}

Variable setQuads(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.setQuads";
  if (!convertQuadTable(requireArg(args, 0, kName), faces)) {
    bindingError(kName, "argument 1 (quads) must be a table of quad tables");
  }
  // A new quad list triggers the same rebuild that setMap does.
  rebuildQuadGridForWalls();
  return noReturn();
}

Variable spawnLight(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.spawnLight";
  const float x = floatArg(args, 0, kName, "x");
  const float y = floatArg(args, 1, kName, "y");
  const float z = floatArg(args, 2, kName, "z");
  const std::int32_t r = intArg(args, 3, kName, "r");
  const std::int32_t g = intArg(args, 4, kName, "g");
  const std::int32_t b = intArg(args, 5, kName, "b");
  const float intensity = floatArg(args, 6, kName, "intensity");
  // Each call adds a light, and they stay until clearLights empties the list.
  lights.push_back(makeLight(x, y, z, r, g, b, intensity, tileSize));
  return noReturn();
}

Variable clearLights(const std::vector<Variable>&) {
  lights.clear();
  return noReturn();
}

Variable raycast(const std::vector<Variable>& args) {
  constexpr const char* kName = "Velvo.raycast";
  void* output = pointerValue(requireArg(args, 0, kName), kName, "output");
  raycastWorld(static_cast<VelvoImage*>(output));
  return noReturn();
}

// Most script names match their natives, but "threads" and "fog" map to setThreading and setFog.
std::vector<ModuleEntry> velvoRenderEntries() {
  return {
      {"setSize", setSize},
      {"setQuads", setQuads},
      {"raycast", raycast},
      {"setLightLevel", setLightLevel},
      {"spawnLight", spawnLight},
      {"clearLights", clearLights},
      {"setPlayerHeight", setPlayerHeight},
      {"getPlayerHeight", getPlayerHeight},
      {"setPlayerPosition", setPlayerPosition},
      {"getPlayerPosition", getPlayerPosition},
      {"setPlayerRotation", setPlayerRotation},
      {"getPlayerRotation", getPlayerRotation},
      {"setRenderDistance", setRenderDistance},
      {"getRenderDistance", getRenderDistance},
      {"setTilt", setTilt},
      {"getTilt", getTilt},
      {"setMap", setMap},
      {"movePlayer", movePlayer},
      {"threads", setThreading},
      {"fog", setFog},
      {"setFov", setFov},
      {"getFov", getFov},
      {"setAccuracy", setAccuracy},
      {"getAccuracy", getAccuracy},
      {"dontMovePlayer", dontMovePlayer},
      {"setReflection", setReflection},
      {"setRaytrace", setRaytrace},
  };
}

}  // namespace sorrel
