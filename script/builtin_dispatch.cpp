// The one switch that runs every builtin carrying an identifier on the caller's argument array.
// Each case unpacks the arguments and calls the same member as the registered function object,
// so both roads give the same results and messages.
#include <stdexcept>
#include <vector>

#include "script/sorrel_script.h"

namespace sorrel {

// Turns an identifier straight into a builtin call on the caller's array without building a
// function object. Most cases pass the array and count to the same Impl member the registered
// function uses. The members that take a vector get a fresh copy instead. Returns nil for None.
Variable SorrelScript::dispatchBuiltinFast(BuiltinId id, const Variable* args, std::size_t argc) {
  switch (id) {
    case BuiltinId::None:
      return Variable();
    case BuiltinId::Assert:
      return assertFunctionImpl(args, argc);
    case BuiltinId::GetTimeMs:
      return getTimeMsFunctionImpl(args, argc);
    case BuiltinId::ToString:
      return toStringFunctionImpl(args, argc);
    case BuiltinId::ToNumber:
      return toNumberFunctionImpl(args, argc);
    case BuiltinId::Error:
      return errorFunctionImpl(args, argc);
    case BuiltinId::Pcall:
      return pcallFunctionFast(args, argc);
    case BuiltinId::Load:
      // loadScriptChunk takes a vector, so every argument is copied. Checking the argument count
      // is left to loadScriptChunk.
      return loadScriptChunk(std::vector<Variable>(args, args + argc));
    case BuiltinId::Pairs:
      // The count is checked here because only args[0] is copied into the vector. Without the
      // check, `pairs(t, 1)` would quietly drop its extra argument, and `pairs()` would read past
      // the array.
      if (argc != 1) throw std::runtime_error("pairs(container) requires exactly 1 argument");
      return pairsFunction(std::vector<Variable>{args[0]});
    case BuiltinId::Ipairs:
      if (argc != 1) throw std::runtime_error("ipairs(container) requires exactly 1 argument");
      return ipairsFunction(std::vector<Variable>{args[0]});
    case BuiltinId::Next:
      return nextFunctionImpl(args, argc);
    case BuiltinId::Select:
      // pcall and select have their own array-taking members, so they skip the Impl shape the
      // other cases share.
      return selectFunctionFast(args, argc);
    case BuiltinId::CollectGarbage:
      // Pruning here too keeps both spellings of the collector equivalent.
      pruneDeadTableCacheEntries();
      return Variable();
    case BuiltinId::Len:
      return lenFunctionImpl(args, argc);
    case BuiltinId::StringLen:
      return stringLenFunctionImpl(args, argc);
    case BuiltinId::StringUpper:
      return upperFunctionImpl(args, argc);
    case BuiltinId::StringSub:
      return subFunctionImpl(args, argc);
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
      // gsubImpl takes three separate values, so the count must be exactly 3 before args[0],
      // args[1] and args[2] are read. For example, a call with 2 arguments throws instead of
      // reading a third one that does not exist.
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
      return floorFunctionImpl(args, argc);
    case BuiltinId::MathCeil:
      return ceilFunctionImpl(args, argc);
    case BuiltinId::MathAbs:
      return absFunctionImpl(args, argc);
    case BuiltinId::MathMin:
      return minFunctionImpl(args, argc);
    case BuiltinId::MathMax:
      return maxFunctionImpl(args, argc);
    case BuiltinId::MathSin:
      return sinFunctionImpl(args, argc);
    case BuiltinId::MathCos:
      return cosFunctionImpl(args, argc);
    case BuiltinId::MathRad:
      return radFunctionImpl(args, argc);
    case BuiltinId::MathLog:
      return logFunctionImpl(args, argc);
    case BuiltinId::MathSqrt:
      return sqrtFunctionImpl(args, argc);
    case BuiltinId::Utf8Len:
      return utf8LenFunctionImpl(args, argc);
  }
  // Reached when the value of `id` matches none of the cases above, for example a value converted
  // from an out-of-range integer. The call yields nil instead of throwing.
  return Variable();
}

}  // namespace sorrel
