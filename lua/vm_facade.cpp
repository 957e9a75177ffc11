// LuaVM, the public face: running source, files and bundles; globals and host functions.
#include "common/file_reading.h"
#include "lua/internal/bundle.h"
#include "lua/internal/parser.h"
#include "lua/internal/vm_state.h"

namespace sorrel::lua {

namespace {

// Builds a failed result that carries only the error text; every other field keeps the value a
// default-made LuaResult has.
LuaResult failureText(std::string text) {
  LuaResult result;
  result.error = std::move(text);
  return result;
}

std::string located(const std::string& chunkName, std::uint32_t line, const std::string& message) {
  return chunkName + ":" + std::to_string(line) + ": " + message;
}

}  // namespace

// ---- LuaVM ----------------------------------------------------------------------------------

LuaVM::LuaVM() noexcept {
  // The engine makes its interpreter during static initialisation, where an exception would end
  // the process before main: a library that cannot be registered stays incomplete instead.
  try {
    // If making the state throws, impl stays null and every entry then reports kMovedFromText. If
    // bindDefaults throws, the state is kept with only the defaults bound before the failure.
    impl = std::make_unique<Impl>(this);
    InterpreterScope scope(impl->registry.get());
    impl->bindDefaults();
  } catch (...) {
  }
}

namespace {

constexpr const char* kMovedFromText = "this LuaVM was moved from and holds no interpreter";

// Entries that report failure by throwing.
void requireState(const std::unique_ptr<LuaVM::Impl>& impl) {
  // A null impl comes from a move or from a constructor whose state could not be made.
  if (!impl) throw std::runtime_error(kMovedFromText);
}
void requireEntered(const InterpreterScope& scope) {
  // A refused scope means the interpreter could not be entered, so the throwing entries fail with
  // the busy text instead of running.
  if (scope.refused()) throw std::runtime_error(kInterpreterBusyText);
}

}  // namespace

// The state goes inside its interpreter, once the thread inside it has left (a run, or a call
// from another thread of one of its functions); the registry, the last member to go, collects
// what the globals held in cycles.
void LuaVM::endState() noexcept {
  if (!impl) return;
  InterpreterScope scope(impl->registry.get(), InterpreterScope::Refusal::NotAllowed);
  impl.reset();
}

// The state changes hands inside its interpreter, as it ends there: the thread inside finishes
// first, so its natives, handed the LuaVM the state had, never see it moved from.
void LuaVM::takeState(LuaVM& other) noexcept {
  // A moved-from source hands over nothing, so a move-constructed LuaVM keeps a null impl.
  if (!other.impl) return;
  InterpreterScope scope(other.impl->registry.get(), InterpreterScope::Refusal::NotAllowed);
  impl = std::move(other.impl);
  // Natives reach their state through the LuaVM they are handed, so the owner must follow the
  // state to its new object.
  impl->owner = this;
}

LuaVM::~LuaVM() { endState(); }

LuaVM::LuaVM(LuaVM&& other) noexcept { takeState(other); }

LuaVM& LuaVM::operator=(LuaVM&& other) noexcept {
  // Without this guard a self-move would end the state in endState and then find nothing to take
  // in takeState.
  if (this != &other) {
    endState();
    takeState(other);
  }
  return *this;
}

void LuaVM::bindFunction(const std::string& name, LuaHostFunction function) {
  requireState(impl);
  InterpreterScope scope(impl->registry.get());
  requireEntered(scope);
  // The entry throws on a moved-from or busy interpreter rather than returning a status.
  impl->bindFunction(name, std::move(function));
}

void LuaVM::setGlobal(const std::string& name, const LuaValue& value) {
  requireState(impl);
  InterpreterScope scope(impl->registry.get());
  requireEntered(scope);
  // The host value is converted inside the scope. A container that holds itself throws during
  // conversion, and the global is then left unchanged.
  impl->setGlobalValue(name, impl->publicToValue(value));
}

// Returns false when there is no state, the interpreter is busy, the global is nil, or the value
// has no host form. out is written only on success.
bool LuaVM::getGlobal(const std::string& name, LuaValue& out) const {
  if (!impl) return false;
  InterpreterScope scope(impl->registry.get());
  if (scope.refused()) return false;
  try {
    Value v = impl->getGlobalValue(name);
    if (v.isNil()) return false;
    out = impl->valueToPublic(v);
    return true;
  } catch (...) {
    return false;
  }
}

LuaBytecode LuaVM::compileScript(const std::string& source, const std::string& chunkName) {
  requireState(impl);
  InterpreterScope scope(impl->registry.get());
  requireEntered(scope);
  // The chunk is parsed only so that syntax errors throw here. The bundle made from the chunk name
  // and source is what runBytecode later unpacks and runs as source under that name.
  impl->parseScript(source, chunkName);
  return makeBytecodeBundle(chunkName, source);
}

bool LuaVM::writeBytecodeFile(const std::string& source, const std::string& path,
                              const std::string& chunkName, std::string* error) {
  // Only std::exception and ProtectedRuntimeError become a false return with the optional error
  // text; any other throw passes to the caller.
  try {
    writeFileBytes(path, compileScript(source, chunkName).bytes);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  } catch (const ProtectedRuntimeError& e) {
    if (error) *error = e.message;
  }
  return false;
}

LuaResult LuaVM::runScriptString(const std::string& source, const std::string& chunkName) {
  // Unlike the throwing entries, the run entries report a moved-from state as a failed result.
  if (!impl) return failureText(kMovedFromText);
  return impl->runScriptString(source, chunkName);
}

LuaResult LuaVM::runScriptFile(const std::string& path) {
  std::string text;
  const FileReadStatus status = readWholeFile(path, text);
  // A file that cannot be opened gets its own message. Other read failures are described, and the
  // path serves as the chunk name.
  if (status.error == FileReadError::OpenFailed) {
    return failureText("unable to open script file: " + path);
  }
  if (!status) return failureText("cannot read " + path + ": " + describeFileReadError(status));
  return runScriptString(text, path);
}

LuaResult LuaVM::runBytecode(const LuaBytecode& bytecode) {
  std::pair<std::string, std::string> bundle;
  try {
    // A malformed bundle becomes a failed result. Otherwise the stored source runs under the
    // stored chunk name.
    bundle = unpackBytecodeBundle(bytecode);
  } catch (const std::exception& e) {
    return failureText(e.what());
  }
  return runScriptString(bundle.second, bundle.first);
}

LuaResult LuaVM::runBytecodeFile(const std::string& path) {
  LuaBytecode bytecode;
  try {
    bytecode.bytes = readFileBytes(path);
  } catch (const std::exception& e) {
    return failureText(e.what());
  }
  return runBytecode(bytecode);
}

LuaResult LuaVM::runScriptFromBytecodeFile(const std::string& path) { return runBytecodeFile(path); }

std::string LuaVM::valueToString(const LuaValue& value) { return value.toString(); }

// These free functions forward to the members and behave the same, including bindFunction's
// throws.
void bindCppFunctionToLuaVM(LuaVM& vm, const std::string& name, LuaHostFunction function) {
  vm.bindFunction(name, std::move(function));
}
LuaResult runLuaScriptString(LuaVM& vm, const std::string& source, const std::string& chunkName) {
  return vm.runScriptString(source, chunkName);
}
LuaResult runLuaScriptFile(LuaVM& vm, const std::string& path) { return vm.runScriptFile(path); }
LuaResult runLuaBytecode(LuaVM& vm, const LuaBytecode& bytecode) { return vm.runBytecode(bytecode); }
LuaResult runLuaScriptFromBytecodeFile(LuaVM& vm, const std::string& path) {
  return vm.runScriptFromBytecodeFile(path);
}
LuaResult runLuaBytecodeFile(LuaVM& vm, const std::string& path) { return vm.runBytecodeFile(path); }

// ---- run pipeline ---------------------------------------------------------------------------

ResolvedChunk LuaVM::Impl::parseScript(const std::string& source, const std::string& chunkName) {
  // The pipeline goes lexer tokens, then parser, then resolver, then binding of the chunk's global
  // slots. Any stage that fails throws to the caller.
  Parser parser(Lexer(source, chunkName).scanTokens(), chunkName);
  ResolvedChunk chunk = Resolver(chunkName).resolve(parser.parseChunk());
  bindGlobalSlots(chunk);
  return chunk;
}

MultiValue LuaVM::Impl::executeScript(const std::string& source, const std::string& chunkName) {
  ResolvedChunk chunk = parseScript(source, chunkName);
  // The environment gets one slot for each slot the resolver counted for the chunk.
  auto environment = makeSharedRecord(chunk.slotCount);
  ScopeRecordEnd scope(environment);
  const Flow flow = executeStatements(chunk.statements, *environment);
  if (flow == Flow::Return) return std::move(pendingReturn);
  // A break that reached chunk level goes to breakOutOfBody. runScriptString reports a BreakSignal
  // as a 'break' outside a loop.
  if (flow == Flow::Break) breakOutOfBody();
  return MultiValue();
}

Value LuaVM::Impl::sequenceToTable(const MultiValue& values) {
  auto table = std::make_shared<Table>();
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Keys 1..n in order, so two results a and b become {1=a, 2=b}, which converts out as a
    // two-element array.
    tableSetByKey(table, TableKey::makeInteger(static_cast<std::int64_t>(i) + 1), values[i]);
  }
  return Value(std::move(table));
}

