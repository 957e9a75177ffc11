// Short Ruby-dialect texts run to the end.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "ruby/ruby_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs longer than kMaxRunSourceBytes are skipped, and so are any texts that mayLoopForever
  // flags, before a VM is built.
  if (size > sorrel::fuzz::kMaxRunSourceBytes) return 0;
  const std::string source = sorrel::fuzz::textOf(data, size);
  if (sorrel::fuzz::mayLoopForever(source)) return 0;
  sorrel::fuzz::silenceStandardOutput();
  // A new VM for each input, so nothing one run defines is seen by the next.
  sorrel::ruby::RubyVM vm;
  vm.runScriptString(source, "fuzz");
  return 0;
}
