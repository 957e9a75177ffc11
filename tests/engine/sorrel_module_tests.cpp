// The Sorrel module's natives and the four global functions, called with argument vectors.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.h"
#include "tests/common/bad_paths.h"

namespace {

using namespace engine_test;

// The cases cover empty text giving 0, a single byte giving its own code (97 for "a"), 40 bytes of
// 0xff, and results with the sign bit set, so the wrap to int32 is checked as well.
TEST(SorrelChecksum, RotatesAndWeightsEachByteByItsPosition) {
  // Expected values computed independently (Python) from the rotate-right-29 rule.
  struct Case {
    std::string text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 97},
      {"abc", 8073},
      {"Hello, world!", -777736543},
      {std::string(40, '\xff'), -1142221756},
      {"SorrelDawn rotates bits", -1159276677},
  };
  for (const Case& c : cases) {
    const Variable result = sorrel::checksumBinding({Variable(c.text)});
    // The result must be an Int, not a Float, so an overflowing sum shows up as a negative int32,
    // as in the "Hello, world!" case.
    ASSERT_EQ(result.type, VarType::Int);
    EXPECT_EQ(result.intValue(), c.expected) << c.text;
  }
  // A non-string argument fails with the module-qualified message instead of being converted.
  EXPECT_EQ(errorOf([] { sorrel::checksumBinding({Variable(5)}); }),
            "Sorrel.checksum: text must be a string");
}

// Each button is pushed with five arguments, and checkBounds returns the last argument of the
// first button in push order that contains the point, or 0 when none does. Edges never count, so a
// point on a boundary falls through to the next button, and a button whose two x bounds are equal
// (30, 30) can never be hit.
TEST(SorrelButtons, FirstStrictlyContainingButtonWins) {
  // Clears the process-wide button list first, because buttons pushed by other tests would
  // otherwise be hit.
  sorrel::clearButtonsBinding({});
  sorrel::pushButtonBinding({Variable(10), Variable(0), Variable(0), Variable(10), Variable(7)});
  sorrel::pushButtonBinding({Variable(2), Variable(20), Variable(2), Variable(20), Variable(8)});
  sorrel::pushButtonBinding({Variable(30), Variable(30), Variable(0), Variable(10), Variable(9)});
  struct Case {
    int x, y, expected;
  };
  const Case cases[] = {
      {5, 5, 7},    // inside both: the first pushed wins
      {0, 5, 0},    // on the left edge of the first, outside the second
      {10, 5, 8},   // on the first's right edge, inside the second
      {15, 15, 8},  {20, 15, 0}, {30, 5, 0},  // zero width never hits
      {-1, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorrel::checkBoundsBinding({Variable(c.x), Variable(c.y)}).intValue(), c.expected)
        << c.x << "," << c.y;
  }
  sorrel::clearButtonsBinding({});
  // After clearing, the point that hit button 7 above returns 0.
  EXPECT_EQ(sorrel::checkBoundsBinding({Variable(5), Variable(5)}).intValue(), 0);
  // Errors name the script-side native (checkButton for checkBoundsBinding) and the missing or
  // mistyped argument, counted from 1.
  EXPECT_EQ(errorOf([] { sorrel::pushButtonBinding({Variable(1), Variable(2)}); }),
            "Sorrel.pushButton: missing argument 3");
  EXPECT_EQ(errorOf([] { sorrel::checkBoundsBinding({Variable(1), Variable("2")}); }),
            "Sorrel.checkButton: y must be numeric");
}

