@@ Multiple assignment from one call of select, next, find, match, pcall or a function of one
@@ return line: every target gets what the call's results give it, errors read as the call's own.
function head(e)
  return string['match'](e, '^[^\n]*')
end
function near(e)
  return string['match'](e, "near token '[^']*'")
end
@@ select: the values from the index on, an array or multi-value argument taken apart.
a, b = select(2, 'x', 'y', 'z')
print(a, b) @@ expect: y z
a, b, c = select(3, 'x', 'y', 'z')
print(a, b, c) @@ expect: z not not
a, b = select(4, 'x', 'y')
print(a, b) @@ expect: not not
a, b = select(1, [10, 20, 30])
print(a, b) @@ expect: 10 20
a, b, c = select(3, [10, 20, 30])
print(a, b, c) @@ expect: 30 not not
a, b = select(2, 'only')
print(a, b) @@ expect: not not
a, b = select(1, 'only', 'two')
print(a, b) @@ expect: only two
a, b = select(1, 1, 2, 3, 4)
print(a, b) @@ expect: 1 2
a, b = select(1, [])
print(a, b) @@ expect: not not
pick = select
a, b = pick(2, 'x', 'y')
print(a, b) @@ expect: y not
function selectNegative()
  a, b = select(-1, 'x')
end
ok, e = pcall(selectNegative)
print(ok, head(e), near(e)) @@ expect: false SorrelScript error: select index must be >= 1 near token ')'
function selectText()
  a, b = select('2', 'x', 'y')
end
ok, e = pcall(selectText)
print(head(e)) @@ expect: SorrelScript error: select(index, values...) requires an integer index
function selectFloat()
  a, b = select(2.0, 'x', 'y')
end
ok, e = pcall(selectFloat)
print(head(e)) @@ expect: SorrelScript error: select(index, values...) requires an integer index
function selectAlone()
  a, b = select(1)
end
ok, e = pcall(selectAlone)
print(head(e)) @@ expect: SorrelScript error: select(index, values...) requires at least 2 arguments
function selectNothing()
  a, b = select()
end
ok, e = pcall(selectNothing)
print(head(e)) @@ expect: SorrelScript error: select(index, values...) requires at least 2 arguments
@@ A script that rebinds select gets its own function.
function mySelect(i, x, y)
  return 'mine', i
end
savedSelect = select
select = mySelect
a, b = select(2, 'x', 'y')
print(a, b) @@ expect: mine 2
select = savedSelect
a, b = select(2, 'x', 'y')
print(a, b) @@ expect: y not
@@ Arguments are evaluated once, before the call.
n = 0
function bump()
  n += 1
  return n
end
a, b = select(1, bump(), bump())
print(a, b, n) @@ expect: 1 2 2
@@ next: the entry after the key, or nil for both at the end and for a key that is not there.
t = {b = 1, a = 2}
k, v = next(t)
print(k, v) @@ expect: a 2
k, v = next(t, 'a')
print(k, v) @@ expect: b 1
k, v = next(t, 'b')
print(k, v) @@ expect: not not
k, v = next(t, 'zz')
print(k, v) @@ expect: not not
k, v = next(t, not)
print(k, v) @@ expect: a 2
k, v, w = next({})
print(k, v, w) @@ expect: not not not
numbered = {}
numbered[10] = 'x'
numbered['9'] = 'y'
k, v = next(numbered)
print(k, v, typeOf(k)) @@ expect: 10 x number
k, v = next(numbered, 10)
print(k, v, typeOf(k)) @@ expect: 9 y number
k, v = next([7, 8])
print(k, v) @@ expect: 1 7
k, v = next([7, 8], 1)
print(k, v) @@ expect: 2 8
k, v = next([7, 8], 2)
print(k, v) @@ expect: not not
k, v = next([7, 8], 'a')
print(k, v) @@ expect: not not
k, v = next([7, 8], -3)
print(k, v) @@ expect: not not
k, v, w = next([5])
print(k, v, w) @@ expect: 1 5 not
k, v = next([])
print(k, v) @@ expect: not not
function nextOfNumber()
  k, v = next(5)
end
ok, e = pcall(nextOfNumber)
print(head(e), near(e)) @@ expect: SorrelScript error: next(container[, key]) expects an array or table near token ')'
function nextOfNothing()
  k, v = next()
end
ok, e = pcall(nextOfNothing)
print(head(e)) @@ expect: SorrelScript error: next(container[, key]) requires 1 or 2 arguments
function nextOfThree()
  k, v = next([1], 1, 2)
