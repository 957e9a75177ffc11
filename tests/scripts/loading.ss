@@ Scripts load their neighbours by relative path; the loaded file names its own neighbours.
runFile('loading/helper.ss')
print(helper(2)) @@ expect: 42
print(dofile('loading/value.ss')) @@ expect: 40
@@ An unchanged file gives the very same function value.
f = loadFile('loading/value.ss')
print(f == loadfile('loading/value.ss')) @@ expect: true
print(f()) @@ expect: 40
x, why = loadFile('loading/missing.ss')
print(x) @@ expect: not
@@ load compiles a text; every load is a new function.
g = load('return 1 + 2')
print(g()) @@ expect: 3
print(loadstring('return 5')()) @@ expect: 5
print(load('return 1') == load('return 1')) @@ expect: false
ok, msg = pcall(g, 1)
print(ok, msg) @@ expect: false Loaded script chunks do not accept call arguments
h, why = load('while true')
print(h) @@ expect: not
print(string['find'](why, "Missing 'end' for while block", 1, true) != nil) @@ expect: true
@@ A loaded text runs with the loader's globals.
counter = 1
load('counter += 10')()
print(counter) @@ expect: 11
