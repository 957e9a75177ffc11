// Operators, equality, ordered comparison, indexing and map keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "ruby/value_operations.h"

namespace sorrel::ruby {
namespace {

// Only the name is set; the operations use it as the prefix of their located messages, as in
// t.rb:3.
Program chunk() {
  Program p;
  p.name = "t.rb";
  return p;
}

std::string errorOf(auto&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// Compares type and display text, which together pin down a scalar result.
void expectValue(const RubyValue& got, RubyValueType type, const std::string& text) {
  EXPECT_EQ(got.type, type) << text;
  EXPECT_EQ(got.toString(), text);
}

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(RubyValueOperations, Arithmetic) {
  const Program p = chunk();
  using T = RubyValueType;
  struct Case {
    char op;
    RubyValue left, right;
    T type;
    const char* text;
  };
  // Integer arithmetic wraps instead of failing: kMax + 1 gives kMin, kMin - 1 gives kMax, kMax *
  // 2 gives -2, and 2^62 * 4 gives 0. A Boolean counts as 1 or 0 but makes the result a Float. '+'
  // concatenates when either side is a string and writes nil as nil. '/' gives a Float even for 6
  // / 3. Integer '%' takes the dividend's sign (-7 % 3 is -1, 7 % -3 is 1), and kMin % -1 gives 0.
  // Float '%' also keeps the dividend's sign.
  const Case cases[] = {
      {'+', 1, 2, T::Integer, "3"},
      {'+', kMax, 1, T::Integer, "-9223372036854775808"},
      {'-', kMin, 1, T::Integer, "9223372036854775807"},
      {'*', kMax, 2, T::Integer, "-2"},
      {'*', std::int64_t{1} << 62, 4, T::Integer, "0"},
      {'+', true, 1, T::Float, "2"},
      {'+', 1, 0.5, T::Float, "1.5"},
      {'+', "a", 1, T::String, "a1"},
      {'+', 1, "a", T::String, "1a"},
      {'+', nullptr, "x", T::String, "nilx"},
      {'/', 7, 2, T::Float, "3.5"},
      {'/', 6, 3, T::Float, "2"},
      {'%', -7, 3, T::Integer, "-1"},
      {'%', 7, -3, T::Integer, "1"},
      {'%', kMin, -1, T::Integer, "0"},
      {'%', 7.5, 2, T::Float, "1.5"},
      {'%', -7.5, 2, T::Float, "-1.5"},
      {'-', 5, true, T::Float, "4"},
  };
  for (const Case& c : cases) {
    RubyValue got;
    // Any op character not listed falls through to moduloValues, so a new operator row needs its
    // own case here.
    switch (c.op) {
      case '+': got = addValues(c.left, c.right, p, 1); break;
      case '-': got = subtractValues(c.left, c.right, p, 1); break;
      case '*': got = multiplyValues(c.left, c.right, p, 1); break;
      case '/': got = divideValues(c.left, c.right, p, 1); break;
      default: got = moduloValues(c.left, c.right, p, 1); break;
    }
    SCOPED_TRACE(std::string(1, c.op) + " " + c.left.toString() + " " + c.right.toString());
    expectValue(got, c.type, c.text);
  }
  // Negating kMin wraps back to kMin, and negating true gives the Float -1.
  expectValue(negateValue(kMin, p, 1), T::Integer, "-9223372036854775808");
  expectValue(negateValue(true, p, 1), T::Float, "-1");
}

// The sum is a new array even though copying a RubyValue shares its array. Pushing onto the result
// therefore leaves both operands unchanged.
TEST(RubyValueOperations, ArrayConcatenationCopies) {
  const Program p = chunk();
  RubyValue left(RubyArray{1});
  RubyValue right(RubyArray{2, 3});
  RubyValue joined = addValues(left, right, p, 1);
  EXPECT_EQ(joined.toString(), "[1, 2, 3]");
  joined.asArray().push_back(4);
  EXPECT_EQ(left.toString(), "[1]");
  EXPECT_EQ(right.toString(), "[2, 3]");
}

TEST(RubyValueOperations, OperatorErrorsAreLocated) {
  const Program p = chunk();
  struct Case {
    std::string got;
    const char* want;
  };
  // Messages carry the program name and the line argument but no column. false and a divisor of
  // 1e-17 both count as zero. Because 1e-15 divides, the zero tolerance lies between those two
  // magnitudes.
  const Case cases[] = {
      {errorOf([&] { addValues(RubyValue(RubyArray{1}), 1, p, 3); }),
       "t.rb:3: operator '+' expects numbers, strings, or arrays"},
      {errorOf([&] { subtractValues("a", 1, p, 4); }), "t.rb:4: operator '-' expects numeric values"},
      {errorOf([&] { multiplyValues(nullptr, 1, p, 4); }),
       "t.rb:4: operator '*' expects numeric values"},
      {errorOf([&] { divideValues(1, "2", p, 5); }), "t.rb:5: operator '/' expects numeric values"},
      {errorOf([&] { moduloValues(1, "2", p, 5); }), "t.rb:5: operator '%' expects numeric values"},
      {errorOf([&] { divideValues(1, 0, p, 6); }), "t.rb:6: division by zero"},
      {errorOf([&] { divideValues(1, false, p, 6); }), "t.rb:6: division by zero"},
      {errorOf([&] { divideValues(1, 1e-17, p, 6); }), "t.rb:6: division by zero"},
      {errorOf([&] { moduloValues(7, 0.0, p, 7); }), "t.rb:7: modulo by zero"},
      {errorOf([&] { negateValue("a", p, 8); }), "t.rb:8: unary '-' expects a numeric value"},
      {errorOf([&] { compareOrdered(1, "a", OpCode::Less, p, 9); }),
       "t.rb:9: ordered comparisons require matching numeric or string values"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
  // A divisor just above the tolerance divides.
  EXPECT_EQ(divideValues(1, 1e-15, p, 1).type, RubyValueType::Float);
}

TEST(RubyValueOperations, Equality) {
  struct Case {
    RubyValue left, right;
    bool equal;
  };
  RubyValue shared = RubyValue::makeArray();
  RubyMap ab{{"a", RubyValue(1)}, {"b", RubyValue(2)}};
  RubyMap ba;
  ba["b"] = RubyValue(2);
  ba["a"] = RubyValue(1);
  // Integers, Floats and Booleans compare by value across types (1 == true, 0 == false), but nil
  // is not false and "1" is not 1. Two Floats compare exactly: 1.0 differs from
  // 1.0000000000000002, and 0.1 + 0.2 differs from 0.3. Yet the Integer 1 equals
  // 1.0000000000000002, so mixed Integer and Float pairs do not use that exact test. NaN never
  // equals NaN. Arrays compare element by element. Maps compare regardless of insertion order, and
  // a map never equals an array.
  const Case cases[] = {
      {1, 1.0, true},
      {1, true, true},
      {0, false, true},
      {nullptr, false, false},
      {"1", 1, false},
      {1.0, 1.0000000000000002, false},
      {1, 1.0000000000000002, true},
      {0.1 + 0.2, 0.3, false},
      {std::nan(""), std::nan(""), false},
      {RubyValue(RubyArray{1, RubyValue(RubyArray{2})}),
       RubyValue(RubyArray{1, RubyValue(RubyArray{2})}), true},
      {RubyValue(RubyArray{1, 2}), RubyValue(RubyArray{1}), false},
      {RubyValue(ab), RubyValue(ba), true},
      {RubyValue::makeMap(), RubyValue::makeArray(), false},
      {shared, shared, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valuesEqual(c.left, c.right), c.equal) << c.left.toString() << " == "
                                                     << c.right.toString();
  }
  // Functions compare by identity: two handles made from the same name differ, while a copy of one
  // handle equals it.
  auto f = makeFunctionValue(makeNativeFunction("f", {}));
  auto g = makeFunctionValue(makeNativeFunction("f", {}));
  EXPECT_TRUE(valuesEqual(f, RubyValue(f)));
  EXPECT_FALSE(valuesEqual(f, g));
}

// Two distinct self-containing arrays never reach a first difference, so valuesEqual throws
// instead of returning. The clear calls break each cycle so the containers are not kept alive by
// themselves.
TEST(RubyValueOperations, EqualityOfSelfContainingValuesEnds) {
  RubyValue a = RubyValue::makeArray();
  RubyValue b = RubyValue::makeArray();
  a.asArray().push_back(a);
  b.asArray().push_back(b);
  EXPECT_EQ(errorOf([&] { valuesEqual(a, b); }), "values are nested too deeply to compare");
  a.asArray().clear();
  b.asArray().clear();

  // A map that holds itself, compared with an equal-looking map that does too.
  RubyValue m = RubyValue::makeMap();
  RubyValue n = RubyValue::makeMap();
  m.asMap()["self"] = m;
  n.asMap()["self"] = n;
  EXPECT_EQ(errorOf([&] { valuesEqual(m, n); }), "values are nested too deeply to compare");
  m.asMap().clear();
  n.asMap().clear();
}

TEST(RubyValueOperations, EqualityOfDeepAcyclicValuesHasNoDepthLimit) {
  // Chains far deeper than a native stack could follow recursively: [v, [v, [v, ...]]] and maps.
  constexpr int kLevels = 60000;
  // Each step wraps the previous value one level deeper, so innermost ends up 60000 levels down,
  // as either array pairs or maps with keys v and rest.
  auto chain = [](int levels, const RubyValue& innermost, bool maps) {
    RubyValue value = innermost;
    for (int i = 0; i < levels; ++i) {
      value = maps ? RubyValue(RubyMap{{"v", RubyValue(i)}, {"rest", value}})
                   : RubyValue(RubyArray{RubyValue(i), value});
    }
    return value;
  };
  // Because this depth compares to the end, the nested-too-deeply error above is not triggered by
  // depth alone. An innermost 0.0 still equals 0, while a 1 or a one-element array at the bottom
  // makes the chains unequal, which shows the walk reaches the last level.
  for (bool maps : {false, true}) {
    const RubyValue a = chain(kLevels, RubyValue(0), maps);
    EXPECT_TRUE(valuesEqual(a, chain(kLevels, RubyValue(0.0), maps))) << maps;
    EXPECT_FALSE(valuesEqual(a, chain(kLevels, RubyValue(1), maps))) << maps;
    EXPECT_FALSE(valuesEqual(a, chain(kLevels, RubyValue(RubyArray{0}), maps))) << maps;
  }
  // One container reached twice is shared, not a cycle.
  RubyValue inner(RubyArray{RubyValue(1)});
  EXPECT_TRUE(valuesEqual(RubyValue(RubyArray{inner, inner}),
                          RubyValue(RubyArray{RubyValue(RubyArray{1}), RubyValue(RubyArray{1})})));
  // The first difference decides even when a later pair would not compare.
  RubyValue loop = RubyValue::makeArray();
  loop.asArray().push_back(loop);
  // Element 0 differs (1 against 2), so the result is false before the two loop elements would be
  // reached.
  EXPECT_FALSE(valuesEqual(RubyValue(RubyArray{1, loop}), RubyValue(RubyArray{2, loop})));
  loop.asArray().clear();
}

TEST(RubyValueOperations, OrderedComparison) {
  const Program p = chunk();
  struct Case {
    RubyValue left, right;
    OpCode op;
    bool result;
  };
  // Strings order bytewise, and a prefix sorts before its extension. Booleans order with true
  // above false. A NaN operand makes both Less and GreaterEqual false.
  const Case cases[] = {
      {"abc", "abd", OpCode::Less, true},
      {"ab", "abc", OpCode::Less, true},
      {"\xff", "a", OpCode::Greater, true},  // bytes compare unsigned
      {true, false, OpCode::Greater, true},
      {1, 1.5, OpCode::LessEqual, true},
      {std::nan(""), 1, OpCode::Less, false},
      {std::nan(""), 1, OpCode::GreaterEqual, false},
      {2, 2, OpCode::GreaterEqual, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareOrdered(c.left, c.right, c.op, p, 1).asBoolean(), c.result)
        << c.left.toString() << " " << static_cast<int>(c.op) << " " << c.right.toString();
  }
}

TEST(RubyValueOperations, IndexingOrderAndResults) {
  const Program p = chunk();
  RubyValue map = RubyValue::makeMap();
  setMapValue(map.asMap(), RubyValue("2")) = RubyValue("two");
  const RubyValue array(RubyArray{10, 20});
  struct Case {
    RubyValue container, index;
    const char* result;  // display text, or the error
  };
  // A Float index is truncated toward zero (1.9 reads element 1, -0.5 reads element 0), and true
  // reads element 1. Reading past the end gives nil, while a negative integer throws. Map lookups
  // go through the key text, so 2.0 and 2 reach the entry stored under "2". The unsupported-key
  // message has no location prefix. For a non-container, a non-numeric index is reported ahead of
  // the container type, so the index is checked first.
  const Case cases[] = {
      {"hey", 1, "e"},
      {"hey", 3, "nil"},
      {array, 1.9, "20"},
      {array, -0.5, "10"},
      {array, true, "20"},
      {array, 2, "nil"},
      {array, -1, "t.rb:1: array index must be non-negative"},
      {array, "0", "t.rb:1: array index must be numeric"},
      {map, 2.0, "two"},
      {map, 2, "two"},
      {map, "3", "nil"},
      {map, RubyValue::makeArray(), "unsupported map key type"},
      {5, "a", "t.rb:1: array index must be numeric"},
      {5, 1, "t.rb:1: indexing expects an array, map, or string"},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      got = arrayGet(c.container, c.index, p, 1).toString();
    } catch (const std::runtime_error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.container.toString() << "[" << c.index.toString() << "]";
  }
}

TEST(RubyValueOperations, KeyText) {
  struct Case {
    RubyValue key;
    const char* text;
  };
  // Numeric keys use the display form: a whole Float drops its fraction, and larger values switch
  // to six significant digits. Containers cannot be keys.
  const Case cases[] = {
      {nullptr, "nil"}, {-3, "-3"},           {2.0, "2"},        {0.5, "0.5"},
      {1234567.0, "1.23457e+06"}, {1e20, "1e+20"}, {true, "true"}, {"k", "k"},
  };
  for (const Case& c : cases) EXPECT_EQ(valueKeyString(c.key), c.text);
  EXPECT_EQ(errorOf([] { valueKeyString(RubyValue::makeMap()); }), "unsupported map key type");

  // setMapValue and findMapValue both go through this text, so 1.0 and "1" find the entry stored
  // under 1. A missing key gives a null pointer rather than a nil value.
  RubyMap map;
  setMapValue(map, RubyValue(1)) = RubyValue("one");
  EXPECT_EQ(findMapValue(map, RubyValue(1.0))->asString(), "one");
  EXPECT_EQ(findMapValue(map, RubyValue("1"))->asString(), "one");
  EXPECT_EQ(findMapValue(map, RubyValue(2)), nullptr);
}

TEST(RubyValueOperations, StringConstantsAndFunctionHandles) {
  Program p = chunk();
  p.constants = {RubyValue("name"), RubyValue(1)};
  // Both negative and too-large indexes give the range message. The string check applies only to
  // an index inside the range.
  EXPECT_EQ(requireStringConstant(p, 0, 1), "name");
  EXPECT_EQ(errorOf([&] { requireStringConstant(p, 1, 2); }), "t.rb:2: constant is not a string");
  EXPECT_EQ(errorOf([&] { requireStringConstant(p, 2, 2); }),
            "t.rb:2: constant index is out of range");
  EXPECT_EQ(errorOf([&] { requireStringConstant(p, -1, 2); }),
            "t.rb:2: constant index is out of range");

  struct Case {
    const char* name;
    std::uint8_t builtin;
  };
  // Among these names, only error, pcall and table_set get nonzero builtin codes, 1 to 3. The near
  // name errors gets 0, as does puts.
  for (const Case& c : {Case{"error", 1}, Case{"pcall", 2}, Case{"table_set", 3},
                        Case{"errors", 0}, Case{"puts", 0}}) {
    auto handle = makeNativeFunction(c.name, {});
    EXPECT_EQ(handle->kind, RubyFunctionKind::Native);
    EXPECT_EQ(handle->builtin, c.builtin) << c.name;
  }
  // A script function keeps its index into the given program and holds the very same shared
  // Program pointer.
  auto program = std::make_shared<Program>();
  auto script = makeScriptFunction("f", 3, program);
  EXPECT_EQ(script->kind, RubyFunctionKind::Script);
  EXPECT_EQ(script->functionIndex, 3);
  EXPECT_EQ(script->program, program);
}

}  // namespace
}  // namespace sorrel::ruby
