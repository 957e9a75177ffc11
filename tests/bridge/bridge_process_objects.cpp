// The engine host's process-wide objects for the bridge test binaries, in the program's order. The
// interpreter is a complete one, so scripts that go through the bridge can print.
#include <chrono>
#include <string>
#include <vector>

#include "engine/process_objects.h"

namespace sorrel {

SorrelScript engine;
std::string path = "./";
std::vector<buttonVec> buttons;
std::chrono::system_clock::time_point wtime = std::chrono::system_clock::now();
std::chrono::system_clock::time_point gtime = std::chrono::system_clock::now();
std::string windowTitle;

}  // namespace sorrel
