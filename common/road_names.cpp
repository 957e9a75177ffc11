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

bool takeRoadOption(int argc, char** argv, int& i, RoadOptions& options) {
  const std::string_view arg = argv[i];
  if (arg == "--roads") {
    options.list = true;
    return true;
  }
  if ((arg == "--no-road" || arg == "--only-road") && i + 1 < argc) {
    (arg == "--no-road" ? options.off : options.only) += std::string(argv[++i]) + ",";
    return true;
  }
  return false;
}

bool roadOptionBits(std::span<const std::string_view> names, const RoadOptions& options,
                    std::uint32_t& off, std::string& unknown) {
  if (!roadNameBits(names, options.off, off, unknown)) return false;
  if (options.only.empty()) return true;
  // One road kept: a second --only-road makes a list, which names no road.
  const std::string_view only(options.only.data(), options.only.size() - 1);
  std::size_t keep;
  if (!findRoadName(names, only, keep)) {
    unknown = std::string(only);
    return false;
  }
  off = ((std::uint32_t{1} << names.size()) - 1) & ~(std::uint32_t{1} << keep);
  return true;
}

}  // namespace sorrel
