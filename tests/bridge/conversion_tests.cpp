// Values across SorrelScript, Lua and Ruby: every kind in each direction, the narrowing to 32-bit
// numbers, the table rule, depth and cycles, and the messages.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "bridge/value_conversion.h"
#include "bridge_test_support.h"

namespace {

using namespace bridge_test;
using sorrel::lua::LuaValue;
using sorrel::lua::LuaValueType;
using sorrel::ruby::RubyValue;
using sorrel::ruby::RubyValueType;

// Builds a table variable from key/value pairs; emplace keeps the first value if a key repeats.
Variable tableOf(std::initializer_list<std::pair<const char*, Variable>> entries) {
  sorrel::VariableTable table;
  for (const auto& [key, value] : entries) table.emplace(key, value);
  return Variable(std::move(table));
}

// Wraps a value in n arrays, one inside the other.
Variable nestVariable(int n, Variable inner) {
  // Each pass wraps the current value, so n = 2 turns 1 into [[1]].
  for (int i = 0; i < n; ++i) inner = Variable(std::vector<Variable>{inner});
  return inner;
}

LuaValue nestLua(int n, LuaValue inner) {
  for (int i = 0; i < n; ++i) inner = LuaValue(LuaValue::Array{inner});
  return inner;
}

TEST(ValueConversion, ScalarsIntoBothInterpretersAndBack) {
  // 0.1 as a float32 is exactly 13421773 / 2^27.
  const double exactFloatTenth = 13421773.0 / 134217728.0;
  // Guards the constant itself: widening 0.1f to double must give this value exactly, which the
  // float cases below rely on.
  ASSERT_EQ(exactFloatTenth, 0.100000001490116119384765625);
  // Each case gives a script value, the type tag both interpreters should report, and the integer
  // or float payload to check when the tag is 1 or 2.
  const struct Case {
    Variable in;
    std::uint8_t type;  // the interpreters' common tag
    std::int64_t integer;
    double number;
  } cases[] = {
      {Variable(), 0, 0, 0},
      {Variable(-7), 1, -7, 0},
      {Variable(std::numeric_limits<std::int32_t>::min()), 1, -2147483648LL, 0},
      {Variable(0.1f), 2, 0, exactFloatTenth},
      {Variable(true), 3, 0, 0},
      {Variable(std::string("h\0i", 3)), 4, 0, 0},
  };
  // Each value goes into Lua and Ruby and back, and must return with its type and text intact; the
  // three-byte string with an embedded NUL shows strings are not cut at the NUL.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.toString());
    const LuaValue lua = sorrel::variableToLuaValue(c.in, "f", 0);
    const RubyValue ruby = sorrel::variableToRubyValue(c.in, "f", 0);
    // Tags are compared as numbers because the Lua and Ruby enums are separate types laid out in
    // the same order.
    EXPECT_EQ(static_cast<std::uint8_t>(lua.type), c.type);
    EXPECT_EQ(static_cast<std::uint8_t>(ruby.type), c.type);
    if (c.type == 1) {
      EXPECT_EQ(lua.asInteger(), c.integer);
      EXPECT_EQ(ruby.asInteger(), c.integer);
    }
    if (c.type == 2) {
      EXPECT_EQ(lua.asFloat(), c.number);
      EXPECT_EQ(ruby.asFloat(), c.number);
    }
    for (const Variable& back : {sorrel::luaValueToVariable(lua, "f", 0),
                                 sorrel::rubyValueToVariable(ruby, "f", 0)}) {
      EXPECT_EQ(back.type, c.in.type);
      EXPECT_EQ(back.toString(), c.in.toString());
    }
  }
  // A plain C string converts as a string too, and a false Ruby boolean comes back as false.
  EXPECT_EQ(sorrel::variableToLuaValue(Variable("abc"), "f", 0).asString(), "abc");
  EXPECT_EQ(sorrel::rubyValueToVariable(RubyValue(false), "f", 0).boolValue(), false);
}

