@@ Generic for over arrays.
for x in [1, 2]
  print(x) @@ expect: 1
end
@@ expect: 2
for a, b in [[1, 2], 3]
  print(a, b) @@ expect: 1 2
end
@@ expect: 3 not
for a, b, c in [[1]]
  print(a, b, c) @@ expect: 1 not not
end
for x in []
  print('never')
end
@@ The iterator expression runs once.
calls = 0
function items()
  calls += 1
  return [7, 8, 9]
end
for v in items()
  last = v
end
print(calls, last) @@ expect: 1 9
@@ break and the loop variables' scope.
for x in [1, 2, 3]
  if x == 2
    break
  end
  print(x) @@ expect: 1
end
print(x) @@ expect: not
