#pragma once
// The engine host's process-wide objects. All but the window handle are defined in one file,
// process_objects.cpp, in the order the program needs them built (static initialisation order is
// only defined within one file). That file belongs to the binding kit library, so the program,
// the bridge and every test binary share the one set and none brings its own. The window handle
// needs no construction step and lives with the Metal natives (metal_module.cpp). The one Lua and
// the one Ruby-dialect interpreter follow these objects: the bridge owns those (luaVM() and
// rubyVM() in bridge/bridge.h) and builds them on first use, the Lua one first, during
// registration. The renderer's world and the live-image set belong to the render library.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "script/sorrel_script.h"

class SorrelDedavozuWindow;

namespace sorrel {

// A rectangle of the screen-button list; either corner may come first on each axis.
struct buttonVec {
  std::int32_t x1;
  std::int32_t x2;
  std::int32_t y1;
  std::int32_t y2;
  std::int32_t result;  // what checkButton answers for a point inside
};

extern SorrelScript engine;   // the one interpreter
extern std::string path;      // runtime directory: argument zero up to its last "/", else "./"
extern std::vector<buttonVec> buttons;
extern std::chrono::system_clock::time_point wtime;  // reset by every Sorrel.getClock
extern std::chrono::system_clock::time_point gtime;  // start of the program
extern std::string windowTitle;                      // kept across Metal.killWindow

// The one game window; null while there is none.
extern SorrelDedavozuWindow* win;

}  // namespace sorrel