// Integers inside the 32-bit range stay Int, and larger ones become 32-bit floats, so 16777217 ×
// 256 = 4294967552 rounds to 16777216 × 256 and int64 max to 2^63. Doubles are narrowed to float:
// 1e-50 underflows to 0 and is accepted. Anything past the float maximum, even the very next
// double above it, is refused rather than rounded.
TEST(ValueConversion, NumbersNarrowToScriptIntAndFloat) {
  const double maxFloat = 3.4028234663852886e38;
  const struct Case {
    bool isInteger;
    std::int64_t integer;
    double number;
    VarType type;
    double expected;  // the int, or the float widened
    const char* error;  // after "f: Lua" / "f: Ruby"
  } cases[] = {
      {true, 2147483647, 0, VarType::Int, 2147483647.0, nullptr},
      {true, -2147483648LL, 0, VarType::Int, -2147483648.0, nullptr},
      {true, 2147483648LL, 0, VarType::Float, 2147483648.0, nullptr},
      {true, -2147483649LL, 0, VarType::Float, -2147483648.0, nullptr},
      {true, 3000000000LL, 0, VarType::Float, 3.0e9, nullptr},
      {true, 16777217LL * 256, 0, VarType::Float, 16777216.0 * 256, nullptr},
      {true, std::numeric_limits<std::int64_t>::max(), 0, VarType::Float, 9223372036854775808.0,
       nullptr},
      {false, 0, 0.1, VarType::Float, 0.100000001490116119384765625, nullptr},
      {false, 0, 2.0, VarType::Float, 2.0, nullptr},
      {false, 0, 1e-50, VarType::Float, 0.0, nullptr},
      {false, 0, maxFloat, VarType::Float, maxFloat, nullptr},
      {false, 0, -maxFloat, VarType::Float, -maxFloat, nullptr},
      {false, 0, 1e39, VarType::Nil, 0, " float is outside the SorrelScript float range"},
      {false, 0, -1e39, VarType::Nil, 0, " float is outside the SorrelScript float range"},
      {false, 0, std::nextafter(maxFloat, 1e300), VarType::Nil, 0,
       " float is outside the SorrelScript float range"},
      {false, 0, std::nan(""), VarType::Nil, 0, " float must be finite"},
      {false, 0, -HUGE_VAL, VarType::Nil, 0, " float must be finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.isInteger ? std::to_string(c.integer) : std::to_string(c.number));
    // The same number is built as a Lua value and a Ruby value, so both conversions are held to
    // one expectation.
    const LuaValue lua = c.isInteger ? LuaValue(c.integer) : LuaValue(c.number);
    const RubyValue ruby = c.isInteger ? RubyValue(static_cast<long long>(c.integer))
                                       : RubyValue(c.number);
    if (c.error != nullptr) {
      // Failing cases must throw with the context name, the source interpreter and the reason, for
      // example "f: Lua float must be finite" for NaN.
      EXPECT_EQ(errorOf([&] { sorrel::luaValueToVariable(lua, "f", 0); }),
                std::string("f: Lua") + c.error);
      EXPECT_EQ(errorOf([&] { sorrel::rubyValueToVariable(ruby, "f", 0); }),
                std::string("f: Ruby") + c.error);
      continue;
    }
    for (const Variable& v :
         {sorrel::luaValueToVariable(lua, "f", 0), sorrel::rubyValueToVariable(ruby, "f", 0)}) {
      ASSERT_EQ(v.type, c.type);
      // Ints widen to double so one comparison covers both result kinds.
      const double got = v.type == VarType::Int ? v.intValue() : double{v.floatValue()};
      EXPECT_EQ(got, c.expected);
    }
  }
}

// Describes one table conversion: the expected shape, its entry count, and for arrays the element
// text both interpreters print.
struct TableCase {
  const char* name;
  Variable table;
  bool array;             // else a map
  std::size_t count;
  const char* luaText;    // array elements in order; maps are checked by size and keys
};

// A table becomes an array only when its keys are exactly 1..n. The key parser accepts "01" and
// "+2", yet those tables still become maps, so the array rule asks for more than a successful
// parse. Keys "1", "2" and "01" keep all three entries instead of collapsing.
TEST(ValueConversion, TablesBecomeArraysOnlyForExactlyOneToN) {
  const TableCase cases[] = {
      {"1 2 3 inserted out of order", tableOf({{"3", Variable("c")}, {"1", Variable("a")},
                                              {"2", Variable("b")}}),
       true, 3, "[a, b, c]"},
      {"empty", tableOf({}), true, 0, "[]"},
      {"no storage", Variable::fromTable(nullptr), true, 0, "[]"},
      {"1 2 4", tableOf({{"1", 1}, {"2", 2}, {"4", 4}}), false, 3, nullptr},
      {"2 3", tableOf({{"2", 2}, {"3", 3}}), false, 2, nullptr},
      {"1 2 01 keeps every key", tableOf({{"1", 1}, {"2", 2}, {"01", 3}}), false, 3, nullptr},
      {"+2 and 1", tableOf({{"1", 1}, {"+2", 2}}), false, 2, nullptr},
      {"blank before 1", tableOf({{" 1", 1}}), false, 1, nullptr},
      {"only 2147483647", tableOf({{"2147483647", 1}}), false, 1, nullptr},
      {"1 and x", tableOf({{"1", 1}, {"x", 2}}), false, 2, nullptr},
      {"0", tableOf({{"0", 1}}), false, 1, nullptr},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LuaValue lua = sorrel::variableToLuaValue(c.table, "f", 0);
    const RubyValue ruby = sorrel::variableToRubyValue(c.table, "f", 0);
    if (c.array) {
      ASSERT_EQ(lua.type, LuaValueType::Array);
      ASSERT_EQ(ruby.type, RubyValueType::Array);
      EXPECT_EQ(lua.toString(), c.luaText);
      EXPECT_EQ(ruby.toString(), c.luaText);
      continue;
    }
    ASSERT_EQ(lua.type, LuaValueType::Map);
    ASSERT_EQ(ruby.type, RubyValueType::Map);
    EXPECT_EQ(lua.asMap().size(), c.count);
    EXPECT_EQ(ruby.asMap().size(), c.count);
    // For maps, every source key must appear in both results with its integer value, which shows
    // that keys pass through as their original text.
    for (const auto& [key, value] : *c.table.table()) {
      EXPECT_EQ(lua.asMap().at(key).asInteger(), value.intValue()) << key;
      EXPECT_EQ(ruby.asMap().at(key).asInteger(), value.intValue()) << key;
    }
  }
}

// Conversion copies containers in both directions: growing one Lua result leaves another result
// and the source at 2 elements, and changing the Ruby map afterwards leaves the converted table at
// 1.
TEST(ValueConversion, ContainersAreCopiedNeverShared) {
  const Variable array(std::vector<Variable>{Variable(1), Variable("x")});
  LuaValue first = sorrel::variableToLuaValue(array, "f", 0);
  const LuaValue second = sorrel::variableToLuaValue(array, "f", 0);
  first.asArray().push_back(LuaValue(9));
  EXPECT_EQ(second.asArray().size(), 2u);
  EXPECT_EQ(array.array()->size(), 2u);

  RubyValue map = RubyValue(sorrel::ruby::RubyMap{{"k", RubyValue(1)}});
  const Variable back = sorrel::rubyValueToVariable(map, "f", 0);
  map.asMap()["k"] = RubyValue(2);
  EXPECT_EQ(back.table()->at("k").intValue(), 1);

  // A multi-value goes over as an array of its values; arrays and maps come back as arrays and
  // tables with the same keys.
  const Variable multi = Variable::makeMulti({Variable(4), Variable("hello")});
  EXPECT_EQ(sorrel::variableToLuaValue(multi, "f", 0).toString(), "[4, hello]");
  EXPECT_EQ(sorrel::variableToRubyValue(multi, "f", 0).toString(), "[4, hello]");
  // A Lua nil inside an array keeps its slot, coming back as a Nil element in a 2-element array.
  const LuaValue nested(LuaValue::Map{{"a", LuaValue(LuaValue::Array{LuaValue(1), LuaValue()})}});
  const Variable fromLua = sorrel::luaValueToVariable(nested, "f", 0);
  ASSERT_EQ(fromLua.type, VarType::Table);
  const Variable inner = fromLua.table()->at("a");
  ASSERT_EQ(inner.type, VarType::Array);
  ASSERT_EQ(inner.array()->size(), 2u);
  EXPECT_EQ((*inner.array())[1].type, VarType::Nil);
}

// Messages follow "context: cannot convert <source> <kind> values into <target>", with the context
// taken from the caller's name argument.
TEST(ValueConversion, UnconvertibleKindsNameTheirType) {
  int target = 0;
  auto handle = std::make_shared<sorrel::ruby::RubyFunctionHandle>();
  handle->kind = sorrel::ruby::RubyFunctionKind::Native;
  const struct Case {
    std::function<void()> action;
    const char* message;
  } cases[] = {
      {[&] { sorrel::variableToLuaValue(Variable(static_cast<void*>(&target)), "Lua.setVar", 0); },
       "Lua.setVar: cannot convert SorrelScript pointer values into Lua"},
      {[&] { sorrel::variableToRubyValue(Variable(std::vector<char>{'a'}), "g", 0); },
       "g: cannot convert SorrelScript raw values into Ruby"},
      {[&] {
         const Variable f = sorrel::engine.createNativeCallable(
             [](const Args&) { return Variable(); }, "n");
         // The function sits inside an array, so the check must reach into elements, not only the
         // top value.
         sorrel::variableToRubyValue(Variable(std::vector<Variable>{f}), "g", 0);
       },
       "g: cannot convert SorrelScript function values into Ruby"},
      {[&] {
         // Even a null Lua function handle is refused because of its kind.
         sorrel::luaValueToVariable(
             LuaValue(std::shared_ptr<sorrel::lua::LuaFunctionHandle>()), "Lua.runScript", 0);
       },
       "Lua.runScript: cannot convert Lua function values into SorrelScript"},
      {[&] {
         sorrel::rubyValueToVariable(
             RubyValue(sorrel::ruby::RubyArray{sorrel::ruby::makeFunctionValue(handle)}), "g", 0);
       },
       "g: cannot convert Ruby function values into SorrelScript"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.action), c.message);
}

// The limit is 64 levels of containers in each direction, with tables counting like arrays. A
// value that holds itself never bottoms out, so it is refused with the same too-deep message.
TEST(ValueConversion, NestingDeeperThanTheLimitAndCyclesAreRefused) {
  const std::string intoLua = "f: value nesting is too deep to bridge into Lua";
  const std::string intoRuby = "f: value nesting is too deep to bridge into Ruby";
  const std::string intoScript = "f: value nesting is too deep to bridge into SorrelScript";
  // A number inside 64 arrays sits at depth 64 and converts; inside 65 it does not.
  EXPECT_EQ(sorrel::variableToLuaValue(nestVariable(64, Variable(1)), "f", 0).type,
            LuaValueType::Array);
  EXPECT_EQ(errorOf([&] { sorrel::variableToLuaValue(nestVariable(65, Variable(1)), "f", 0); }),
            intoLua);
  EXPECT_EQ(errorOf([&] { sorrel::variableToRubyValue(nestVariable(65, Variable(1)), "f", 0); }),
            intoRuby);
  // An empty array at depth 64 has nothing below it.
  EXPECT_NO_THROW(sorrel::variableToRubyValue(nestVariable(64, Variable::makeArray()), "f", 0));
  // Tables count like arrays.
  Variable tables = Variable(1);
  // 65 nested tables with the number at the bottom go one level past the limit.
  for (int i = 0; i < 65; ++i) tables = tableOf({{"k", tables}});
  EXPECT_EQ(errorOf([&] { sorrel::variableToLuaValue(tables, "f", 0); }), intoLua);

  EXPECT_NO_THROW(sorrel::luaValueToVariable(nestLua(64, LuaValue(1)), "f", 0));
  EXPECT_EQ(errorOf([&] { sorrel::luaValueToVariable(nestLua(65, LuaValue(1)), "f", 0); }),
            intoScript);
  // A host value far deeper than the native stack could walk recursively is refused the same way,
  // and made and dropped without a crash.
  EXPECT_EQ(errorOf([&] { sorrel::luaValueToVariable(nestLua(100000, LuaValue(1)), "f", 0); }),
            intoScript);
  RubyValue deepRuby(1);
  // Ruby maps nest the same way and hit the same limit on the way into SorrelScript.
  for (int i = 0; i < 65; ++i) deepRuby = RubyValue(sorrel::ruby::RubyMap{{"k", deepRuby}});
  EXPECT_EQ(errorOf([&] { sorrel::rubyValueToVariable(deepRuby, "f", 0); }), intoScript);

  // Containers that hold themselves.
  Variable selfArray = Variable::makeArray();
  selfArray.array()->push_back(selfArray);
  Variable selfTable = Variable::makeTable();
  selfTable.table()->emplace("1", selfTable);
  LuaValue selfLua = LuaValue::makeMap();
  selfLua.asMap().emplace("me", selfLua);
  RubyValue selfRuby = RubyValue::makeArray();
  selfRuby.asArray().push_back(selfRuby);
  // A cycle is reported through the nesting limit, with the same message as plain deep nesting.
  EXPECT_EQ(errorOf([&] { sorrel::variableToLuaValue(selfArray, "f", 0); }), intoLua);
  EXPECT_EQ(errorOf([&] { sorrel::variableToRubyValue(selfTable, "f", 0); }), intoRuby);
  EXPECT_EQ(errorOf([&] { sorrel::luaValueToVariable(selfLua, "f", 0); }), intoScript);
  EXPECT_EQ(errorOf([&] { sorrel::rubyValueToVariable(selfRuby, "f", 0); }), intoScript);
  // Break the cycles so the values can go.
  selfArray.array()->clear();
  selfTable.table()->clear();
  selfLua.asMap().clear();
  selfRuby.asArray().clear();
}

// Keys are read the way strtoll reads them: leading blanks, "+" and leading zeros pass, so " \t7"
// is 7 and "01" is 1. Trailing text, a decimal point, zero, negatives and anything above
// 2147483647 fail.
TEST(ValueConversion, PositiveIntegerKeysReadAsStrtollReadsThem) {
  const struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {"1", true, 1},          {"42", true, 42},       {" \t7", true, 7},
      {"+2", true, 2},         {"01", true, 1},        {"2147483647", true, 2147483647},
      {"", false, 0},          {"0", false, 0},        {"-1", false, 0},
      {"2147483648", false, 0}, {"99999999999999999999999", false, 0},
      {"1 ", false, 0},        {"1x", false, 0},       {"+", false, 0},
      {" ", false, 0},         {"1.0", false, 0},      {"+-1", false, 0},
  };
  for (const Case& c : cases) {
    // The sentinel -5 must survive each failure, so a rejected key leaves the output alone.
    std::int32_t out = -5;
    EXPECT_EQ(sorrel::parsePositiveIntegerKey(c.text, out), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(out, c.ok ? c.value : -5) << '"' << c.text << '"';
  }
}

TEST(ValueConversion, TypeNames) {
  const char* scriptNames[] = {"nil",     "integer", "float", "string", "raw",     "boolean",
                               "pointer", "array",   "multi", "table",  "function", "unknown"};
  // Names are indexed by the enum's numeric value: 0 gives nil and 11 gives unknown.
  for (std::uint32_t t = 0; t < 12; ++t) {
    EXPECT_EQ(sorrel::variableTypeName(static_cast<VarType>(t)), scriptNames[t]);
  }
  const char* names[] = {"nil", "integer", "float", "boolean", "string",
                         "array", "map", "function", "unknown"};
  // Lua and Ruby share one list of 9 names in the same order, ending with unknown.
  for (std::uint8_t t = 0; t < 9; ++t) {
    EXPECT_EQ(sorrel::luaValueTypeName(static_cast<LuaValueType>(t)), names[t]);
    EXPECT_EQ(sorrel::rubyValueTypeName(static_cast<RubyValueType>(t)), names[t]);
  }
}

}  // namespace
