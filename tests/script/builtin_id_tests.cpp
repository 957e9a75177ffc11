/*
 * Checks that builtinIdFromName maps exact builtin names to fixed numbers and returns 0 for empty,
 * lowercase-alias, differently cased, unknown or space-padded names.
 */
#include <gtest/gtest.h>

#include "script/library/builtin_id.h"

namespace sorrel {
namespace {

TEST(BuiltinIds, FromName) {
  struct Case {
    const char* name;
    int id;
  };
  const Case cases[] = {
      {"assert", 1},       {"getTimeMs", 2},     {"pcall", 6},        {"pairs", 8},
      {"ipairs", 9},       {"collectGarbage", 12}, {"len", 13},       {"string.len", 14},
      {"string.gsub", 22}, {"table.sort", 26},   {"math.floor", 27},  {"math.sqrt", 36},
      {"utf8.len", 37},    {"", 0},              {"tostring", 0},     {"collectgarbage", 0},
      {"String.len", 0},   {"string.LEN", 0},    {"Sorrel.sleep", 0}, {"len ", 0},
  };
  // The cast lets a mismatch print as a number.
  for (const Case& c : cases) EXPECT_EQ(static_cast<int>(builtinIdFromName(c.name)), c.id) << c.name;
}

}  // namespace
}  // namespace sorrel
