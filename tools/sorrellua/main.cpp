// sorrellua [--no-road NAME[,NAME]] [--only-road NAME] [--roads] FILE: runs FILE through the
// Lua-subset interpreter. --no-road switches single fast roads off (as does SORREL_LUA_ROADS_OFF),
// --only-road leaves one on, and --roads lists their names, so a differential run can name the
// road that diverged. A failed run prints its error to standard error and exits 1; a run ended by
// os.exit exits with that status.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "common/road_names.h"
#include "lua/internal/roads.h"
#include "lua/internal/value.h"
#include "lua/internal/vm_state.h"
#include "lua/lua.h"

namespace {

using namespace sorrel::lua;

void usage() {
  std::cerr << "usage: sorrellua [--no-road NAME[,NAME]] [--only-road NAME] [--roads] FILE\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  sorrel::RoadOptions roads;
  if (const char* fromEnvironment = std::getenv(kLuaRoadsOffVariable)) roads.off = fromEnvironment;
  bool wrong = false;
  for (int i = 1; i < argc; ++i) {
    if (sorrel::takeRoadOption(argc, argv, i, roads)) {
      if (!roads.list) continue;
      for (const std::string_view name : kLuaRoadNames) std::cout << name << '\n';
      return 0;
    }
    if (path.empty()) {
      path = argv[i];
    } else {
      wrong = true;
    }
  }
  if (path.empty() || wrong) {
    usage();
    return 2;
  }
  std::uint32_t off = 0;
  std::string unknown;
  if (!sorrel::roadOptionBits(kLuaRoadNames, roads, off, unknown)) {
    std::cerr << "sorrellua: no road is named '" << unknown << "' (see --roads)\n";
    return 2;
  }
  // Layouts belong to tables rather than to one interpreter: this switch is the process's.
  setSharedTableLayouts((off & luaRoadBit(LuaRoad::SharedLayouts)) == 0);
  LuaVM vm;
  vm.state()->roadsOff = off;
  LuaResult result = vm.runScriptFile(path);
  std::fflush(stdout);
  if (!result.ok) {
    std::cerr << result.error << '\n';
    return 1;
  }
  // Statuses the process cannot report (negative ones) leave the exit code at 0.
  return result.hasExitCode ? result.exitCode : 0;
}
