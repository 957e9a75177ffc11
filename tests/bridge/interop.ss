@@ Code inside Lua and Ruby reaching SorrelScript variables and each other's globals.
score = 7
print(Lua['runScript']('return sorrel_var("score") * 2')) @@ expect: 14
print(Ruby['runScript']('sorrel_var("score") + 1')) @@ expect: 8
print(Ruby['runScript']('sorrel_var("no_such_variable")')) @@ expect: not
Lua['runScript']('sorrel_var("made_in_lua", {1, 2})')
print(made_in_lua) @@ expect: [1, 2]
Ruby['runScript']('sorrel_var("made_in_ruby", 2.5)')
print(made_in_ruby) @@ expect: 2.500000
print(Lua['runScript']('return sorrel_var("wide", 3000000000)'), wide) @@ expect: 3000000000.000000 3000000000.000000
@@ Lua and Ruby meet through a SorrelScript value, so their numbers narrow on the way.
Ruby['runScript']('lua_var("from_ruby", [1, 2])')
print(Lua['runScript']('return #from_ruby')) @@ expect: 2
Lua['runScript']('ruby_var("from_lua", 1099511627776)')
print(Ruby['runScript']('from_lua')) @@ expect: 1099511627776.000000
print(Lua['runScript']('return ruby_var("from_lua") == 1099511627776')) @@ expect: true
print(Lua['runScript']('return math.floor(time_ms()) >= 0')) @@ expect: true
ok, err = pcall(Lua['runScript'], 'sorrel_var()')
print(err) @@ expect: Lua.runScript: <string>:1: sorrel_var: sorrel_var: expects sorrel_var(name) or sorrel_var(name, value)
ok, err = pcall(Ruby['runScript'], 'sorrel_var(1)')
print(err) @@ expect: Ruby.runScript: sorrel_var: name must be a string