LuaResult LuaVM::Impl::makeSuccess(const MultiValue& values) {
  LuaResult result;
  // With no values the result keeps its default value; one value converts directly; several become
  // one array.
  if (values.size() == 1) result.value = valueToPublic(values[0]);
  else if (values.size() > 1) result.value = valueToPublic(sequenceToTable(values));
  result.ok = true;
  if (exitCode >= 0) {
    result.hasExitCode = true;
    result.exitCode = exitCode;
  }
  return result;
}

LuaResult LuaVM::Impl::runScriptString(const std::string& source, const std::string& chunkName) {
  InterpreterScope scope(registry.get());
  if (scope.refused()) return failureText(kInterpreterBusyText);
  // The reset keeps an exit status from an earlier run out of this run's result.
  exitCode = -1;
  try {
    // The inner try turns os.exit into success. For example, os.exit(3) gives ok with value 3 and
    // exit code 3. The outer try also covers failures while converting the result in makeSuccess.
    try {
      return makeSuccess(executeScript(source, chunkName));
    } catch (const ExitSignal& exit) {
      exitCode = exit.status;
      return makeSuccess(MultiValue(Value(static_cast<std::int64_t>(exit.status))));
    }
  } catch (const ProtectedRuntimeError& e) {
    // These two handlers come before std::exception so that an error carrying a line is reported
    // with its chunk and line.
    return failureText(e.hasLine ? located(chunkName, e.line, e.message) : e.message);
  } catch (const RuntimeError& e) {
    return failureText(e.hasLine ? located(chunkName, e.line, e.what()) : e.what());
  } catch (const std::exception& e) {
    return failureText(e.what());
  } catch (const BreakSignal&) {
    return failureText(chunkName + ": 'break' outside a loop");
  } catch (const ExitSignal& exit) {
    // os.exit while converting the result cannot happen; keep the status if it ever does.
    exitCode = exit.status;
    return failureText(chunkName + ": exit during result conversion");
  }
}

