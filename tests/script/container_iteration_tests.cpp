// pairs, ipairs, next and the container builtins on arrays and tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_test_support.h"

namespace sorrel {
namespace {

using test::arr;
using test::capture;
using test::show;
using test::tbl;

// Calls a builtin by its path name through the shared test support.
Variable call(SorrelScript& s, const std::string& path, std::vector<Variable> args) {
  return test::callObject(s, path, std::move(args));
}

std::string outcome(SorrelScript& s, const std::string& path, std::vector<Variable> args) {
  // Returns the shown text of the result, or "error: " followed by the message when the call
  // throws. A nil result shows as "not" in these expectations.
  const test::Outcome o = capture([&] { return call(s, path, std::move(args)); });
  return o.error.empty() ? o.text : "error: " + o.error;
}

TEST(Iteration, PairsAndIpairs) {
  SorrelScript s;
  // The test expects the keys in text order, "10" < "9" < "a" < "b". Keys made only of digits come
  // back as Int and the others as String.
  const Variable mixed = tbl({{"b", 1}, {"a", 2}, {"10", 3}, {"9", 4}});
  EXPECT_EQ(outcome(s, "pairs", {mixed}), "[[10, 3], [9, 4], [a, 2], [b, 1]]");
  const Variable keys = call(s, "pairs", {mixed});
  EXPECT_EQ((*keys.array())[0].array()->at(0).type, VarType::Int);
  EXPECT_EQ((*keys.array())[2].array()->at(0).type, VarType::String);
  EXPECT_EQ(outcome(s, "pairs", {tbl({})}), "[]");
  EXPECT_EQ(outcome(s, "pairs", {arr({})}), "[]");
  EXPECT_EQ(outcome(s, "pairs", {arr({"x", "y"})}), "[[1, x], [2, y]]");
  EXPECT_EQ(outcome(s, "pairs", {Variable()}), "error: pairs(container) expects an array or table");
  // Any count of arguments other than one is rejected.
  EXPECT_EQ(outcome(s, "pairs", {arr({}), arr({})}), "error: pairs(container) requires exactly 1 argument");
  // ipairs stops at the first missing integer key: keys 1 and 2 are yielded, 4 is skipped because
  // 3 is absent, and a table starting at key 2 gives [].
  EXPECT_EQ(outcome(s, "ipairs", {tbl({{"1", "a"}, {"2", "b"}, {"4", "d"}})}), "[[1, a], [2, b]]");
  EXPECT_EQ(outcome(s, "ipairs", {tbl({{"2", "b"}})}), "[]");
  // On an array, ipairs gives exactly what pairs gives.
  EXPECT_EQ(outcome(s, "ipairs", {arr({5, 6})}), outcome(s, "pairs", {arr({5, 6})}));
  EXPECT_EQ(outcome(s, "ipairs", {Variable(1)}), "error: ipairs(container) expects an array or table");

  // The result is a snapshot: changing the container afterwards does not change it.
  const Variable a = arr({1});
  const Variable snapshot = call(s, "pairs", {a});
  a.array()->push_back(Variable(2));
  EXPECT_EQ(snapshot.array()->size(), 1u);
}

TEST(Iteration, Next) {
  SorrelScript s;
  const Variable a = arr({"x", "y"});
  // No key, a nil key or a key of 0 starts at the first element, and key 1 gives the second. A key
  // past the end, a negative key, a float key or INT32_MAX all give nil.
  EXPECT_EQ(outcome(s, "next", {a}), "(1, 'x')");
  EXPECT_EQ(outcome(s, "next", {a, Variable()}), "(1, 'x')");
  EXPECT_EQ(outcome(s, "next", {a, Variable(0)}), "(1, 'x')");
  EXPECT_EQ(outcome(s, "next", {a, Variable(1)}), "(2, 'y')");
  EXPECT_EQ(outcome(s, "next", {a, Variable(2)}), "not");
  EXPECT_EQ(outcome(s, "next", {a, Variable(-5)}), "not");
  EXPECT_EQ(outcome(s, "next", {a, Variable(1.5f)}), "not");
  EXPECT_EQ(outcome(s, "next", {arr({})}), "not");
  EXPECT_EQ(outcome(s, "next", {a, Variable(INT32_MAX)}), "not");

  const Variable t = tbl({{"b", 1}, {"a", 2}});
  // Table steps follow sorted key order, a before b. The last key or an unknown key gives nil, and
  // an array used as a key is rejected.
  EXPECT_EQ(outcome(s, "next", {t}), "('a', 2)");
  EXPECT_EQ(outcome(s, "next", {t, Variable("a")}), "('b', 1)");
  EXPECT_EQ(outcome(s, "next", {t, Variable("b")}), "not");
  EXPECT_EQ(outcome(s, "next", {t, Variable("zz")}), "not");
  EXPECT_EQ(outcome(s, "next", {t, arr({})}), "error: Table key must be string, number, or bool");
  EXPECT_EQ(outcome(s, "next", {tbl({})}), "not");
  EXPECT_EQ(outcome(s, "next", {}), "error: next(container[, key]) requires 1 or 2 arguments");
  EXPECT_EQ(outcome(s, "next", {Variable("s")}), "error: next(container[, key]) expects an array or table");

  // "007" comes back as the int 7 whose key text "7" is not in the table: a next walk ends there.
  const Variable odd = tbl({{"007", "x"}, {"a", "y"}});
  const Variable first = call(s, "next", {odd});
  EXPECT_EQ(show(first), "(7, 'x')");
  EXPECT_EQ(outcome(s, "next", {odd, multiValuesPtr(first)->at(0)}), "not");
  EXPECT_EQ(call(s, "pairs", {odd}).array()->size(), 2u);

  // Adding a key rebuilds the order before the next step.
  const Variable grow = tbl({{"a", 1}, {"c", 3}});
  EXPECT_EQ(outcome(s, "next", {grow, Variable("a")}), "('c', 3)");
  call(s, "set", {grow, Variable("b"), Variable(2)});
  EXPECT_EQ(outcome(s, "next", {grow, Variable("a")}), "('b', 2)");
}

TEST(Containers, ArrayLenPushReserveGetSet) {
  SorrelScript s;
  EXPECT_EQ(outcome(s, "array", {Variable(1)}), "error: array() takes no arguments");
  // push returns the new length and writes into the array shared by a and alias, so both pushes
  // land in a.
  const Variable a = call(s, "array", {});
  EXPECT_EQ(outcome(s, "len", {a}), "0");
  const Variable alias = a;
  EXPECT_EQ(outcome(s, "push", {a, Variable(5)}), "1");
  EXPECT_EQ(outcome(s, "push", {alias, Variable("x")}), "2");
  EXPECT_EQ(a.toString(), "[5, x]");
  EXPECT_EQ(outcome(s, "push", {tbl({}), Variable(1)}), "error: push(array, value): first argument must be an array");
  EXPECT_EQ(outcome(s, "push", {a}), "error: push(array, value) requires exactly 2 arguments");

  // reserve returns a capacity at least the one asked for. A request of 0 still returns at least
  // the current size of 2.
  EXPECT_GE(call(s, "reserve", {a, Variable(0)}).intValue(), 2);
  EXPECT_GE(call(s, "reserve", {a, Variable(100)}).intValue(), 100);
  EXPECT_EQ(outcome(s, "reserve", {a, Variable(2.0f)}), "error: reserve(array, capacity) expects (array, int)");
  EXPECT_EQ(outcome(s, "reserve", {a, Variable(-1)}), "error: reserve(array, capacity): capacity must be >= 0");
  EXPECT_EQ(outcome(s, "reserve", {a, Variable(INT32_MAX)}), "error: reserve(array, capacity): capacity is too large");

  const Variable t = tbl({{"k", 1}, {"n", Variable()}});
  // The default is returned when a key is missing, when a key holds nil, and for array index 0,
  // since arrays are indexed from 1. Without a default, a miss gives nil.
  EXPECT_EQ(outcome(s, "get", {t, Variable("missing"), Variable(5)}), "5");
  EXPECT_EQ(outcome(s, "get", {t, Variable("missing")}), "not");
  EXPECT_EQ(outcome(s, "get", {t, Variable("n"), Variable("d")}), "d");
  EXPECT_EQ(outcome(s, "get", {a, Variable(0), Variable("d")}), "d");
  EXPECT_EQ(outcome(s, "get", {a, Variable(1)}), "5");
  EXPECT_EQ(outcome(s, "get", {a}), "error: get(container, keyOrIndex[, defaultValue]) requires 2 or 3 arguments");

  const Variable text = Variable("abc");
  // set on a string returns a new string with the character at index 2 replaced and leaves the
  // original unchanged. On a table or an array, set returns the stored value.
  EXPECT_EQ(outcome(s, "set", {text, Variable(2), Variable("x")}), "axc");
  EXPECT_EQ(text.toString(), "abc");
  EXPECT_EQ(outcome(s, "set", {t, Variable("k"), Variable(5)}), "5");
  EXPECT_EQ(t.table()->at("k").toString(), "5");
  EXPECT_EQ(outcome(s, "set", {a, Variable(1), Variable(9)}), "9");
  EXPECT_EQ(a.toString(), "[9, x]");
  // A write that could not reach the caller's array fails instead of reporting success.
  EXPECT_EQ(outcome(s, "set", {a, Variable("k"), Variable(1)}), "error: set(array, index, value): index must be an int >= 1");
  EXPECT_EQ(outcome(s, "set", {a, Variable(0), Variable(1)}), "error: set(array, index, value): index must be an int >= 1");
  EXPECT_EQ(a.toString(), "[9, x]");
  EXPECT_EQ(outcome(s, "set", {Variable(1), Variable(1), Variable(1)}),
            "error: set(container, keyOrIndex, value): container must be an array, table, or string");
  EXPECT_EQ(outcome(s, "set", {a, Variable(1)}), "error: set(container, keyOrIndex, value) requires exactly 3 arguments");
}

TEST(Containers, PopClearEraseContainsKeysValues) {
  SorrelScript s;
  const Variable a = arr({1, 2, 3});
  // pop removes the last element and returns it.
  EXPECT_EQ(outcome(s, "pop", {a}), "3");
  EXPECT_EQ(a.toString(), "[1, 2]");
  EXPECT_EQ(outcome(s, "pop", {arr({})}), "error: pop(array): array is empty");
  EXPECT_EQ(outcome(s, "pop", {tbl({})}), "error: pop(array): argument must be an array");
  EXPECT_EQ(outcome(s, "pop", {}), "error: pop(array) requires exactly 1 argument");

  const Variable b = arr({1, 2, 3});
  // Indexes 0 and 4 are outside the 1-based range of three elements, so erase reports false and
  // changes nothing. Index 2 removes the middle element.
  EXPECT_EQ(outcome(s, "erase", {b, Variable(0)}), "false");
  EXPECT_EQ(outcome(s, "erase", {b, Variable(4)}), "false");
  EXPECT_EQ(outcome(s, "erase", {b, Variable(1.0f)}), "error: erase(array, index): index must be an int");
  EXPECT_EQ(outcome(s, "erase", {b, Variable(2)}), "true");
  EXPECT_EQ(b.toString(), "[1, 3]");
  const Variable t = tbl({{"x", 1}, {"1", 2}});
  EXPECT_EQ(outcome(s, "erase", {t, Variable("absent")}), "false");
  // The Int key 1 matches the table key "1", so that entry is removed.
  EXPECT_EQ(outcome(s, "erase", {t, Variable(1)}), "true");
  EXPECT_EQ(outcome(s, "erase", {Variable("s"), Variable(1)}), "error: erase(container, keyOrIndex): container must be an array or table");

  // On arrays, contains compares values: 2.0 equals 2, but "2" does not. On tables it checks keys,
  // and by now t has lost its "1" entry, so contains(t, 1) is false.
  EXPECT_EQ(outcome(s, "contains", {arr({1, 2}), Variable(2.0f)}), "true");
  EXPECT_EQ(outcome(s, "contains", {arr({1, 2}), Variable("2")}), "false");
  EXPECT_EQ(outcome(s, "contains", {t, Variable("x")}), "true");
  EXPECT_EQ(outcome(s, "contains", {t, Variable(1)}), "false");
  EXPECT_EQ(outcome(s, "contains", {tbl({{"1", 0}}), Variable(1)}), "true");
  EXPECT_EQ(outcome(s, "contains", {t, Variable()}), "error: Table key must be string, number, or bool");
  EXPECT_EQ(outcome(s, "contains", {Variable(1), Variable(1)}), "error: contains(container, valueOrKey): container must be an array or table");

  EXPECT_EQ(outcome(s, "keys", {tbl({})}), "[]");
  // keys uses the same order as pairs but returns every key as a String.
  const Variable k = call(s, "keys", {tbl({{"b", 1}, {"a", 1}, {"10", 1}, {"9", 1}})});
  EXPECT_EQ(k.toString(), "[10, 9, a, b]");
  EXPECT_EQ(k.array()->at(0).type, VarType::String);
  EXPECT_EQ(outcome(s, "keys", {arr({})}), "error: keys(table) requires exactly 1 table argument");

  // The test expects values on an array to hand back that same array, so pushing into v grows a,
  // which pop had left as [1, 2].
  const Variable v = call(s, "values", {a});
  call(s, "push", {v, Variable(7)});
  EXPECT_EQ(a.toString(), "[1, 2, 7]");
  EXPECT_EQ(call(s, "values", {tbl({{"p", 4}})}).toString(), "[4]");
  EXPECT_EQ(outcome(s, "values", {Variable(1)}), "error: values(container): container must be an array or table");

  // clear returns 0 and empties the container behind every handle, so shared is seen empty too.
  const Variable shared = a;
  EXPECT_EQ(outcome(s, "clear", {a}), "0");
  EXPECT_EQ(shared.toString(), "[]");
  EXPECT_EQ(outcome(s, "clear", {t}), "0");
  EXPECT_EQ(t.toString(), "{}");
  EXPECT_EQ(outcome(s, "clear", {Variable("s")}), "error: clear(container): container must be an array or table");
}

}  // namespace
}  // namespace sorrel
