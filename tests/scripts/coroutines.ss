@@ Coroutines: a decay function's call returns nil at once, and its body then runs one statement
@@ after each statement of the main script. Comment lines are no statements and give no turn.
decay function three()
  a = 1
  b = 2
  c = 3
end
a, b, c = 0, 0, 0
r = three()
print(r, a, b, c) @@ expect: not 1 0 0
print(a, b, c) @@ expect: 1 2 0
print(a, b, c) @@ expect: 1 2 3
print(a, b, c) @@ expect: 1 2 3
@@ Turn order against the main script's own output.
decay function talk(word)
  print(word + 1)
  print(word + 2)
end
talk('t') @@ expect: t1
print('m') @@ expect: m
@@ expect: t2
print('n') @@ expect: n
@@ A second decay call drops the first for good.
talk('a') @@ expect: a1
talk('b') @@ expect: b1
print('m') @@ expect: m
@@ expect: b2
print('n') @@ expect: n
@@ A decay call inside a coroutine ends the running turn at once (the rest of that statement
@@ does not run) and the new coroutine takes over at the next turn.
decay function relay()
  print('r1')
  print('r2', talk('z'))
  print('never')
end
relay() @@ expect: r1
print('m') @@ expect: m
print('n') @@ expect: n
@@ expect: z1
print('o') @@ expect: o
@@ expect: z2
print('p') @@ expect: p
@@ Statements of functions that a coroutine calls give no turns...
function helper()
  print('h1')
  print('h2')
end
decay function callsHelper()
  helper()
  print('c')
end
callsHelper() @@ expect: h1
@@ expect: h2
print('m') @@ expect: m
@@ expect: c
print('n') @@ expect: n
@@ ...but statements of the main script inside functions it calls do.
function twoSteps()
  local q = 1
  local s = 2
end
talk('f') @@ expect: f1
twoSteps()
@@ expect: f2
print('m') @@ expect: m
@@ A numeric for loop assigns in consecutive turns; its variable lives in the loop's own scope.
decay function counting()
  for ci = 1, 3
    cx = ci
  end
  print('after', ci)
end
cx = 0
counting()
print(cx) @@ expect: 1
print(cx) @@ expect: 2
print(cx) @@ expect: 3
@@ expect: after not
print('m') @@ expect: m
@@ Tests and loop steps cost no turn: a false while is passed over, and a turn that opens an if
@@ branch runs the branch's first statement.
decay function branches()
  while false
    print('never')
  end
  if false
    print('never')
  elseif true
    print('b1')
  else
    print('never')
  end
  print('b2')
end
branches() @@ expect: b1
print('m') @@ expect: m
@@ expect: b2
print('n') @@ expect: n
@@ break is the turn's statement; return ends the coroutine without evaluating its values.
decay function breaker()
  while true
    print('w')
    break
  end
  print('after break')
  return undefinedFunction()
end
breaker() @@ expect: w
print('m') @@ expect: m
print('n') @@ expect: n
@@ expect: after break
print('o') @@ expect: o
print('p') @@ expect: p
@@ A repeat loop tests until after its body's scope is gone: the body's local is not seen.
decay function repeater()
  rcount = 0
  repeat
    local rstop = true
    rcount += 1
  until rstop or rcount >= 2
  print('rcount', rcount)
end
repeater()
x = 0
x = 0
x = 0
x = 0
x = 0 @@ expect: rcount 2
print('m') @@ expect: m
@@ A generic for loop walks what the container held when the loop started; a single name gets
@@ {key, value} pairs.
wt = {a = 1, b = 2}
decay function walker()
  for k, v in pairs(wt)
    print(k, v)
  end
  for p in pairs(wt)
    print(p[1], p[2])
  end
end
walker() @@ expect: a 1
wt['b'] = 20
@@ expect: b 2
wt['c'] = 3
@@ expect: a 1
print('m') @@ expect: m
@@ expect: b 20
print('n') @@ expect: n
@@ expect: c 3
print('o') @@ expect: o
@@ ipairs over a literal, through the full evaluator.
decay function literal()
  for i, v in ipairs([5, 6])
    print(i, v)
  end
end
literal() @@ expect: 1 5
print('m') @@ expect: m
@@ expect: 2 6
print('n') @@ expect: n
@@ A pairs that the script rebound is the script's function, as in every executor.
function fakePairs(t)
  return [['x', 1], ['y', 2]]
end
decay function rebound()
  local pairs = fakePairs
  for k, v in pairs(wt)
    print(k, v)
  end
end
rebound()
print('m') @@ expect: m
@@ expect: x 1
print('n') @@ expect: n
@@ expect: y 2
print('o') @@ expect: o
@@ Functions declared inside a coroutine are its turn's statement and can be called later.
decay function declares()
  function declared(v)
    return v * 2
  end
  print(declared(21))
end
declares()
print('m') @@ expect: m
@@ expect: 42
print('n') @@ expect: n
@@ Parameters and varargs are the coroutine's own.
function passOn()
  return ...
end
decay function withArgs(first, ...)
  wa, wb = passOn()
  print(first, wa, wb)
end
withArgs(1, 2, 3)
print('m') @@ expect: m
@@ expect: 1 2 3
@@ kill() outside a turn drops the scheduled coroutine.
talk('k') @@ expect: k1
print(kill()) @@ expect: not
print('m') @@ expect: m
@@ kill() inside a turn ends the coroutine at once, even inside pcall: termination is no error
@@ that pcall could catch.
decay function selfKill()
  print('s1')
  print('s2', kill())
  print('never')
end
selfKill() @@ expect: s1
print('m') @@ expect: m
print('n') @@ expect: n
decay function guarded()
  print('g1')
  gok = pcall(kill)
  print('never', gok)
end
guarded() @@ expect: g1
print('m') @@ expect: m
print(gok) @@ expect: not
decay function spawner()
  sok = pcall(talk, 'p')
  print('never')
end
spawner()
print('m') @@ expect: m
@@ expect: p1
print('n') @@ expect: n
@@ expect: p2
print(sok) @@ expect: not
@@ Every statement of a main-script loop body gives a turn, and so does the loop as a whole, whether
@@ the body declares a local or not.
decay function ticker()
  print('t1')
  print('t2')
  print('t3')
  print('t4')
end
ticker() @@ expect: t1
wi = 0
@@ expect: t2
while wi < 1
  wi += 1
  @@ expect: t3
  print('body') @@ expect: body
  @@ expect: t4
end
print('m') @@ expect: m
wj = 0
ticker() @@ expect: t1
while wj < 1
  local step = 1
  @@ expect: t2
  wj += step
  @@ expect: t3
end
@@ expect: t4
print('m') @@ expect: m
@@ A failing coroutine is dropped; its report is thrown at the next statement of whatever
@@ runs then, here inside a protected call, and names the coroutine's line.
decay function zeroStep()
  for zi = 1, 3, 0
    print('never')
  end
end
function startZeroStep()
  zeroStep()
  print('never')
end
ok, err = pcall(startZeroStep)
print(ok, string['sub'](err, 1, 47)) @@ expect: false SorrelScript error: for loop step must not be 0
print(string['find'](err, 'for zi = 1, 3, 0', 1, true) ~= not) @@ expect: true
print('m') @@ expect: m
@@ Uncaught, the parked report ends the run at the main script's next statement.
decay function failing()
  fx = 7 \ 0
end
failing()
print('never')
@@ expect error: SorrelScript error: Division by zero
