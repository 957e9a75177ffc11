// The global functions every script relies on: print, clocks, random numbers, conversions, type
// names, errors and protected calls, select, the key-cache collector and kill.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "script/library/builtin_results.h"
#include "script/sorrel_script.h"

namespace sorrel {
namespace {

// The bases strtol understands: digits 0-9 then the 26 letters.
constexpr int kMinNumberBase = 2;
constexpr int kMaxNumberBase = 36;

// 2^-32: maps a 32-bit draw onto [0, 1].
constexpr float kUnitFromDraw = 1.0f / 4294967296.0f;

}  // namespace

Variable SorrelScript::printFunction(const std::vector<Variable>& args) {
  // Arguments are joined by single spaces into one string and written with one flushed stream
  // write; the call returns 0.
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += args[i].toString();
  }
  line += '\n';
  std::cout << line << std::flush;
  return Variable(0);
}

Variable SorrelScript::getTimeMsFunction(BuiltinArguments args) {
  if (args.size() != 0) throw std::runtime_error("getTimeMs function takes no arguments");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - startTime)
                      .count();
  // Milliseconds since startTime, truncated to 32 bits and read as signed, so after 2^31 ms (about
  // 24.8 days) the value turns negative.
  return Variable(static_cast<std::int32_t>(static_cast<std::uint32_t>(ms)));
}

Variable SorrelScript::randomFunction(const std::vector<Variable>& args) {
  // Drawn before the arguments are looked at: a failing call still advances the sequence.
  const auto r = static_cast<std::uint32_t>(randomEngine());
  switch (args.size()) {
    case 0:
      // r is at most 2^32 - 1, so the product lies in [0, 1]; float rounding can make the top
      // draws exactly 1.0.
      return Variable(static_cast<float>(r) * kUnitFromDraw);
    case 1: {
      if (args[0].type != VarType::Int) {
        throw std::runtime_error("random function with one argument requires an integer");
      }
      const std::int32_t max = args[0].intValue();
      if (max < 1) throw std::runtime_error("random function requires a positive maximum value");
      // Gives 1..max, e.g. max 6 and r = 20 yield 20 % 6 + 1 = 3.
      return Variable(static_cast<std::int32_t>(r % static_cast<std::uint32_t>(max)) + 1);
    }
    case 2: {
      if (args[0].type != VarType::Int || args[1].type != VarType::Int) {
        throw std::runtime_error("random function with two arguments requires integers");
      }
      const std::int32_t min = args[0].intValue();
      const std::int32_t max = args[1].intValue();
      if (min > max) throw std::runtime_error("random function requires min <= max");
      // Computed in unsigned arithmetic so wide ranges cannot overflow: min -5 and max 5 give span
      // 11, and r = 30 gives -5 + 8 = 3.
      const std::uint32_t span =
          static_cast<std::uint32_t>(max) - static_cast<std::uint32_t>(min) + 1u;
      // span wraps to 0 only for the full range INT32_MIN..INT32_MAX, where every draw is already
      // in range.
      const std::uint32_t offset = span == 0 ? r : r % span;
      return Variable(static_cast<std::int32_t>(static_cast<std::uint32_t>(min) + offset));
    }
    default:
      throw std::runtime_error("random function takes 0, 1, or 2 arguments");
  }
}

Variable SorrelScript::toStringFunction(BuiltinArguments args) {
  if (args.size() != 1) throw std::runtime_error("toString function requires exactly 1 argument");
  return Variable(args[0].toString());
}

