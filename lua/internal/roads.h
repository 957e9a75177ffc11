#pragma once
// The fast roads of the Lua subset and the rules each keeps. Every road computes what the general
// evaluator and executor compute; a road may decline (nothing it did has an effect yet, so the
// general path starts the work afresh), never differ. Each can be switched off on its own per
// interpreter (sorrellua --no-road NAME), so a differential run names the road that diverged.
//
// The rules every road keeps:
// - Reaching: a road is reached only through its gate in LuaVM::Impl (formOf, numberCodeFor,
//   conditionCodeOf, routineOf), which reads the node's road afresh each time and checks the
//   running interpreter's switches. Nothing keeps a copy of another node's road: a syntax node runs
//   only under the interpreter that parsed it (whose switches may change between runs; once it has
//   ended, its functions refuse to run), and a road may be dropped while its holders live on.
// - Giving up: a road that misses kRoadMissLimit times on one node is dropped for that node (see
//   roadGivesUp); whatever read it finds it gone on its next read and takes the general path. An
//   integer form that reads an inner operator's form is dropped with it (dropIntegerForm), so no
//   form runs while one it calls is gone.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorrel::lua {

enum class LuaRoad : std::uint8_t {
  // An operator over integer literals, locals, fields of locals and such operators, compiled into
  // one function per node (integer_forms.cpp); an inner operator is reached through its node.
  IntegerForms = 0,
  // An arithmetic tree or comparison over number reads computed in one walk without values
  // (numberOf, compareNumbers in evaluator.cpp).
  NumberTrees = 1,
  // The same trees compiled into nodes that carry a routine for their shape (number_code.cpp).
  NumberCode = 2,
  // The commonest statement shapes run by a routine chosen on their first run
  // (statement_routines.cpp). It rides on no other road: a routine whose value would take a
  // number road that is switched off hands the value to the general evaluator at once, so with
  // the number roads off it costs no more than the general executor.
  StatementRoutines = 3,
  // The conditions of the flat if routines compiled as number comparisons.
  CompiledConditions = 4,
  // Hash parts built alike share one layout, so a field read's position cache serves every table
  // a constructor builds. Layouts belong to tables, which any interpreter may touch, so this one
  // switch serves the whole process (setSharedTableLayouts); it changes no result.
  SharedLayouts = 5,
};

inline constexpr std::size_t kLuaRoadCount = 6;

// The switch names, in the order of LuaRoad.
inline constexpr std::string_view kLuaRoadNames[kLuaRoadCount] = {
    "integer-forms", "number-trees", "number-code", "statement-routines", "compiled-conditions",
    "shared-layouts",
};

// The environment setting sorrellua reads: a comma-separated list of road names to switch off.
inline constexpr const char* kLuaRoadsOffVariable = "SORREL_LUA_ROADS_OFF";

inline constexpr std::uint32_t luaRoadBit(LuaRoad road) noexcept {
  return std::uint32_t{1} << static_cast<unsigned>(road);
}
inline constexpr std::uint32_t kAllLuaRoads = (std::uint32_t{1} << kLuaRoadCount) - 1;

// The roads each road rides on, in the order of LuaRoad: the compiled conditions belong to the
// if routines, so `sorrellua --only-road compiled-conditions` keeps those on too.
inline constexpr std::uint32_t kLuaRoadRidesOn[kLuaRoadCount] = {
    0, 0, 0, 0, luaRoadBit(LuaRoad::StatementRoutines), 0,
};

// The road of a switch name; false when no road has it.
bool findLuaRoad(std::string_view name, LuaRoad& road);

// The roads named in a comma-separated list ("all" names every road) added to `bits`; false, with
// the unknown name in `unknown`, when a name is not a road's.
bool luaRoadBits(std::string_view names, std::uint32_t& bits, std::string& unknown);

// A road that keeps missing on a node (its operands hold floats where it wants integers, or
// strings where it wants numbers) costs an attempt on every run before the general path: after
// this many misses it is dropped for that node. Small enough that a loop pays a few dozen wasted
// attempts at most, large enough that a value changing kind once or twice keeps the road.
inline constexpr std::uint8_t kRoadMissLimit = 16;

// Counts one miss of a node's road; true when the road is to be dropped now.
[[gnu::always_inline]] inline bool roadGivesUp(std::uint8_t& misses) noexcept {
  return ++misses >= kRoadMissLimit;
}

}  // namespace sorrel::lua
