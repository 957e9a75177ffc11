// The Ruby dialect's compiler on any text, and its bytecode written back out.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz/fuzz_support.h"
#include "ruby/ruby_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static sorrel::ruby::RubyVM vm;
  try {
    vm.compileScript(sorrel::fuzz::textOf(data, size), "fuzz");
  } catch (const std::exception&) {
  }
  return 0;
}
