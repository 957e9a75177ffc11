#pragma once
// Fast roads switched off by name, for the tools and the differential tests: each interpreter
// keeps its own table of road names, whose order gives the bit of each road.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sorrel {

// The index of `name` in `names`; false when no road has it.
bool findRoadName(std::span<const std::string_view> names, std::string_view name,
                  std::size_t& index);

// The bits of the roads named in a comma-separated list ("all" names every road) added to `bits`;
// false, with the unknown name in `unknown`, when a name is not a road's.
bool roadNameBits(std::span<const std::string_view> names, std::string_view list,
                  std::uint32_t& bits, std::string& unknown);

// The road options the interpreters' tools take: --roads (list the names), --no-road
// NAME[,NAME] (any number of times, after the names an environment variable switched off) and
// --only-road NAME.
struct RoadOptions {
  bool list = false;
  std::string off, only;
};

// Takes argv[i], and the name after it, when it is a road option (moving i past the name);
// false for any other argument.
bool takeRoadOption(int argc, char** argv, int& i, RoadOptions& options);

// The bits of the roads the options switch off: those named, or every road but the one
// --only-road names. False, with the unknown name in `unknown`, when a name is not a road's.
bool roadOptionBits(std::span<const std::string_view> names, const RoadOptions& options,
                    std::uint32_t& off, std::string& unknown);

}  // namespace sorrel
