#pragma once
// Fast roads switched off by name, for the tools and the differential tests: each interpreter
// keeps its own table of road names, whose order gives the bit of each road, and a table of the
// roads each road rides on (those it needs on to have anything to run).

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
// false, with the name in `unknown`, when a name is not a road's. An empty name (in "", ",", "a,")
// is no road's either: it is refused with `unknown` left empty.
bool roadNameBits(std::span<const std::string_view> names, std::string_view list,
                  std::uint32_t& bits, std::string& unknown);

// The bits of road `index` and of every road it rides on, directly or through another;
// `ridesOn[i]` holds the bits of the roads road i rides on directly.
std::uint32_t roadAndWhatItRidesOn(std::span<const std::uint32_t> ridesOn, std::size_t index);

// The road options the interpreters' tools take: --roads (list the names), --no-road
// NAME[,NAME] (any number of times) and --only-road NAME. The tool's environment variable and
// every --no-road add up. --only-road keeps one road and what it rides on, every other road off,
// so beside a list that switches a road off it is refused rather than letting one of the two win
// silently.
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

// The lines a tool's --help gives the road options, naming its environment variable and, from
// the riding table, which road rides on which.
std::string roadOptionsHelp(std::string_view variable, std::span<const std::string_view> names,
                            std::span<const std::uint32_t> ridesOn);

// Adds the list the environment variable `variable` holds, when it is set to anything but the
// empty text (which a shell's `VARIABLE= tool` gives to mean "none").
void readRoadEnvironment(const char* variable, RoadOptions& options);

// Takes argv[i], and the name after it, when it is a road option (moving i past the name);
// false for any other argument. A road option without its name, or a second --only-road, sets
// `options.error`.
bool takeRoadOption(int argc, char** argv, int& i, RoadOptions& options);

// The bits of the roads the options switch off: those named, or every road but the one
// --only-road names and those it rides on. False, with the message to print in `error`, when an
// option was given wrongly, a name is empty or not a road's, or --only-road meets a list that
// switches a road off.
bool roadOptionBits(std::span<const std::string_view> names,
                    std::span<const std::uint32_t> ridesOn, const RoadOptions& options,
                    std::uint32_t& off, std::string& error);

// The tools' arguments that are none of their options: kept in `files`, or, when it reads as an
// option ("-x", "--x"), the refusal text naming it (empty when kept).
std::string takeFileArgument(std::string_view arg, std::vector<std::string>& files);
// The refusal text when `files` is not exactly one FILE (empty when it is).
std::string oneFileError(const std::vector<std::string>& files);

}  // namespace sorrel
