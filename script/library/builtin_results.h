#pragma once
// The cores of the builtins whose several results the executors take apart without a multi-value
// (select, next, find, match, gmatch). The builtin and every inline road call the same core, so
// their checks, messages and results cannot drift apart. Used by this folder alone.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "script/values/value.h"

namespace sorrel {

class SorrelScript;

// Takes the results of a core one by one, in order; returns false to stop the core early.
class ResultSink {
 public:
  template <typename F>
  ResultSink(F& f)  // NOLINT: converts from any callable on purpose
      : object_(&f),
        call_([](void* o, Variable&& v) { return (*static_cast<F*>(o))(std::move(v)); }) {}
  bool operator()(Variable&& v) const { return call_(object_, std::move(v)); }

 private:
  void* object_;
  bool (*call_)(void*, Variable&&);
};

// select(index, values...): checks the arguments and gives the list the values are taken from
// (the arguments after the index, or the elements of a single array or multi-value argument) and
// the 1-based index into it.
struct SelectRange {
  const Variable* values = nullptr;
  std::size_t count = 0;
  std::size_t index = 1;
};
SelectRange selectArguments(const Variable* args, std::size_t argc);

// next(container[, key]): false when the walk is over or the key is unknown; else the next entry.
bool nextEntry(SorrelScript& s, const Variable* args, std::size_t argc, Variable& key,
               Variable& value);

// string['find']: false when nothing matches; else the 0-based start and the length of the match.
bool findPatternSpan(SorrelScript& s, const Variable* args, std::size_t argc, std::size_t& first,
                     std::size_t& length);

// string['match']: the results (the whole match, its one capture, or every capture) handed to the
// sink; none when nothing matches.
void matchPatternResults(const Variable* args, std::size_t argc, ResultSink sink);

// string['gmatch']: one value per match, in order, while the sink goes on.
void gmatchPatternResults(const Variable* args, std::size_t argc, ResultSink sink);

}  // namespace sorrel
