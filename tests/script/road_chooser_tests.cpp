// The road chooser: switch names, and the road a call takes as roads are switched off or a
// coroutine waits for its turn; every road switched off alone gives the same results, and every
// road kept on with what it rides on runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/road_names.h"

#include "script/executors/bytecode_program.h"
#include "script/fast/road_chooser.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

TEST(RoadChooser, SwitchNamesAreReadFromAList) {
  SorrelScript s;
  std::string unknown;
  EXPECT_TRUE(switchRoadsOff(s, "fast-bodies,compiled-loop-bodies", unknown));
  EXPECT_FALSE(roadOn(s, Road::FastBodies));
  EXPECT_FALSE(roadOn(s, Road::CompiledLoopBodies));
  EXPECT_TRUE(roadOn(s, Road::CompiledFunctions));
  EXPECT_FALSE(switchRoadsOff(s, "inline-bodies,no-such-road", unknown));
  EXPECT_EQ(unknown, "no-such-road");
  // An empty name is no road's, where a slip of the hand left it.
  for (const char* list : {"", ",", "fast-bodies,,compiled-loop-bodies", "fast-bodies,"}) {
    unknown = "?";
    EXPECT_FALSE(switchRoadsOff(s, list, unknown)) << list;
    EXPECT_EQ(unknown, "") << list;
  }
  EXPECT_TRUE(switchRoadsOff(s, "all", unknown));
  for (std::size_t i = 0; i < kRoadCount; ++i) {
    Road road;
    ASSERT_TRUE(findRoad(kRoadNames[i], road));
    EXPECT_EQ(static_cast<std::size_t>(road), i);
    EXPECT_FALSE(roadOn(s, road)) << kRoadNames[i];
  }
}

TEST(RoadChooser, CallsFallBackRoadByRoad) {
  SorrelScript s;
  s.runScript("function guarded(a)\n  if a < 0\n    error('negative')\n  end\n  return a * 2\nend\n"
              "decay function later()\n  x = 1\nend\n");
  const ScriptCallable& guarded = *s.pullVariable("guarded").callable();
  const ScriptCallable& later = *s.pullVariable("later").callable();
  const ScriptCallable& print = *s.pullVariable("print").callable();
  EXPECT_EQ(chooseCallRoad(s, later), CallRoad::Coroutine);
  EXPECT_EQ(chooseCallRoad(s, print), CallRoad::Native);
  const CallRoad fastest = chooseCallRoad(s, guarded);
  EXPECT_TRUE(fastest == CallRoad::CompiledFunction || fastest == CallRoad::FastBody);
  std::string unknown;
  switchRoadsOff(s, "compiled-functions", unknown);
  EXPECT_EQ(chooseCallRoad(s, guarded), CallRoad::FastBody);
  switchRoadsOff(s, "fast-bodies", unknown);
  EXPECT_EQ(chooseCallRoad(s, guarded), CallRoad::Frame);
  // A waiting coroutine takes its turns after every statement: no fast body then.
  s.roadsOff = 0;
  s.runScript("later()");
  ASSERT_TRUE(s.scheduledCoroutine);
  EXPECT_EQ(chooseCallRoad(s, guarded), CallRoad::Frame);
}

TEST(RoadChooser, EachRoadAloneOffGivesTheSameResults) {
  const std::string program =
      "function sq(v)\n  return v * v\nend\n"
      "function pair(v)\n  return v, v + 1\nend\n"
      "function acc(t, v)\n  t['n'] = t['n'] + v\n  if v > 3\n    t['big'] = t['big'] + 1\n  end\nend\n"
      "t = {n: 0, big: 0}\ns = ''\ntotal = 0\n"
      "for i = 1, 8\n  total += sq(i)\n  a, b = pair(i)\n  acc(t, b - a + i)\n  s += 'x'\nend\n"
      "k = 0\nwhile k < 5\n  k += 1\n  if k == 2\n    total += 1\n  end\nend\n"
      "for w in ipairs(string['gmatch']('a b c', '%a'))\n  s += '-'\nend\n"
      "result = toString(total) + ' ' + toString(t['n']) + ' ' + toString(t['big']) + ' ' + s +"
      " ' ' + toString(k)\n";
  // 1+4+...+64 = 204, plus one; each increment is i + 1, adding 2+...+9 = 44, and six of them
  // (4 to 9) are over 3.
  const std::string expected = "205 44 6 xxxxxxxx--- 5";
  for (std::size_t i = 0; i <= kRoadCount; ++i) {
    SorrelScript s;
    if (i < kRoadCount) s.roadsOff = roadBit(static_cast<Road>(i));
    s.runScript(program);
    EXPECT_EQ(s.pullVariable("result").toString(), expected)
        << (i < kRoadCount ? kRoadNames[i] : "every road on");
  }
}

// --only-road NAME as the tool reads it: NAME and the roads it rides on kept, every other off.
std::uint32_t onlyRoadOff(std::string_view name) {
  RoadOptions options;
  options.hasOnly = true;
  options.only = std::string(name);
  std::uint32_t off = 0;
  std::string error;
  EXPECT_TRUE(roadOptionBits(kRoadNames, kRoadRidesOn, options, off, error)) << error;
  return off;
}

