#pragma once
// SorrelLua: the engine's tree-walking interpreter for a Lua subset. Host code runs source text,
// source files and compiled bundles through LuaVM, exchanges LuaValue records with it and binds its
// own functions as globals. Every run returns a LuaResult; interpreter errors never escape a run.
//
// Threads: one thread at a time is inside a LuaVM; others that enter it (a run, a global, a call
// of one of its function values, its destruction) wait their turn, in the order they came. A
// function value may be kept, copied, handed to another interpreter or thread and dropped on any
// thread: whatever it holds is released inside the LuaVM that made it, where it drops when that is
// the thread inside or nobody is inside (nothing waits for that), otherwise by the thread inside
// once a host function or another interpreter's function it called returns, or when it leaves;
// once that LuaVM has ended, where it drops. It always runs under that LuaVM: its
// arguments and results cross as copies that keep what a script sees (key kinds, a table reached
// twice, cycles; functions shared; an iterator or io file cannot cross), and a call whose wait
// could never end (that LuaVM's thread waits, directly or through other threads, for one this
// thread is inside) fails with the catchable error "the interpreter is in use on another thread
// that is waiting for this one". Once its LuaVM is destroyed, calling a function value fails with
// the catchable error "the interpreter that made this function has ended".
//
// A LuaVM can be moved (construction or assignment), taking its interpreter along: natives are
// handed the LuaVM that holds the interpreter now. Moving, like destroying, cannot fail and waits
// its turn like any entry (for the thread inside and those that came before), so a native always
// finishes with the LuaVM it was handed; move assignment first ends the interpreter the receiver
// held. Neither waits for a thread that is only inside other interpreters. A host must avoid one
// order: ends and moves that wait for each other in a ring, as when a host function of X destroys
// or moves Y while one of Y's destroys or moves X (or Y's destroys Z while Z's moves X); those
// would wait for ever (a call caught in such a ring is the one refused). Nor may a host function
// destroy or move the LuaVM it runs in. A LuaVM that was moved from holds no interpreter: it may
// be destroyed or assigned to; its other entries fail as the next paragraph says of a refusal,
// with the text "this LuaVM was moved from and holds no interpreter".
//
// When an entry cannot wait its turn (the ring above), it is refused: getGlobal answers false,
// setGlobal, bindFunction and compileScript throw std::runtime_error with the busy text, a run
// returns a failed LuaResult with it, and writeBytecodeFile returns false with it in `error`.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace sorrel::lua {

struct LuaFunctionHandle;  // shared by public and internal function values (lua/internal)
class LuaVM;

enum class LuaValueType : std::uint8_t {
  Nil = 0,
  Integer = 1,
  Float = 2,
  Boolean = 3,
  String = 4,
  Array = 5,
  Map = 6,
  Function = 7,
};

// A value as the host sees it. Copies share arrays, maps and function handles. Values of any depth
// are displayed, converted and dropped without deep recursion; one that contains itself has no
// text and cannot be given to an interpreter.
class LuaValue {
 public:
  using Array = std::vector<LuaValue>;
  using Map = std::unordered_map<std::string, LuaValue>;

  LuaValue() noexcept = default;
  LuaValue(std::nullptr_t) noexcept {}
  LuaValue(std::int32_t value) : type(LuaValueType::Integer), payload(std::int64_t{value}) {}
  LuaValue(std::int64_t value) : type(LuaValueType::Integer), payload(value) {}
  LuaValue(double value) : type(LuaValueType::Float), payload(value) {}
  LuaValue(bool value) : type(LuaValueType::Boolean), payload(value) {}
  LuaValue(const char* text);
  LuaValue(std::string text) : type(LuaValueType::String), payload(std::move(text)) {}
  LuaValue(Array elements);
  LuaValue(Map entries);
  LuaValue(std::shared_ptr<LuaFunctionHandle> function)
      : type(LuaValueType::Function), payload(std::move(function)) {}
  LuaValue(const LuaValue& other) = default;
  LuaValue(LuaValue&& other) noexcept;  // leaves `other` nil
  LuaValue& operator=(const LuaValue& other);
  LuaValue& operator=(LuaValue&& other) noexcept;
  // Nested containers go one by one, so a list of any depth needs no deep native stack.
  ~LuaValue();

  static LuaValue makeArray();
  static LuaValue makeMap();

  bool isTruthy() const noexcept;
  std::string toString() const;

  std::int64_t asInteger() const;
  double asFloat() const;
  bool asBoolean() const;
  const std::string& asString() const;
  Array& asArray();
  const Array& asArray() const;
  Map& asMap();
  const Map& asMap() const;
  const std::shared_ptr<LuaFunctionHandle>& asFunction() const;

  LuaValueType type = LuaValueType::Nil;

 private:
  std::variant<std::monostate, std::int64_t, double, bool, std::string, std::shared_ptr<Array>,
               std::shared_ptr<Map>, std::shared_ptr<LuaFunctionHandle>>
      payload;
};

// Outcome of every run call.
struct LuaResult {
  bool ok = false;
  LuaValue value;
  std::string error;
  bool hasExitCode = false;  // the run ended through os.exit with a status of 0 or more
  std::int32_t exitCode = 0;
};

// One compiled-script bundle ("SLBC": chunk name and source text).
struct LuaBytecode {
  std::vector<std::uint8_t> bytes;
};

using LuaHostFunction = std::function<LuaValue(LuaVM&, const std::vector<LuaValue>&)>;

class LuaVM {
 public:
  struct Impl;

  LuaVM() noexcept;
  // See the header's opening comment for the one order of ends and moves a host must avoid.
  ~LuaVM();
  LuaVM(const LuaVM&) = delete;
  LuaVM& operator=(const LuaVM&) = delete;
  LuaVM(LuaVM&& other) noexcept;
  LuaVM& operator=(LuaVM&& other) noexcept;

  void bindFunction(const std::string& name, LuaHostFunction function);
  void setGlobal(const std::string& name, const LuaValue& value);
  bool getGlobal(const std::string& name, LuaValue& out) const;

  LuaBytecode compileScript(const std::string& source, const std::string& chunkName);
  bool writeBytecodeFile(const std::string& source, const std::string& path,
                         const std::string& chunkName, std::string* error = nullptr);

  LuaResult runScriptString(const std::string& source, const std::string& chunkName);
  LuaResult runScriptFile(const std::string& path);
  LuaResult runBytecode(const LuaBytecode& bytecode);
  LuaResult runBytecodeFile(const std::string& path);
  LuaResult runScriptFromBytecodeFile(const std::string& path);

  static std::string valueToString(const LuaValue& value);

  Impl* state() noexcept { return impl.get(); }

 private:
  void takeState(LuaVM& other) noexcept;
  void endState() noexcept;
  std::unique_ptr<Impl> impl;
};

void bindCppFunctionToLuaVM(LuaVM& vm, const std::string& name, LuaHostFunction function);
LuaResult runLuaScriptString(LuaVM& vm, const std::string& source, const std::string& chunkName);
LuaResult runLuaScriptFile(LuaVM& vm, const std::string& path);
LuaResult runLuaBytecode(LuaVM& vm, const LuaBytecode& bytecode);
LuaResult runLuaScriptFromBytecodeFile(LuaVM& vm, const std::string& path);
LuaResult runLuaBytecodeFile(LuaVM& vm, const std::string& path);

}  // namespace sorrel::lua