Variable SorrelScript::toNumberFunction(BuiltinArguments args) {
  if (args.size() < 1 || args.size() > 2) {
    throw std::runtime_error("toNumber(x[, base]) requires 1 or 2 arguments");
  }
  int base = 10;
  if (args.size() == 2) base = toInt(args[1]);
  // A base outside 2..36 gives nil rather than an error, even when x is not a string.
  if (base < kMinNumberBase || base > kMaxNumberBase) return Variable();
  const Variable& x = args[0];
  switch (x.type) {
    // With a valid base, bools become 1 or 0 and numbers pass through unchanged; the base only
    // affects strings.
    case VarType::Bool:
      return Variable(x.boolValue() ? 1 : 0);
    case VarType::Int:
    case VarType::Float:
      return x;
    case VarType::String:
      break;
    default:
      return Variable();
  }
  const std::string& text = x.stringValue();
  if (base == 10) {
    std::int32_t i = 0;
    // Text with a '.', 'e' or 'E' skips the int parse, so "10" gives int 10 while "1e3" reaches
    // parseFloatStrict.
    if (text.find_first_of(".eE") == std::string::npos && parseIntStrict(text, i)) {
      return Variable(i);
    }
    float f = 0.0f;
    if (parseFloatStrict(text, f)) return Variable(f);
    return Variable();
  }
  if (text.empty()) return Variable();
  errno = 0;
  char* end = nullptr;
  // strtol skips leading whitespace, accepts a sign and, for base 16, a 0x prefix; the end check
  // rejects trailing characters, e.g. toNumber("ff", 16) is 255 but "ffz" is nil.
  const long value = std::strtol(text.c_str(), &end, base);
  if (errno == ERANGE || end != text.c_str() + text.size()) return Variable();
  // The long is truncated to 32 bits: where long is 64 bits, toNumber("ffffffff", 16) gives -1.
  return Variable(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

Variable SorrelScript::typeOfFunction(const std::vector<Variable>& args) {
  if (args.size() != 1) throw std::runtime_error("typeOf(x) requires exactly 1 argument");
  switch (args[0].type) {
    case VarType::Nil:
      return Variable("not");
    case VarType::Int:
    case VarType::Float:
      return Variable("number");
    case VarType::String:
      return Variable("string");
    case VarType::Bool:
      return Variable("boolean");
    case VarType::Raw:
    case VarType::Pointer:
      return Variable("userdata");
    case VarType::Array:
    case VarType::Multi:
    case VarType::Table:
      return Variable("table");
    case VarType::Function:
      return Variable("function");
  }
  return Variable("unknown");
}

Variable SorrelScript::assertFunction(BuiltinArguments args) {
  if (args.size() < 1) throw std::runtime_error("assert requires at least 1 argument");
  if (isTruthy(args[0])) {
    if (args.size() == 1) return args[0];
    // With extra arguments, all of them, the tested value first, come back as a multi-value.
    return Variable::makeMulti(std::vector<Variable>(args.begin(), args.end()));
  }
  // The message is the second argument as a string, or "assertion failed!"; the nil return stands
  // while the pending soft error is picked up by the caller, as pcall does through
  // softErrorPending.
  raiseScriptErrorSoft(args.size() >= 2 ? args[1].toString() : std::string("assertion failed!"));
  return Variable();
}

Variable SorrelScript::errorFunction(BuiltinArguments args) {
  raiseScriptErrorSoft(args.size() >= 1 ? args[0].toString() : std::string("error"));
  return Variable();
}

Variable SorrelScript::pcallFunction(const std::vector<Variable>& args) {
  return pcallFunctionFast(args.data(), args.size());
}

Variable SorrelScript::pcallFunctionFast(const Variable* args, std::size_t argc) {
  if (argc == 0) throw std::runtime_error("pcall requires a callable value");
  const std::size_t depth = callDepth;
  // The depth pushed here is what soft errors are compared against when the call returns.
  protectedCallDepths.push_back(depth);
  // On every way out, exceptions included, the depth goes and so does any soft error raised at
  // this depth or deeper: a stale one would make every later deeper call return nil.
  struct ProtectedScope {
    SorrelScript& script;
    std::size_t depth;
    ~ProtectedScope() {
      script.protectedCallDepths.pop_back();
      if (script.softErrorPending && script.softErrorDepth >= depth) script.clearSoftRaisedError();
    }
  } scope{*this, depth};

  Variable result;
  try {
    result = invokeCallableFast(args[0], argc > 1 ? args + 1 : nullptr, argc - 1);
  } catch (const RaisedScriptError& e) {
    // Thrown script errors and any other std::exception become the pair (false, message).
    return Variable::makeMulti(std::vector<Variable>{Variable(false), Variable(e.message)});
  } catch (const std::exception& e) {
    return Variable::makeMulti(std::vector<Variable>{Variable(false), Variable(e.what())});
  }
  // A soft error recorded at exactly this depth fails the protected call; the scope then clears
  // it, along with any deeper one.
  if (softErrorPending && softErrorDepth == depth) {
    return Variable::makeMulti(std::vector<Variable>{Variable(false), Variable(softErrorMessage)});
  }
  std::vector<Variable> values{Variable(true)};
  // On success the results follow true, flattened from a multi-value; a plain nil result is
  // dropped, so pcall(f) with f returning nil gives just true.
  if (const std::vector<Variable>* multi = multiValuesPtr(result)) {
    values.insert(values.end(), multi->begin(), multi->end());
  } else if (!result.isNil()) {
    values.push_back(std::move(result));
  }
  return Variable::makeMulti(std::move(values));
}

Variable SorrelScript::selectFunction(const std::vector<Variable>& args) {
  return selectFunctionFast(args.data(), args.size());
}

Variable SorrelScript::selectFunctionFast(const Variable* args, std::size_t argc) {
  const SelectRange r = selectArguments(args, argc);
  // e.g. select(2, a, b, c) returns the multi-value (b, c); an index past the end gives nil, and
  // the last index gives the bare value, not a multi-value.
  if (r.index > r.count) return Variable();
  if (r.index == r.count) return r.values[r.count - 1];
  return Variable::makeMulti(std::vector<Variable>(r.values + (r.index - 1), r.values + r.count));
}

SelectRange selectArguments(const Variable* args, std::size_t argc) {
  if (argc < 2) throw std::runtime_error("select(index, values...) requires at least 2 arguments");
  if (args[0].type != VarType::Int) {
    throw std::runtime_error("select(index, values...) requires an integer index");
  }
  const std::int32_t index = args[0].intValue();
  SelectRange r;
  r.values = args + 1;
  r.count = argc - 1;
  // A lone array or multi-value argument is expanded, so select(2, {x, y, z}) reads from its
  // elements; a missing list gives a count of 0.
  if (r.count == 1 && (args[1].type == VarType::Array || args[1].type == VarType::Multi)) {
    const std::vector<Variable>* list =
        args[1].type == VarType::Array ? args[1].array() : multiValuesPtr(args[1]);
    r.values = list ? list->data() : nullptr;
    r.count = list ? list->size() : 0;
  }
  // Checked after the list is chosen; negative indices are not supported and throw.
  if (index < 1) throw std::runtime_error("select index must be >= 1");
  r.index = static_cast<std::size_t>(index);
  return r;
}

Variable SorrelScript::collectGarbageFunction(const std::vector<Variable>&) {
  // Only prunes dead entries from the table cache; arguments are ignored and nil is returned.
  pruneDeadTableCacheEntries();
  return Variable();
}

Variable SorrelScript::killFunction(const std::vector<Variable>& args) {
  if (!args.empty()) throw std::runtime_error("kill() takes no arguments");
  if (inCoroutineTurn) {
    // The running coroutine ends at once, and the turn service clears its slot.
    endCoroutineTurn = true;
    pendingCoroutine.reset();
    throw CoroutineTerminated{};
  }
  // Outside a coroutine turn it cancels both the scheduled and the pending coroutine and returns
  // nil.
  scheduledCoroutine.reset();
  pendingCoroutine.reset();
  return Variable();
}

}  // namespace sorrel
