// Short Lua-subset texts run to the end, without io, os and the file loaders.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "lua/lua.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > sorrel::fuzz::kMaxRunSourceBytes) return 0;
  const std::string source = sorrel::fuzz::textOf(data, size);
  if (sorrel::fuzz::mayLoopForever(source)) return 0;
  sorrel::fuzz::silenceStandardOutput();
  // A fresh interpreter per input: one input's globals must not steer the next.
  sorrel::lua::LuaVM vm;
  for (const char* name : {"io", "os", "dofile", "loadfile", "require"}) {
    vm.setGlobal(name, sorrel::lua::LuaValue());
  }
  vm.runScriptString(source, "fuzz");
  return 0;
}