end
ok, e = pcall(nextOfThree)
print(head(e)) @@ expect: SorrelScript error: next(container[, key]) requires 1 or 2 arguments
@@ string['find']: start and end of the match, from init, plain or by pattern.
s, e = string['find']('abc123', '%d+')
print(s, e) @@ expect: 4 6
s, e = string['find']('a1b22', '%d+', 3)
print(s, e) @@ expect: 4 5
s, e = string['find']('12ab', '%d+', 3)
print(s, e) @@ expect: not not
s, e = string['find']('abc', 'a', 5)
print(s, e) @@ expect: not not
s, e = string['find']('abc', 'c', -5)
print(s, e) @@ expect: 3 3
s, e = string['find']('a.b', '.', 1, true)
print(s, e) @@ expect: 2 2
s, e = string['find']('a.b', '.')
print(s, e) @@ expect: 1 1
s, e = string['find']('a+b', '+', not, true)
print(s, e) @@ expect: 2 2
s, e = string['find']('hello', 'xyz')
print(s, e) @@ expect: not not
s, e, c = string['find']('key=val', '(%w+)=(%w+)')
print(s, e, c) @@ expect: 1 7 not
s, e = string['find']('x  y', '%s+')
print(s, e) @@ expect: 2 3
function findNumber()
  s, e = string['find'](5, 'a')
end
ok, err = pcall(findNumber)
print(head(err), near(err)) @@ expect: SorrelScript error: string['find'](s, pattern[, init[, plain]]) requires a string and a pattern near token ')'
function findAlone()
  s, e = string['find']('a')
end
ok, err = pcall(findAlone)
print(head(err)) @@ expect: SorrelScript error: string['find'](s, pattern[, init[, plain]]) requires a string and a pattern
@@ string['match']: the whole match, its capture, or each capture to its own target.
w, d = string['match']('key-42', '(%a+)%-(%d+)')
print(w, d) @@ expect: key 42
w, d = string['match']('---', '(%a+)%-(%d+)')
print(w, d) @@ expect: not not
w, d = string['match']('ab-1 cd-22', '(%a+)%-(%d+)', 5)
print(w, d) @@ expect: cd 22
w, x = string['match']('hello world', '%a+')
print(w, x) @@ expect: hello not
w, x = string['match']('x=10', '=(%d+)')
print(w, x) @@ expect: 10 not
a, b = string['match']('1-2-3', '(%d)%-(%d)%-(%d)')
print(a, b) @@ expect: 1 2
a, b, c, d = string['match']('1-2-3', '(%d)%-(%d)%-(%d)')
print(a, b, c, d) @@ expect: 1 2 3 not
a, b = string['match']('b', 're:(a)|(b)')
print(a, b) @@ expect: not b
a, b = string['match']('b', 're:(a)?b')
print(a == '', b) @@ expect: true not
w, x = string['match']('abc', 'a', 10)
print(w, x) @@ expect: not not
w, x = string['match']('abc', 'c', 0)
print(w, x) @@ expect: c not
function matchNumber()
  w, x = string['match']('a', 1)
end
ok, err = pcall(matchNumber)
print(head(err)) @@ expect: SorrelScript error: string['match'](s, pattern[, init]) requires a string and a pattern
function matchFour()
  w, x = string['match']('a', 'a', 1, 2)
end
ok, err = pcall(matchFour)
print(head(err)) @@ expect: SorrelScript error: string['match'](s, pattern[, init]) requires a string and a pattern
function matchBroken()
  w, x = string['match']('a', 're:(')
end
ok, err = pcall(matchBroken)
okBuiltin, message = pcall(string['match'], 'a', 're:(')
print(ok, okBuiltin, head(err) == 'SorrelScript error: ' + message) @@ expect: false false true
@@ pcall: success and the results, or false and the message; the protection holds for fast bodies.
function seven()
  return 7
end
function two(x)
  return x, x * 2
end
function guarded(x)
  if x < 0
    error('negative')
  end
  return x
end
function divide(x)
  return 10 \ x
end
function greet(name)
  return 'hi ' + name
end
function none()
end
ok, err = pcall(error, 'boom')
print(ok, err) @@ expect: false boom
ok, v = pcall(seven)
print(ok, v) @@ expect: true 7
ok, v, w, x = pcall(seven)
print(ok, v, w, x) @@ expect: true 7 not not
ok, v, w = pcall(two, 3)
print(ok, v, w) @@ expect: true 3 6
ok, v = pcall(two, 3)
print(ok, v) @@ expect: true 3
ok, v = pcall(guarded, -1)
print(ok, v) @@ expect: false negative
ok, v = pcall(guarded, 4)
print(ok, v) @@ expect: true 4
ok, v = pcall(greet, 'bo')
print(ok, v) @@ expect: true hi bo
ok, v = pcall(none)
print(ok, v) @@ expect: true not
ok, v = pcall(error, 42)
print(ok, v) @@ expect: false 42
ok, v = pcall(select, 0, 1)
print(ok, v) @@ expect: false select index must be >= 1
ok, a, b = pcall(pcall, error, 'in')
print(ok, a, b) @@ expect: true false in
ok, e = pcall(divide, 0)
single = pcall(divide, 0)
print(ok, single, head(e)) @@ expect: false false SorrelScript error: Division by zero
ok, e = pcall(5)
print(ok, string['find'](e, 'Attempted to call a non-function value', 1, true) ~= not) @@ expect: false true
function inner()
  error('deep')
