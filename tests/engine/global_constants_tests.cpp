// The global constants, against a table written independently of the code
// (global_constants_table.txt: name, type and value in push order).
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace {

using namespace engine_test;

struct Expected {
  std::string name;
  std::string type;
  std::string value;
};

// Blank lines and lines starting with '#' are skipped. Name and type are the first two
// whitespace-separated words, and the rest of the line after leading spaces is the value. For
// strings, the first and last characters are dropped, so a quoted "abc" becomes abc. If the file
// cannot be opened, no rows come back and the size assertion fails.
std::vector<Expected> readTable() {
  std::ifstream in(SORREL_CONSTANTS_TABLE);
  std::vector<Expected> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Expected row;
    fields >> row.name >> row.type;
    std::getline(fields >> std::ws, row.value);
    if (row.type == "string") row.value = row.value.substr(1, row.value.size() - 2);
    rows.push_back(row);
  }
  return rows;
}

TEST(GlobalConstants, EveryConstantHasItsTypeValueAndPlaceInOrder) {
  const std::vector<Expected> rows = readTable();
  ASSERT_EQ(rows.size(), 151u);
  // A name the interpreter already holds (its own SORREL_NAME) is overwritten in its old slot;
  // every other name gets a new slot, in push order, exactly once.
  std::vector<bool> known;
  std::size_t knownCount = 0;
  for (const Expected& row : rows) {
    // Which names already exist must be recorded before pushGlobalConstants runs, since pushing
    // adds every name.
    known.push_back(sorrel::engine.globalSlots.count(row.name) != 0);
    knownCount += known.back() ? 1 : 0;
  }
  const std::size_t before = sorrel::engine.globalSlots.size();
  sorrel::pushGlobalConstants();
  // Only names not held before add slots.
  EXPECT_EQ(sorrel::engine.globalSlots.size(), before + 151 - knownCount);
  std::size_t previousSlot = 0;
  bool havePrevious = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Expected& row = rows[i];
    SCOPED_TRACE(row.name);
    const Variable v = global(row.name);
    // The type word selects which typed accessor and parser to compare with; any word other than
    // bool, int or float is treated as a string.
    if (row.type == "bool") {
      ASSERT_EQ(v.type, VarType::Bool);
      EXPECT_EQ(v.boolValue(), row.value == "true");
    } else if (row.type == "int") {
      ASSERT_EQ(v.type, VarType::Int);
      EXPECT_EQ(v.intValue(), std::stoi(row.value));
    } else if (row.type == "float") {
      ASSERT_EQ(v.type, VarType::Float);
      EXPECT_EQ(v.floatValue(), std::stof(row.value));
    } else {
      ASSERT_EQ(v.type, VarType::String);
      EXPECT_EQ(v.stringValue(), row.value);
    }
    // Names held before keep their old slot, so they are left out of the order check. All other
    // names must have strictly increasing slots in table order.
    if (known[i]) continue;
    const std::size_t slot = sorrel::engine.globalSlots.at(row.name);
    if (havePrevious) {
      EXPECT_GT(slot, previousSlot);
    }
    previousSlot = slot;
    havePrevious = true;
  }
  // This name must not be left behind as a global after the push.
  EXPECT_EQ(sorrel::engine.globalSlots.count("SORREL_TMP10"), 0u);
}

TEST(GlobalConstants, SorrelNameReplacesAnEarlierString) {
  // An earlier string value under this name must be replaced by the Int 25, not kept.
  sorrel::engine.pushVariable("SORREL_NAME", Variable("SorrelScript"));
  sorrel::pushGlobalConstants();
  const Variable name = global("SORREL_NAME");
  ASSERT_EQ(name.type, VarType::Int);
  EXPECT_EQ(name.intValue(), 25);
}

}  // namespace
