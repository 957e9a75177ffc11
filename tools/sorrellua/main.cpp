// sorrellua [--no-road NAME[,NAME]]... [--only-road NAME] [--roads] FILE: runs FILE through the
// Lua-subset interpreter. --no-road switches single fast roads off (adding to
// SORREL_LUA_ROADS_OFF), --only-road leaves one on with the roads it rides on, and --roads lists
// their names, so a differential run can name the road that diverged. Options given wrongly (an
// unknown one, a road name that is no road's) exit 2 before anything runs; a failed run prints
// its error to standard error and exits 1; a run ended by os.exit exits with that status, and
// with 0 for a negative status, which the interpreter gives no exit code.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/road_names.h"
#include "lua/internal/roads.h"
#include "lua/internal/value.h"
#include "lua/internal/vm_state.h"
#include "lua/lua.h"

namespace {

using namespace sorrel::lua;

constexpr const char* kUsage =
    "usage: sorrellua [--no-road NAME[,NAME]]... [--only-road NAME] [--roads] FILE\n";

// What is wrong, then the usage; the exit status for both.
int refuse(const std::string& what) {
  std::cerr << "sorrellua: " << what << '\n' << kUsage << "(sorrellua --help says more)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  sorrel::RoadOptions roads;
  sorrel::readRoadEnvironment(kLuaRoadsOffVariable, roads);
  for (int i = 1; i < argc; ++i) {
    if (sorrel::takeRoadOption(argc, argv, i, roads)) {
      // The first fault on the line is the one named: a road name left out comes before
      // whatever stands in its place.
      if (!roads.error.empty()) return refuse(roads.error);
      continue;
    }
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::cout << kUsage << "Runs FILE through the Lua-subset interpreter. The exit status is\n"
                << "os.exit's where the script calls it (0 for a negative status, which gives\n"
                << "no exit code), else 1 after an error and 0.\n"
                << sorrel::roadOptionsHelp(kLuaRoadsOffVariable, kLuaRoadNames, kLuaRoadRidesOn);
      return 0;
    }
    const std::string unknown = sorrel::takeFileArgument(arg, files);
    if (!unknown.empty()) return refuse(unknown);
  }
  std::uint32_t off = 0;
  std::string error;
  if (!sorrel::roadOptionBits(kLuaRoadNames, kLuaRoadRidesOn, roads, off, error)) {
    return refuse(error);
  }
  if (roads.list) {
    for (const std::string_view name : kLuaRoadNames) std::cout << name << '\n';
    return 0;
  }
  const std::string count = sorrel::oneFileError(files);
  if (!count.empty()) return refuse(count);
  const std::string& path = files[0];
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
