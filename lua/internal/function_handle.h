#pragma once
// Function values (shared by the public and the internal value), native objects behind the io
// userdata, and the iterator states that the generic for consumes.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lua/internal/environment.h"

namespace sorrel::lua {

class LuaVM;
struct FunctionExpr;
struct PatternCursor;

using NativeFunction = std::function<MultiValue(LuaVM&, ValueSpan, std::uint32_t)>;

// A native function behind one pointer: script closures, made by the hundred thousand, leave it
// empty, so they should not carry a whole std::function each.
class NativeSlot {
 public:
  NativeSlot() noexcept = default;
  NativeSlot& operator=(NativeFunction function) {
    if (function) call = std::make_unique<NativeFunction>(std::move(function));
    else call.reset();
    return *this;
  }
  explicit operator bool() const noexcept { return call != nullptr; }
  MultiValue operator()(LuaVM& vm, ValueSpan arguments, std::uint32_t line) const {
    return (*call)(vm, arguments, line);
  }

 private:
  std::unique_ptr<NativeFunction> call;
};

struct LuaFunctionHandle : Collectable, std::enable_shared_from_this<LuaFunctionHandle> {
  LuaFunctionHandle() noexcept : Collectable(Kind::Function) {}
  explicit LuaFunctionHandle(OnlyCounted) noexcept : Collectable(Kind::Function, OnlyCounted{}) {}

  // Shown in display texts and host-function errors: a script function's is kept by its body.
  const std::string& displayName() const noexcept;

  std::uint8_t kind = 1;  // 0 script function, 1 native function
  std::string name;       // a native function's name
  NativeSlot native;
  std::shared_ptr<FunctionExpr> body;
  std::shared_ptr<Environment> closure;
};

struct NativeObject {
  enum class Kind : std::uint8_t { File = 0, Stream = 1 };
  Kind kind = Kind::File;
  std::shared_ptr<std::fstream> file;  // File objects
  std::FILE* stream = nullptr;         // Stream objects: the process's stdout or stderr
  std::string name;
};

struct IteratorState : Collectable, std::enable_shared_from_this<IteratorState> {
  IteratorState() noexcept : Collectable(Kind::Iterator) {}
  IteratorState(const IteratorState&) = delete;
  IteratorState& operator=(const IteratorState&) = delete;
  ~IteratorState() {
    if (kind == 1 && table) --table->hash.pins;
  }

  std::uint8_t kind = 0;  // 0 list, 1 pairs, 2 ipairs, 3 pattern matches
  std::vector<MultiValue> items;
  // Pattern matches: the subject and where its matching stands, one match found per step; a
  // search's failure is reported at `line`, the line of the call that made the iterator.
  Value subject;
  std::shared_ptr<PatternCursor> matches;
  std::uint32_t line = 0;
  std::size_t position = 0;
  std::shared_ptr<Table> table;
  std::size_t arrayIndex = 0;
  std::size_t hashPosition = 0;
  std::size_t hashEnd = 0;
  std::size_t limit = 0;
  // A pairs traversal notices a compaction of the hash part through its moves and finds its place
  // again by the last key it handed out.
  std::uint64_t hashLayout = 0;
  TableKey lastKey;
  bool hasLastKey = false;
};

}  // namespace sorrel::lua
