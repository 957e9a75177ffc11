// Program entry: runtime directory, registration, then the start script, inside which the whole
// game runs. No options, no environment, no configuration file.
#include <exception>
#include <iostream>

#include "engine/natives.h"
#include "engine/process_objects.h"

int main(int argc, char** argv) {
  sorrel::path = sorrel::runtimeDirectory(argc, argv);
  try {
    sorrel::registerFunctions();
    const std::string script = sorrel::chooseStartScript(sorrel::path);
    sorrel::engine.runScript(sorrel::startScriptStatement(script));
  } catch (const std::exception& error) {
    std::cerr << "SorrelDawn startup error: " << error.what() << std::endl;
    return 1;
  }
  return 0;
}
