// Short SorrelScript texts run through runScript, without the libraries that reach files, pipes
// and the shell.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "script/sorrel_script.h"

namespace {

sorrel::SorrelScript& sandboxedInterpreter() {
  // Built once on first use and never deleted; standard output is silenced before the interpreter
  // exists.
  static sorrel::SorrelScript* script = [] {
    sorrel::fuzz::silenceStandardOutput();
    auto* s = new sorrel::SorrelScript;
    // Each of these names is pushed once as a default-constructed Variable, so every later script
    // sees that value under these names.
    for (const char* name : {"io", "os", "runFile", "dofile", "loadFile", "loadfile", "require"}) {
      s->pushVariable(name, sorrel::Variable());
    }
    return s;
  }();
  return *script;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > sorrel::fuzz::kMaxRunSourceBytes) return 0;
  const std::string source = sorrel::fuzz::textOf(data, size);
  if (sorrel::fuzz::mayLoopForever(source)) return 0;
  // The same interpreter runs every input, so what one script leaves defined is still there for
  // the next.
  sorrel::SorrelScript& script = sandboxedInterpreter();
  try {
    script.runScript(source);
  } catch (const std::exception&) {
  }
  return 0;
}
