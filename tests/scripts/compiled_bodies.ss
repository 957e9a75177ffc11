@@ Guarded bodies entered directly from one another: what a parameter reads, what a callee
@@ rebinds while a body runs, and where errors of nested bodies are reported.
function report(e)
  local message = string['match'](e, '^SorrelScript error: ([^\n]*)')
  local line = string['match'](e, ':(%d+), near token')
  return message + ' at ' + toString(line) + ' near ' + toString(string['match'](e, "near token '(.-)'"))
end
@@ A caller's block local of a parameter's name hides the parameter (dynamic scoping); a missing
@@ argument reads nil, an extra one is dropped.
function twice(n)
  if n == nil
    return 0
  end
  return n * 2
end
for i = 1, 1
  local n = 7
  print(twice(1), twice()) @@ expect: 14 14
end
print(twice(1), twice()) @@ expect: 2 0
function count(a, b, c)
  if c == nil
    return a + b
  end
  return a + b + c
end
print(count(1, 2), count(1, 2, 3, 4), count(2147483647, 1)) @@ expect: 3 6 -2147483648
@@ A body whose callee rebinds the name it was called by runs to its end.
function rebind(x)
  fibAlias = nil
  return x
end
function fibAlias(n)
  if n < 1
    return rebind(0)
  end
  return fibAlias(n - 1) + 1
end
print(fibAlias(3), fibAlias == nil) @@ expect: 3 true
@@ The callee is taken before arguments that call, so a rebinding argument changes the next call.
function pickA(a, b)
  return 'A'
end
function pickB(a, b)
  return 'B'
end
pick = pickA
function swap()
  pick = pickB
  return 1
end
function choose(n)
  if n < 0
    return 'neg'
  end
  return pick(swap(), n)
end
print(choose(1), choose(1)) @@ expect: A B
@@ An error two bodies down is reported on the innermost body's line and token.
function bottom(n)
  if n == 0
    return n < nil
  end
  return bottom(n - 1)
end
function middle2(n)
  return bottom(n) or 1
end
ok, e = pcall(middle2, 2)
print(ok, report(e)) @@ expect: false Cannot compare int with not at 62 near nil
function neg(x)
  return -x
end
ok, e = pcall(neg, 'a')
print(ok, report(e)) @@ expect: false Unary '-' requires a numeric value at 72 near x
print(neg(2), neg(2.5), neg(-2147483647 - 1)) @@ expect: -2 -2.500000 -2147483648
@@ A guard raising inside pcall ends only that call; the caller's expression goes on with nil.
function needsPositive(n)
  if n < 1
    error('not positive')
  end
  return n
end
function sumBoth(a, b)
  return needsPositive(a) + needsPositive(b)
end
ok, v = pcall(sumBoth, 1, 2)
print(ok, v) @@ expect: true 3
ok, v = pcall(sumBoth, 1, 0)
print(ok, v) @@ expect: false not positive
function outerSum()
  return sumBoth(0, 1)
end
ok, v = pcall(outerSum)
print(ok, v) @@ expect: false not positive
