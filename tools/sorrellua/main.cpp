// sorrellua FILE: runs FILE through the Lua-subset interpreter. A failed run prints its error to
// standard error and exits 1; a run ended by os.exit exits with that status.

#include <cstdio>
#include <iostream>

#include "lua/lua.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sorrellua FILE\n";
    return 2;
  }
  sorrel::lua::LuaVM vm;
  sorrel::lua::LuaResult result = vm.runScriptFile(argv[1]);
  std::fflush(stdout);
  if (!result.ok) {
    std::cerr << result.error << '\n';
    return 1;
  }
  // Statuses the process cannot report (negative ones) leave the exit code at 0.
  return result.hasExitCode ? result.exitCode : 0;
}