TEST(RoadChooser, OnlyRoadRunsItsRoadAndNoneSwitchedOff) {
  // Something for every road: single-return and guarded bodies, a body of statements that defers
  // its scope, loops of int steps with a multiple assignment; and, in the first program, a
  // coroutine, whose lines read records on the tree walker too. The tree walker's own lines read
  // tokens alone, so without the coroutine it leaves the roads of records nothing to run, and
  // the tool refuses them there (treeWalkerCanRun).
  const std::string functions =
      "function sq(v)\n  return v * v\nend\n"
      "function guarded(a)\n  if a < 0\n    error('negative')\n  end\n  return a * 2\nend\n"
      "function pair(v)\n  return v, v + 1\nend\n"
      "function acc(t, v)\n  t['n'] = t['n'] + v\n  if v > 3\n    t['big'] = t['big'] + 1\n"
      "  end\nend\n";
  const std::string loop =
      "t = {n: 0, big: 0}\ns = ''\ntotal = 0\n"
      "for i = 1, 8\n  total += sq(i) + guarded(i)\n  a, b = pair(i)\n  acc(t, b - a + i)\n"
      "  s += 'x'\nend\n"
      "result = toString(total) + ' ' + toString(t['n']) + ' ' + toString(t['big']) + ' ' + s +"
      " ' ' + toString(e)\n";
  struct Program {
    const char* name;
    std::string text;
    std::string expected;
  };
  // 1+4+...+64 = 204 and 2+4+...+16 = 72; each increment is i + 1, adding 2+...+9 = 44, six of
  // them over 3; the coroutine has long finished.
  const Program programs[] = {
      {"with a coroutine",
       functions + "decay function later()\n  c, d = pair(2)\n  e = c * d\nend\nlater()\n" + loop,
       "276 44 6 xxxxxxxx 6"},
      {"without a coroutine", functions + "e = 6\n" + loop, "276 44 6 xxxxxxxx 6"},
  };
  for (const Program& program : programs) {
    for (std::size_t i = 0; i < kRoadCount; ++i) {
      const Road road = static_cast<Road>(i);
      const std::uint32_t off = onlyRoadOff(kRoadNames[i]);
      for (const bool tree : {false, true}) {
        const std::string where = std::string(kRoadNames[i]) +
                                  (tree ? " on the tree walker " : " ") + program.name;
        std::vector<ParsedScriptLine> walked;  // outlives the interpreter, which points into it
        SorrelScript s;
        s.roadsOff = off;
        bool runs = true;
        if (tree) {
          walked = s.parseLines(program.text);
          runs = treeWalkerCanRun(road, treeWalkerReach(walked));
          std::size_t index = 0;
          BlockSignal signal = BlockSignal::None;
          s.executeParsedBlock(walked, index, signal);
        } else {
          s.runScript(program.text);
        }
        EXPECT_EQ(s.pullVariable("result").toString(), program.expected) << where;
        EXPECT_EQ((s.roadsTaken & roadBit(road)) != 0, runs) << where;
        EXPECT_EQ(s.roadsTaken & off, 0u) << where;
      }
    }
  }
  // A chunk the tree walker loads runs on the bytecode executor, with its roads but for the
  // inline bodies, which that executor declines under the tree walker's block scopes.
  const std::string chunk =
      "f = load('function sq(v)\\n  return v * v\\nend\\nfunction pair(v)\\n  return v, v + 1\\n"
      "end\\nt = 0\\nfor i = 1, 8\\n  t += sq(i)\\n  a, b = pair(i)\\n  if a > 3\\n    t += 1\\n"
      "  end\\nend\\nx = t')\nf()\n";
  for (std::size_t i = 0; i < kRoadCount; ++i) {
    const Road road = static_cast<Road>(i);
    SorrelScript s;
    s.roadsOff = onlyRoadOff(kRoadNames[i]);
    const std::vector<ParsedScriptLine> walked = s.parseLines(chunk);
    std::size_t index = 0;
    BlockSignal signal = BlockSignal::None;
    s.executeParsedBlock(walked, index, signal);
    const std::string where = std::string(kRoadNames[i]) + " in a loaded chunk";
    EXPECT_EQ(s.pullVariable("x").toString(), "209") << where;
    // The roads of function bodies that are not single returns have no body here.
    if (road == Road::CompiledBodies || road == Road::DeferredCallScopes) continue;
    EXPECT_EQ((s.roadsTaken & roadBit(road)) != 0,
              treeWalkerCanRun(road, treeWalkerReach(walked)))
        << where;
  }
}

// The trace names a road only for lines it ran: an assignment instruction whose line the fast
// assignment cannot read (its target gone, as a hand-made or damaged program may have it) runs as
// a plain line, and leaves no mark of the road.
TEST(RoadChooser, TraceNamesTheFastAssignmentOnlyWhereItRan) {
  SorrelScript s;
  s.pushVariable("x", Variable(1));
  auto program = std::make_shared<BytecodeProgram>(s.compileToBytecode("x = 5"));
  ASSERT_EQ(program->instructions.size(), 1u);
  ASSERT_EQ(program->instructions[0].opcode, OpAssign);
  program->lines.at(program->instructions[0].operand).targets.clear();
  s.runBytecodeProgram(program);
  EXPECT_EQ(s.roadsTaken & roadBit(Road::BytecodeFastAssignment), 0u);
  EXPECT_EQ(s.pullVariable("x").toString(), "1");  // a line with no target stores nothing

  // The same program whole takes the road.
  SorrelScript whole;
  whole.runBytecodeProgram(std::make_shared<BytecodeProgram>(whole.compileToBytecode("x = 5")));
  EXPECT_NE(whole.roadsTaken & roadBit(Road::BytecodeFastAssignment), 0u);
  EXPECT_EQ(whole.pullVariable("x").toString(), "5");
}

}  // namespace
}  // namespace sorrel
