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

}  // namespace sorrel
