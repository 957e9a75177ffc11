// bridge_script FILE: runs a SorrelScript file with the bridge's functions bound and the Lua and
// Ruby tables published, as the program registers them. Output on standard output; a failure's
// report on standard error with status 1.
#include <iostream>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "engine/process_objects.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bridge_script FILE\n";
    return 2;
  }
  std::string escaped;
  for (const char c : std::string_view(argv[1])) {
    if (c == '\\' || c == '\'') escaped += '\\';
    escaped += c;
  }
  try {
    sorrel::bindRubyScriptEngineInterop();
    sorrel::bindLuaScriptEngineInterop();
    sorrel::engine.pushVariable("Ruby", sorrel::makeModule("Ruby", sorrel::rubyModuleEntries()));
    sorrel::engine.pushVariable("Lua", sorrel::makeModule("Lua", sorrel::luaModuleEntries()));
    sorrel::engine.runScript("runFile('" + escaped + "')");
  } catch (const std::exception& e) {
    std::cout << std::flush;
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
