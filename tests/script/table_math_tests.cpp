// table, math, os and utf8 libraries; table.sort with comparators that misbehave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "library_test_support.h"

namespace sorrel {
namespace {

using test::arr;
using test::capture;
using test::tbl;

std::string run(SorrelScript& s, const std::string& path, std::vector<Variable> args) {
  const test::Outcome o = capture([&] { return test::callObject(s, path, args); });
  return o.error.empty() ? o.text : "error: " + o.error;
}

// The sequence part of a table, "1".."n", as display text.
std::string sequence(SorrelScript& s, const Variable& t) {
  return test::callObject(s, "ipairs", {t}).toString();
}

TEST(TableLibrary, InsertRemoveConcat) {
  SorrelScript s;
  const Variable a = arr({1, 2});
  EXPECT_EQ(run(s, "table.insert", {a, Variable(0), Variable("f")}), "3");
  EXPECT_EQ(run(s, "table.insert", {a, Variable(99), Variable("e")}), "4");
  EXPECT_EQ(run(s, "table.insert", {a, Variable(2), Variable("m")}), "5");
  EXPECT_EQ(a.toString(), "[f, m, 1, 2, e]");
  EXPECT_EQ(run(s, "table.insert", {a}), "error: table['insert'](table[, pos], value) requires an array or table");
  EXPECT_EQ(run(s, "table.insert", {Variable("s"), Variable(1)}), "error: table['insert'](table[, pos], value) requires an array or table");

  const Variable t = tbl({{"1", "a"}, {"2", "b"}, {"3", "c"}, {"k", "v"}});
  EXPECT_EQ(run(s, "table.insert", {t, Variable(2), Variable("x")}), "4");
  EXPECT_EQ(sequence(s, t), "[[1, a], [2, x], [3, b], [4, c]]");
  const Variable empty = tbl({{"2", "b"}});
  EXPECT_EQ(run(s, "table.insert", {empty, Variable("v")}), "1");
  EXPECT_EQ(empty.table()->at("1").toString(), "v");

  EXPECT_EQ(run(s, "table.remove", {arr({})}), "not");
  const Variable r = arr({1, 2, 3});
  EXPECT_EQ(run(s, "table.remove", {r, Variable(0)}), "not");
  EXPECT_EQ(run(s, "table.remove", {r, Variable(4)}), "not");
  EXPECT_EQ(run(s, "table.remove", {r, Variable(1)}), "1");
  EXPECT_EQ(run(s, "table.remove", {r}), "3");
  EXPECT_EQ(r.toString(), "[2]");
  EXPECT_EQ(run(s, "table.remove", {t, Variable(1)}), "a");
  EXPECT_EQ(sequence(s, t), "[[1, x], [2, b], [3, c]]");
  EXPECT_EQ(t.table()->count("4"), 0u);
  EXPECT_EQ(t.table()->at("k").toString(), "v");
  EXPECT_EQ(run(s, "table.remove", {t}), "c");
  EXPECT_EQ(run(s, "table.remove", {tbl({{"k", 1}})}), "not");
  EXPECT_EQ(run(s, "table.remove", {Variable(1)}), "error: table['remove'](table[, pos]) requires an array or table");

  const Variable c = arr({1, 2.5f, true});
  EXPECT_EQ(run(s, "table.concat", {c, Variable(", ")}), "1, 2.500000, true");
  EXPECT_EQ(run(s, "table.concat", {c, Variable("-"), Variable(3), Variable(2)}), "");
  EXPECT_EQ(run(s, "table.concat", {c, Variable("-"), Variable(2), Variable(99)}), "2.500000-true");
  EXPECT_EQ(run(s, "table.concat", {c, Variable("-"), Variable(-5), Variable(1)}), "1");
  EXPECT_EQ(run(s, "table.concat", {arr({"a", Variable(), arr({1})}), Variable()}), "anotnotnot[1]");
  EXPECT_EQ(run(s, "table.concat", {c}), "12.500000true");
  EXPECT_EQ(run(s, "table.concat", {tbl({{"1", "p"}, {"2", "q"}, {"4", "z"}}), Variable("+")}), "p+q");
  EXPECT_EQ(run(s, "table.concat", {Variable("x")}), "error: table['concat'](table[, sep[, i[, j]]]) requires an array or table");
}

class TableSort : public ::testing::Test {
 protected:
  Variable native(std::function<Variable(const std::vector<Variable>&)> body) {
    return s.createNativeCallable(std::move(body), "test.comparator");
  }
  static Variable ints(std::vector<int> values) {
    std::vector<Variable> v;
    for (int x : values) v.emplace_back(x);
    return Variable(std::move(v));
  }

