@@ Multiple assignments from one call in loop bodies, as compiled loops run them: every call road
@@ (script functions, select, find, match, pcall, other natives), more targets than results,
@@ names made by the first turn, callees rebound mid-loop, a callee writing a target, errors with
@@ their line and near token, coroutine turns after each statement; and lengths in int
@@ expressions. Expected values are worked out by hand from each function's results (nil prints
@@ as not).
function near(f)
  local ok, e = pcall(f)
  return e
end
function two(x)
  return x, x + 1
end
sum = 0
for i = 1, 3
  a, b = two(i)
  s, e = string['find']('key=value', '=', 1, true)
  w, d = string['match']('key-42', '(%a+)%-(%d+)')
  ok, v = pcall(two, i)
  x, y = select(2, i, b, a)
  sum = sum + a + b + s + e + v + x + y + #w + #d
end
print(sum, ok, w, d) @@ expect: 75 true key 42
@@ More targets than results, results not found, a pattern without captures, a failed pcall.
for i = 1, 2
  p, q, r = select(2, 'a', 'b')
  f1, f2 = string['find']('abc', 'z')
  m1, m2 = string['match']('abc', 'b')
  ok2, msg = pcall(error, 'boom')
end
print(p, q, r, f1, f2, m1, m2, ok2, msg) @@ expect: b not not not not b not false boom
@@ The callee's name is rebound by the body: the next turn calls the new function.
function one(x)
  return x, 'one'
end
function other(x)
  return x * 10, 'other'
end
f = one
log = ''
for i = 1, 3
  n1, n2 = f(i)
  log = log + n2 + n1
  f = other
end
print(log) @@ expect: one1other20other30
@@ A field callee replaced mid-loop, and a callee that writes a target itself.
saved = string['find']
function fakeFind(a, b)
  return 7, 8
end
for i = 1, 2
  g1, g2 = string['find']('abc', 'c')
  string['find'] = fakeFind
end
string['find'] = saved
print(g1, g2) @@ expect: 7 8
hit = 0
function writer(x)
  hit = hit + x
  return hit, x
end
for i = 1, 3
  hit, z = writer(i)
end
print(hit, z) @@ expect: 6 3
@@ A callee writes its caller's parameter (dynamic scoping) from inside the loop.
function bump(x)
  base += x
  return base, x
end
function caller(base)
  for i = 1, 2
    h1, h2 = bump(i)
  end
  return base
end
print(caller(10), h1, h2) @@ expect: 13 13 2
@@ Failures are reported on the statement's line at the call's ")".
function notCallable()
  nf = 5
  for i = 1, 2
    u1, u2 = nf(i)
  end
end
e = near(notCallable)
print(string['match'](e, ':(%d+),'), string['match'](e, "near token '[^']*'")) @@ expect: 83 near token ')'
function badSelect()
  for i = 1, 2
    u1, u2 = select(0, i)
  end
end
e = near(badSelect)
print(string['match'](e, ':(%d+),'), string['match'](e, "near token '[^']*'")) @@ expect: 90 near token ')'
function failsInside(x)
  return x, x + nil
end
function callsFailing()
  for i = 1, 2
    u1, u2 = failsInside(i)
  end
end
e = near(callsFailing)
print(string['match'](e, ':(%d+),')) @@ expect: 96
@@ A protected body of several values: its values after the first target, and nothing left behind
@@ when it fails after giving one.
function failsThird(x)
  return x, x, x + nil
end
for i = 1, 2
  q1, q2, q3, q4 = pcall(two, i + 4)
  pk, pm, pe = pcall(failsThird, i)
end
pk2, pm2, pe2 = pcall(failsThird, 1)
print(q1, q2, q3, q4, pk, pe, pk2, pe2) @@ expect: true 6 7 not false not false not
@@ A coroutine started before the loop takes a turn after each statement of the body.
decay function three(tag)
  print(tag, 1)
  print(tag, 2)
  print(tag, 3)
end
three('t') @@ expect: t 1
for i = 1, 2
  k1, k2 = two(i) @@ expect: t 2
  k3, k4 = select(1, i, i) @@ expect: t 3
end
print(k1, k2, k3, k4) @@ expect: 2 3 2 2
@@ Lengths of strings and arrays in int expressions; another value's length is an error.
lens = 0
words = ['ab', 'cde']
for i = 1, 2
  ww = words[i]
  lens += #ww + #words
end
print(lens) @@ expect: 9
function lengthOfInt()
  li = 5
  r = 0
  for i = 1, 2
    r += #li
  end
end
e = near(lengthOfInt)
print(string['match'](e, 'len%(x%) expects'), string['match'](e, ':(%d+),')) @@ expect: len(x) expects 140
