/*
 * Tests the runtime's value layer: tables split into an array part and an ordered hash part,
 * shared hash layouts read through per-key slot caches, table keys and strict integer parsing, the
 * rule that turns exact numeric results into integers, equality and display text, the public
 * LuaValue type and its conversion to and from runtime values through LuaVM::Impl, and the slot
 * records used as environments. Most tests build tables with tableSetByKey and read them back with
 * tableGetByKey, tableSequenceLength or findStringField, so a change in the storage rules shows up
 * here first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "lua/internal/environment.h"
#include "lua/internal/vm_state.h"

using namespace sorrel::lua;

namespace {

// Shorthand for an integer table key, used throughout the table tests.
TableKey I(std::int64_t k) { return TableKey::makeInteger(k); }

}  // namespace

TEST(LuaTable, StoreRulesSplitArrayAndHash) {
  auto t = std::make_shared<Table>();
  EXPECT_EQ(tableSequenceLength(t), 0u);
  EXPECT_TRUE(tableGetByKey(t, TableKey::makeString("x")).isNil());
  // Storing key 64 into an empty table goes to the array part, sized to 64, but the sequence
  // length stays 0 because keys 1 to 63 are nil; key 65 into an empty table goes to the hash part
  // instead.
  tableSetByKey(t, I(64), Value(1));
  EXPECT_EQ(t->array.size(), 64u);
  EXPECT_EQ(tableSequenceLength(t), 0u);
  auto u = std::make_shared<Table>();
  tableSetByKey(u, I(65), Value(1));
  EXPECT_TRUE(u->array.empty());
  EXPECT_EQ(u->hash.size(), 1u);

  auto seq = std::make_shared<Table>();
  // Keys 1 to 100 stored in order all stay in the array part.
  for (int i = 1; i <= 100; ++i) tableSetByKey(seq, I(i), Value(i));
  EXPECT_EQ(seq->array.size(), 100u);
  EXPECT_TRUE(seq->hash.empty());
  EXPECT_EQ(tableSequenceLength(seq), 100u);

  auto holes = std::make_shared<Table>();
  for (int i = 1; i <= 4; ++i) tableSetByKey(holes, I(i), Value(i));
  // Storing nil at 3 leaves the array at four entries, and the length stops before the hole, at 2.
  tableSetByKey(holes, I(3), Value());
  EXPECT_EQ(tableSequenceLength(holes), 2u);
  EXPECT_EQ(holes->array.size(), 4u);

  auto high = std::make_shared<Table>();
  // Keys that start above 64 go to the hash, and the length counts from key 1, so it is 0 until
  // key 1 is stored.
  for (int k : {65, 66, 67}) tableSetByKey(high, I(k), Value(k));
  EXPECT_EQ(high->hash.size(), 3u);
  EXPECT_EQ(tableSequenceLength(high), 0u);
  tableSetByKey(high, I(1), Value(1));
  EXPECT_EQ(tableSequenceLength(high), 1u);

  // Each store bumps version, even a nil stored under a key the table never held.
  std::uint64_t v = high->version;
  tableSetByKey(high, TableKey::makeString("absent"), Value());
  EXPECT_EQ(high->version, v + 1);
}

// serial strictly increases from table to table, even when a freed table's memory is reused for
// the next one.
TEST(LuaTable, SerialsAreUniqueEvenAtTheSameAddress) {
  std::uint64_t last = 0;
  for (int i = 0; i < 3; ++i) {
    auto t = std::make_shared<Table>();
    EXPECT_GT(t->serial, last);
    last = t->serial;
  }
}

TEST(LuaTable, HashPartKeepsInsertionPositionsAcrossChurn) {
  auto t = std::make_shared<Table>();
  // 100 keys stored, 90 erased, then 100 new ones: the hash keeps its 10 live entries plus the new
  // ones, 110 in all, and erased keys read as nil.
  for (int i = 0; i < 100; ++i) tableSetByKey(t, TableKey::makeString(std::string("k").append(std::to_string(i))), Value(i));
  for (int i = 0; i < 90; ++i) tableSetByKey(t, TableKey::makeString(std::string("k").append(std::to_string(i))), Value());
  EXPECT_EQ(t->hash.size(), 10u);
  for (int i = 0; i < 100; ++i) tableSetByKey(t, TableKey::makeString(std::string("n").append(std::to_string(i))), Value(i));
  EXPECT_EQ(t->hash.size(), 110u);
  EXPECT_EQ(tableGetByKey(t, TableKey::makeString("k95")).integer, 95);
  EXPECT_EQ(tableGetByKey(t, TableKey::makeString("n42")).integer, 42);
  EXPECT_TRUE(tableGetByKey(t, TableKey::makeString("k3")).isNil());
}

TEST(LuaTable, FieldCachesFollowLayoutsAcrossTables) {
  auto S = [](const char* text) { return TableKey::makeString(text); };
  // Builds a table whose string keys are stored in the given order with values 10, 20, 30, so a
  // value tells at which position its key was inserted.
  auto build = [&](std::initializer_list<const char*> names) {
    auto t = std::make_shared<Table>();
    std::int64_t n = 0;
    for (const char* name : names) tableSetByKey(t, S(name), Value(++n * 10));
    return t;
  };
  auto a = build({"x", "y", "z"});
  auto b = build({"x", "y", "z"});
  auto swapped = build({"y", "x", "z"});
  auto prefix = build({"x", "y"});
  // Tables that inserted the same keys in the same order resolve to one layout; a different order
  // or a shorter key list gives another.
  EXPECT_EQ(a->hash.resolvedLayout(), b->hash.resolvedLayout());
  EXPECT_NE(a->hash.resolvedLayout(), swapped->hash.resolvedLayout());
  EXPECT_NE(a->hash.resolvedLayout(), prefix->hash.resolvedLayout());

  // One cache read through tables in turn: each answer is that table's own field.
  struct Case {
    Table* table;
    const char* key;
    std::int64_t expected;  // 0: absent
  };
  // Each cache is reused across tables of different layouts, yet the answer must be each table's
  // own field: y is 10 in swapped, where it was inserted first, and z is absent from prefix.
  HashSlotCache yCache;
  HashSlotCache zCache;
  const Case cases[] = {{a.get(), "y", 20}, {b.get(), "y", 20}, {swapped.get(), "y", 10},
                        {prefix.get(), "y", 20}, {a.get(), "z", 30}, {prefix.get(), "z", 0},
                        {swapped.get(), "z", 30}, {b.get(), "z", 30}};
  for (const Case& c : cases) {
    HashSlotCache& cache = std::string(c.key) == "y" ? yCache : zCache;
    const Value* found = findStringField(c.table, S(c.key), cache);
    if (c.expected == 0) {
      EXPECT_EQ(found, nullptr) << c.key;
    } else {
      ASSERT_NE(found, nullptr) << c.key;
      EXPECT_EQ(found->integer, c.expected) << c.key;
    }
  }

  // An erased field leaves its position named but dead: the cache misses there, not elsewhere.
  ASSERT_NE(findStringField(a.get(), S("y"), yCache), nullptr);
  tableSetByKey(b, S("y"), Value());
  EXPECT_EQ(findStringField(b.get(), S("y"), yCache), nullptr);
  EXPECT_EQ(findStringField(a.get(), S("y"), yCache)->integer, 20);
  // Stored again, the key goes to the end: b's layout is no longer a's.
  tableSetByKey(b, S("y"), Value(7));
  EXPECT_NE(a->hash.resolvedLayout(), b->hash.resolvedLayout());
  EXPECT_EQ(findStringField(b.get(), S("y"), yCache)->integer, 7);
  EXPECT_EQ(findStringField(a.get(), S("y"), yCache)->integer, 20);

  // Emptied, a part is back at the empty layout and builds shared layouts again.
  for (const char* name : {"x", "z", "y"}) tableSetByKey(b, S(name), Value());
  // Erasing every key returns layout to kEmptyLayout, so inserting x, y and z again lands on a's
  // layout.
  EXPECT_EQ(b->hash.layout, HashPart::kEmptyLayout);
  for (const char* name : {"x", "y", "z"}) tableSetByKey(b, S(name), Value(1));
  EXPECT_EQ(a->hash.resolvedLayout(), b->hash.resolvedLayout());

  // Compacted, a part has a layout of its own, and appending keeps it.
  auto churn = std::make_shared<Table>();
  // Appended rather than "k" + text: g++'s -O3 misreads the inserting form as an overlapping copy.
  const auto numbered = [&](int i) { return S(std::string("k").append(std::to_string(i)).c_str()); };
  // 40 keys stored and 30 erased leave many dead positions; the next store compacts the part,
  // which then takes a layout carrying the kOwnLayout bit.
  for (int i = 0; i < 40; ++i) tableSetByKey(churn, numbered(i), Value(i));
  for (int i = 0; i < 30; ++i) tableSetByKey(churn, numbered(i), Value());
  const std::uint64_t before = churn->hash.resolvedLayout();
  tableSetByKey(churn, S("fresh"), Value(1));  // compacts: the entries move
  EXPECT_NE(churn->hash.layout, before);
  EXPECT_EQ(churn->hash.layout & HashPart::kOwnLayout, HashPart::kOwnLayout);
  const std::uint64_t own = churn->hash.layout;
  // Appending after compaction keeps the same own layout value.
  tableSetByKey(churn, S("later"), Value(2));
  EXPECT_EQ(churn->hash.layout, own);
  HashSlotCache churnCache;
  // The second read goes through the cache the first one filled and must give the same field.
  EXPECT_EQ(findStringField(churn.get(), S("k35"), churnCache)->integer, 35);
  EXPECT_EQ(findStringField(churn.get(), S("k35"), churnCache)->integer, 35);
  HashSlotCache erasedCache;  // a cache serves one key, as each node reads one field
  // k3 was erased before compaction, so it is absent.
  EXPECT_EQ(findStringField(churn.get(), S("k3"), erasedCache), nullptr);
}

TEST(LuaTable, ReleasingAMillionLongListDoesNotRecurse) {
  Value list;
  // Each node's "next" holds the previous list, so dropping the head releases a chain one million
  // tables long.
  for (int i = 0; i < 1000000; ++i) {
    auto node = std::make_shared<Table>();
    tableSetByKey(node, TableKey::makeString("next"), list);
    list = Value(node);
  }
  list = Value();  // would overflow the native stack if destruction recursed
  SUCCEED();
}

TEST(LuaKeys, FloatKeysAndParsing) {
  TableKey k;
  // A float with an integral value becomes an integer key, so 2.0 and 2 name the same entry;
  // fractional, NaN, infinite, out-of-range and nil values give no key.
  ASSERT_TRUE(tryMakeKeyFromValue(Value(2.0), k));
  EXPECT_EQ(k.kind, TableKey::Integer);
  EXPECT_EQ(k.integer, 2);
  EXPECT_FALSE(tryMakeKeyFromValue(Value(2.5), k));
  EXPECT_FALSE(tryMakeKeyFromValue(Value(std::nan("")), k));
  EXPECT_FALSE(tryMakeKeyFromValue(Value(INFINITY), k));
  EXPECT_FALSE(tryMakeKeyFromValue(Value(9223372036854775808.0), k));
  EXPECT_FALSE(tryMakeKeyFromValue(Value(), k));

  struct Case {
    const char* text;
    bool ok;
    std::int64_t value;
  };
  // parseStrictInteger accepts an optional sign and a leading space, but rejects empty text,
  // trailing characters, hex and values beyond int64.
  const Case cases[] = {{"42", true, 42}, {" 42", true, 42}, {"-7", true, -7}, {"+1", true, 1},
                        {"", false, 0},   {"4x", false, 0},  {"0x10", false, 0},
                        {"9223372036854775808", false, 0}};
  for (const Case& c : cases) {
    std::int64_t out = 0;
    EXPECT_EQ(parseStrictInteger(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.text;
    }
  }
}

TEST(LuaNumbers, ResultsStayIntegersWhileExact) {
  // A whole float in int64 range becomes an integer; 2^63 is one past INT64_MAX, so it stays a
  // float.
  EXPECT_EQ(numericResult(3.0).tag, ValueTag::Integer);
  EXPECT_EQ(numericResult(0.5).tag, ValueTag::Float);
  EXPECT_EQ(numericResult(9223372036854775808.0).tag, ValueTag::Float);
  // 1.5 + 1.5 gives 3.0, stored as integer 3, while INT64_MAX + 1 gives the float 2^63 instead of
  // wrapping.
  Value three = addNumbers(Value(1.5), Value(1.5));
  EXPECT_EQ(three.tag, ValueTag::Integer);
  EXPECT_EQ(three.integer, 3);
  Value over = addNumbers(Value(INT64_MAX), Value(1));
  EXPECT_EQ(over.tag, ValueTag::Float);
  EXPECT_EQ(over.number, 9223372036854775808.0);
  EXPECT_EQ(multiplyNumbers(Value(2.0), Value(3)).integer, 6);
  // The product 1e-17 lies close enough to 0 that it becomes integer 0.
  Value tiny = multiplyNumbers(Value(1e-17), Value(1));
  EXPECT_EQ(tiny.tag, ValueTag::Integer);
  EXPECT_EQ(tiny.integer, 0);
  // Negating INT64_MIN has no int64 result, so it becomes the float 2^63.
  Value neg = negateNumber(Value(INT64_MIN));
  EXPECT_EQ(neg.tag, ValueTag::Float);
  EXPECT_EQ(neg.number, 9223372036854775808.0);
  // The remainder takes the dividend's sign: -7 mod 3 is -1 and 7 mod -3 is 1; INT64_MIN mod -1
  // gives 0, and float operands keep a float result.
  EXPECT_EQ(moduloNumbers(Value(INT64_MIN), Value(-1)).integer, 0);
  EXPECT_EQ(moduloNumbers(Value(-7), Value(3)).integer, -1);
  EXPECT_EQ(moduloNumbers(Value(7), Value(-3)).integer, 1);
  EXPECT_EQ(moduloNumbers(Value(5.5), Value(2)).number, 1.5);
}

namespace {

// The number rule as written: the nearest whole number by rounding, taken when it lies within
// kNumberEpsilon and inside the int64 range.
Value referenceNumericResult(double value) {
  // Non-finite values fall through to a float; the upper bound is exclusive because 2^63 does not
  // fit in int64, while -2^63 does.
  if (std::isfinite(value)) {
    const double r = std::round(value);
    if (std::fabs(value - r) <= kNumberEpsilon && r >= -9223372036854775808.0 &&
        r < 9223372036854775808.0) {
      return Value(static_cast<std::int64_t>(r));
    }
  }
  return Value(value);
}

}  // namespace

TEST(LuaNumbers, NumericResultFollowsTheRoundingRuleEverywhere) {
  // Fixed edge values: signed zeros, halves, tiny and denormal values, values near 2^52 and 2^53,
  // the int64 limits, the double extremes, infinities and NaN.
  std::vector<double> values = {
      0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 1e-300, -1e-300, 2.5, -2.5, 0.49999999999999994,
      4503599627370495.5, 4503599627370496.0, -4503599627370497.0, 9007199254740993.0,
      9223372036854775807.0, -9223372036854775808.0, 1e19, -1e19,
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()};
  // Whole numbers of every size and their neighbours a few steps away on both sides, where
  // the tolerance decides.
  for (double whole : {0.0, 1.0, 2.0, 3.0, 7.0, 1024.0, 123456789.0, 4503599627370495.0}) {
    for (double sign : {1.0, -1.0}) {
      double up = sign * whole;
      double down = sign * whole;
      // Four nextafter steps in each direction from the whole number, plus offsets of 1e-16 and
      // 2.3e-16, probe both sides of the tolerance.
      for (int step = 0; step < 4; ++step) {
        values.push_back(up);
        values.push_back(down);
        up = std::nextafter(up, std::numeric_limits<double>::infinity());
        down = std::nextafter(down, -std::numeric_limits<double>::infinity());
      }
      values.push_back(sign * whole + 1e-16);
      values.push_back(sign * whole - 1e-16);
      values.push_back(sign * whole + 2.3e-16);
    }
  }
  // A linear congruential step from a fixed seed gives reproducible doubles: the top 53 bits form
  // a magnitude in [0, 1), other bits pick a binary exponent in [-70, 69], and the lowest bit
  // picks the sign.
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    double magnitude = std::ldexp(static_cast<double>(seed >> 11), -53);  // [0, 1)
    int exponent = static_cast<int>((seed >> 3) % 140) - 70;
    values.push_back((seed & 1 ? -1.0 : 1.0) * std::ldexp(magnitude, exponent));
  }
  // Each result must match the reference in tag and then in integer, or for floats in both sign
  // bit and value; NaN is checked with isnan since it never equals itself.
  for (double v : values) {
    const Value got = numericResult(v);
    const Value want = referenceNumericResult(v);
    ASSERT_EQ(got.tag, want.tag) << std::hexfloat << v;
    if (want.tag == ValueTag::Integer) {
      ASSERT_EQ(got.integer, want.integer) << std::hexfloat << v;
    } else if (std::isnan(v)) {
      ASSERT_TRUE(std::isnan(got.number));
    } else {
      ASSERT_EQ(std::signbit(got.number), std::signbit(want.number)) << std::hexfloat << v;
      ASSERT_EQ(got.number, want.number) << std::hexfloat << v;
    }
  }
}

TEST(LuaNumbers, Equality) {
  // An integer equals a float within a tiny tolerance, so 1 equals the next double above it while
  // 3 and the next double above 3 differ, as do 0.1 + 0.2 and 0.3; strings never equal numbers,
  // NaN is unequal to itself, and distinct tables are unequal.
  EXPECT_TRUE(valuesEqual(Value(1), Value(1.0)));
  EXPECT_TRUE(valuesEqual(Value(1), Value(1.0000000000000002)));
  EXPECT_FALSE(valuesEqual(Value(3), Value(3.0000000000000004)));
  EXPECT_FALSE(valuesEqual(Value(0.1 + 0.2), Value(0.3)));
  EXPECT_FALSE(valuesEqual(Value(1), Value("1")));
  EXPECT_FALSE(valuesEqual(Value(std::nan("")), Value(std::nan(""))));
  EXPECT_FALSE(valuesEqual(Value(std::make_shared<Table>()), Value(std::make_shared<Table>())));
}

TEST(LuaValueText, DisplayTexts) {
  auto anon = std::make_shared<LuaFunctionHandle>();
  // Floats print in exponent form for large and small magnitudes, such as 1e+08 and 1e-05, and a
  // null string pointer gives empty text.
  EXPECT_EQ(Value(anon).toString(), "function: anonymous");
  EXPECT_EQ(Value(100000000.0).toString(), "1e+08");
  EXPECT_EQ(Value(2.5).toString(), "2.5");
  EXPECT_EQ(Value(1e-5).toString(), "1e-05");
  EXPECT_EQ(Value(static_cast<const char*>(nullptr)).toString(), "");
  EXPECT_EQ(Value(std::make_shared<Table>()).toString().rfind("table: 0x", 0), 0u);
  EXPECT_STREQ(describeValueType(Value(1.5)), "number");
}

TEST(LuaPublicValue, ConstructorsAccessorsAndText) {
  // A null char pointer becomes an empty string, not nil.
  EXPECT_EQ(LuaValue(nullptr).type, LuaValueType::Nil);
  LuaValue empty(static_cast<const char*>(nullptr));
  EXPECT_EQ(empty.type, LuaValueType::String);
  EXPECT_EQ(empty.asString(), "");
  LuaValue a = LuaValue::makeArray();
  // Copies of a LuaValue share one container: pushing through b is visible through a.
  LuaValue b = a;
  b.asArray().push_back(LuaValue(1));
  EXPECT_EQ(a.asArray().size(), 1u);
  EXPECT_EQ(LuaValue::makeArray().toString(), "[]");
  EXPECT_EQ(LuaValue::makeMap().toString(), "{}");
  LuaValue nested(LuaValue::Array{LuaValue(1), LuaValue("x"), LuaValue(LuaValue::Array{LuaValue(2), LuaValue(3)})});
  EXPECT_EQ(nested.toString(), "[1, x, [2, 3]]");
  EXPECT_EQ(LuaValue(LuaValue::Map{{"a", LuaValue(1)}}).toString(), "{a: 1}");
  // Whole floats print without a decimal point, and other floats use six significant digits, so
  // 1234567.0 prints as 1.23457e+06.
  EXPECT_EQ(LuaValue(3.0).toString(), "3");
  EXPECT_EQ(LuaValue(0.1).toString(), "0.1");
  EXPECT_EQ(LuaValue(1234567.0).toString(), "1.23457e+06");
  auto f = std::make_shared<LuaFunctionHandle>();
  EXPECT_EQ(LuaValue(f).toString(), "[function anonymous]");
  f->name = "f";
  EXPECT_EQ(LuaValue(f).toString(), "[function f]");
  // asInteger truncates toward zero, turns true into 1, clamps large floats to INT64_MAX, maps NaN
  // to 0 and throws for a string.
  EXPECT_EQ(LuaValue(2.9).asInteger(), 2);
  EXPECT_EQ(LuaValue(-2.9).asInteger(), -2);
  EXPECT_EQ(LuaValue(true).asInteger(), 1);
  EXPECT_EQ(LuaValue(1e300).asInteger(), INT64_MAX);
  EXPECT_EQ(LuaValue(std::nan("")).asInteger(), 0);
  try {
    LuaValue("5").asInteger();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "value is not numeric");
  }
  EXPECT_TRUE(LuaValue(0).isTruthy());
  EXPECT_TRUE(LuaValue("").isTruthy());
  EXPECT_FALSE(LuaValue(false).isTruthy());
  // A default result is not ok and carries no exit code.
  LuaResult r;
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.hasExitCode);
  // A container that holds itself still displays in finite text.
  LuaValue self = LuaValue::makeArray();
  self.asArray().push_back(self);
  EXPECT_THROW(self.toString(), std::runtime_error);
  // Clearing drops the array's reference to itself.
  self.asArray().clear();
}

TEST(LuaPublicValue, ContainersSharedByThreadsGoWithTheirLastHolder) {
  // A map holds an array that holds another; one thread reads through its copy of the array and
  // drops it while another drops the map. Whichever drops last releases the nested containers,
  // after the other's reads (the thread sanitizer checks that order).
  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    LuaValue inner(LuaValue::Array{LuaValue(round), LuaValue("x")});
    LuaValue shared(LuaValue::Array{std::move(inner)});
    LuaValue map(LuaValue::Map{{"a", shared}, {"b", LuaValue(LuaValue::Map{{"c", shared}})}});
    std::int64_t readByArray = -1;
    std::int64_t readByMap = -1;
    // Each thread's lambda takes its value by move, reads the innermost integer along its own
    // path, then drops its copy, so the final release happens on whichever thread finishes second.
    std::thread byArray([&readByArray, held = std::move(shared)]() mutable {
      readByArray = held.asArray()[0].asArray()[0].asInteger();
      held = LuaValue();
    });
    std::thread byMap([&readByMap, held = std::move(map)]() mutable {
      readByMap = held.asMap().at("b").asMap().at("c").asArray()[0].asArray()[0].asInteger();
      held = LuaValue();
    });
    byArray.join();
    byMap.join();
    ASSERT_EQ(readByArray, round);
    ASSERT_EQ(readByMap, round);
  }
}

TEST(LuaConversion, TableShapes) {
  LuaVM::Impl vm;
  auto run = [&](std::initializer_list<std::pair<TableKey, Value>> entries) {
    auto t = std::make_shared<Table>();
    for (const auto& [k, v] : entries) tableSetByKey(t, k, v);
    return vm.valueToPublic(Value(t));
  };
  // valueToPublic turns an empty table or a 1..n sequence into an array, and a table with a name
  // key or a gap into a map keyed by text, where a boolean key becomes "true".
  EXPECT_EQ(run({}).type, LuaValueType::Array);
  EXPECT_EQ(run({{I(1), Value(10)}, {I(2), Value(20)}, {I(3), Value(30)}}).toString(), "[10, 20, 30]");
  LuaValue withName = run({{I(1), Value(10)}, {I(2), Value(20)}, {TableKey::makeString("x"), Value(1)}});
  ASSERT_EQ(withName.type, LuaValueType::Map);
  EXPECT_EQ(withName.asMap().size(), 3u);
  LuaValue gap = run({{I(1), Value(10)}, {I(3), Value(30)}});
  ASSERT_EQ(gap.type, LuaValueType::Map);
  EXPECT_EQ(gap.asMap().count("1") + gap.asMap().count("3"), 2u);
  LuaValue boolKey = run({{TableKey::makeBoolean(true), Value(1)}});
  EXPECT_EQ(boolKey.asMap().count("true"), 1u);

  // publicToValue reads map keys that spell integers as integer keys, so this map comes back as a
  // sequence and then as an array; a nil inside an array keeps its position, leaving a hole at 2
  // in a three-slot array part.
  Value back = vm.publicToValue(LuaValue(LuaValue::Map{{"1", LuaValue(1)}, {"2", LuaValue(2)}}));
  EXPECT_EQ(tableSequenceLength(back.table()), 2u);
  EXPECT_EQ(vm.valueToPublic(back).type, LuaValueType::Array);
  Value holes = vm.publicToValue(LuaValue(LuaValue::Array{LuaValue(1), LuaValue(), LuaValue(3)}));
  EXPECT_TRUE(tableGetByKey(holes.table(), I(2)).isNil());
  EXPECT_EQ(holes.table()->array.size(), 3u);

  auto handle = std::make_shared<LuaFunctionHandle>();
  Value fn(handle);
  // A function value bridged out and back compares equal to the original.
  EXPECT_TRUE(valuesEqual(vm.publicToValue(vm.valueToPublic(fn)), fn));

  // A native object has no public form, so converting a table that holds one throws with this
  // message.
  auto stream = std::make_shared<NativeObject>();
  auto holder = std::make_shared<Table>();
  tableSetByKey(holder, I(1), Value(stream));
  try {
    vm.valueToPublic(Value(holder));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "value cannot be bridged out of SorrelLua");
  }

  // A table that contains itself must make the conversion throw; clearing the field afterwards
  // drops the self reference.
  auto cyc = std::make_shared<Table>();
  tableSetByKey(cyc, TableKey::makeString("self"), Value(cyc));
  EXPECT_THROW(vm.valueToPublic(Value(cyc)), std::runtime_error);
  tableSetByKey(cyc, TableKey::makeString("self"), Value());
}

// A host map is unordered; where several texts name one integer key (1, 01, +1, " 1"), the
// entry the host reads as that index must be the one stored, whatever order hashing gives.
TEST(LuaConversion, CanonicalKeyTextWinsOverItsAliases) {
  LuaVM::Impl vm;
  struct Case {
    const char* alias;
  };
  // Each format writes the same index as a second text with value -i next to the canonical text
  // with value i, and the canonical entry must win for all 64 indices.
  const Case cases[] = {{"0%d"}, {"+%d"}, {" %d"}, {"00%d"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    LuaValue::Map map;
    // Many indices, so that both orders of alias and canonical text occur in one map.
    for (int i = 1; i <= 64; ++i) {
      char alias[16];
      std::snprintf(alias, sizeof alias, c.alias, i);
      map.emplace(alias, LuaValue(-i));
      map.emplace(std::to_string(i), LuaValue(i));
    }
    // "-05" is another text for -5 with a different value; key -5 must get the value stored under
    // "-5".
    map.emplace("-5", LuaValue(std::int64_t{-5}));
    map.emplace("-05", LuaValue(std::int64_t{50}));
    const Value table = vm.publicToValue(LuaValue(map));
    for (int i = 1; i <= 64; ++i) {
      EXPECT_EQ(tableGetByKey(table.table(), I(i)).integer, i) << i;
    }
    EXPECT_EQ(tableGetByKey(table.table(), I(-5)).integer, -5);
  }
}

TEST(LuaStores, SmallStoresAndEnvironments) {
  // A MultiValue built from a vector or a list holds its values in order and grows with push; a
  // subspan starting at the size is empty.
  MultiValue three(std::vector<Value>{Value(1), Value(2), Value(3)});
  EXPECT_EQ(three.size(), 3u);
  MultiValue two{Value(1), Value(2)};
  two.push(Value(3));
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[0].integer, 1);
  EXPECT_EQ(two[2].integer, 3);
  EXPECT_TRUE(two.span().subspan(3).empty());
  EXPECT_EQ(two.span().subspan(1).size(), 2u);
  // An Environment has exactly the requested slots; a zero-slot one resolves to no local
  // environment at depth 3, a stack-built one yields no shared pointer, and one owned by a
  // shared_ptr hands that pointer back.
  Environment nine(9);
  EXPECT_EQ(nine.slots.size(), 9u);
  Environment none(0);
  EXPECT_EQ(none.slots.size(), 0u);
  EXPECT_EQ(LuaVM::Impl::resolveLocalEnvironment(&none, 3), nullptr);
  EXPECT_EQ(LuaVM::Impl::requireSharedEnvironment(&none), nullptr);
  auto shared = std::make_shared<Environment>(1);
  EXPECT_EQ(LuaVM::Impl::requireSharedEnvironment(shared.get()), shared);
}

TEST(LuaStores, RecordsOfEverySizeHoldAndReleaseTheirSlots) {
  // Shared records carry exactly their slots up to eight and keep more on the heap; scoped ones
  // carry eight. Every slot must start nil, keep what is stored, and release it with the record.
  for (std::size_t count : {0u, 1u, 2u, 3u, 5u, 8u, 9u, 17u}) {
    SCOPED_TRACE(count);
    auto table = std::make_shared<Table>();
    {
      auto shared = makeSharedRecord(count);
      ScopedRecord scoped(count, shared.get());
      ASSERT_EQ(shared->slots.size(), count);
      ASSERT_EQ(scoped.slots.size(), count);
      EXPECT_EQ(scoped.parent, shared.get());
      EXPECT_EQ(LuaVM::Impl::requireSharedEnvironment(shared.get()), shared);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(shared->slots[i].isNil());
        EXPECT_TRUE(scoped.slots[i].isNil());
        shared->slots[i] = Value(table);
        scoped.slots[i] = i % 2 == 0 ? Value(table) : Value(static_cast<std::int64_t>(i));
      }
      // Shared slots all hold the table and scoped slots hold it at even indices only, so count 5
      // gives 1 + 5 + 3 = 9 owners; once the block ends both records are gone and only the local
      // owner remains.
      EXPECT_EQ(table.use_count(), 1 + static_cast<long>(count + (count + 1) / 2));
    }
    EXPECT_EQ(table.use_count(), 1);
  }
}

TEST(LuaTable, CachedLengthMatchesARecountAfterEveryStore) {
  // A fixed pseudo-random walk of stores over small keys, mixing appends, holes and hash keys.
  auto t = std::make_shared<Table>();
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int step = 0; step < 20000; ++step) {
    std::uint32_t r = next();
    // Keys fall in 1..90; draws divisible by 5 append at length + 1, by 7 store nil, and by 11
    // write the string key instead.
    std::int64_t key = static_cast<std::int64_t>(r % 90) + 1;
    if (r % 5 == 0) key = static_cast<std::int64_t>(tableSequenceLength(t)) + 1;
    Value value = (r % 7 == 0) ? Value() : Value(step);
    if (r % 11 == 0) tableSetByKey(t, TableKey::makeString("s"), value);
    else tableSetByKey(t, I(key), value);
    std::uint64_t cached = tableSequenceLength(t);
    // The second call runs after lengthVersion is overwritten with its maximum and must return the
    // same length as the first, after every store.
    t->lengthVersion = std::numeric_limits<std::uint64_t>::max();
    ASSERT_EQ(cached, tableSequenceLength(t)) << "step " << step;
  }
}
