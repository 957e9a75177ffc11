// Switching roads off by name, for the tools and the differential tests.
#include "script/fast/road_chooser.h"

#include "common/road_names.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorrel {

bool findRoad(std::string_view name, Road& road) {
  std::size_t index;
  if (!findRoadName(kRoadNames, name, index)) return false;
  road = static_cast<Road>(index);
  return true;
}

bool switchRoadsOff(SorrelScript& s, std::string_view names, std::string& unknown) {
  return roadNameBits(kRoadNames, names, s.roadsOff, unknown);
}

}  // namespace sorrel
