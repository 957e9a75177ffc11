@@ A function without "return" yields the value of its last statement, the same whichever road
@@ ran that statement.
@@ A last statement that calls assert gives assert's values.
function checked(v)
  assert(v, 'm')
end
r = checked(5)
print(r) @@ expect: 5
a, b = checked('x')
print(a, b) @@ expect: x m
@@ A loop left by break: the loop's result is the body's, and a body that stopped at a break
@@ inside an if ends with that if's result, which is nil.
function whileBreak()
  local x = 0
  while true
    x = x + 1
    x * 10
    break
  end
end
print(whileBreak()) @@ expect: 10
function forBreak()
  for i = 1, 3
    i * 2
    if i == 2
      break
    end
  end
end
print(forBreak()) @@ expect: not
function repeatBreak()
  local n = 0
  repeat
    n += 1
    n + 100
    if n == 3
      break
    end
  until false
end
print(repeatBreak()) @@ expect: not
