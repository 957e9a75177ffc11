@@ Multiple assignment from one call of a builtin or a script function.
ok, err = pcall(error, 'boom')
print(ok, err) @@ expect: false boom
function seven()
  return 7
end
ok, v = pcall(seven)
print(ok, v) @@ expect: true 7
a, b = select(2, 'x', 'y', 'z')
print(a, b) @@ expect: y z
k, v = next({b = 1, a = 2})
print(k, v) @@ expect: a 2
k, v = next([7, 8], 2)
print(k, v) @@ expect: not not
s, e = string['find']('abc123', '%d+')
print(s, e) @@ expect: 4 6
w, d = string['match']('key-42', '(%a+)%-(%d+)')
print(w, d) @@ expect: key 42
@@ A single target takes the first result of a call.
only = string['find']('abc123', '%d+')
print(only) @@ expect: 4
@@ Extra targets get nil; a single value spreads over nothing.
function oneValue()
  return 'one'
end
x, y, z = oneValue()
print(x, y, z) @@ expect: one not not
@@ Mixed indexed and plain targets from one call.
t = {}
t['first'], second = string['find']('hello', 'll')
print(t['first'], second) @@ expect: 3 4