// The third argument is a datatype code: 0 stores an int, truncating 3.7 to 3; 1 stores a float; 2
// stores truthiness, where 0 counts as true and nil as false; 3 stores a string; 4 and 5 keep the
// value as given; any other number stores false. Bools act as codes 1 and 0, a float code is
// truncated (0.9 acts as 0), and nil or string codes are ignored. A name alone stores nil.
TEST(SorrelVariables, SetVarConvertsByDatatypeCode) {
  struct Case {
    const char* label;
    Args args;
    Variable expected;
  };
  int marker = 0;
  const Case cases[] = {
      {"only a name", {Variable("v")}, Variable()},
      {"untyped float", {Variable("v"), Variable(3.7f)}, Variable(3.7f)},
      {"nil datatype ignored", {Variable("v"), Variable(3.7f), Variable()}, Variable(3.7f)},
      {"string datatype ignored", {Variable("v"), Variable(3.7f), Variable("0")}, Variable(3.7f)},
      {"int", {Variable("v"), Variable(3.7f), Variable(0)}, Variable(3)},
      {"float datatype as float", {Variable("v"), Variable(3.7f), Variable(0.9f)}, Variable(3)},
      {"float", {Variable("v"), Variable(2), Variable(1)}, Variable(2.0f)},
      {"true is datatype 1", {Variable("v"), Variable(0), Variable(true)}, Variable(0.0f)},
      {"false is datatype 0", {Variable("v"), Variable(true), Variable(false)}, Variable(1)},
      {"bool of 0", {Variable("v"), Variable(0), Variable(2)}, Variable(true)},
      {"bool of nil", {Variable("v"), Variable(), Variable(2)}, Variable(false)},
      {"string", {Variable("v"), Variable("x"), Variable(3)}, Variable("x")},
      {"function code keeps", {Variable("v"), Variable("x"), Variable(4)}, Variable("x")},
      {"pointer code keeps", {Variable("v"), Variable(static_cast<void*>(&marker)), Variable(5)},
       Variable(static_cast<void*>(&marker))},
      {"unknown code", {Variable("v"), Variable(1), Variable(9)}, Variable(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Resets v to a string before each case, so a call that stores nothing is still seen as a
    // mismatch.
    sorrel::engine.pushVariable("v", Variable("before"));
    sorrel::setSorrelVariable(c.args);
    const Variable stored = global("v");
    EXPECT_EQ(stored.type, c.expected.type);
    // The type check plus samePayload compares the stored value itself, telling Float 3.7 apart
    // from Int 3.
    EXPECT_TRUE(stored.samePayload(c.expected)) << stored.toString();
  }
  // Conversion to int or float requires a numeric value, so the string "3" is refused rather than
  // parsed; code 3 likewise refuses a non-string.
  EXPECT_EQ(errorOf([] { sorrel::setSorrelVariable({Variable("v"), Variable("3"), Variable(0)}); }),
            "Sorrel.setVar: value must be numeric");
  EXPECT_EQ(errorOf([] { sorrel::setSorrelVariable({Variable("v"), Variable(3), Variable(3)}); }),
            "Sorrel.setVar: value must be a string");
  EXPECT_EQ(errorOf([] { sorrel::setSorrelVariable({}); }), "Sorrel.setVar: missing argument 1");
}

// A missing argument, an unknown name and a non-string name all give nil instead of throwing.
TEST(SorrelVariables, GetVarNeverFails) {
  sorrel::engine.pushVariable("known", Variable(42));
  EXPECT_EQ(sorrel::getSorrelVariable({Variable("known")}).intValue(), 42);
  EXPECT_EQ(sorrel::getSorrelVariable({Variable("no_such_global_here")}).type, VarType::Nil);
  EXPECT_EQ(sorrel::getSorrelVariable({}).type, VarType::Nil);
  EXPECT_EQ(sorrel::getSorrelVariable({Variable(5)}).type, VarType::Nil);
}

// getFrameClock returns the milliseconds since its last restart and restarts on every call, so an
// immediate second call reads less. The global clock never restarts, so it reads at least the
// first value.
TEST(SorrelClocks, FrameClockRestartsAtEveryCall) {
  // The 30 ms sleep ensures the first reading is at least 30, however recently the frame clock was
  // last restarted.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::int32_t sinceStart = sorrel::getFrameClock({}).intValue();
  const std::int32_t again = sorrel::getFrameClock({}).intValue();
  EXPECT_GE(sinceStart, 30);
  EXPECT_LT(again, sinceStart);
  EXPECT_GE(sorrel::getGlobalClock({}).intValue(), sinceStart);
}

// Zero, negative and hugely negative times return at once, and the one-second bound leaves room
// for scheduling delays; 20 ms really waits.
TEST(SorrelSleep, SleepsOnlyForPositiveTimes) {
  const auto start = std::chrono::steady_clock::now();
  sorrel::sleepForMs({Variable(0)});
  sorrel::sleepForMs({Variable(-5)});
  sorrel::sleepForMs({Variable(-1e10f)});
  const auto quick = std::chrono::steady_clock::now() - start;
  EXPECT_LT(quick, std::chrono::seconds(1));
  sorrel::sleepForMs({Variable(20)});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_EQ(errorOf([] { sorrel::sleepForMs({Variable("5")}); }),
            "Sorrel.sleep: milliseconds must be numeric");
}

TEST(SorrelFiles, ReadFileReturnsEveryByte) {
  // The pid in the directory name keeps test processes that run at the same time apart.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("sorrel_read_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The length 6 is passed explicitly, because constructing from the literal alone would stop at
  // the embedded NUL.
  const std::string withNul("a\0b\r\n\xff", 6);
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"empty", ""}, {"binary", withNul}};
  // Each file is written in binary mode and must read back byte for byte, so an empty file gives
  // an empty string rather than an error, and NUL, CR LF and 0xff survive unchanged.
  for (const auto& f : files) {
    const auto file = (dir / f.name).string();
    std::ofstream(file, std::ios::binary) << f.bytes;
    const Variable read = sorrel::readFileBinding({Variable(file)});
    ASSERT_EQ(read.type, VarType::String);
    EXPECT_EQ(read.stringValue(), f.bytes) << f.name;
  }
  const std::string missing = (dir / "missing").string();
  // The failure message ends with the path exactly as it was given.
  EXPECT_EQ(errorOf([&] { sorrel::readFileBinding({Variable(missing)}); }),
            "Sorrel.readFile: failed to read file: " + missing);
  std::filesystem::remove_all(dir);
}

