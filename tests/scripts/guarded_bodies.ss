@@ Functions made of `if` guards, each returning or raising, and a last return line: the first
@@ guard that holds decides, a guard that does not falls through to the next.
function report(e)
  local message = string['match'](e, '^SorrelScript error: ([^\n]*)')
  local line = string['match'](e, ':(%d+), near token')
  return message + ' at ' + toString(line) + ' near ' + toString(string['match'](e, "near token '(.-)'"))
end
function fib(n)
  if n < 2
    return n
  end
  return fib(n - 1) + fib(n - 2)
end
print(fib(0), fib(1), fib(2), fib(10), fib(20)) @@ expect: 0 1 1 55 6765
function classify(x)
  if x == nil
    error('need a value')
  end
  if x < 0
    return 'negative'
  end

  if x == 0
    return 'zero', 0
  end
  return 'positive'
end
print(classify(-3), classify(7)) @@ expect: negative positive
z1, z2 = classify(0)
print(z1, z2) @@ expect: zero 0
p1, p2 = classify(4)
print(p1, p2 == nil) @@ expect: positive true
ok, e = pcall(classify)
print(ok, e) @@ expect: false need a value
@@ An error in a later guard's condition is reported on that guard's line; in a guard's return
@@ line, on that line.
ok, e = pcall(classify, 'text')
print(ok, string['match'](e, ':(%d+), near token')) @@ expect: false 19
function halve(x)
  if x > 10
    return x * nil
  end
  return x * 2
end
ok, e = pcall(halve, 20)
print(ok, string['match'](e, ':(%d+), near token')) @@ expect: false 41
print(halve(4)) @@ expect: 8
@@ Dynamic scoping through nested bodies: a name a body does not declare is the nearest caller's
@@ parameter of that name, the innermost first, then the global.
k = 'global'
function readK()
  return k
end
function inner(k)
  if k == nil
    return 'no k'
  end
  return readK()
end
function outer(k)
  if k == 'skip'
    return readK()
  end
  return inner(k + 1), readK()
end
o1, o2 = outer(1)
print(o1, o2) @@ expect: 2 1
print(outer('skip'), readK()) @@ expect: skip global
@@ A function of several statements called from nested bodies writes the parameter of the frame
@@ that holds the name, and both bodies read the written value afterwards.
function setK()
  k = 100
  return nil
end
function middle(j)
  if j == nil
    return 'no j'
  end
  return setK() or k
end
function top(k)
  if k == nil
    return 'no k'
  end
  return middle(1), k
end
m1, m2 = top(5)
print(m1, m2, k) @@ expect: 100 100 global
@@ Recursion without end through a guarded body stops at the call depth limit with the usual
@@ report, near the call's closing parenthesis.
function down(n)
  if n < 0
    return 0
  end
  return down(n + 1)
end
ok, e = pcall(down, 1)
print(ok, report(e)) @@ expect: false Stack overflow (recursion too deep) at 95 near )
print(fib(15)) @@ expect: 610
