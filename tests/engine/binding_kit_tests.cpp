// The binding kit: conversions, the exact message texts, container access and results.
#include <cmath>
#include <limits>

#include "engine/binding_kit.h"
#include "test_support.h"

namespace {

using namespace engine_test;
using sorrel::VariableTable;

// Its address is the only non-null pointer stored in a case, so a successful pointerValue must
// return exactly &marker.
int marker = 0;

// Each key maps to the string "v" followed by the key, e.g. "name" gives "vname". Keys stay
// strings, so index lookups must match them as text.
Variable sampleTable(std::initializer_list<const char*> keys) {
  VariableTable table;
  for (const char* key : keys) table.emplace(key, Variable(std::string("v") + key));
  return Variable(std::move(table));
}

// Every tag once, with what each conversion makes of it ("" = throws).
struct ConversionCase {
  const char* label;
  Variable value;
  const char* numeric;   // expected double as text, or "" for " must be numeric"
  // True only for the two string cases; stringValue must then return the stored text unchanged.
  bool isString;
  // Nil counts as a pointer here: pointerValue turns it into nullptr instead of throwing.
  bool isPointer;
  // Only nil and false are falsy; int 0 and the empty string are both truthy.
  bool truthy;
};

TEST(BindingKit, EachTagConvertsOrFailsWithTheArgumentName) {
  const ConversionCase cases[] = {
      {"nil", Variable(), "", false, true, false},
      {"int", Variable(-7), "-7", false, false, true},
      {"int zero", Variable(0), "0", false, false, true},
      {"float", Variable(2.5f), "2.5", false, false, true},
      {"true", Variable(true), "1", false, false, true},
      {"false", Variable(false), "0", false, false, false},
      {"string", Variable("12"), "", true, false, true},
      {"empty string", Variable(""), "", true, false, true},
      {"raw", Variable(std::vector<char>{'a'}), "", false, false, true},
      {"pointer", Variable(static_cast<void*>(&marker)), "", false, true, true},
      {"array", Variable(std::vector<Variable>{}), "", false, false, true},
      {"table", Variable(VariableTable{}), "", false, false, true},
      {"multi", Variable::makeMulti(std::vector<Variable>{Variable(1)}), "", false, false, true},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A non-empty text means the numeric conversion succeeds; stod turns it into the expected
    // double, e.g. "1" for true. Integer and float results are checked in the tests below.
    if (*c.numeric != '\0') {
      EXPECT_EQ(sorrel::numericValue(c.value, "Mod.fn", "width"), std::stod(c.numeric));
    } else {
      // All three numeric conversions fail with the same "<function>: <argument> must be numeric"
      // text, including for "12", which is never parsed as a number.
      EXPECT_EQ(errorOf([&] { sorrel::numericValue(c.value, "Mod.fn", "width"); }),
                "Mod.fn: width must be numeric");
      EXPECT_EQ(errorOf([&] { sorrel::integerValue(c.value, "Mod.fn", "width"); }),
                "Mod.fn: width must be numeric");
      EXPECT_EQ(errorOf([&] { sorrel::floatValue(c.value, "Mod.fn", "width"); }),
                "Mod.fn: width must be numeric");
    }
    if (c.isString) {
      // The expected value is the variable's own stringValue, so the empty string must round-trip
      // as well.
      EXPECT_EQ(sorrel::stringValue(c.value, "Mod.fn", "title"), c.value.stringValue());
    } else {
      EXPECT_EQ(errorOf([&] { sorrel::stringValue(c.value, "Mod.fn", "title"); }),
                "Mod.fn: title must be a string");
    }
    if (c.isPointer) {
      // Nil yields nullptr; the only other pointer case holds &marker.
      void* expected = c.value.type == VarType::Nil ? nullptr : &marker;
      EXPECT_EQ(sorrel::pointerValue(c.value, "Mod.fn", "image"), expected);
    } else {
      EXPECT_EQ(errorOf([&] { sorrel::pointerValue(c.value, "Mod.fn", "image"); }),
                "Mod.fn: image must be a pointer");
    }
    EXPECT_EQ(sorrel::isTruthy(c.value), c.truthy);
  }
}

TEST(BindingKit, IntegerConversionTruncatesAndSaturates) {
  struct Case {
    Variable value;
    std::int32_t expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Fractions truncate toward zero (2.9 gives 2, -2.9 gives -2). Values past either end of int32,
  // and both infinities, clamp to the nearest limit. NaN gives 0, and bools give 1 or 0.
  const Case cases[] = {
      {Variable(2.9f), 2},           {Variable(-2.9f), -2},
      {Variable(1e10f), 2147483647}, {Variable(-1e10f), -2147483647 - 1},
      {Variable(nan), 0},            {Variable(inf), 2147483647},
      {Variable(-inf), -2147483647 - 1},
      {Variable(true), 1},           {Variable(false), 0},
      {Variable(2147483647), 2147483647},
      // 2^31 as a float is just out of range.
      {Variable(2147483648.0f), 2147483647},
  };
  for (const Case& c : cases) {
    // The value's text is printed on failure because the cases carry no label.
    EXPECT_EQ(sorrel::integerValue(c.value, "f", "n"), c.expected) << c.value.toString();
  }
}

TEST(BindingKit, FloatConversionRoundsToSinglePrecision) {
  // 16777217 is 2^24 + 1, which single precision cannot hold, so it rounds to 16777216.
  EXPECT_EQ(sorrel::floatValue(Variable(16777217), "f", "n"), 16777216.0f);
  EXPECT_EQ(sorrel::floatValue(Variable(true), "f", "n"), 1.0f);
  // numericValue goes through double, which holds INT32_MAX exactly.
  EXPECT_EQ(sorrel::numericValue(Variable(2147483647), "f", "n"), 2147483647.0);
}

// requireArg takes a zero-based index but reports a one-based position: index 2 of two arguments
// gives "missing argument 3".
TEST(BindingKit, MissingArgumentNamesItsOneBasedPosition) {
  const Args two = {Variable(1), Variable()};
  // A nil that is present is returned, not reported missing, and the result refers to the element
  // inside the Args itself.
  EXPECT_EQ(&sorrel::requireArg(two, 1, "Metal.spawnWindow"), &two[1]);  // a present nil
  EXPECT_EQ(errorOf([&] { sorrel::requireArg(two, 2, "Metal.spawnWindow"); }),
            "Metal.spawnWindow: missing argument 3");
  // With no arguments at all, index 0 is reported as argument 1.
  EXPECT_EQ(errorOf([&] { sorrel::requireArg({}, 0, "add"); }), "add: missing argument 1");
  // bindingError joins the function name and the message with ": ".
  EXPECT_EQ(errorOf([] { sorrel::bindingError("X.y", "went wrong"); }), "X.y: went wrong");
}

TEST(BindingKit, WholeNumbers) {
  EXPECT_TRUE(sorrel::isWholeNumber(3.0));
  // Negative zero counts as whole.
  EXPECT_TRUE(sorrel::isWholeNumber(-0.0));
  EXPECT_FALSE(sorrel::isWholeNumber(2.5));
  EXPECT_FALSE(sorrel::isWholeNumber(-2.5));
}

// Arrays count every element, nils included. Tables count the keys "1", "2", … up to the first
// absent one, and anything else counts as 0.
TEST(BindingKit, ContainerLengthCountsConsecutiveKeysFromOne) {
  struct Case {
    const char* label;
    Variable value;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"empty table", Variable(VariableTable{}), 0},
      {"string", Variable("abc"), 0},
      {"int", Variable(3), 0},
      {"array", Variable(std::vector<Variable>{Variable(1), Variable(), Variable(3)}), 3},
      {"gap after 2", sampleTable({"1", "2", "4"}), 2},
      {"no key 1", sampleTable({"0", "2"}), 0},
      {"padded and float keys", sampleTable({"01", "1.000000"}), 0},
      {"three", sampleTable({"3", "1", "2", "x"}), 3},
  };
  for (const Case& c : cases) EXPECT_EQ(sorrel::containerLength(c.value), c.expected) << c.label;
}

TEST(BindingKit, IndexedAndFieldAccess) {
  const Variable array(std::vector<Variable>{Variable(10), Variable(20)});
  const Variable table = sampleTable({"1", "name"});
  // Indexing is one-based for both kinds: 0, -1 and 3 (past both the two-element array and the
  // table's single numeric key) give nullptr.
  for (const Variable* container : {&array, &table}) {
    EXPECT_EQ(sorrel::getIndexedValuePtr(*container, 0), nullptr);
    EXPECT_EQ(sorrel::getIndexedValuePtr(*container, -1), nullptr);
    EXPECT_EQ(sorrel::getIndexedValuePtr(*container, 3), nullptr);
  }
  ASSERT_NE(sorrel::getIndexedValuePtr(array, 2), nullptr);
  EXPECT_EQ(sorrel::getIndexedValuePtr(array, 2)->intValue(), 20);
  ASSERT_NE(sorrel::getIndexedValuePtr(table, 1), nullptr);
  // Table index 1 finds the string key "1", whose value is "v1".
  EXPECT_EQ(sorrel::getIndexedValuePtr(table, 1)->stringValue(), "v1");
  // Strings cannot be indexed.
  EXPECT_EQ(sorrel::getIndexedValuePtr(Variable("ab"), 1), nullptr);

  ASSERT_NE(sorrel::getFieldValuePtr(table, "name"), nullptr);
  EXPECT_EQ(sorrel::getFieldValuePtr(table, "name")->stringValue(), "vname");
  // Field names are case-sensitive, and arrays have no fields, even when the name is a number.
  EXPECT_EQ(sorrel::getFieldValuePtr(table, "Name"), nullptr);
  EXPECT_EQ(sorrel::getFieldValuePtr(array, "1"), nullptr);

  // Each accessor returns nullptr for the other container kind rather than throwing.
  EXPECT_EQ(sorrel::arrayPtr(table), nullptr);
  EXPECT_EQ(sorrel::tablePtr(array), nullptr);
  EXPECT_EQ(sorrel::arrayPtr(array)->size(), 2u);
  // The table holds two keys, "1" and "name".
  EXPECT_EQ(sorrel::tablePtr(table)->size(), 2u);
}

// noReturn gives a single nil; returnValues wraps all values in one Multi.
TEST(BindingKit, ResultsAreNilOrOneMultiValueOfCopies) {
  EXPECT_EQ(sorrel::noReturn().type, VarType::Nil);
  std::vector<Variable> values = {Variable(1), Variable("two"), Variable()};
  const Variable multi = sorrel::returnValues(values);
  // Changing the source after the call must not reach the result, since the Multi holds copies.
  values[1] = Variable("changed");
  ASSERT_EQ(multi.type, VarType::Multi);
  const auto* out = sorrel::multiValuesPtr(multi);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->size(), 3u);
  EXPECT_EQ((*out)[0].intValue(), 1);
  EXPECT_EQ((*out)[1].stringValue(), "two");
  EXPECT_EQ((*out)[2].type, VarType::Nil);
}

}  // namespace
