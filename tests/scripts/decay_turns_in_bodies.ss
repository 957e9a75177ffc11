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
