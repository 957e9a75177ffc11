// Road switches by name, for the tools and the differential tests.
#include "lua/internal/roads.h"

namespace sorrel::lua {

bool findLuaRoad(std::string_view name, LuaRoad& road) {
  for (std::size_t i = 0; i < kLuaRoadCount; ++i) {
    if (kLuaRoadNames[i] == name) {
      road = static_cast<LuaRoad>(i);
      return true;
    }
  }
  return false;
}

bool luaRoadBits(std::string_view names, std::uint32_t& bits, std::string& unknown) {
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    if (name.empty()) continue;
    if (name == "all") {
      bits |= kAllLuaRoads;
      continue;
    }
    LuaRoad road;
    if (!findLuaRoad(name, road)) {
      unknown = std::string(name);
      return false;
    }
    bits |= luaRoadBit(road);
  }
  return true;
}

}  // namespace sorrel::lua
