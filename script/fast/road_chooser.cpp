// Switching roads off by name, and what the tree walker leaves a road to run, for the tools and
// the differential tests.
#include "script/fast/road_chooser.h"

#include "common/road_names.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorrel {

bool findRoad(std::string_view name, Road& road) {
  std::size_t index;
  if (!findRoadName(kRoadNames, name, index)) return false;
  road = static_cast<Road>(index);
  return true;
}

namespace {

// The builtins that compile a text or file into a chunk of the bytecode executor
// (builtin_registry.cpp).
constexpr std::string_view kChunkLoaders[] = {"load",     "loadstring", "loadFile",
                                              "loadfile", "runFile",    "dofile"};

}  // namespace

TreeWalkerReach treeWalkerReach(const std::vector<ParsedScriptLine>& lines) {
  TreeWalkerReach reach;
  for (const ParsedScriptLine& line : lines) {
    if (line.kind == ParsedLineKind::DecayFunction) reach.coroutines = true;
    for (const std::string& token : line.tokens) {
      for (const std::string_view loader : kChunkLoaders) {
        if (token == loader) reach.loadedChunks = true;
      }
    }
  }
  return reach;
}

bool treeWalkerCanRun(Road road, const TreeWalkerReach& reach) {
  if (kInlineBodyRoads & roadBit(road)) return false;
  if (reach.loadedChunks) return true;
  if (kBytecodeRoads & roadBit(road)) return false;
  if (kStatementRecordRoads & roadBit(road)) return reach.coroutines;
  return true;
}

bool switchRoadsOff(SorrelScript& s, std::string_view names, std::string& unknown) {
  return roadNameBits(kRoadNames, names, s.roadsOff, unknown);
}

}  // namespace sorrel
