/*
 * Maps a builtin's debug name to its fast-dispatch identifier by scanning a name table whose
 * positions are the identifiers, so the table's entries must stay in the same order as the enum's
 * numbering.
 */
#include "script/library/builtin_id.h"

#include <array>

namespace sorrel {
namespace {

// Indexed by identifier; slot 0 is the empty name, which never matches a real builtin.
constexpr std::array<std::string_view, kLastBuiltinId + 1> kBuiltinDebugNames = {
    "",
    "assert",        "getTimeMs",     "toString",     "toNumber",     "error",
    "pcall",         "load",          "pairs",        "ipairs",       "next",
    "select",        "collectGarbage", "len",         "string.len",   "string.upper",
    "string.sub",    "string.find",   "string.match", "string.gmatch", "string.byte",
    "string.format", "string.gsub",   "table.insert", "table.remove", "table.concat",
    "table.sort",    "math.floor",    "math.ceil",    "math.abs",     "math.min",
    "math.max",      "math.sin",      "math.cos",     "math.rad",     "math.log",
    "math.sqrt",     "utf8.len",      "push",
};

}  // namespace

BuiltinId builtinIdFromName(std::string_view name) {
  if (name.empty()) return BuiltinId::None;
  // Starts at 1 to skip the empty slot 0; the first exact match wins, e.g. "string.sub" sits at
  // position 16 and yields StringSub.
  for (std::size_t id = 1; id < kBuiltinDebugNames.size(); ++id) {
    if (kBuiltinDebugNames[id] == name) return static_cast<BuiltinId>(id);
  }
  return BuiltinId::None;
}

}  // namespace sorrel
