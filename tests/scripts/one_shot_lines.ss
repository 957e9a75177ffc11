@@ Lines outside every block run once per run of their file; lines of functions and loops, and a
@@ file's lines when the file runs again, run as often as they are reached, with the same results.
x = 0
x = x + 1
x += 2
local kept = 'top'
s = 'a'
s = s + 'b'
a, b = x, s
t = {}
t['k'] = x * 10
function twice(n)
  return n * 2
end
y = twice(x)
print(x, s, a, b, t['k'], y, kept) @@ expect: 3 ab 3 ab 30 6 top
@@ A function defined at the top runs again after the top-level code has moved on.
function bump()
  x = x + 1
  return x
end
for i = 1, 3
  bump()
end
print(bump(), twice(bump())) @@ expect: 7 16
z = 0
while z < 3
  z = z + bump() - x + 1
end
print(z, x) @@ expect: 3 11
@@ A function made in a top-level line's expression, called after that line has run.
f = load('return x * 2')
print(f(), f()) @@ expect: 22 22
@@ A file that runs inside its own run, then runs again as the same loaded function: each run
@@ reports its failure at the file's own line.
runs, trail, count = 0, 0, 0
limits = [0, 0]
chunk = loadFile('loading/one_shot_chunk.ss')
ok, e = pcall(chunk)
print(ok, runs, trail, count) @@ expect: true 2 1221 2
ok, e = pcall(chunk)
print(ok, runs, trail, count) @@ expect: false 3 122133 3
print(string['match'](e, 'at [%w_/%.]+:%d+')) @@ expect: at loading/one_shot_chunk.ss:11
ok, e = pcall(chunk)
print(ok, runs, trail, count) @@ expect: false 4 12213344 4
print(string['match'](e, 'at [%w_/%.]+:%d+')) @@ expect: at loading/one_shot_chunk.ss:11
@@ A top-level line that fails after many have run reports its own line.
ok, e = pcall(load('q = 1\nq = q + 1\nq = q + nope'))
print(ok, string['match'](e, ':%d+')) @@ expect: false :3
w = x + missing @@ expect error: SorrelScript error: Unsupported operation '+' between types
