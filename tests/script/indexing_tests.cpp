/*
 * Exercises the interpreter's indexing rules on arrays, tables and strings. It covers 1-based
 * reads that give nil out of range, writes that grow an array or promote it to a table, string
 * element reads and writes, string methods bound to their string, the conversion of numbers to
 * array indices, and len. A bare interpreter is used, so no string library exists unless a test
 * pushes one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "script/sorrel_script.h"
#include "script/values/value_operations.h"

namespace sorrel {
namespace {

// Runs f and returns the message of any runtime_error it throws, or the text "no error", so a
// missing throw shows up as a plain mismatch in EXPECT_EQ.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

Variable ints(std::initializer_list<int> values) {
  std::vector<Variable> out;
  for (int v : values) out.emplace_back(v);
  return Variable(std::move(out));
}

class Indexing : public ::testing::Test {
 protected:
  // With no libraries loaded, indexing a string by a method name finds nothing, which Reads relies
  // on.
  SorrelScript s{SorrelScript::BareInterpreter{}};
};

TEST_F(Indexing, Reads) {
  const Variable a = ints({10, 20, 30});
  struct Case {
    Variable key;
    int want;  // -1: nil
  };
  // Array reads are 1-based: 1 gives 10, while 0, 4 and -1 give nil. A float counts only when
  // whole, so 2.0 reads 20 and 1.5 gives nil. String and bool keys never act as indices.
  const Case cases[] = {
      {Variable(1), 10},        {Variable(3), 30},        {Variable(0), -1},
      {Variable(4), -1},        {Variable(1.5f), -1},     {Variable(2.0f), 20},
      {Variable("1"), -1},      {Variable(true), -1},     {Variable(-1), -1},
  };
  for (const Case& c : cases) {
    const Variable r = s.getIndexedValue(a, c.key);
    if (c.want < 0) {
      EXPECT_EQ(r.type, VarType::Nil) << c.key.toString();
    } else {
      EXPECT_EQ(r.intValue(), c.want) << c.key.toString();
    }
  }
  // The last character of each length is the easy one to lose at the end-of-string test.
  struct StringCase {
    const char* text;
    int index;
    const char* want;  // null: nil
  };
  const StringCase stringCases[] = {
      {"hi", 1, "h"},      {"hi", 2, "i"},       {"hi", 3, nullptr}, {"hi", 0, nullptr},
      {"x", 1, "x"},       {"x", 2, nullptr},    {"", 1, nullptr},   {"hello", 5, "o"},
      {"hello", 6, nullptr}, {"hi", -1, nullptr},
  };
  for (const StringCase& c : stringCases) {
    const Variable r = s.getIndexedValue(Variable(c.text), Variable(c.index));
    if (c.want == nullptr) {
      EXPECT_EQ(r.type, VarType::Nil) << c.text << "[" << c.index << "]";
    } else {
      EXPECT_EQ(r.stringValue(), c.want) << c.text << "[" << c.index << "]";
    }
  }
  const Variable str("hi");
  // A float index on a string throws, whereas on an array it just reads nil.
  EXPECT_EQ(errorOf([&] { s.getIndexedValue(str, Variable(1.0f)); }),
            "String index must be an int or string method name");
  EXPECT_EQ(s.getIndexedValue(str, Variable("upper")).type, VarType::Nil);  // no string library

  // Table keys are stored as text, so int 1 and the string "1" reach one entry and true is found
  // under "true". A float key is written with six decimals (compare "1.500000" in
  // WritesGrowthAndPromotion), so 1.0 does not overwrite the int entry.
  Variable t = Variable::makeTable();
  s.setIndexedValue(t, Variable(1), Variable("int one"), true);
  s.setIndexedValue(t, Variable(1.0f), Variable("float one"), true);
  s.setIndexedValue(t, Variable(true), Variable("yes"), true);
  EXPECT_EQ(s.getIndexedValue(t, Variable("1")).stringValue(), "int one");
  EXPECT_EQ(s.getIndexedValue(t, Variable(1.0f)).stringValue(), "float one");
  EXPECT_EQ(s.getIndexedValue(t, Variable("true")).stringValue(), "yes");
  EXPECT_EQ(s.getIndexedValue(t, Variable("none")).type, VarType::Nil);
  // A nil key on a table throws rather than reading nil.
  EXPECT_EQ(errorOf([&] { s.getIndexedValue(t, Variable()); }),
            "Table key must be string, number, or bool");
  EXPECT_EQ(errorOf([&] { s.getIndexedValue(Variable(5), Variable(1)); }),
            "Indexing requires an array, table, or string");
}

TEST_F(Indexing, StringMethodsAreBound) {
  std::vector<std::vector<Variable>> calls;
  auto upper = std::make_shared<ScriptCallable>();
  upper->name = "string.upper";
  upper->function = [&calls](const std::vector<Variable>& args) {
    calls.push_back(args);
    std::string out = args.empty() ? "" : args[0].toString();
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Variable(out);
  };
  VariableTable library;
  library["upper"] = Variable(upper);
  library["pi"] = Variable(3.0f);
  s.pushVariable("string", Variable(std::move(library)));

  // Indexing a string by a name looks the name up in the global string table and binds the string
  // as the first argument. Non-function entries such as pi, and unknown names, give nil.
  const Variable method = s.getIndexedValue(Variable("abc"), Variable("upper"));
  ASSERT_EQ(method.type, VarType::Function);
  EXPECT_TRUE(method.callable()->isNative);
  EXPECT_TRUE(method.callable()->name.empty());
  EXPECT_EQ(method.callable()->builtinId, BuiltinId::None);
  // With no arguments the bound "abc" is the only argument, giving "ABC". Extra arguments follow
  // the bound string, so ("x", 2) arrives as three values with "x" second.
  EXPECT_EQ(s.invokeCallable(method, {}).stringValue(), "ABC");
  s.invokeCallable(method, {Variable("abc")});
  s.invokeCallable(method, {Variable("x"), Variable(2)});
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].size(), 1u);
  EXPECT_EQ(calls[1].size(), 1u);  // the string itself is not passed twice
  ASSERT_EQ(calls[2].size(), 3u);
  EXPECT_EQ(calls[2][1].stringValue(), "x");
  EXPECT_EQ(s.getIndexedValue(Variable("abc"), Variable("pi")).type, VarType::Nil);
  EXPECT_EQ(s.getIndexedValue(Variable("abc"), Variable("nosuch")).type, VarType::Nil);
}

TEST_F(Indexing, WritesGrowthAndPromotion) {
  Variable a = ints({1, 2});
  Variable shared = a;
  // Writing index 5 on a two-element array pads 3 and 4 with nil, printed as "not". Both variables
  // hold the same array storage.
  s.setIndexedValue(a, Variable(5), Variable(9), true);
  EXPECT_EQ(a.toString(), "[1, 2, not, not, 9]");
  EXPECT_EQ(shared.toString(), "[1, 2, not, not, 9]");  // growth is seen by every holder

  // A non-whole float key turns the array into a table: elements move to keys "1" to "5" and the
  // float goes to "1.500000", six entries in all. Only a's own value is replaced.
  s.setIndexedValue(a, Variable(1.5f), Variable(7), true);
  ASSERT_EQ(a.type, VarType::Table);
  const VariableTable& t = *a.table();
  EXPECT_EQ(t.size(), 6u);
  for (const char* key : {"1", "2", "3", "4", "5", "1.500000"}) EXPECT_TRUE(t.count(key)) << key;
  EXPECT_EQ(shared.type, VarType::Array);  // only the written variable became a table

  Variable b = ints({1});
  // Index 0 is below the 1-based range, so with growth allowed the write promotes to a table with
  // key "0".
  s.setIndexedValue(b, Variable(0), Variable(3), true);
  EXPECT_EQ(b.type, VarType::Table);
  EXPECT_TRUE(b.table()->count("0"));

  struct Failure {
    Variable container;
    Variable key;
    Variable value;
    const char* message;
  };
  // With the last argument false nothing grows, promotes or is created. Index 0, a non-int key, an
  // index past the end and a missing table key all throw. String writes need a one-character
  // string at a whole int in 1 to length.
  const Failure failures[] = {
      {ints({1}), Variable(0), Variable(1), "Array index must be >= 1"},
      {ints({1}), Variable("x"), Variable(1), "Array index must be an int"},
      {ints({1}), Variable(3), Variable(1), "Array index out of range"},
      {Variable::makeTable(), Variable("k"), Variable(1), "Table key not found: k"},
      {Variable("abc"), Variable(2), Variable("xy"),
       "String element assignment requires a single-character string"},
      {Variable("abc"), Variable(2), Variable(1), "String element assignment requires a string value"},
      {Variable("abc"), Variable(2.0f), Variable("x"), "String index must be an int"},
      {Variable("abc"), Variable(4), Variable("x"), "String index out of range"},
      {Variable(), Variable(1), Variable(1), "Indexing requires an array, table, or string"},
  };
  for (const Failure& f : failures) {
    Variable c = f.container;
    EXPECT_EQ(errorOf([&] { s.setIndexedValue(c, f.key, f.value, false); }), f.message);
  }
  Variable str("abc");
  Variable copy = str;
  // A string element write gives str a new string, and copy keeps "abc".
  s.setIndexedValue(str, Variable(2), Variable("X"), false);
  EXPECT_EQ(str.stringValue(), "aXc");
  EXPECT_EQ(copy.stringValue(), "abc");

  Variable text("s");
  // The mutable accessor hands back a reference into the container, so it refuses strings. With
  // creation off it throws for a missing key; with creation on, the new entry is assigned through
  // that reference.
  EXPECT_EQ(errorOf([&] { s.getIndexedValueMutable(text, Variable(1), true); }),
            "Indexing requires an array or table");
  Variable table = Variable::makeTable();
  EXPECT_EQ(errorOf([&] { s.getIndexedValueMutable(table, Variable("k"), false); }),
            "Table key not found: k");
  s.getIndexedValueMutable(table, Variable("k"), true) = Variable(4);
  EXPECT_EQ(table.toString(), "{k: 4}");
}

TEST_F(Indexing, GrowthBeyondTheCapIsAScriptError) {
  Variable a = ints({1});
  const std::string error =
      errorOf([&] { s.setIndexedValue(a, Variable(2147483647), Variable(1), true); });
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
  EXPECT_EQ(a.array()->size(), 1u);
  EXPECT_NE(errorOf([&] { s.getIndexedValueMutable(a, Variable((1 << 24) + 1), true); }),
            "no error");
}

// a = [0]; a[1] = a; a[1][5] = 9: the written container is an element of the array it grows.
TEST_F(Indexing, ContainerHoldingItself) {
  Variable a = ints({0});
  // a[1] now holds a's own array storage, which makes a cycle.
  s.setIndexedValue(a, Variable(1), a, true);
  Variable& inner = s.getIndexedValueMutable(a, Variable(1), true);
  // Growing inner to five elements grows a itself, since both hold the same array.
  s.setIndexedValue(inner, Variable(5), Variable(9), true);
  ASSERT_EQ(a.array()->size(), 5u);
  EXPECT_EQ((*a.array())[4].intValue(), 9);
  Variable& again = s.getIndexedValueMutable(a, Variable(1), true);
  // Promotion changes only the element variable a[1] into a table, while a keeps its array type.
  s.setIndexedValue(again, Variable(2.5f), Variable(1), true);  // promotes the element itself
  EXPECT_EQ(a.type, VarType::Array);
  EXPECT_EQ((*a.array())[0].type, VarType::Table);
  a.array()->clear();  // break the cycle
}

TEST_F(Indexing, ArrayIndicesAndLength) {
  struct Case {
    Variable key;
    bool usable;
    int index;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // float(2147483647) rounds to 2147483648.0, so that value maps back to 2147483647. The next
  // float up, 2147483904.0, is refused, as are fractions, NaN, infinity, bools and strings.
  const Case cases[] = {
      {Variable(5), true, 5},
      {Variable(-3), true, -3},
      {Variable(3.0f), true, 3},
      {Variable(2147483648.0f), true, 2147483647},
      {Variable(-2147483648.0f), true, -2147483647 - 1},
      {Variable(2147483904.0f), false, 0},
      {Variable(1.5f), false, 0},
      {Variable(nan), false, 0},
      {Variable(inf), false, 0},
      {Variable(true), false, 0},
      {Variable("1"), false, 0},
  };
  for (const Case& c : cases) {
    int index = 0;
    EXPECT_EQ(s.tryGetArrayIndex(c.key, index), c.usable) << c.key.toString();
    if (c.usable) {
      EXPECT_EQ(index, c.index) << c.key.toString();
    }
  }
  // Int 1 suits array storage, but 0, below the 1-based range, and the string "1" do not.
  EXPECT_TRUE(s.prefersArrayStorage(Variable(1)));
  EXPECT_FALSE(s.prefersArrayStorage(Variable(0)));
  EXPECT_FALSE(s.prefersArrayStorage(Variable("1")));

  // len counts array elements and string characters. For a table it counts keys "1", "2" and so on
  // up to the first gap, so the missing "3" stops it at 2 even though "4" exists.
  EXPECT_EQ(s.arrayLength(ints({1, 2, 3})), 3u);
  EXPECT_EQ(s.arrayLength(Variable("four")), 4u);
  VariableTable t{{"1", Variable(1)}, {"2", Variable(2)}, {"4", Variable(4)}};
  EXPECT_EQ(s.arrayLength(Variable(t)), 2u);
  EXPECT_EQ(errorOf([&] { s.arrayLength(Variable(1)); }),
            "len(x) expects an array, table, or string");
}

TEST_F(Indexing, MovedFromContainersActEmpty) {
  // A moved-from variable acts as an empty container of its type. Reads give nil, its length is 0
  // and it equals itself. A write at 2 grows it from empty to [nil, 5].
  Variable a = ints({1});
  Variable taken = std::move(a);
  EXPECT_EQ(s.getIndexedValue(a, Variable(1)).type, VarType::Nil);  // NOLINT
  EXPECT_EQ(s.arrayLength(a), 0u);
  EXPECT_TRUE(s.variablesEqual(a, a));
  s.setIndexedValue(a, Variable(2), Variable(5), true);
  EXPECT_EQ(a.toString(), "[not, 5]");
  Variable t = Variable::makeTable();
  Variable takenTable = std::move(t);
  EXPECT_EQ(s.getIndexedValue(t, Variable("k")).type, VarType::Nil);  // NOLINT
  EXPECT_EQ(s.arrayLength(t), 0u);
}

// Promotion leaves non-arrays untouched and turns an empty array into an empty table.
TEST(Promotion, OnlyArraysChange) {
  Variable v(5);
  promoteArrayVariableToTable(v);
  EXPECT_EQ(v.type, VarType::Int);
  Variable empty = Variable::makeArray();
  promoteArrayVariableToTable(empty);
  EXPECT_EQ(empty.toString(), "{}");
}

}  // namespace
}  // namespace sorrel