end
function outer(x)
  return inner()
end
ok, e = pcall(outer, 1)
print(ok, e) @@ expect: false deep
function pcallNothing()
  ok, e = pcall()
end
okOuter, e = pcall(pcallNothing)
print(okOuter, head(e)) @@ expect: false SorrelScript error: pcall requires a callable value
print('after the failures') @@ expect: after the failures
@@ A soft error in an argument ends the statement; the outer pcall reports it.
before = 'kept'
function softArgument()
  before, other = pcall(seven, error('arg'))
  print('not reached')
end
ok, e = pcall(softArgument)
print(ok, e, before) @@ expect: false arg kept
function softInSelect()
  before, other = select(1, error('in select'), 2)
end
ok, e = pcall(softInSelect)
print(ok, e, before) @@ expect: false in select kept
@@ A script that rebinds pcall gets its own function.
function fakePcall(f)
  return 'fake', 1
end
savedPcall = pcall
pcall = fakePcall
a, b = pcall(seven)
print(a, b) @@ expect: fake 1
pcall = savedPcall
@@ Functions of one return line with several values: each value to its target, every value evaluated.
p, q = two(5)
print(p, q) @@ expect: 5 10
p, q, r = two(5)
print(p, q, r) @@ expect: 5 10 not
n = 0
function counted()
  return bump(), bump(), bump()
end
p, q = counted()
print(p, q, n) @@ expect: 1 2 3
function guardedPair(x)
  if x < 0
    error('neg')
  end
  return x, -x
end
p, q = guardedPair(3)
print(p, q) @@ expect: 3 -3
function callGuardedPair()
  p, q = guardedPair(-1)
end
ok, e = pcall(callGuardedPair)
print(ok, e, p, q) @@ expect: false neg 3 -3
function wrap(x)
  return two(x)
end
p, q = wrap(4)
print(p, q) @@ expect: 4 8
function pairOfErrors(x)
  return x, 10 \ x
end
function spreadFailure()
  p, q = pairOfErrors(0)
end
function singleFailure()
  p = pairOfErrors(0)
end
ok, e1 = pcall(spreadFailure)
ok, e2 = pcall(singleFailure)
print(ok, e1 == e2, head(e1)) @@ expect: false true SorrelScript error: Division by zero
function twoOther(x)
  return 'other', x
end
function rebind()
  two = twoOther
  return 6
end
savedTwo = two
p, q = two(rebind())
print(p, q) @@ expect: 6 12
p, q = two(1)
print(p, q) @@ expect: other 1
two = savedTwo
function locals()
  local la, lb = two(2)
  native na, nb = two(3)
  return la + lb + na + nb
end
print(locals()) @@ expect: 15
lib = {}
lib['two'] = two
p, q = lib['two'](3)
print(p, q) @@ expect: 3 6
function getTwo()
  return two
end
p, q = getTwo()(4)
print(p, q) @@ expect: 4 8
chunk = load('return 1, 2')
p, q = chunk()
print(p, q) @@ expect: 1 2
function chunkWithArgument()
  p, q = chunk(5)
end
ok, e = pcall(chunkWithArgument)
print(ok, head(e)) @@ expect: false SorrelScript error: Loaded script chunks do not accept call arguments
@@ Other callees take the ordinary call and spread its results.
p, q = math['floor'](2.5)
print(p, q) @@ expect: 2 not
nothing = not
function callNothing()
  p, q = nothing(1)
end
function callNothingSingle()
  p = nothing(1)
end
ok, e1 = pcall(callNothing)
ok, e2 = pcall(callNothingSingle)
print(ok, head(e1) == head(e2), near(e1)) @@ expect: false true near token ')'
@@ More than eight arguments or targets.
a, b = select(9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10)
print(a, b) @@ expect: 9 10
a1, a2, a3, a4, a5, a6, a7, a8, a9, a10 = select(1, 1, 2, 3, 4, 5, 6, 7, 8, 9)
print(a1, a8, a9, a10) @@ expect: 1 8 9 not
@@ Recursion through the inline pcall until the native stack runs out: each level catches the
@@ level below it, and the protection stack is whole afterwards.
function deep(n)
  okDeep, whyDeep = pcall(deep, n + 1)
  return n
end
ok, v = pcall(deep, 0)
print(ok, v, okDeep, whyDeep) @@ expect: true 0 true 1
ok, v = pcall(error, 'still protected')
print(ok, v) @@ expect: false still protected
@@ Inside coroutine turns: the same results, one statement per turn.
decay function co()
  ca, cb = two(2)
  cc, cd = pcall(guarded, -5)
  ce, cf = select(2, 'p', 'q')
end
co()
print('m1') @@ expect: m1
print('m2') @@ expect: m2
print('m3') @@ expect: m3
print(ca, cb, cc, cd, ce, cf) @@ expect: 2 4 false negative q not
@@ An error outside any pcall ends the run with the report of the statement.
a, b = select(0, 1) @@ expect error: SorrelScript error: select index must be >= 1
