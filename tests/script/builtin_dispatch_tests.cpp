// The registry and the two roads to a builtin: the registered function object and the fast
// dispatch by identifier must agree on every argument list, good or bad.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "library_test_support.h"

namespace sorrel {
namespace {

using test::arr;
using test::capture;
using test::Outcome;
using test::tbl;

// One differential case: a builtin named as test::lookupBuiltin resolves it (dotted for
// library-table members) and the argument list that both roads receive.
struct DiffCase {
  const char* path;
  std::vector<Variable> args;
};

// Every builtin that carries an identifier, with argument lists that succeed and that fail.
std::vector<DiffCase> differentialCases() {
  // One float shared by toString, string.format, table.concat and math.min, so both roads must
  // format and compare 1.5 the same way.
  const Variable f = Variable(1.5f);
  // Good calls are mixed with missing, extra and wrong-typed arguments, so error messages are
  // compared as well as results; examples are toNumber with a string base and next on a table with
  // an array as key.
  return {
      {"assert", {}},
      {"assert", {Variable(true), Variable("x")}},
      {"assert", {Variable(0)}},
      {"assert", {Variable(false)}},
      {"assert", {Variable(), Variable(42)}},
      {"getTimeMs", {Variable(1)}},
      {"toString", {}},
      {"toString", {f}},
      {"toString", {arr({1, "a"})}},
      {"toString", {Variable(1), Variable(2)}},
      {"toNumber", {}},
      {"toNumber", {Variable("12")}},
      {"toNumber", {Variable("ff"), Variable(16)}},
      {"toNumber", {Variable("12"), Variable("16")}},
      {"toNumber", {Variable("x"), Variable(1), Variable(2)}},
      {"error", {}},
      {"error", {Variable("boom")}},
      {"error", {Variable()}},
      {"pcall", {}},
      {"pcall", {Variable(5)}},
      {"load", {}},
      {"load", {Variable(3)}},
      {"pairs", {}},
      {"pairs", {arr({10, 20})}},
      {"pairs", {tbl({{"b", 1}, {"a", 2}})}},
      {"pairs", {Variable()}},
      {"pairs", {arr({}), arr({})}},
      {"ipairs", {tbl({{"1", "x"}, {"2", "y"}, {"4", "z"}})}},
      {"ipairs", {Variable("s")}},
      {"ipairs", {}},
      {"next", {}},
      {"next", {arr({7, 8})}},
      {"next", {arr({7, 8}), Variable(1)}},
      {"next", {arr({7, 8}), Variable(2)}},
      {"next", {tbl({{"a", 1}, {"b", 2}}), Variable("a")}},
      {"next", {tbl({{"a", 1}}), arr({})}},
      {"next", {Variable(3)}},
      {"select", {Variable(2), Variable("a"), Variable("b"), Variable("c")}},
      {"select", {Variable(0), Variable("a")}},
      {"select", {Variable("#"), Variable(1)}},
      {"select", {Variable(1)}},
      {"collectGarbage", {Variable(1), Variable(2)}},
      {"len", {}},
      {"len", {Variable()}},
      {"len", {Variable("h\xc3\xa9llo")}},
      {"len", {arr({1, 2, 3})}},
      {"len", {tbl({{"1", 1}, {"2", 2}, {"x", 3}})}},
      {"string.len", {Variable(5)}},
      {"string.len", {Variable("abc")}},
      {"string.upper", {Variable("abc1\xc3\xa9")}},
      {"string.upper", {}},
      {"string.sub", {Variable("hello"), Variable(2), Variable(4)}},
      {"string.sub", {Variable("hello"), Variable(-3)}},
      {"string.sub", {Variable("hello"), Variable(2), Variable(0)}},
      {"string.sub", {Variable("hello"), Variable("2")}},
      {"string.sub", {Variable("hello")}},
      {"string.find", {Variable("a.b"), Variable("."), Variable(1), Variable(true)}},
      {"string.find", {Variable("ab12cd345"), Variable("%d+"), Variable(5)}},
      {"string.find", {Variable(1), Variable("a")}},
      {"string.match", {Variable("key-42"), Variable("(%a+)%-(%d+)")}},
      {"string.match", {Variable("abc")}},
      {"string.gmatch", {Variable("a1b22"), Variable("%d+")}},
      {"string.gmatch", {Variable("a1b22"), Variable("(%a)(%d)")}},
      {"string.gmatch", {Variable("a")}},
      {"string.byte", {Variable("ABC"), Variable(1), Variable(3)}},
      {"string.byte", {Variable("ABC"), Variable()}},
      {"string.byte", {}},
      {"string.format", {Variable("%5.2f|%d"), f, Variable(3)}},
      {"string.format", {Variable("%d")}},
      {"string.format", {Variable(1)}},
      {"string.gsub", {Variable("hello"), Variable("l"), Variable("L")}},
      {"string.gsub", {Variable("a"), Variable("a")}},
      {"string.gsub", {Variable(1), Variable("a"), Variable("b")}},
      {"table.insert", {arr({1, 2}), Variable(0), Variable(9)}},
      {"table.insert", {Variable(1), Variable(2)}},
      {"table.remove", {arr({1, 2}), Variable(1)}},
      {"table.remove", {}},
      {"table.concat", {arr({1, f, true}), Variable(", ")}},
      {"table.concat", {Variable("x")}},
      {"table.sort", {arr({3, 1, 2})}},
      {"table.sort", {arr({"a", 1})}},
      {"table.sort", {}},
      {"math.floor", {Variable(-2.5f)}},
      {"math.floor", {Variable(1e10f)}},
      {"math.floor", {}},
      {"math.floor", {Variable("1")}},
      {"math.ceil", {Variable(-2.5f)}},
      {"math.ceil", {Variable(1), Variable(2)}},
      {"math.abs", {Variable(-3)}},
      {"math.abs", {Variable(-2.5f)}},
      {"math.abs", {Variable(true)}},
      {"math.abs", {Variable(INT32_MIN)}},
      {"math.abs", {Variable("x")}},
      {"math.min", {Variable(3), f, Variable(2)}},
      {"math.min", {}},
      {"math.min", {Variable(1), Variable("a")}},
      {"math.max", {Variable("a"), Variable("b")}},
      {"math.max", {Variable(1), Variable(1.0f)}},
      {"math.sin", {Variable(0)}},
      {"math.sin", {}},
      {"math.cos", {Variable(0)}},
      {"math.cos", {Variable(), Variable()}},
      {"math.rad", {Variable(180)}},
      {"math.rad", {}},
      {"math.log", {Variable(8), Variable(2)}},
      {"math.log", {Variable(0)}},
      {"math.log", {Variable(10), Variable(1)}},
      {"math.log", {}},
      {"math.sqrt", {Variable(16)}},
      {"math.sqrt", {Variable(-1)}},
      {"math.sqrt", {}},
      {"utf8.len", {Variable("h\xc3\xa9llo")}},
      {"utf8.len", {Variable("\x80\xbf")}},
      {"utf8.len", {Variable(1)}},
      {"push", {arr({1, 2}), Variable("x")}},
      {"push", {arr({}), arr({3})}},
      {"push", {arr({1})}},
      {"push", {tbl({{"a", 1}}), Variable(1)}},
      {"push", {Variable(), Variable(1)}},
      {"push", {}},
  };
}

// Looks each path up in the registry, runs its function object and dispatchBuiltinFast with the
// same identifier on equal arguments, and requires equal outcomes. Afterwards every identifier
// from 1 to kLastBuiltinId must have been hit by some case, so a new identifier with no case here
// fails the test.
TEST(BuiltinDispatch, FunctionObjectAndFastDispatchAgree) {
  SorrelScript s;
  // Indexed directly by the identifier's value; slot 0 belongs to None and is never checked.
  std::vector<bool> covered(kLastBuiltinId + 1, false);
  // Each road gets its own copies: insert, remove and sort change their container.
  const std::vector<DiffCase> forObject = differentialCases();
  // Both lists come from the same function, so index i names the same case in each.
  const std::vector<DiffCase> forDispatch = differentialCases();
  for (std::size_t i = 0; i < forObject.size(); ++i) {
    const DiffCase& c = forObject[i];
    const DiffCase& d = forDispatch[i];
    const Variable f = test::lookupBuiltin(s, c.path);
    // The identifier read from the registered callable is the one handed to the fast road.
    const BuiltinId id = f.callable()->builtinId;
    // A path without an identifier would mark None as covered and could not be dispatched, so the
    // test stops there.
    ASSERT_NE(id, BuiltinId::None) << c.path;
    covered[static_cast<std::size_t>(id)] = true;
    // capture folds a returned value or a raised error into one Outcome, so a failing call must
    // fail with the same message on both roads.
    const Outcome viaObject = capture([&] { return f.callable()->function(c.args); });
    const Outcome viaDispatch =
        capture([&] { return s.dispatchBuiltinFast(id, d.args.data(), d.args.size()); });
    // EXPECT rather than ASSERT reports every disagreeing case in one run.
    EXPECT_EQ(viaObject, viaDispatch) << c.path << " with " << c.args.size() << " arguments";
  }
  // Counting from 1 skips None.
  for (std::size_t id = 1; id <= kLastBuiltinId; ++id) EXPECT_TRUE(covered[id]) << "id " << id;
}

// Expected results of the fast dispatch, from the documented behaviour.
TEST(BuiltinDispatch, DocumentedResults) {
  // The expected Outcome is type, text form and error message. An empty message means success, and
  // floats read with six decimals, so 1.5 reads 1.500000.
  struct Case {
    BuiltinId id;
    std::vector<Variable> args;
    Outcome expected;
  };
  // Traces: len of héllo, with é in two bytes, counts 6 bytes while utf8.len counts 5 characters.
  // string.sub with -3 on hello starts three from the end, giving llo. An end of 0 gives ello and
  // a start of 0 the whole string. floor of 1e10 clamps to 2147483647, ceil of -1e10 to
  // -2147483648, and NaN floors to 0. abs of INT32_MIN stays -2147483648. min of 2 and 2.0 keeps
  // the first, an Int. max of two strings compares them as strings. Invalid UTF-8 bytes make
  // utf8.len return 0.
  const std::vector<Case> cases = {
      {BuiltinId::Len, {Variable()}, {VarType::Nil, "", "len(x) expects an array, table, or string"}},
      {BuiltinId::Len, {}, {VarType::Nil, "", "len(x) requires exactly 1 argument"}},
      {BuiltinId::Len, {Variable("h\xc3\xa9llo")}, {VarType::Int, "6", ""}},
      {BuiltinId::Utf8Len, {Variable("h\xc3\xa9llo")}, {VarType::Int, "5", ""}},
      {BuiltinId::Push, {arr({1, 2}), Variable("x")}, {VarType::Int, "3", ""}},
      {BuiltinId::Push, {Variable(1), Variable(2)},
       {VarType::Nil, "", "push(array, value): first argument must be an array"}},
      {BuiltinId::Utf8Len, {Variable("\x80\x81\xbf")}, {VarType::Int, "0", ""}},
      {BuiltinId::StringLen, {Variable(5)},
       {VarType::Nil, "", "string['len'](s) requires exactly 1 string argument"}},
      {BuiltinId::StringUpper, {Variable("abc1\xc3\xa9")}, {VarType::String, "ABC1\xc3\xa9", ""}},
      {BuiltinId::StringSub, {Variable("hello"), Variable(2), Variable(4)}, {VarType::String, "ell", ""}},
      {BuiltinId::StringSub, {Variable("hello"), Variable(-3)}, {VarType::String, "llo", ""}},
      {BuiltinId::StringSub, {Variable("hello"), Variable(4), Variable(2)}, {VarType::String, "", ""}},
      {BuiltinId::StringSub, {Variable("hello"), Variable(9)}, {VarType::String, "", ""}},
      {BuiltinId::StringSub, {Variable("hello"), Variable(2), Variable(0)}, {VarType::String, "ello", ""}},
      {BuiltinId::StringSub, {Variable("hello"), Variable(0)}, {VarType::String, "hello", ""}},
      {BuiltinId::StringSub, {Variable("hello"), Variable("2")}, {VarType::Nil, "", "Expected a numeric value"}},
      {BuiltinId::MathFloor, {Variable(-2.5f)}, {VarType::Int, "-3", ""}},
      {BuiltinId::MathCeil, {Variable(-2.5f)}, {VarType::Int, "-2", ""}},
      {BuiltinId::MathFloor, {Variable(1e10f)}, {VarType::Int, "2147483647", ""}},
      {BuiltinId::MathCeil, {Variable(-1e10f)}, {VarType::Int, "-2147483648", ""}},
      {BuiltinId::MathFloor, {Variable(std::nanf(""))}, {VarType::Int, "0", ""}},
      {BuiltinId::MathAbs, {Variable(-3)}, {VarType::Int, "3", ""}},
      {BuiltinId::MathAbs, {Variable(-2.5f)}, {VarType::Float, "2.500000", ""}},
      {BuiltinId::MathAbs, {Variable(true)}, {VarType::Int, "1", ""}},
      {BuiltinId::MathAbs, {Variable(INT32_MIN)}, {VarType::Int, "-2147483648", ""}},
      {BuiltinId::MathMin, {Variable(5)}, {VarType::Int, "5", ""}},
      {BuiltinId::MathMin, {Variable(3), Variable(1.5f), Variable(2)}, {VarType::Float, "1.500000", ""}},
      {BuiltinId::MathMin, {Variable(2), Variable(2.0f)}, {VarType::Int, "2", ""}},
      {BuiltinId::MathMax, {Variable(1), Variable(1.0f)}, {VarType::Int, "1", ""}},
      {BuiltinId::MathMax, {Variable("a"), Variable("b")}, {VarType::String, "b", ""}},
      {BuiltinId::MathMin, {}, {VarType::Nil, "", "math['min'](...) requires at least 1 argument"}},
      {BuiltinId::MathRad, {Variable(180)}, {VarType::Float, "3.141593", ""}},
      {BuiltinId::MathLog, {Variable(8), Variable(2)}, {VarType::Float, "3.000000", ""}},
      {BuiltinId::MathLog, {Variable(0)}, {VarType::Nil, "", "math['log'] requires a positive value"}},
      {BuiltinId::MathLog, {Variable(10), Variable(1)},
       {VarType::Nil, "", "math['log'] base must be positive and not equal to 1"}},
      {BuiltinId::MathSqrt, {Variable(-1)}, {VarType::Nil, "", "math['sqrt'] requires a non-negative value"}},
      {BuiltinId::MathSqrt, {Variable(2)}, {VarType::Float, "1.414214", ""}},
      {BuiltinId::StringGsub, {Variable("a"), Variable("a")},
       {VarType::Nil, "", "gsub(string, pattern, replacement) requires exactly 3 arguments"}},
      {BuiltinId::CollectGarbage, {Variable(1)}, {VarType::Nil, "not", ""}},
      {BuiltinId::ToString, {Variable(1.5f)}, {VarType::String, "1.500000", ""}},
  };
  SorrelScript s;
  for (const Case& c : cases) {
    // The identifier is printed as an int because BuiltinId is an enumeration.
    EXPECT_EQ(capture([&] { return s.dispatchBuiltinFast(c.id, c.args.data(), c.args.size()); }),
              c.expected)
        << "id " << static_cast<int>(c.id);
  }
  // Unknown identifiers return nil without looking at the arguments.
  EXPECT_TRUE(s.dispatchBuiltinFast(BuiltinId::None, nullptr, 0).isNil());
  // kLastBuiltinId + 1 is the first value past the known range.
  const auto pastLast = static_cast<BuiltinId>(kLastBuiltinId + 1);
  EXPECT_TRUE(s.dispatchBuiltinFast(pastLast, nullptr, 0).isNil());
  // Reading a null pointer with a count of 5 would be undefined, so this passes only if the
  // identifier is refused first.
  EXPECT_TRUE(s.dispatchBuiltinFast(static_cast<BuiltinId>(255), nullptr, 5).isNil());
}

// Global slots follow the order of the list below. Each global is a Function named as registered,
// with the identifier builtinIdFromName gives. Each library table holds as many members as the
// entries below account for.
TEST(BuiltinRegistry, GlobalsConstantsAndTables) {
  SorrelScript s;
  // An entry's position is its expected slot, so the 38 names take slots 0 to 37.
  const char* globals[] = {"print", "getTimeMs", "random", "toString", "tostring", "toNumber",
                           "tonumber", "gsub", "typeOf", "type", "pop", "clear", "erase",
                           "contains", "keys", "values", "assert", "error", "pcall", "load",
                           "loadstring", "loadFile", "loadfile", "runFile", "dofile", "pairs",
                           "ipairs", "next", "select", "collectGarbage", "collectgarbage", "kill",
                           "array", "len", "push", "reserve", "get", "set"};
  for (std::size_t slot = 0; slot < std::size(globals); ++slot) {
    // at throws for a name with no slot, which fails the test.
    ASSERT_EQ(s.globalSlots.at(globals[slot]), slot) << globals[slot];
    const Variable f = s.pullVariable(globals[slot]);
    ASSERT_EQ(f.type, VarType::Function);
    EXPECT_EQ(f.callable()->name, globals[slot]);
    // Aliases such as tostring and collectgarbage get whatever builtinIdFromName gives them, which
    // the identifier tests show is 0.
    EXPECT_EQ(f.callable()->builtinId, builtinIdFromName(globals[slot]));
  }
  // The constants start right after the globals, at slot 38.
  EXPECT_EQ(s.globalSlots.at("SORREL_VERSION"), std::size(globals));
  const char* tables[] = {"string", "table", "math", "utf8", "io", "os", "package"};
  for (std::size_t i = 0; i < std::size(tables); ++i) {
    // Tables begin four slots after SORREL_VERSION's slot, so string is at 42 and package at 48.
    EXPECT_EQ(s.globalSlots.at(tables[i]), std::size(globals) + 4 + i);
  }

  EXPECT_EQ(s.pullVariable("SORREL_VERSION").type, VarType::Float);
  // The version is stored as a float, so its text form carries six decimals.
  EXPECT_EQ(s.pullVariable("SORREL_VERSION").toString(), "0.400000");
  EXPECT_EQ(s.pullVariable("SORREL_NAME").toString(), "SorrelScript");
  EXPECT_EQ(s.pullVariable("SORREL_RELEASE").toString(), "Beta");
  EXPECT_EQ(s.pullVariable("SORREL_AUTHOR").type, VarType::String);
  // package.path is an empty string; package.cpath is checked only for its type.
  EXPECT_EQ(test::lookupBuiltin(s, "package.path").toString(), "");
  EXPECT_EQ(test::lookupBuiltin(s, "package.cpath").type, VarType::String);
  EXPECT_EQ(test::lookupBuiltin(s, "math.pi").toString(), "3.141593");
  // The text form rounds to six places, so the stored value is also checked exactly against the
  // float nearest pi.
  EXPECT_EQ(test::lookupBuiltin(s, "math.pi").floatValue(), 3.1415927f);

  // Two names of one member are two callables; randomseed is the very same one.
  EXPECT_FALSE(s.variablesEqual(s.pullVariable("toString"), s.pullVariable("tostring")));
  EXPECT_TRUE(s.variablesEqual(test::lookupBuiltin(s, "math.randomseed"),
                               test::lookupBuiltin(s, "math.randomSeed")));
  // math.random and the global random are separate callables.
  EXPECT_FALSE(s.variablesEqual(test::lookupBuiltin(s, "math.random"), s.pullVariable("random")));

  // An id of 0 marks a member with no fast-dispatch identifier.
  struct Entry {
    const char* path;
    int id;
  };
  // Identifiers run 14 to 22 for string, 23 to 26 for table, 27 to 36 for math and 37 for utf8;
  // gsub is 22, after format's 21.
  const Entry entries[] = {
      {"string.gsub", 22}, {"string.len", 14},    {"string.upper", 15}, {"string.lower", 0},
      {"string.sub", 16},  {"string.find", 17},   {"string.match", 18}, {"string.gmatch", 19},
      {"string.byte", 20}, {"string.char", 0},    {"string.format", 21}, {"string.rep", 0},
      {"table.insert", 23}, {"table.remove", 24}, {"table.concat", 25}, {"table.sort", 26},
      {"math.floor", 27},  {"math.ceil", 28},     {"math.abs", 29},     {"math.min", 30},
      {"math.max", 31},    {"math.sin", 32},      {"math.cos", 33},     {"math.rad", 34},
      {"math.log", 35},    {"math.sqrt", 36},     {"math.random", 0},   {"math.randomSeed", 0},
      {"utf8.len", 37},    {"utf8.offset", 0},    {"io.open", 0},       {"io.popen", 0},
      {"os.clock", 0},     {"os.time", 0},
  };
  for (const Entry& e : entries) {
    EXPECT_EQ(static_cast<int>(test::lookupBuiltin(s, e.path).callable()->builtinId), e.id) << e.path;
  }
  for (const char* table : tables) {
    std::size_t expectedSize = 0;
    for (const Entry& e : entries) {
      // rfind at position 0 is a prefix test, and the dot keeps a table name from matching a
      // longer one.
      expectedSize += std::string(e.path).rfind(std::string(table) + ".", 0) == 0 ? 1 : 0;
    }
    // Besides its 12 listed entries, math holds randomseed and pi, giving 14.
    if (std::string(table) == "math") expectedSize += 2;  // randomseed and pi
    // package has no listed entries and holds path and cpath.
    if (std::string(table) == "package") expectedSize = 2;
    EXPECT_EQ(s.pullVariable(table).table()->size(), expectedSize) << table;
  }
}

// Without an explicit identifier, the callable takes the one its name maps to, or None for an
// unknown name. An explicit identifier is kept even when the name maps to nothing.
TEST(BuiltinRegistry, NativeCallablesTakeTheirIdentifierFromTheName) {
  SorrelScript s;
  const NativeFunction fn = [](const std::vector<Variable>&) { return Variable(7); };
  EXPECT_EQ(s.createNativeCallable(fn, "string.len").callable()->builtinId, BuiltinId::StringLen);
  EXPECT_EQ(s.createNativeCallable(fn, "Sorrel.sleep").callable()->builtinId, BuiltinId::None);
  EXPECT_EQ(s.createNativeCallable(fn, "x", BuiltinId::Len).callable()->builtinId, BuiltinId::Len);
}

// A host function pushed under a builtin's name replaces it on every road: the value, the fast
// dispatch of a call, a call inside an expression, a multiple assignment and a loop's condition.
TEST(BuiltinRegistry, HostFunctionsPushedUnderBuiltinNamesRunTheirOwnBody) {
  // Builtins that carry identifiers; each is replaced in a fresh interpreter.
  const char* names[] = {"len",    "toString",  "pcall", "select",
                         "assert", "getTimeMs", "push",  "error"};
  // Trace with the host body returning 7: a, c, d and e are 7 and b is 7 + 1 = 8. The loop runs
  // while n < 7, so n ends at 7. The real len would have made a 3.
  const char* program =
      "a = NAME([1, 2, 3])\n"
      "b = NAME('x') + 1\n"
      "c, d = NAME(1), NAME(2)\n"
      "function f(v)\n  return NAME(v)\nend\n"
      "e = f(4)\n"
      "n = 0\nwhile n < NAME(n)\n  n += 1\nend\n";
  // Runs with the fast path both on and off, so the replacement must hold on each road.
  for (const bool fast : {true, false}) {
    for (const char* name : names) {
      SorrelScript s;
      s.fastPathEnabled = fast;
      // The pushed function gets identifier None, as checked next, so no road may take the
      // builtin's fast path for this name.
      s.pushFunction(name, [](const std::vector<Variable>&) { return Variable(7); });
      EXPECT_EQ(s.pullVariable(name).callable()->builtinId, BuiltinId::None) << name;
      std::string source = program;
      // Searching from the start each time ends because no name in the list contains NAME.
      for (std::size_t at; (at = source.find("NAME")) != std::string::npos;) {
        source.replace(at, 4, name);
      }
      s.runScript(source);
      for (const char* variable : {"a", "c", "d", "e", "n"}) {
        // fast is streamed as 1 or 0 to tell the two runs apart.
        EXPECT_EQ(s.pullVariable(variable).intValue(), 7) << name << " " << variable << fast;
      }
      EXPECT_EQ(s.pullVariable("b").intValue(), 8) << name << fast;
    }
  }
}

}  // namespace
}  // namespace sorrel
