@@ "not", "true" and "false" (with their accepted misspellings) keep their meaning before a
@@ parenthesis: the line is never a call of a value named by the keyword.
done = false
x = not (done)
print(x) @@ expect: true
local y = not(done)
print(y) @@ expect: true
native z = not (done)
print(z) @@ expect: true
n = 1
n += not (done)
print(n) @@ expect: 2
function negated(v)
  local r = not (v)
  return r
end
print(negated(false), negated(5)) @@ expect: true false
@@ A global whose name is a misspelt literal is never the callee: the literal is, and the
@@ parenthesis after it is left over.
function tre(s)
  return 'called ' + s
end
function callTre()
  x = tre('hi')
  return x
end
ok, e = pcall(callTre)
print(ok, string['sub'](e, 1, 61)) @@ expect: false SorrelScript error: Unexpected token in assignment expression
function callFlse()
  local v = flse(1)
  return v
end
ok, e = pcall(callFlse)
print(ok, string['sub'](e, 1, 61)) @@ expect: false SorrelScript error: Unexpected token in assignment expression
ture = pairs
function iterateTure()
  for k, v in ture([1])
  end
end
ok, e = pcall(iterateTure)
print(ok, string['sub'](e, 1, 55)) @@ expect: false SorrelScript error: Unexpected token after for iterator
@@ The same lines inside a decay function, which runs one statement per turn.
decay function background()
  local a = not (done)
  native b = not(done)
  print('turn', a, b)
end
background()
print('main 1') @@ expect: main 1
print('main 2') @@ expect: main 2
print('main 3') @@ expect: turn true true
@@ expect: main 3
