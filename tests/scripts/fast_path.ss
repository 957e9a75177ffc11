@@ Expressions the fast path evaluates give what the full evaluator gives, and every call in a
@@ statement runs once, whichever road evaluates it.
n = 0
function g()
  n += 1
  return n
end
print(g()) @@ expect: 1
print(n) @@ expect: 1
x = g() + 1
print(x, n) @@ expect: 3 2
function sq(v)
  return v * v
end
print(sq(g()), n) @@ expect: 9 3
t = {}
t['read'] = g
print(t['read'](), n) @@ expect: 4 4
print('s' + toString(g()), n) @@ expect: s5 5
y = sq(g()) + 'z'
print(y, n) @@ expect: 36z 6
if g() > 6 and sq(g()) == 64
  print('cond', n) @@ expect: cond 8
end
z = #[g(), g()] + sq(2)
print(z, n) @@ expect: 6 10
@@ Random draws: the same seed gives the same sequence, so a second draw would show.
math['randomseed'](11)
first = random(1000)
second = random(1000)
math['randomseed'](11)
print(random(1000) == first) @@ expect: true
print(random(1000) == second) @@ expect: true
@@ File reads: each call reads one line.
dir = io['popen']('mktemp -d /tmp/sorrel-fast-XXXXXX')['read']()
w = io['open'](dir + '/lines.txt', 'w')
w['write']('one\ntwo\nthree\n')
w['close']()
f = io['open'](dir + '/lines.txt')
print(f['read']()) @@ expect: one
line = f['read']()
print(line) @@ expect: two
print(f['read']() + '!') @@ expect: three!
f['close']()
io['popen']('rm -r ' + dir)['read']()
@@ NaN orders as the value comparison does: neither below nor above, so <= and >= hold.
inf = 10000000000.0 * 10000000000.0 * 10000000000.0 * 10000000000.0
nan = inf - inf
print(nan < 1, nan > 1, nan <= 1, nan >= 1, nan == nan, nan ~= nan) @@ expect: false false true true false true
c = nan <= 1
print(c) @@ expect: true
if nan >= 1
  print('ge') @@ expect: ge
end
@@ The int range wraps: the most negative int divided or negated stays itself.
imin = -2147483647 - 1
m = -1
print(imin \ m, imin % m, -imin, imin * m, imin - 1) @@ expect: -2147483648 0 -2147483648 -2147483648 2147483647
q = imin \ m
print(q) @@ expect: -2147483648
@@ Arithmetic and truth on every road.
a = 7
b = 2
print(a \ b, -a \ b, -a % 3, a % -3, 7.5 % b, a / 4, b ^ 3, b ^ 0.5) @@ expect: 3 -3 -1 1 1.500000 1.750000 8 1.414214
print(0 or 5, nobody or 5, false or 0, not 0, 1 == 1.0, true == 1, not == false) @@ expect: 0 5 0 false true true false
if 0
  print('zero is true') @@ expect: zero is true
end
k = 0.1 + 0.2
print(k, k * 3, 16777217 + 0.0) @@ expect: 0.300000 0.900000 16777216.000000
@@ A name created inside a call while the caller reads in place changes nothing already read.
function makeGlobals()
  for i = 1, 50
    created = i
  end
  g1 = 1
  g2 = 2
  g3 = 3
  return 2
end
arr = [10, 20, 30]
print(arr[makeGlobals()], arr[1] + makeGlobals(), g3) @@ expect: 20 12 3
@@ Small functions run inline: one return line, or a literal error guard and a return line.
function guarded(v)
  if v < 0
    error('negative')
  end

  @@ Blank and comment lines do not change the shape.
  return v * 2
end
print(guarded(3)) @@ expect: 6
ok, e = pcall(guarded, -1)
print(ok, e) @@ expect: false negative
ok, e = pcall(sq, 'text')
print(ok, string['find'](e, "Unsupported operation '*' between types", 1, true) ~= not) @@ expect: false true
function two(p, q)
  return q
end
print(two(1)) @@ expect: not
function outer(x)
  return sq(x) + x
end
print(outer(3), outer(-2)) @@ expect: 12 2
function pair(p)
  return p, p + 1
end
u, v = pair(4)
print(u, v) @@ expect: 4 5
w = pair(7)
print(w) @@ expect: 7
function seesCaller()
  return callerLocal
end
function caller(callerLocal)
  return seesCaller()
end
print(caller('visible')) @@ expect: visible
@@ Compound updates keep their types.
s = 1
s += 0.5
print(s) @@ expect: 1.500000
s = 7
s /= 2
print(s) @@ expect: 3.500000
s = 7.9
s \= 2
print(s) @@ expect: 3
s = true
s += 1
print(s) @@ expect: 2
s = 'a'
s += 1
print(s) @@ expect: a1
function twoValues()
  return 5, 7
end
cv = 1
cv += twoValues()
print(cv) @@ expect: 6
@@ A literal takes no index: the full evaluator stops before the bracket.
print(5[1]) @@ expect error: SorrelScript error: Expected ',' or ')' after function argument