TEST(SorrelServices, PathAndHardwareAnswers) {
  // getRuntimePath echoes the process-wide path variable, which is set back to "./" afterwards so
  // later tests see the default.
  sorrel::path = "/opt/game/bin/";
  EXPECT_EQ(sorrel::getRuntimePath({}).stringValue(), "/opt/game/bin/");
  sorrel::path = "./";
  // The test expects "arch" to give "arm64", "threads" to give 1, and any other string key to give
  // nil.
  EXPECT_EQ(sorrel::sorrelBootHardware({Variable("arch")}).stringValue(), "arm64");
  EXPECT_EQ(sorrel::sorrelBootHardware({Variable("threads")}).intValue(), 1);
  EXPECT_EQ(sorrel::sorrelBootHardware({Variable("other")}).type, VarType::Nil);
  EXPECT_EQ(errorOf([] { sorrel::sorrelBootHardware({Variable(1)}); }),
            "SorrelBoot.hardware: key must be a string");
  // doNothing accepts any arguments and returns nil.
  EXPECT_EQ(sorrel::doNothing({Variable(1)}).type, VarType::Nil);
  EXPECT_EQ(errorOf([] { sorrel::hostLog({}); }), "Sorrel.hostLog: missing argument 1");
}

// Two ints give an Int, while a float operand makes the result a Float, and true counts as 1.
// Results past the int32 range stop at its ends instead of wrapping, and 16777217 loses its last
// bit because the sum passes through a 32-bit float.
TEST(GlobalFunctions, AddWorksInSinglePrecision) {
  struct Case {
    Args args;
    Variable expected;
  };
  const Case cases[] = {
      {{Variable(2), Variable(3)}, Variable(5)},
      {{Variable(2), Variable(3.0f)}, Variable(5.0f)},
      {{Variable(true), Variable(1)}, Variable(2)},
      {{Variable(16777217), Variable(0)}, Variable(16777216)},
      {{Variable(2147483647), Variable(1)}, Variable(2147483647)},
      {{Variable(-2147483647 - 1), Variable(-1)}, Variable(-2147483647 - 1)},
      {{Variable(0.1f), Variable(0.2f)}, Variable(0.1f + 0.2f)},
  };
  for (const Case& c : cases) {
    const Variable sum = sorrel::addNative(c.args);
    EXPECT_EQ(sum.type, c.expected.type);
    EXPECT_TRUE(sum.samePayload(c.expected)) << sum.toString();
  }
}