  SorrelScript s;
};

TEST_F(TableSort, Orders) {
  const Variable greater = native([](const std::vector<Variable>& a) {
    return Variable(toDouble(a[0]) > toDouble(a[1]));
  });
  struct Case {
    Variable container;
    Variable comp;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {ints({3, 1, 2}), Variable(), "[1, 2, 3]"},
      {ints({2, 1}), Variable(), "[1, 2]"},
      {ints({5, 4, 3, 2, 1}), Variable(), "[1, 2, 3, 4, 5]"},
      {ints({9, -3, 7, 0, 12, 5, 5, -8, 1, 4, 2}), Variable(), "[-8, -3, 0, 1, 2, 4, 5, 5, 7, 9, 12]"},
      {arr({2, 1.5f, 1}), Variable(), "[1, 1.500000, 2]"},
      {arr({"b", "a", "c"}), Variable(), "[a, b, c]"},
      {ints({1, 3, 2}), greater, "[3, 2, 1]"},
      {ints({4, 8, 1, 9, 3, 7, 2, 6, 5, 0, 11, 10}), greater, "[11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0]"},
      {arr({}), Variable(), "[]"},
      {ints({1}), greater, "[1]"},
  };
  for (const Case& c : cases) {
    std::vector<Variable> args{c.container};
    if (!c.comp.isNil()) args.push_back(c.comp);
    const Variable result = test::callObject(s, "table.sort", args);
    EXPECT_EQ(c.container.toString(), c.expected);
    EXPECT_TRUE(s.variablesEqual(result, c.container));
  }
  const Variable t = tbl({{"1", 3}, {"2", 1}, {"3", 2}, {"x", 0}});
  test::callObject(s, "table.sort", {t});
  EXPECT_EQ(sequence(s, t), "[[1, 1], [2, 2], [3, 3]]");
  EXPECT_EQ(t.table()->at("x").toString(), "0");
  EXPECT_EQ(run(s, "table.sort", {Variable(1)}), "error: table['sort'](table[, comp]) requires an array or table");
}

TEST_F(TableSort, FailuresLeaveTheArrayUnchanged) {
  // Mixed types under pcall: the comparison error is the pcall's result.
  const Variable mixed = arr({3, "a", 1, 2, "b", 5, 4, 9, 8, 7});
  const std::string before = mixed.toString();
  const Variable r = test::callObject(s, "pcall", {s.pullVariable("table")
                                                       .table()->at("sort"), mixed});
  EXPECT_EQ(multiValuesPtr(r)->at(0).toString(), "false");
  EXPECT_EQ(multiValuesPtr(r)->at(1).toString(), "Cannot compare string with int");
  EXPECT_EQ(mixed.toString(), before);

  // A comparator that raises with error() inside pcall: the sort stops and writes nothing.
  const Variable raising = native([this](const std::vector<Variable>& a) {
    if (a[0].intValue() == 3 || a[1].intValue() == 3) s.errorFunction({Variable("cmp failed")});
    return Variable(a[0].intValue() < a[1].intValue());
  });
  for (int n : {5, 12}) {
    std::vector<int> values;
    for (int i = n; i > 0; --i) values.push_back(i);
    const Variable a = ints(values);
    const std::string original = a.toString();
    const Variable p = test::callObject(s, "pcall", {s.pullVariable("table").table()->at("sort"), a, raising});
    EXPECT_EQ(test::show(p), "(false, 'cmp failed')");
    EXPECT_EQ(a.toString(), original);
    EXPECT_FALSE(s.softErrorPending);
  }

  // A comparator that throws outside pcall.
  const Variable throwing = native([](const std::vector<Variable>&) -> Variable {
    throw std::runtime_error("boom");
  });
  const Variable a = ints({2, 1, 3});
  EXPECT_EQ(run(s, "table.sort", {a, throwing}), "error: boom");
  EXPECT_EQ(a.toString(), "[2, 1, 3]");
}

TEST_F(TableSort, MisbehavingComparatorsStayInBounds) {
  // Pushing to the array while it is sorted: the sort works on its own copy.
  const Variable a = ints({5, 3, 9, 1, 7, 2, 8, 6, 4, 10, 12, 11});
  const Variable pushing = native([this, a](const std::vector<Variable>& v) {
    test::callObject(s, "push", {a, Variable(0)});
    return Variable(v[0].intValue() < v[1].intValue());
  });
  test::callObject(s, "table.sort", {a, pushing});
  EXPECT_EQ(a.toString(), "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]");

  // Answers that are no ordering at all: any order, but the same elements.
  std::uint32_t state = 12345;
  const Variable chaotic = native([&state](const std::vector<Variable>&) {
    state = state * 1103515245u + 12345u;
    return Variable((state >> 16) & 1u ? true : false);
  });
  const Variable always = native([](const std::vector<Variable>&) { return Variable(true); });
  for (const Variable& comp : {chaotic, always}) {
    std::vector<int> values;
    for (int i = 0; i < 200; ++i) values.push_back((i * 37) % 101);
    const Variable b = ints(values);
    test::callObject(s, "table.sort", {b, comp});
    std::vector<int> after;
    for (const Variable& e : *b.array()) after.push_back(e.intValue());
    std::sort(values.begin(), values.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, values);
  }
}

TEST(MathLibrary, FunctionsAndErrors) {
  SorrelScript s;
  struct Case {
    const char* path;
    std::vector<Variable> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"math.floor", {Variable(-0.5f)}, "-1"},
      {"math.floor", {Variable(7)}, "7"},
      {"math.ceil", {Variable(1e10f)}, "2147483647"},
      {"math.ceil", {Variable(-1e30f)}, "-2147483648"},
      {"math.ceil", {Variable(0.1f)}, "1"},
      {"math.abs", {Variable(-3)}, "3"},
      {"math.abs", {Variable(-2.5f)}, "2.500000"},
      {"math.min", {Variable(3), Variable(1.5f), Variable(2)}, "1.500000"},
      {"math.max", {Variable(1), Variable(1.0f)}, "1"},
      {"math.max", {Variable(1), Variable("a")}, "error: Cannot compare string with int"},
      {"math.log", {Variable(8), Variable(2)}, "3.000000"},
      {"math.log", {Variable(1)}, "0.000000"},
      {"math.log", {Variable(8), Variable(1)}, "error: math['log'] base must be positive and not equal to 1"},
      {"math.log", {Variable(8), Variable(-2)}, "error: math['log'] base must be positive and not equal to 1"},
      {"math.log", {Variable(-8)}, "error: math['log'] requires a positive value"},
      {"math.log", {Variable(1), Variable(2), Variable(3)}, "error: math['log'](x[, base]) requires 1 or 2 arguments"},
      {"math.sin", {Variable(0)}, "0.000000"},
      {"math.cos", {Variable(0)}, "1.000000"},
      {"math.sqrt", {Variable(2.25f)}, "1.500000"},
      {"math.rad", {Variable(90)}, "1.570796"},
      {"math.randomSeed", {}, "error: math['randomSeed'](seed) requires exactly 1 argument"},
      {"math.randomSeed", {Variable("x")}, "error: Expected a numeric value"},
      {"math.sin", {Variable("x")}, "error: Expected a numeric value"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(s, c.path, c.args), c.expected) << c.path;
  EXPECT_EQ(test::callObject(s, "math.rad", {Variable(180)}).floatValue(), 3.14159265358979f);
  EXPECT_EQ(test::callObject(s, "math.floor", {Variable(2.5f)}).type, VarType::Int);
  EXPECT_EQ(test::callObject(s, "math.sqrt", {Variable(4)}).type, VarType::Float);

  // The same seed repeats the same sequence.
  std::vector<float> first;
  std::vector<float> second;
  test::callObject(s, "math.randomSeed", {Variable(42)});
  for (int i = 0; i < 5; ++i) first.push_back(test::callObject(s, "math.random", {}).floatValue());
  test::callObject(s, "math.randomseed", {Variable(42)});
  for (int i = 0; i < 5; ++i) second.push_back(test::callObject(s, "random", {}).floatValue());
  EXPECT_EQ(first, second);
}

TEST(OsAndUtf8, ClocksAndCounts) {
  SorrelScript s;
  const float c1 = test::callObject(s, "os.clock", {}).floatValue();
  const float c2 = test::callObject(s, "os.clock", {}).floatValue();
  EXPECT_GE(c1, 0.0f);
  EXPECT_GE(c2, c1);
  EXPECT_LT(c1, 60.0f);
  EXPECT_EQ(run(s, "os.clock", {Variable(1)}), "error: os['clock']() takes no arguments");
  EXPECT_EQ(run(s, "os.time", {Variable(1)}), "error: os['time']() takes no arguments");
  // After 2026-01-01 and, as a 32-bit count, before 2038.
  EXPECT_GT(test::callObject(s, "os.time", {}).intValue(), 1767225600);

  struct Case {
    const char* path;
    std::vector<Variable> args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"utf8.len", {Variable("h\xc3\xa9llo")}, "5"},
      {"utf8.len", {Variable("\xe2\x82\xac\xf0\x9f\x98\x80")}, "2"},
      {"utf8.len", {Variable("")}, "0"},
      {"utf8.offset", {Variable("h\xc3\xa9llo"), Variable(3)}, "4"},
      {"utf8.offset", {Variable("h\xc3\xa9llo"), Variable(2)}, "2"},
      {"utf8.offset", {Variable("h\xc3\xa9llo"), Variable(1), Variable(3)}, "4"},
      {"utf8.offset", {Variable("h\xc3\xa9llo"), Variable(1), Variable(0)}, "1"},
      {"utf8.offset", {Variable("abc"), Variable(0)}, "not"},
      {"utf8.offset", {Variable("abc"), Variable(4)}, "not"},
      {"utf8.offset", {Variable("abc"), Variable(-1)}, "not"},
      {"utf8.offset", {Variable("abc"), Variable(1), Variable(9)}, "not"},
      {"utf8.offset", {Variable("abc")}, "error: utf8['offset'](s, n[, i]) requires a string and a codepoint index"},
      {"utf8.len", {Variable("a"), Variable("b")}, "error: utf8['len'](s) requires exactly 1 string argument"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(s, c.path, c.args), c.expected) << c.path;
}

}  // namespace
}  // namespace sorrel
