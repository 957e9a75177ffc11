// SorrelScript line preparation and the bytecode compiler on any text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "script/executors/bytecode_program.h"
#include "script/sorrel_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so one interpreter serves every input and any state a call leaves behind carries into
  // later inputs.
  static sorrel::SorrelScript script;
  const std::string source = sorrel::fuzz::textOf(data, size);
  try {
    script.parseLines(source);
  } catch (const std::exception&) {
  }
  // The compiler sits in its own try block, so a throw from parseLines does not keep the same text
  // from being compiled.
  try {
    script.compileToBytecode(source);
  } catch (const std::exception&) {
  }
  return 0;
}
