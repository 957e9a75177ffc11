@@ Loop bodies made only of int assignments, compound assignments, array reads and push, as
@@ numeric-for and while loops run them, and every way such a body must still behave as the
@@ statements one by one: values that leave the int road mid-loop, names that come to exist or
@@ change meaning during the loop, errors with their line and near token, coroutine turns after
@@ every statement, a callee's loop writing its caller's names. Expected values are worked out by
@@ hand from the int rules (32-bit wrap-around, truncating \ and %) and the report rule.
function near(f)
  local ok, e = pcall(f)
  return e
end
a = []
for i = 1, 5
  push(a, i * i)
end
sum = 0
for i = 1, 5
  sum += a[i] % 7 + a[6 - i] \ 2
end
print(#a, sum) @@ expect: 5 39
n = 0
j = 10
while j > n * 2
  n += 1
  j -= a[n] % 4
end
print(n, j) @@ expect: 4 8
big = 2147483647
w = 0
for i = 1, 3
  w = big + i * 2
  w *= 3
end
print(w) @@ expect: -2147483633
@@ A value that leaves the int road half-way: a float element, a string target, a missing element.
mixed = [1, 2, 2.5, 4]
t = 0
s = 'x'
for i = 1, 4
  t += mixed[i] * 2
  s += i
end
print(t, s) @@ expect: 19.000000 x1234
@@ A name that does not exist before the loop starts is made by its first turn, then read.
for i = 1, 3
  fresh = i * 10
  total2 = fresh + i
end
print(fresh, total2) @@ expect: 30 33
@@ The counter may be changed by the body; the next turn sets it again.
last = 0
for i = 1, 3
  i = i * 100
  last += i
end
print(last) @@ expect: 600
@@ push rebound to a function of the script, and push onto a value that is no array.
pushed = []
function push2(x, y)
  return 0
end
saved = push
for i = 1, 2
  push(pushed, i)
  push = push2
end
push = saved
print(#pushed) @@ expect: 1
function pushOntoNumber()
  q = 5
  for i = 1, 2
    push(q, i)
  end
end
e = near(pushOntoNumber)
print(string['match'](e, 'first argument must be an array'), string['match'](e, "near token '[^']*'")) @@ expect: first argument must be an array near token ')'
function readPastEnd()
  arr = [1]
  r = 0
  for i = 1, 3
    r += arr[i] % 2
  end
end
e = near(readPastEnd)
print(string['match'](e, ':(%d+),'), string['match'](e, "near token '[^']*'")) @@ expect: 80 near token '2'
function divideInWhile()
  k = 3
  zero = 0
  while k > 0
    k -= 1
    k = k % zero
  end
end
e = near(divideInWhile)
print(string['match'](e, 'Division by zero'), string['match'](e, ':(%d+),')) @@ expect: Division by zero 90
@@ A callee's loop writes its caller's names (dynamic scoping), a parameter and a local alike.
function inner()
  for i = 1, 4
    count += i
    push(list, count)
  end
end
function outer(count, list)
  inner()
  return count, #list, list[4]
end
x1, x2, x3 = outer(100, [])
print(x1, x2, x3) @@ expect: 110 4 110
@@ A loop inside a function that declares a local later reads the local from then on.
function laterLocal()
  v = 1
  for i = 1, 2
    v += i
  end
  local v = 50
  for i = 1, 2
    v += i
  end
  return v
end
print(laterLocal(), v) @@ expect: 53 4
@@ A coroutine started before the loop takes a turn after each statement of the body.
decay function three(tag)
  print(tag, 1)
  print(tag, 2)
  print(tag, 3)
end
c = 0
three('t') @@ expect: t 1
for i = 1, 2
  c += i @@ expect: t 2
  c *= 2 @@ expect: t 3
end
print(c) @@ expect: 8
three('u') @@ expect: u 1
m = 0 @@ expect: u 2
while m < 2
  m += 1 @@ expect: u 3
end
print(m) @@ expect: 2
@@ Nothing runs when the limit is passed at once; break and return still leave the loop.
z = 7
for i = 5, 1
  z = 0
end
while z < 0
  z = 0
end
print(z) @@ expect: 7
function firstOver(limit)
  k = 0
  while k < 100
    k += 3
    if k > limit
      return k
    end
  end
end
print(firstOver(10)) @@ expect: 12
@@ table['insert'] and table['remove'] on tables and arrays, the removed value inside an
@@ expression: an int, then a float, a string and nothing left, which the general road handles.
tt = {}
for i = 1, 4
  table['insert'](tt, i * 3)
end
got = 0
for i = 1, 4
  got += table['remove'](tt) % 5 * 10
end
print(#tt, got) @@ expect: 0 100
ta = [7, 2.5]
r1 = 0
for i = 1, 2
  r1 += table['remove'](ta) * 2
end
print(#ta, r1) @@ expect: 0 19.000000
function removeFromEmpty()
  te = {}
  x = 0
  for i = 1, 2
    x = table['remove'](te) + 1
  end
end
e = near(removeFromEmpty)
print(string['match'](e, ':(%d+),'), string['match'](e, "near token '[^']*'")) @@ expect: 180 near token '1'
function removeDivides()
  tz = {}
  table['insert'](tz, 0)
  q = 0
  for i = 1, 1
    q = 5 % table['remove'](tz)
  end
end
e = near(removeDivides)
print(string['match'](e, 'Division by zero'), #tz) @@ expect: Division by zero 0
function insertIntoNumber()
  num = 3
  for i = 1, 2
    table['insert'](num, i)
  end
end
e = near(insertIntoNumber)
print(string['match'](e, ':(%d+),'), string['match'](e, "near token '[^']*'")) @@ expect: 198 near token ')'
@@ A coroutine started by a statement of the body takes its turns after the compiled ones too.
cc = 0
for i = 1, 1
  three('v') @@ expect: v 1
  cc += 1 @@ expect: v 2
  cc += 2 @@ expect: v 3
end
print(cc) @@ expect: 3
