// Sorrel: the engine's own services for scripts: globals by name, the two clocks, sleeping, the
// screen-button list, a text checksum, the runtime directory, a log line and whole-file reads.
#include <bit>
#include <chrono>
#include <iostream>

#include "common/file_reading.h"
#include "engine/natives.h"
#include "engine/process_objects.h"
#include "platform/platform.h"

namespace sorrel {
namespace {

// Datatype codes of Sorrel.setVar, also published to scripts as SORREL_INT and the rest.
constexpr std::int32_t kSetVarInt = 0;
// These codes are compared against integerValue of the third Sorrel.setVar argument.
constexpr std::int32_t kSetVarFloat = 1;
constexpr std::int32_t kSetVarBool = 2;
constexpr std::int32_t kSetVarString = 3;
constexpr std::int32_t kSetVarFunction = 4;
constexpr std::int32_t kSetVarPointer = 5;

// Scripts compare checksums computed by earlier builds, so the rotation stays what it always was.
constexpr int kChecksumRotation = 29;

// The wall clock in whole milliseconds since `since`; scripts get the low 32 bits.
std::int32_t millisecondsSince(std::chrono::system_clock::time_point since) {
  // Going through uint32 makes the value wrap: 2^31 ms, about 24.8 days, reads as the most
  // negative int32.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now() - since);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(elapsed.count()));
}

}  // namespace

// Any std::exception thrown while reading the name or pulling the variable becomes no return, so
// an unreadable name reads as nothing rather than raising.
Variable getSorrelVariable(const std::vector<Variable>& args) {
  constexpr const char* kName = "Sorrel.getVar";
  try {
    return engine.pullVariable(stringValue(requireArg(args, 0, kName), kName, "name"));
  } catch (const std::exception&) {
    return noReturn();
  }
}

// Without an int, float or bool third argument the value is stored as given, or nil when absent.
// With one, the code picks a conversion; an unknown code stores false whatever the value, so
// setVar("x", v, 9) sets x to false.
Variable setSorrelVariable(const std::vector<Variable>& args) {
  constexpr const char* kName = "Sorrel.setVar";
  const std::string name = stringValue(requireArg(args, 0, kName), kName, "name");
  const Variable value = args.size() >= 2 ? args[1] : Variable();
  const bool typed = args.size() >= 3 && (args[2].type == VarType::Int ||
                                          args[2].type == VarType::Float ||
                                          args[2].type == VarType::Bool);
  if (!typed) {
    engine.pushVariable(name, value);
    return noReturn();
  }
  switch (integerValue(args[2], kName, "datatype")) {
    case kSetVarInt:
      engine.pushVariable(name, Variable(integerValue(value, kName, "value")));
      break;
    case kSetVarFloat:
      engine.pushVariable(name, Variable(floatValue(value, kName, "value")));
      break;
    case kSetVarBool:
      engine.pushVariable(name, Variable(isTruthy(value)));
      break;
    case kSetVarString:
      engine.pushVariable(name, Variable(stringValue(value, kName, "value")));
      break;
    case kSetVarFunction:
    // Function and pointer codes store the value unconverted.
    case kSetVarPointer:
      engine.pushVariable(name, value);
      break;
    default:
      engine.pushVariable(name, Variable(false));
      break;
  }
  return noReturn();
}

Variable getGlobalClock(const std::vector<Variable>&) { return Variable(millisecondsSince(gtime)); }

// Returns milliseconds since the previous Sorrel.getClock, or since program start for the first
// call, then resets wtime. The two now() readings are separate, so the moment between them is
// counted in neither interval.
Variable getFrameClock(const std::vector<Variable>&) {
  const std::int32_t elapsed = millisecondsSince(wtime);
  wtime = std::chrono::system_clock::now();
  return Variable(elapsed);
}

Variable sleepForMs(const std::vector<Variable>& args) {
  constexpr const char* kName = "Sorrel.sleep";
  // The millisecond count goes to the platform unchecked.
  sd_sleep_ms(integerValue(requireArg(args, 0, kName), kName, "milliseconds"));
  return noReturn();
}

// The first match in push order wins. Edges are excluded, so a point on a border matches nothing.
// For example, a button with x 10..20 and y 0..5 matches (15, 3) but not (10, 3). It returns 0
// when nothing matches, the same as a button whose result is 0.
std::int32_t checkbounds(std::int32_t x, std::int32_t y) {
  for (const buttonVec& b : buttons) {
    const std::int32_t left = std::min(b.x1, b.x2);
    const std::int32_t right = std::max(b.x1, b.x2);
    const std::int32_t top = std::min(b.y1, b.y2);
    const std::int32_t bottom = std::max(b.y1, b.y2);
    if (left < x && x < right && top < y && y < bottom) return b.result;
  }
  return 0;
}

Variable checkBoundsBinding(const std::vector<Variable>& args) {
  constexpr const char* kName = "Sorrel.checkButton";
  const std::int32_t x = integerValue(requireArg(args, 0, kName), kName, "x");
  const std::int32_t y = integerValue(requireArg(args, 1, kName), kName, "y");
  return Variable(checkbounds(x, y));
}

// Appends even a rectangle already listed. An earlier overlapping button shadows it in
// checkbounds.
Variable pushButtonBinding(const std::vector<Variable>& args) {
  constexpr const char* kName = "Sorrel.pushButton";
  buttonVec b{};
  b.x1 = integerValue(requireArg(args, 0, kName), kName, "x1");
  b.x2 = integerValue(requireArg(args, 1, kName), kName, "x2");
  b.y1 = integerValue(requireArg(args, 2, kName), kName, "y1");
  b.y2 = integerValue(requireArg(args, 3, kName), kName, "y2");
  b.result = integerValue(requireArg(args, 4, kName), kName, "result");
  buttons.push_back(b);
  return noReturn();
}

Variable clearButtonsBinding(const std::vector<Variable>&) {
  buttons.clear();
  return noReturn();
}

// Each byte is read as unsigned, 0..255, times its 1-based position. It is added after rotating
// the running value, all modulo 2^32. For example, for "AB": h = 65, then rotr(65, 29) = 520 and
// 520 + 66 * 2 = 652. An empty string gives 0.
std::int32_t calculateChecksum(const std::string& text) {
  std::uint32_t h = 0;
  std::uint32_t position = 1;
  for (const char c : text) {
    h = std::rotr(h, kChecksumRotation) + static_cast<std::uint32_t>(static_cast<unsigned char>(c)) * position;
    ++position;
  }
  return static_cast<std::int32_t>(h);
}

Variable checksumBinding(const std::vector<Variable>& args) {
  constexpr const char* kName = "Sorrel.checksum";
  return Variable(calculateChecksum(stringValue(requireArg(args, 0, kName), kName, "text")));
}

Variable getRuntimePath(const std::vector<Variable>&) { return Variable(path); }

Variable hostLog(const std::vector<Variable>& args) {
  constexpr const char* kName = "Sorrel.hostLog";
  const std::string message = stringValue(requireArg(args, 0, kName), kName, "message");
  // One line per call, flushed at once.
  std::cerr << message << '\n' << std::flush;
  return noReturn();
}

Variable readFileBinding(const std::vector<Variable>& args) {
  constexpr const char* kName = "Sorrel.readFile";
  const std::string file = stringValue(requireArg(args, 0, kName), kName, "path");
  std::string bytes;
  // A read failure raises an error naming the path instead of returning an empty string, so an
  // empty file and an unreadable one differ.
  if (!readWholeFile(file, bytes)) bindingError(kName, "failed to read file: " + file);
  return Variable(std::move(bytes));
}

namespace {

// Fixed, whatever the host is.
std::string sorrelBootArchName() { return "arm64"; }

}  // namespace

// Answers of a bare-metal build that this one does not have; kept for scripts written for it.
Variable sorrelBootHardware(const std::vector<Variable>& args) {
  constexpr const char* kName = "SorrelBoot.hardware";
  // That build ran on one core with a 10 Hz frame budget.
  constexpr std::int32_t kThreads = 1;
  constexpr std::int32_t kFramerate = 10;
  const std::string key = stringValue(requireArg(args, 0, kName), kName, "key");
  // Keys are matched exactly; any other key returns nothing.
  if (key == "cpu" || key == "os") return Variable("SorrelBoot");
  if (key == "user") return Variable("sorrel");
  if (key == "arch") return Variable(sorrelBootArchName());
  if (key == "version") return Variable("baremetal");
  if (key == "threads") return Variable(kThreads);
  if (key == "framerate") return Variable(kFramerate);
  return noReturn();
}

// Accepts any arguments and returns nothing.
Variable doNothing(const std::vector<Variable>&) { return noReturn(); }

}  // namespace sorrel
