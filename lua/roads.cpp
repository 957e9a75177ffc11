// Road switches by name, for the tools and the differential tests.
#include "lua/internal/roads.h"

#include "common/road_names.h"

namespace sorrel::lua {

bool findLuaRoad(std::string_view name, LuaRoad& road) {
  std::size_t index;
  if (!findRoadName(kLuaRoadNames, name, index)) return false;
  road = static_cast<LuaRoad>(index);
  return true;
}

bool luaRoadBits(std::string_view names, std::uint32_t& bits, std::string& unknown) {
  return roadNameBits(kLuaRoadNames, names, bits, unknown);
}

}  // namespace sorrel::lua
