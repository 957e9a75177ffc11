// The process-wide objects of the engine host for test binaries, in the program's order. The
// interpreter is a bare one: the tests read and write its globals, call natives directly and need
// no builtin library.
#include <chrono>
#include <string>
#include <vector>

#include "engine/process_objects.h"

namespace sorrel {

SorrelScript engine{SorrelScript::BareInterpreter{}};
std::string path = "./";
std::vector<buttonVec> buttons;
std::chrono::system_clock::time_point wtime = std::chrono::system_clock::now();
std::chrono::system_clock::time_point gtime = std::chrono::system_clock::now();
std::string windowTitle;

}  // namespace sorrel
