@@ Numeric for loops.
for i = 1, 3
  print(i) @@ expect: 1
end
@@ expect: 2
@@ expect: 3
for i = 3, 1, -1
  print(i) @@ expect: 3
end
@@ expect: 2
@@ expect: 1
for i = 1, 0
  print('never')
end
for i = 1.9, 3.9
  print(i) @@ expect: 1
end
@@ expect: 2
@@ expect: 3
for i = 0, 10, 5
  print(i) @@ expect: 0
end
@@ expect: 5
@@ expect: 10
@@ The bounds are evaluated once; changing them or the counter in the body changes nothing.
limit = 3
runs = 0
for i = 1, limit
  limit = 10
  i = 100
  runs += 1
end
print(runs) @@ expect: 3
@@ The counter does not overflow at the edge of the int range.
for i = 2147483646, 2147483647
  print(i) @@ expect: 2147483646
end
@@ expect: 2147483647
for i = -2147483647, -2147483648, -1
  print(i) @@ expect: -2147483647
end
@@ expect: -2147483648
@@ The loop variable is gone after the loop.
print(i) @@ expect: not
@@ break ends the loop.
for i = 1, 100
  if i == 3
    break
  end
  print(i) @@ expect: 1
end
@@ expect: 2
