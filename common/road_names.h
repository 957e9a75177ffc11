#pragma once
// Fast roads switched off by name, for the tools and the differential tests: each interpreter
// keeps its own table of road names, whose order gives the bit of each road.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorrel {

// The index of `name` in `names`; false when no road has it.
bool findRoadName(std::span<const std::string_view> names, std::string_view name,
                  std::size_t& index);

// The bits of the roads named in a comma-separated list ("all" names every road) added to `bits`;
// false, with the unknown name in `unknown`, when a name is not a road's.
bool roadNameBits(std::span<const std::string_view> names, std::string_view list,
                  std::uint32_t& bits, std::string& unknown);

// The road options the interpreters' tools take: --roads (list the names), --no-road
// NAME[,NAME] (any number of times) and --only-road NAME. The tool's environment variable and
// every --no-road add up. --only-road keeps one road on and every other off, so beside a list
// that switches a road off it is refused rather than letting one of the two win silently.
struct RoadOptions {
  struct OffList {
    std::string from;  // "--no-road" or the environment variable's name, for messages
    std::string names;
  };
  bool list = false;
  std::vector<OffList> off;
  bool hasOnly = false;
  std::string only;
  std::string error;  // the first option given wrongly, reported before anything runs
};

// The lines a tool's --help gives the road options, naming its environment variable.
std::string roadOptionsHelp(std::string_view variable);

// Adds the list the environment variable `variable` holds, when it is set.
void readRoadEnvironment(const char* variable, RoadOptions& options);

// Takes argv[i], and the name after it, when it is a road option (moving i past the name);
// false for any other argument. A road option without its name, or a second --only-road, sets
// `options.error`.
bool takeRoadOption(int argc, char** argv, int& i, RoadOptions& options);

// The bits of the roads the options switch off: those named, or every road but the one
// --only-road names. False, with the message to print in `error`, when an option was given
// wrongly, a name is not a road's, or --only-road meets a list that switches a road off.
bool roadOptionBits(std::span<const std::string_view> names, const RoadOptions& options,
                    std::uint32_t& off, std::string& error);

}  // namespace sorrel
