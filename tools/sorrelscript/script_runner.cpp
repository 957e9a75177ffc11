// sorrelscript [--tree] [--no-fast] [--no-road NAME[,NAME]]... [--only-road NAME] [--roads] FILE:
// runs a script the way the engine runs its start script (runScript of a one-line runFile call),
// or with --tree on the tree-walking executor, so the two executors can be compared on the same
// file; --no-fast turns the fast path off, so it can be compared with the full evaluator;
// --no-road switches single fast roads off (adding to SORREL_ROADS_OFF), --only-road leaves one
// on with the roads it rides on, and --roads lists their names. The script's output goes to
// standard output; a failure's report goes to standard error with exit status 1; options given
// wrongly (an unknown one, a road name that is no road's, a road that the other options leave
// nothing to run) exit 2 before anything runs.
#include "tools/sorrelscript/script_runner.h"

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_reading.h"
#include "common/road_names.h"
#include "script/executors/execution_guards.h"
#include "script/fast/road_chooser.h"
#include "script/files/script_paths.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// As the engine quotes its start-script path: a backslash before every backslash and quote.
std::string runFileStatement(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (c == '\\' || c == '\'') escaped += '\\';
    escaped += c;
  }
  return "runFile('" + escaped + "')";
}

void runOnTreeWalker(SorrelScript& script, const std::string& path) {
  std::string text;
  if (!readWholeFile(path, text)) throw std::runtime_error("Failed to open script file: " + path);
  // The same directory and path the loader would make current, so relative loads and reports
  // match the bytecode road.
  const std::string dir = pathDirectory(path);
  StackDepthRestorer<std::vector<const std::string*>> dirs(script.scriptDirStack);
  StackDepthRestorer<std::vector<const std::string*>> paths(script.scriptPathStack);
  if (!dir.empty()) script.scriptDirStack.push_back(&dir);
  script.scriptPathStack.push_back(&path);
  const std::vector<ParsedScriptLine> lines = script.parseLines(text);
  std::size_t index = 0;
  BlockSignal signal = BlockSignal::None;
  {
    // The bytecode road runs the file inside two calls (runFile and the loaded chunk), which
    // count toward the call depth limit: a runaway recursion stops after as many calls here.
    CallDepthGuard runFileCall(script.callDepth);
    CallDepthGuard chunkCall(script.callDepth);
    script.executeParsedBlock(lines, index, signal);
  }
  // The bytecode road runs the file as the one statement of a start script, as the engine does:
  // that statement's turn and the run's end belong to this road too.
  script.serviceScheduledCoroutineTurnNoThrow();
  script.rethrowPendingCoroutineException();
}

constexpr const char* kUsage =
    "usage: sorrelscript [--tree] [--no-fast] [--no-road NAME[,NAME]]... [--only-road NAME] "
    "[--roads] FILE\n";

// What is wrong, then the usage; the exit status for both.
int refuse(const std::string& what) {
  std::cerr << "sorrelscript: " << what << '\n' << kUsage << "(sorrelscript --help says more)\n";
  return 2;
}

// Why the road --only-road names cannot run beside --no-fast or on the tree walker, whatever
// else is on: empty when it can. `kept` holds it and the roads it rides on.
std::string onlyRoadCannotRun(std::size_t only, std::uint32_t kept, bool fast, bool tree) {
  const std::string head = "--only-road " + std::string(kRoadNames[only]) + " cannot run ";
  const std::uint32_t fastEvaluator = roadBit(Road::FastEvaluator);
  if (!fast && (kept & fastEvaluator)) {
    return head + (kept == fastEvaluator
                       ? std::string("with --no-fast, which switches the fast evaluator's "
                                     "records off")
                       : "with --no-fast: it rides on fast-evaluator, whose records --no-fast "
                         "switches off");
  }
  if (tree && (kept & kBytecodeRoads)) {
    std::size_t road = only;
    if (!(kBytecodeRoads & (std::uint32_t{1} << only))) {
      road = 0;
      while (!(kept & kBytecodeRoads & (std::uint32_t{1} << road))) ++road;
    }
    return head + "on the tree-walking executor (--tree): " +
           (road == only ? std::string("it is")
                         : "it rides on " + std::string(kRoadNames[road]) + ",") +
           " a road of the bytecode executor alone";
  }
  return "";
}

}  // namespace

int runSorrelScriptTool(int argc, char** argv, bool treeWalkerDefault) {
  bool tree = treeWalkerDefault;
  bool fast = true;
  std::vector<std::string> files;
  RoadOptions roads;
  readRoadEnvironment(kRoadsOffVariable, roads);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (takeRoadOption(argc, argv, i, roads)) continue;
    if (arg == "--help") {
      std::cout << kUsage << "Runs FILE as the engine runs its start script.\n"
                << "  --tree                 on the tree-walking executor, which runs no road\n"
                << "                         of the bytecode executor alone\n"
                << "  --no-fast              with the fast path off: no fast evaluator records,\n"
                << "                         so no road that rides on them\n"
                << roadOptionsHelp(kRoadsOffVariable, kRoadNames, kRoadRidesOn)
                << "--only-road of a road that --tree or --no-fast leaves nothing to run is "
                   "refused.\n";
      return 0;
    }
    if (arg == "--tree") {
      tree = true;
    } else if (arg == "--no-fast") {
      fast = false;
    } else {
      const std::string unknown = takeFileArgument(arg, files);
      if (!unknown.empty()) return refuse(unknown);
    }
  }
  std::uint32_t off = 0;
  std::string error;
  if (!roadOptionBits(kRoadNames, kRoadRidesOn, roads, off, error)) return refuse(error);
  if (roads.hasOnly) {
    std::size_t only = 0;
    findRoadName(kRoadNames, roads.only, only);
    const std::uint32_t every = (std::uint32_t{1} << kRoadCount) - 1;
    const std::string why = onlyRoadCannotRun(only, every & ~off, fast, tree);
    if (!why.empty()) return refuse(why);
  }
  if (roads.list) {
    for (const std::string_view name : kRoadNames) std::cout << name << '\n';
    return 0;
  }
  const std::string count = oneFileError(files);
  if (!count.empty()) return refuse(count);
  const std::string& path = files[0];
  try {
    SorrelScript script;
    script.fastPathEnabled = fast;
    script.roadsOff = off;
    if (tree) {
      runOnTreeWalker(script, path);
    } else {
      script.runScript(runFileStatement(path));
    }
  } catch (const std::exception& e) {
    std::cout << std::flush;
    std::cerr << e.what();
    const std::string_view text = e.what();
    if (text.empty() || text.back() != '\n') std::cerr << '\n';
    return 1;
  }
  std::cout << std::flush;
  return 0;
}

}  // namespace sorrel
