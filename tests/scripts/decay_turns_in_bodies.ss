@@ Coroutine turns follow every statement of the main script at any depth: a statement inside an
@@ if or loop body, and the if or loop statement itself when it ends (by a break too), whether
@@ the body runs as a block of its own or inline in the block around it.
decay function three(tag)
  print(tag, 1)
  print(tag, 2)
  print(tag, 3)
end
if true
  for i = 1, 1
    three('a') @@ expect: a 1
  end @@ expect: a 2
  print('m1') @@ expect: m1
end @@ expect: a 3
while true
  three('b') @@ expect: b 1
  if true
    break @@ expect: b 2
  end @@ expect: b 3
end
print('m2') @@ expect: m2
if false
else
  r = 0
  repeat
    r += 1
    if r == 1
      three('c') @@ expect: c 1
    end @@ expect: c 2
  until r >= 2 @@ expect: c 3
  print('m3') @@ expect: m3
end
function inFunction()
  for i = 1, 2
    if i == 1
      three('d') @@ expect: d 1
    end @@ expect: d 2
  end @@ expect: d 3
  print('m4') @@ expect: m4
end
inFunction()
@@ A function body of guards and a return line: a coroutine its return line starts takes its turn
@@ after that line and, on a guard's return line, after the end of the `if`; one started in a
@@ guard's condition takes its turn when the `if` ends, before the body's next line.
decay function five(tag)
  print(tag, 1)
  print(tag, 2)
  print(tag, 3)
  print(tag, 4)
  print(tag, 5)
end
function starter(tag)
  return five(tag)
end
function guardedStarter(tag, n)
  if n < 0
    return five(tag)
  end
  return n
end
function starts(tag)
  five(tag)
  return false
end
function checked(n)
  if starts('h')
    error('never')
  end
  return n + 1
end
print(starter('e'), 'x') @@ expect: e 1
@@ expect: not x
@@ expect: e 2
print('m5') @@ expect: m5
@@ expect: e 3
print('m6') @@ expect: m6
@@ expect: e 4
print('m7') @@ expect: m7
@@ expect: e 5
print(guardedStarter('f', -1), 'y') @@ expect: f 1
@@ expect: f 2
@@ expect: not y
@@ expect: f 3
print(guardedStarter('q', 4)) @@ expect: f 4
@@ expect: f 5
@@ expect: 4
print(checked(1), 'z') @@ expect: h 1
@@ expect: h 2
@@ expect: h 3
@@ expect: h 4
@@ expect: 2 z
@@ expect: h 5
