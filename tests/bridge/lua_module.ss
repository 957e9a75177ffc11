@@ The Lua module: runs code in the one Lua interpreter and moves values both ways.
print(Lua['runScript']('return 1 + 2')) @@ expect: 3
print(Lua['runScript']('return 2147483647'), Lua['runScript']('return 3000000000')) @@ expect: 2147483647 3000000000.000000
print(Lua['runScript']('return 0.1'), Lua['runScript']('return 7 / 2')) @@ expect: 0.100000 3.500000
print(Lua['runScript']('return "a" .. "b", true')) @@ expect: [ab, true]
print(Lua['runScript']('return {1, 2, 3}'), Lua['runScript']('return {x = 1}')) @@ expect: [1, 2, 3] {x: 1}
print(Lua['runScript']('return nil'), Lua['runScript']('')) @@ expect: not not
@@ A table holding exactly the keys 1..n is an array wherever Lua keeps them: a key stored before
@@ the ones below it waits outside the array part.
print(Lua['runScript']('local t = {} t[70] = 70 for i = 1, 100 do if t[i] == nil then t[i] = i end end return t')) @@ expect: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100]
print(Lua['runScript']('local t = {} for i = 66, 1, -1 do t[i] = i end return t')) @@ expect: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66]
print(Lua['runScript']('local u = {} u[66] = 66 for i = 1, 65 do u[i] = i end return {u, 7}')) @@ expect: [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66], 7]
@@ Any other key, a hole or a key past n keeps every entry in a table.
print(Lua['runScript']('local t = {} t[70] = 70 for i = 1, 69 do t[i] = i end t.x = 1 return t')['x']) @@ expect: 1
print(Lua['runScript']('local t = {} t[70] = 70 for i = 1, 68 do t[i] = i end return t')['70']) @@ expect: 70
print(Lua['runScript']('local t = {} t[70] = 70 for i = 0, 69 do t[i] = i end return t')['0']) @@ expect: 0
print(Lua['runScript']('local t = {} t[70] = 70 for i = 1, 69 do t[i] = i end t[35] = nil return t')['70']) @@ expect: 70
@@ Globals stay from one call to the next and cross with setVar and getVar.
Lua['runScript']('counter = 1')
print(Lua['runScript']('counter = counter + 1 return counter')) @@ expect: 2
Lua['setVar']('list', [1, 'two', 3.5])
print(Lua['runScript']('return list[2] .. #list')) @@ expect: two3
Lua['setVar']('t', {a: 5})
print(Lua['runScript']('return t.a * 2')) @@ expect: 10
Lua['setVar']('gap', {1: 'x', 3: 'y'})
print(Lua['runScript']('return gap[1] .. gap[3]')) @@ expect: xy
@@ A key that only reads as an index (01, +2) travels too, but never replaces the index itself.
Lua['setVar']('alias', {1: 'a', 2: 'b', '01': 'c', '+2': 'd', '001': 'e', ' 1': 'f', 3: 'g', '03': 'h'})
print(Lua['runScript']('return alias[1] .. alias[2] .. alias[3]')) @@ expect: abg
print(Lua['getVar']('list'), Lua['getVar']('never_set')) @@ expect: [1, two, 3.500000] not
Lua['setVar']('list')
print(Lua['getVar']('list')) @@ expect: not
@@ Compiled code travels as raw bytes.
code = Lua['compileBytecode']('return 6 * 7')
print(type(code), Lua['runBytecode'](code)) @@ expect: userdata 42
ok, err = pcall(Lua['runBytecode'], 'return 1')
print(err) @@ expect: Lua.runBytecode: bytecode must be raw bytecode data
ok, err = pcall(Lua['runScript'], 'error("boom")', 'chunk')
print(err) @@ expect: Lua.runScript: chunk:1: boom
ok, err = pcall(Lua['runScript'], 'return print')
print(err) @@ expect: Lua.runScript: cannot convert Lua function values into SorrelScript
ok, err = pcall(Lua['setVar'], 'f', print)
print(err) @@ expect: Lua.setVar: cannot convert SorrelScript function values into Lua
@@ Bytecode goes to regular files only: a FIFO without a reader or a device fails at once, kept.
dir = io['popen']('mktemp -d /tmp/sorrel-lua-bc-XXXXXX')['read']()
io['popen']('mkfifo ' + dir + '/fifo')['close']()
ok, err = pcall(Lua['writeBytecode'], 'return 1', dir + '/fifo')
print(ok, err == 'Lua.writeBytecode: failed to write file: ' + dir + '/fifo') @@ expect: false true
print(io['popen']('test -p ' + dir + '/fifo && echo fifo')['read']()) @@ expect: fifo
ok, err = pcall(Lua['writeBytecode'], 'return 1', '/dev/null')
print(ok, err) @@ expect: false Lua.writeBytecode: failed to write file: /dev/null
io['popen']('rm -r ' + dir)['close']()
Lua['runScript']('error("stops the script")') @@ expect error: SorrelScript error: Lua.runScript: <string>:1: stops the script
