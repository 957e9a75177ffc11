/*
 * Gathers a tool's road options from its command line and environment into RoadOptions, then turns
 * them into a mask of roads to switch off, where bit i stands for names[i]. takeRoadOption and
 * readRoadEnvironment only collect raw lists and the first misuse. roadOptionBits runs once all
 * arguments are taken: it resolves each list through roadNameBits and findRoadName, and for
 * --only-road widens the kept road over the riding table with roadAndWhatItRidesOn. The help text
 * and the FILE checks stand apart from that path.
 */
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

// Each pass takes the text up to the next comma, or all that is left when there is none. So "a,,b"
// adds a's bit and then fails on the empty middle name with `unknown` left empty. Bits added
// before a failing name stay in `bits`.
bool roadNameBits(std::span<const std::string_view> names, std::string_view list,
                  std::uint32_t& bits, std::string& unknown) {
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    std::size_t index;
    if (name == "all") {
      // With three names, "all" adds (1 << 3) - 1 = 0b111.
      bits |= (std::uint32_t{1} << names.size()) - 1;
    } else if (!name.empty() && findRoadName(names, name, index)) {
      bits |= std::uint32_t{1} << index;
    } else {
      unknown = std::string(name);
      return false;
    }
    if (comma == std::string_view::npos) return true;
    list = list.substr(comma + 1);
  }
}

// With ridesOn {0, 0b001, 0b010} and index 2, kept starts at 0b100. The first pass adds road 1
// (0b110), the second adds road 0 (0b111), and the third adds nothing and ends. More than one pass
// is needed because a road added late in a pass is only visited in the next one.
std::uint32_t roadAndWhatItRidesOn(std::span<const std::uint32_t> ridesOn, std::size_t index) {
  std::uint32_t kept = std::uint32_t{1} << index;
  // Each pass adds the roads the kept ones ride on; a pass that adds nothing ends it.
  for (std::uint32_t before = 0; before != kept;) {
    before = kept;
    for (std::size_t i = 0; i < ridesOn.size(); ++i) {
      if (kept & (std::uint32_t{1} << i)) kept |= ridesOn[i];
    }
  }
  return kept;
}

std::string roadOptionsHelp(std::string_view variable, std::span<const std::string_view> names,
                            std::span<const std::uint32_t> ridesOn) {
  const std::string var(variable);
  std::string text =
      "  --roads                list the fast roads' names\n"
      "  --no-road NAME[,NAME]  switch those roads off (NAME all: every road); every\n"
      "                         --no-road and " + var + " add up\n"
      "  --only-road NAME       switch every road off but NAME and the roads it rides on, so\n"
      "                         NAME runs; refused beside --no-road or " + var + "\n";
  std::string riding;
  // Only roads present in both tables are described, and a road that rides on nothing gets no
  // line; a line reads, say, "  c rides on a, b".
  for (std::size_t i = 0; i < names.size() && i < ridesOn.size(); ++i) {
    if (ridesOn[i] == 0) continue;
    riding += "  " + std::string(names[i]) + " rides on";
    const char* separator = " ";
    for (std::size_t j = 0; j < names.size(); ++j) {
      if (!(ridesOn[i] & (std::uint32_t{1} << j))) continue;
      riding += separator + std::string(names[j]);
      separator = ", ";
    }
    riding += '\n';
  }
  if (!riding.empty()) {
    text += "Roads that ride on others (--only-road keeps those on too):\n" + riding;
  }
  return text;
}

void readRoadEnvironment(const char* variable, RoadOptions& options) {
  const char* list = std::getenv(variable);
  // The variable's name goes into `from`, which is how roadOptionBits tells an environment list
  // from a --no-road one when it words its messages.
  if (list && *list) options.off.push_back({variable, list});
}

bool takeRoadOption(int argc, char** argv, int& i, RoadOptions& options) {
  const std::string_view arg = argv[i];
  if (arg == "--roads") {
    options.list = true;
    return true;
  }
  const bool noRoad = arg == "--no-road";
  // Any other argument gives false with i unmoved.
  if (!noRoad && arg != "--only-road") return false;
  // No road name starts with '-': an option there means the name was left out, and that is the
  // fault to name, not the option.
  if (i + 1 >= argc || argv[i + 1][0] == '-') {
    // Only the first misuse is kept, and i is not moved past the argument after the option, so
    // that argument is not taken as a name.
    if (options.error.empty()) {
      options.error = std::string(arg) + " needs a road name";
      if (i + 1 < argc) {
        options.error += ", and no road name starts with '-' as '" + std::string(argv[i + 1]) +
                         "' does";
      }
    }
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

namespace {

// The message for a name of a list that is no road's: `shown` is the option or variable with the
// list as given, `variable` the variable's name when the list came from the environment.
std::string notARoad(const std::string& unknown, const std::string& shown,
                     const std::string& variable) {
  if (unknown.empty()) return "an empty road name in " + shown + " (see --roads)";
  const std::string in = variable.empty() ? "" : "in " + variable + "; ";
  return "no road is named '" + unknown + "' (" + in + "see --roads)";
}

}  // namespace

// Misuse found while taking arguments is reported first. Each list is resolved before the
// --only-road clash is checked, so an unknown name is reported over the clash. Without --only-road
// the named bits are added to `off`; with it, `off` is overwritten.
bool roadOptionBits(std::span<const std::string_view> names,
                    std::span<const std::uint32_t> ridesOn, const RoadOptions& options,
                    std::uint32_t& off, std::string& error) {
  if (!options.error.empty()) {
    error = options.error;
    return false;
  }
  const std::uint32_t every = (std::uint32_t{1} << names.size()) - 1;
  std::uint32_t named = 0;
  for (const RoadOptions::OffList& list : options.off) {
    const bool fromOption = list.from == "--no-road";
    const std::string shown = fromOption ? "--no-road '" + list.names + "'"
                                         : list.from + "='" + list.names + "'";
    std::uint32_t bits = 0;
    std::string unknown;
    if (!roadNameBits(names, list.names, bits, unknown)) {
      error = notARoad(unknown, shown, fromOption ? "" : list.from);
      return false;
    }
    if (options.hasOnly) {
      error = "--only-road cannot be combined with " +
              (fromOption ? "--no-road " : list.from + "=") + list.names +
              ": it keeps one road and what it rides on, and switches every other off";
      return false;
    }
    named |= bits;
  }
  if (!options.hasOnly) {
    off |= named;
    return true;
  }
  std::size_t keep;
  if (options.only.empty() || !findRoadName(names, options.only, keep)) {
    // An empty --only-road name gives "an empty road name in --only-road ''".
    error = notARoad(options.only, "--only-road ''", "");
    return false;
  }
  // With three roads and a kept set of 0b011, off becomes 0b111 & ~0b011 = 0b100.
  off = every & ~roadAndWhatItRidesOn(ridesOn, keep);
  return true;
}

std::string takeFileArgument(std::string_view arg, std::vector<std::string>& files) {
  // A lone "-" fails the size test and is kept as a file name.
  if (arg.size() > 1 && arg[0] == '-') return "unknown option '" + std::string(arg) + "'";
  files.emplace_back(arg);
  return {};
}

std::string oneFileError(const std::vector<std::string>& files) {
  if (files.empty()) return "no FILE given";
  // Only the first two names are shown, however many were given.
  if (files.size() > 1) return "one FILE only, given '" + files[0] + "' and '" + files[1] + "'";
  return {};
}

}  // namespace sorrel
