#pragma once
// The interpreter bridge: the one Lua and the one Ruby-dialect interpreter of the process, the
// Lua and Ruby script modules, and the functions bound into the two interpreters so that their
// code reaches SorrelScript's variables, each other's globals and the engine clock.

#include <vector>

#include "engine/binding_kit.h"
#include "lua/lua.h"
#include "ruby/ruby_vm.h"

namespace sorrel {

// Built on first use, the Lua interpreter always before the Ruby one; both live to the end of the
// process and keep their globals from one call to the next.
lua::LuaVM& luaVM();
ruby::RubyVM& rubyVM();

// The eight natives of each module, in registration order.
std::vector<ModuleEntry> rubyModuleEntries();
std::vector<ModuleEntry> luaModuleEntries();

// sorrel_var and lua_var into the Ruby interpreter; sorrel_var, ruby_var and time_ms into the Lua
// interpreter. Each binds once per process; later calls change nothing.
void bindRubyScriptEngineInterop();
void bindLuaScriptEngineInterop();

}  // namespace sorrel
