@@ Function bodies of assignments to parameters and their string-keyed fields and of if blocks
@@ with comparisons: every result, every report and every coroutine turn as any statement gives.
function where(e)
  return string['match'](e, ':(%d+), near token') + ' ' + string['match'](e, "near token '(.-)'")
end
function update(e)
  e['x'] += e['vx']
  e['y'] += e['vy']
  if e['x'] < 0 or e['x'] > 640
    e['vx'] = -e['vx']
  end
  if e['y'] < 0 or e['y'] > 480
    e['vy'] = -e['vy']
  end
end
p = {'x': 638, 'y': 1, 'vx': 3, 'vy': -2}
print(update(p)) @@ expect: not
print(p['x'], p['y'], p['vx'], p['vy']) @@ expect: 641 -1 -3 2
update(p)
print(p['x'], p['y'], p['vx'], p['vy']) @@ expect: 638 1 -3 2
@@ Floats step in 32 bits, mixed with ints; ints wrap around.
q = {'x': 0.1, 'y': 2147483647, 'vx': 0.2, 'vy': 1}
update(q)
print(q['x'], q['y'], q['vx'], q['vy']) @@ expect: 0.300000 -2147483648 0.200000 -1
q = {'x': 5, 'y': 5, 'vx': 0.5, 'vy': 0}
update(q)
print(q['x'], type(q['x'])) @@ expect: 5.500000 number
@@ A body without return gives nil (printed as not) after an indexed assignment or an if.
function testThenSet(t)
  if t['k'] > 10
    t['k'] = 0
  end
end
function setField(t)
  t['k'] = 4
end
print(testThenSet({'k': 1}), testThenSet({'k': 11}), setField({})) @@ expect: not not not
function scaled(x, t)
  x *= 3
  t['k'] = x
  return x
end
sc = {}
print(scaled(2, sc), sc['k'], scaled(1.5, sc)) @@ expect: 6 6 4.500000
function bump(x)
  x += 2
end
print(bump(5)) @@ expect: not
@@ What the handlers decline runs as any statement: a string field appends, a missing key or a
@@ parameter that is no table fails where and as it always does, a new key is made.
s = {'x': 'ab', 'y': 0, 'vx': 'cd', 'vy': 1}
ok, e = pcall(update, s)
print(ok, s['x'], s['y'], where(e)) @@ expect: false abcd 1 9 0
ok, e = pcall(update, {'x': 1, 'vx': 1, 'vy': 1})
print(ok, where(e)) @@ expect: false 8 ]
ok, e = pcall(update, 7)
print(ok, where(e)) @@ expect: false 7 ]
ok, e = pcall(setField, nil)
print(ok, where(e)) @@ expect: false 35 4
n = {}
setField(n)
print(n['k']) @@ expect: 4
@@ elseif and else, conditions the handlers read and ones they leave to the evaluator.
function grade(t)
  if t['v'] == 'high'
    t['g'] = 2
  elseif t['v'] >= 90 and t['v'] <= 100
    t['g'] = 1
  elseif t['v'] < 0 or t['v'] > 100
    t['g'] = 3
  else
    t['g'] = 4
  end
  return t['g']
end
print(grade({'v': 95}), grade({'v': 'high'}), grade({'v': -1}), grade({'v': 50.5})) @@ expect: 1 2 3 4
ok, e = pcall(grade, {'v': 'low'})
print(ok, where(e)) @@ expect: false 67 90
@@ A caller's local of a parameter's name is what the name reads; a callee's write to the
@@ parameter lands in the call and the body reads it afterwards.
function nudge(e)
  e['x'] += 1
  return e['x']
end
if true
  local e = {'x': 50}
  print(nudge({'x': 1}), e['x']) @@ expect: 51 51
end
print(nudge({'x': 1})) @@ expect: 2
function replaceE()
  e = {'x': 100}
end
function replaced(e)
  e['x'] += 1
  replaceE()
  e['x'] += 1
  return e['x']
end
print(replaced({'x': 0})) @@ expect: 101
@@ A return inside an if leaves the body at once.
function clamp(t)
  if t['v'] > 10
    t['v'] = 10
    return 'clamped'
  end
  t['v'] += 1
  return 'moved'
end
c = {'v': 12}
print(clamp(c), c['v'], clamp(c), c['v']) @@ expect: clamped 10 moved 11
@@ Coroutine turns follow each statement of the body and the if statement itself.
decay function three(tag)
  print(tag, 1)
  print(tag, 2)
  print(tag, 3)
end
function stepped(t)
  three('a')
  t['x'] += 1 @@ expect: a 1
  if t['x'] > 0
    t['x'] = 0 @@ expect: a 2
  end @@ expect: a 3
  t['x'] += 1
end
stepped({'x': 0})
@@ Recursion without end through such a body stops at the call depth limit.
function deep(t)
  t['n'] += 1
  deep(t)
end
d = {'n': 0}
ok, e = pcall(deep, d)
print(ok, string['match'](e, '^SorrelScript error: ([^\n]*)') ~= nil, d['n'] > 100) @@ expect: false true true
