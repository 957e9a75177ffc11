#pragma once
// The engine host's process-wide objects. Those declared here are defined in one file
// (process_objects.cpp; test binaries bring their own), in the order the program needs them built
// (static initialisation order is only defined within one file). The one Lua and the one
// Ruby-dialect interpreter follow them: the bridge owns those (luaVM() and rubyVM() in
// bridge/bridge.h) and builds them on first use, the Lua one first, during registration.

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