void LuaVM::Impl::bindFunction(const std::string& name, LuaHostFunction function) {
  // The native converts each argument to host form before the host function runs. A value with no
  // host form, such as userdata, throws before that function is called.
  auto handle = std::make_shared<LuaFunctionHandle>();
  handle->kind = 1;
  handle->name = name;
  handle->native = [name, function = std::move(function)](LuaVM& vm, ValueSpan args,
                                                          std::uint32_t line) -> MultiValue {
    Impl& state = implOf(vm);
    std::vector<LuaValue> arguments;
    arguments.reserve(args.size());
    for (const Value& a : args) arguments.push_back(state.valueToPublic(a));
    try {
      LuaValue result = function(vm, arguments);
      // A host function may have run long: a safe point for what other threads handed back.
      if (state.home) releaseHandedBack(*state.home);
      // The result is converted inside the try, so a self-containing result is reported as "name:
      // a table that contains itself cannot be converted".
      return MultiValue(state.publicToValue(result));
    } catch (const RuntimeError&) {
      // Rethrown unchanged so an interpreter error keeps its own message and line. Any other
      // std::exception is prefixed with the function's name and located at the calling line.
      throw;
    } catch (const std::exception& e) {
      failRuntime(line, name + ": " + e.what());
    }
  };
  // Binding a name again replaces the global it held.
  setGlobalValue(name, Value(std::move(handle)));
}

}  // namespace sorrel::lua
