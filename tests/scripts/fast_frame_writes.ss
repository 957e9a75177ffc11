@@ A one-line function's parameters are ordinary variables to the functions it calls: what they
@@ write lands in the caller's parameter and what the caller reads afterwards is that value, on
@@ every road, as it is for a function of several lines.
function set()
  n = 12
end
function show()
  print(n)
end
function f7(n)
  return set(), show()
end
f7(true) @@ expect: 12
@@ The next callee reads the written value; the results of the return line keep their order.
function bump()
  c = c + 1
  return c
end
function twice(c)
  return bump(), bump(), c
end
b1, b2, b3 = twice(1)
print(b1, b2, b3) @@ expect: 2 3 3
@@ A parameter the call left out exists all the same: the write stays in the call and makes no
@@ global.
function setMissing()
  miss = 'inner'
  return miss
end
function takesMissing(miss)
  return setMissing(), miss
end
c1, c2 = takesMissing()
print(c1, c2) @@ expect: inner inner
print(miss == nil) @@ expect: true
@@ Nested one-line functions: the writer changes the innermost parameter of the name, and an
@@ outer one of the same name keeps its value.
function writeM()
  m = 'w'
  return 'done'
end
function showM()
  print(m)
end
function passes(k)
  return writeM()
end
function outerOnly(m)
  return passes(1), m
end
d1, d2 = outerOnly('o')
print(d1, d2) @@ expect: done w
function inner2(m)
  return writeM(), showM()
end
function outer2(m)
  return inner2('i'), showM()
end
outer2('o')
@@ expect: w
@@ expect: o
@@ A callee's local and native declarations make its own variables and leave the parameter alone.
function localP()
  local p = 'L'
end
function nativeP()
  native p = 'N'
end
function showP()
  print(p)
end
function fp(p)
  return localP(), nativeP(), showP()
end
fp('orig') @@ expect: orig
@@ A write before a failure stays, whether pcall inside the line or outside the call catches it.
function failQ()
  q = 'before error'
  error('boom')
end
function showQ()
  print(q)
end
function fq(q)
  return pcall(failQ), showQ()
end
fq('x') @@ expect: before error
function fq2(q)
  return failQ()
end
e1, e2 = pcall(fq2, 'y')
print(e1) @@ expect: false
print(q == nil) @@ expect: true
@@ A guarded one-line function: the guard reads the argument, the callee writes it.
function setG()
  g = g * 10
  return g
end
function guarded(g)
  if g == nil
    error('need g')
  end
  return setG(), g
end
f1, f2 = guarded(4)
print(f1, f2) @@ expect: 40 40
@@ A table parameter: changing the table shows in the caller's table, putting another table in
@@ the variable does not.
function mutT()
  t0['k'] = 'mut'
end
function reT()
  t0 = {}
  t0['k'] = 're'
end
function showT()
  print(t0['k'])
end
function ft(t0)
  return mutT(), showT(), reT(), showT()
end
tab = {}
tab['k'] = 'orig'
ft(tab)
@@ expect: mut
@@ expect: re
print(tab['k']) @@ expect: mut
@@ Used in an expression and in a multiple assignment.
function incR()
  r = r + 1
  return 0
end
function plus(r)
  return incR() + r
end
print(plus(5) * 2) @@ expect: 12
function pair(r)
  return incR(), r
end
a1, a2 = pair(7)
print(a1, a2) @@ expect: 0 8
@@ A callee that starts a decay function: the turn runs on the coroutine's own scopes and sees
@@ the global, the callee's write still lands in the parameter.
decay function peekV()
  print('turn', v)
end
function startPeek()
  peekV()
  v = 'callee'
end
function showV()
  print(v)
end
function fv(v)
  return startPeek(), showV()
end
v = 'global'
fv('arg')
@@ expect: turn global
@@ expect: callee
print(v) @@ expect: global
