// The process's one Lua and one Ruby-dialect interpreter.
#include "bridge/bridge.h"

namespace sorrel {

// Function-local statics: built on first use, after every object of the engine host's static
// initialisation, and never touched by another file's static initialisation order.
lua::LuaVM& luaVM() {
  static lua::LuaVM vm;
  return vm;
}

ruby::RubyVM& rubyVM() {
  // The Lua interpreter comes first, so the Ruby one is also the first to go at exit.
  luaVM();
  static ruby::RubyVM vm;
  return vm;
}

}  // namespace sorrel
