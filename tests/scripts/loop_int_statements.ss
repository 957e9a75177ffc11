@@ Statements of loop bodies on ints (x = a, x = a op b, x op= a op b, a comparison as the loop's
@@ condition) and the values that must leave that road for the general one: floats, strings, unset
@@ names, a division by zero. Expected values are worked out by hand from the int rules (32-bit
@@ wrap-around, division and remainder truncating toward zero) and the report rule (the near
@@ token is the last one the evaluator took).
function near(f)
  local ok, e = pcall(f)
  return e
end
big = 2147483647
w = 0
m = 0
d = 0
neg = 0 - 7
for i = 1, 2
  w = big + i
  m = neg % 3
  d = neg \ i
end
print(w, m, d) @@ expect: -2147483647 -1 -3
low = 0 - 2147483647 - 1
p = 0
for i = 1, 1
  p = low \ -1
  w = low * i
  w *= 2
end
print(p, w) @@ expect: -2147483648 0
acc = 0
i = 0
while i < 5
  i += 1
  acc += i * i
  acc -= 1
end
print(i, acc) @@ expect: 5 50
f = 1.5
s = 'a'
u = 10
for i = 1, 3
  f += i
  s += i
  u = u - f
end
print(f, s, u) @@ expect: 7.500000 a123 -4.500000
k = 0
limit = 2.5
while k < limit
  k = k + 1
end
print(k) @@ expect: 3
function divideInLoop()
  local zero = 0
  r = 0
  for i = 1, 3
    r = i % zero
  end
end
e = near(divideInLoop)
print(string['match'](e, 'Division by zero'), string['match'](e, "near token '[^']*'")) @@ expect: Division by zero near token 'zero'
function compareInLoop()
  lim = 'x'
  n = 0
  while n < lim
    n += 1
  end
end
print(string['match'](near(compareInLoop), "near token '[^']*'")) @@ expect: near token 'lim'
function unsetOperand()
  for i = 1, 2
    v = i + missing
  end
end
print(string['match'](near(unsetOperand), "near token '[^']*'")) @@ expect: near token 'missing'
function unsetTarget()
  for i = 1, 2
    never += i
  end
end
print(string['match'](near(unsetTarget), "Variable not found: never")) @@ expect: Variable not found: never
t = 0
for i = 1, 4
  t = i
  if t == 3
    break
  end
end
print(t) @@ expect: 3
