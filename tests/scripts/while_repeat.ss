@@ while and repeat loops.
i = 0
while i < 3
  i += 1
end
print(i) @@ expect: 3
while false
  print('never')
end
@@ break leaves the innermost loop only.
total = 0
outer = 0
while outer < 3
  outer += 1
  inner = 0
  while true
    inner += 1
    if inner > 2
      break
    end
    total += 1
  end
end
print(outer, total) @@ expect: 3 6
@@ repeat runs its body at least once and stops when the condition holds.
n = 10
repeat
  n += 1
until n > 5
print(n) @@ expect: 11
n = 0
repeat
  n += 2
  if n == 6
    break
  end
until false
print(n) @@ expect: 6
@@ Each iteration gets a fresh block scope.
k = 0
while k < 2
  k += 1
  local seen
  print(seen) @@ expect: not
  seen = k
end
@@ expect: not
