// The engine host's process-wide objects, in the order they must be built: the interpreter
// first, since everything registered later lives in it.
#include <chrono>
#include <string>
#include <vector>

#include "engine/process_objects.h"

namespace sorrel {

SorrelScript engine;
std::string path;
std::vector<buttonVec> buttons;
std::chrono::system_clock::time_point wtime = std::chrono::system_clock::now();
std::chrono::system_clock::time_point gtime = std::chrono::system_clock::now();
std::string windowTitle;

}  // namespace sorrel
