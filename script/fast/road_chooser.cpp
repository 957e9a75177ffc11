// Switching roads off by name, for the tools and the differential tests.
#include "script/fast/road_chooser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorrel {

bool findRoad(std::string_view name, Road& road) {
  for (std::size_t i = 0; i < kRoadCount; ++i) {
    if (kRoadNames[i] == name) {
      road = static_cast<Road>(i);
      return true;
    }
  }
  return false;
}

bool switchRoadsOff(SorrelScript& s, std::string_view names, std::string& unknown) {
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    if (name.empty()) continue;
    if (name == "all") {
      s.roadsOff = (std::uint32_t{1} << kRoadCount) - 1;
      continue;
    }
    Road road;
    if (!findRoad(name, road)) {
      unknown = std::string(name);
      return false;
    }
    s.roadsOff |= roadBit(road);
  }
  return true;
}

}  // namespace sorrel
