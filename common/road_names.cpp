#include "common/road_names.h"

#include <cstdlib>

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

std::string roadOptionsHelp(std::string_view variable) {
  const std::string var(variable);
  return "  --roads                list the fast roads' names\n"
         "  --no-road NAME[,NAME]  switch those roads off; every --no-road and " + var +
         " add up\n"
         "  --only-road NAME       keep NAME on and every other road off; refused beside\n"
         "                         --no-road or " + var + "\n";
}

void readRoadEnvironment(const char* variable, RoadOptions& options) {
  if (const char* list = std::getenv(variable)) options.off.push_back({variable, list});
}

bool takeRoadOption(int argc, char** argv, int& i, RoadOptions& options) {
  const std::string_view arg = argv[i];
  if (arg == "--roads") {
    options.list = true;
    return true;
  }
  const bool noRoad = arg == "--no-road";
  if (!noRoad && arg != "--only-road") return false;
  // No road name starts with '-': an option there means the name was left out.
  if (i + 1 >= argc || argv[i + 1][0] == '-') {
    if (options.error.empty()) options.error = std::string(arg) + " needs a road name";
    return true;
  }
  const std::string name = argv[++i];
  if (noRoad) {
    options.off.push_back({"--no-road", name});
  } else if (!options.hasOnly) {
    options.hasOnly = true;
    options.only = name;
  } else if (options.error.empty()) {
    options.error = "--only-road keeps one road, given twice: '" + options.only + "' and '" +
                    name + "'";
  }
  return true;
}

bool roadOptionBits(std::span<const std::string_view> names, const RoadOptions& options,
                    std::uint32_t& off, std::string& error) {
  if (!options.error.empty()) {
    error = options.error;
    return false;
  }
  const std::uint32_t every = (std::uint32_t{1} << names.size()) - 1;
  std::uint32_t named = 0;
  for (const RoadOptions::OffList& list : options.off) {
    const bool fromOption = list.from == "--no-road";
    std::uint32_t bits = 0;
    std::string unknown;
    if (!roadNameBits(names, list.names, bits, unknown)) {
      const std::string where = fromOption ? "" : "in " + list.from + "; ";
      error = "no road is named '" + unknown + "' (" + where + "see --roads)";
      return false;
    }
    if (options.hasOnly && bits != 0) {
      error = "--only-road cannot be combined with " +
              (fromOption ? "--no-road " : list.from + "=") + list.names +
              ": it keeps one road on and switches every other off";
      return false;
    }
    named |= bits;
  }
  if (!options.hasOnly) {
    off |= named;
    return true;
  }
  std::size_t keep;
  if (!findRoadName(names, options.only, keep)) {
    error = "no road is named '" + options.only + "' (see --roads)";
    return false;
  }
  off = every & ~(std::uint32_t{1} << keep);
  return true;
}

}  // namespace sorrel
