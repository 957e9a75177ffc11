#include "common/road_names.h"

namespace sorrel {

bool findRoadName(std::span<const std::string_view> names, std::string_view name,
                  std::size_t& index) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      index = i;
      return true;
    }
  }
  return false;
}

bool roadNameBits(std::span<const std::string_view> names, std::string_view list,
                  std::uint32_t& bits, std::string& unknown) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (name.empty()) continue;
    if (name == "all") {
      bits |= (std::uint32_t{1} << names.size()) - 1;
      continue;
    }
    std::size_t index;
    if (!findRoadName(names, name, index)) {
      unknown = std::string(name);
      return false;
    }
    bits |= std::uint32_t{1} << index;
  }
  return true;
}

}  // namespace sorrel
