// The one switch that runs every builtin carrying an identifier on the caller's argument array.
// Each case unpacks the arguments and calls the same member as the registered function object,
// so both roads give the same results and messages.
#include <stdexcept>
#include <vector>

#include "script/sorrel_script.h"

namespace sorrel {

Variable SorrelScript::dispatchBuiltinFast(BuiltinId id, const Variable* args, std::size_t argc) {
  // Wraps the pointer and count for members taking BuiltinArguments. Other cases get the raw
  // array.
  const BuiltinArguments arguments(args, argc);
  switch (id) {
    // No builtin gives nil.
    case BuiltinId::None:
      return Variable();
    case BuiltinId::Assert:
      return assertFunction(arguments);
    case BuiltinId::GetTimeMs:
      return getTimeMsFunction(arguments);
    case BuiltinId::ToString:
      return toStringFunction(arguments);
    case BuiltinId::ToNumber:
      return toNumberFunction(arguments);
    case BuiltinId::Error:
      return errorFunction(arguments);
    case BuiltinId::Pcall:
      return pcallFunctionFast(args, argc);
    case BuiltinId::Load:
      // load receives a copy of every argument in a vector.
      return loadScriptChunk(std::vector<Variable>(args, args + argc));
    case BuiltinId::Pairs:
      // The count is checked before args[0] is read, since argc may be 0 and args may then hold
      // nothing.
      if (argc != 1) throw std::runtime_error("pairs(container) requires exactly 1 argument");
      return pairsFunction(std::vector<Variable>{args[0]});
    case BuiltinId::Ipairs:
      if (argc != 1) throw std::runtime_error("ipairs(container) requires exactly 1 argument");
      return ipairsFunction(std::vector<Variable>{args[0]});
    case BuiltinId::Next:
      return nextFunction(arguments);
    case BuiltinId::Select:
      return selectFunctionFast(args, argc);
    case BuiltinId::CollectGarbage:
      // Pruning here too keeps both spellings of the collector equivalent.
      pruneDeadTableCacheEntries();
      // The collector call gives nil.
      return Variable();
    case BuiltinId::Len:
      return lenFunction(arguments);
    case BuiltinId::StringLen:
      return stringLenFunction(arguments);
    case BuiltinId::StringUpper:
      return upperFunction(arguments);
    case BuiltinId::StringSub:
      return subFunction(arguments);
    case BuiltinId::StringFind:
      return findFunctionImpl(args, argc);
    case BuiltinId::StringMatch:
      return matchFunctionImpl(args, argc);
    case BuiltinId::StringGmatch:
      return gmatchFunctionImpl(args, argc);
    case BuiltinId::StringByte:
      return byteFunctionImpl(args, argc);
    case BuiltinId::StringFormat:
      return formatFunctionImpl(args, argc);
    case BuiltinId::StringGsub:
      // gsubImpl takes its three arguments by position, so any other count is refused before
      // args[2] is read.
      if (argc != 3) {
        throw std::runtime_error("gsub(string, pattern, replacement) requires exactly 3 arguments");
      }
      return gsubImpl(args[0], args[1], args[2]);
    case BuiltinId::TableInsert:
      return insertFunctionImpl(args, argc);
    case BuiltinId::TableRemove:
      return removeFunctionImpl(args, argc);
    case BuiltinId::TableConcat:
      return concatFunctionImpl(args, argc);
    case BuiltinId::TableSort:
      return sortFunctionImpl(args, argc);
    case BuiltinId::MathFloor:
      return floorFunction(arguments);
    case BuiltinId::MathCeil:
      return ceilFunction(arguments);
    case BuiltinId::MathAbs:
      return absFunction(arguments);
    case BuiltinId::MathMin:
      return minFunction(arguments);
    case BuiltinId::MathMax:
      return maxFunction(arguments);
    case BuiltinId::MathSin:
      return sinFunction(arguments);
    case BuiltinId::MathCos:
      return cosFunction(arguments);
    case BuiltinId::MathRad:
      return radFunction(arguments);
    case BuiltinId::MathLog:
      return logFunction(arguments);
    case BuiltinId::MathSqrt:
      return sqrtFunction(arguments);
    case BuiltinId::Utf8Len:
      return utf8LenFunction(arguments);
    case BuiltinId::Push:
      return pushBuiltin(args, argc);
  }
  // Reached only for an id with no case above; it also gives nil.
  return Variable();
}

}  // namespace sorrel
