/*
 * Declares the renderer natives defined in velvo_render_module.cpp, which velvoRenderEntries
 * registers under their script names. Every native takes the script's argument list and returns a
 * Variable. The setters write the renderer's shared globals, which other natives then read: the
 * image natives read AllowedThreads (set by threads) and bilinearSolid reads step (set by
 * setAccuracy).
 */
#pragma once
// The Velvo natives of the renderer's settings, camera, world and raycast.

#include <vector>

#include "engine/binding_kit.h"

namespace sorrel {

// The renderer's Velvo entries in registration order (the image natives have their own list).
std::vector<ModuleEntry> velvoRenderEntries();

// ---- Settings and camera ------------------------------------------------------------------------
Variable setSize(const std::vector<Variable>& args);
Variable setLightLevel(const std::vector<Variable>& args);
// Takes a height and an optional offset in twelfths, so 5 and 6 store 5.5.
Variable setPlayerHeight(const std::vector<Variable>& args);
Variable getPlayerHeight(const std::vector<Variable>& args);
Variable setPlayerPosition(const std::vector<Variable>& args);
Variable getPlayerPosition(const std::vector<Variable>& args);
Variable setPlayerRotation(const std::vector<Variable>& args);
Variable getPlayerRotation(const std::vector<Variable>& args);
Variable setRenderDistance(const std::vector<Variable>& args);
Variable getRenderDistance(const std::vector<Variable>& args);
Variable setTilt(const std::vector<Variable>& args);
Variable getTilt(const std::vector<Variable>& args);
Variable movePlayer(const std::vector<Variable>& args);
Variable dontMovePlayer(const std::vector<Variable>& args);
Variable setThreading(const std::vector<Variable>& args);
Variable setFog(const std::vector<Variable>& args);
Variable setFov(const std::vector<Variable>& args);
Variable getFov(const std::vector<Variable>& args);
Variable setAccuracy(const std::vector<Variable>& args);
Variable getAccuracy(const std::vector<Variable>& args);
Variable setReflection(const std::vector<Variable>& args);
Variable setRaytrace(const std::vector<Variable>& args);

// ---- World and raycast --------------------------------------------------------------------------
Variable setMap(const std::vector<Variable>& args);
// Replaces only the quads and leaves the five grids and the textures that setMap set.
Variable setQuads(const std::vector<Variable>& args);
Variable spawnLight(const std::vector<Variable>& args);
Variable clearLights(const std::vector<Variable>& args);
Variable raycast(const std::vector<Variable>& args);

}  // namespace sorrel