// Each function returns a Float. For example, dFeet(5, 6) is 5 feet 6 inches, or 5.5; dMetres(1,
// 0) is one metre in feet, about 3.28084; and adding 50 centimetres gives 1.5 times that, about
// 4.92126.
TEST(GlobalFunctions, HeightConversions) {
  // Float results computed independently (Python, rounded through a 32-bit float).
  struct Case {
    Variable (*function)(const Args&);
    Args args;
    float expected;
  };
  const Case cases[] = {
      {sorrel::dFeetNative, {Variable(5), Variable(6)}, 5.5f},
      {sorrel::dMetresNative, {Variable(1), Variable(0)}, 3.2808399200439453f},
      {sorrel::dMetresNative, {Variable(1), Variable(50)}, 4.921259880065918f},
      {sorrel::calcHeightNative, {Variable(6)}, 21.731624603271484f},
      {sorrel::calcHeightNative, {Variable(5.8825f)}, 3.1748772016726434e-05f},
  };
  for (const Case& c : cases) {
    const Variable result = c.function(c.args);
    ASSERT_EQ(result.type, VarType::Float);
    // Exact float equality is used, because the expected values were rounded through a 32-bit
    // float just as the natives' results are.
    EXPECT_EQ(result.floatValue(), c.expected);
  }
}

// The argument count is checked before types, and type errors name the parameter by its role:
// left, right, inches, metres or feet.
TEST(GlobalFunctions, CountAndTypeErrors) {
  struct Case {
    std::function<Variable()> call;
    const char* message;
  };
  const Case cases[] = {
      {[] { return sorrel::addNative({Variable(1)}); }, "add requires exactly 2 arguments"},
      {[] { return sorrel::addNative({Variable(1), Variable(2), Variable(3)}); },
       "add requires exactly 2 arguments"},
      {[] { return sorrel::addNative({Variable("1"), Variable(2)}); }, "add: left must be numeric"},
      {[] { return sorrel::addNative({Variable(1), Variable()}); }, "add: right must be numeric"},
      {[] { return sorrel::dFeetNative({Variable(1)}); },
       "dFeet(feet, inches) requires exactly 2 arguments"},
      {[] { return sorrel::dFeetNative({Variable(1), Variable("2")}); },
       "dFeet: inches must be numeric"},
      {[] { return sorrel::dMetresNative({}); },
       "dMetres(metres, centimetres) requires exactly 2 arguments"},
      {[] { return sorrel::dMetresNative({Variable(), Variable(1)}); },
       "dMetres: metres must be numeric"},
      {[] { return sorrel::calcHeightNative({Variable(1), Variable(2)}); },
       "calcHeight(feet) requires exactly 1 argument"},
      {[] { return sorrel::calcHeightNative({Variable("6")}); }, "calcHeight: feet must be numeric"},
  };
  // errorOf fails the case itself when a call throws nothing, so every row must raise an error.
  for (const Case& c : cases) EXPECT_EQ(errorOf([&] { c.call(); }), c.message);
}

TEST(SorrelModule, ReadFileRefusesWhatIsNoReadableFile) {
  sorrel_test::ScratchDir scratch;
  // badPaths supplies paths that are not readable files; each must fail with the same message as a
  // missing file, and bad.what labels the failing case.
  for (const sorrel_test::BadPath& bad : sorrel_test::badPaths(scratch)) {
    EXPECT_EQ(errorOf([&] { sorrel::readFileBinding({Variable(bad.path)}); }),
              "Sorrel.readFile: failed to read file: " + bad.path)
        << bad.what;
  }
}

}  // namespace
