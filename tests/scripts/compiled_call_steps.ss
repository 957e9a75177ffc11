@@ Calls of script functions as statements of compiled loops, and function bodies that start on
@@ their parameters alone: every result, report and coroutine turn as any statement gives.
function where(e)
  return string['match'](e, ':(%d+), near token') + ' ' + string['match'](e, "near token '(.-)'")
end
function move(e, dx)
  e['x'] += dx
  if e['x'] > 10 or e['x'] < 0
    e['x'] = 0
  end
end
ents = [{'x': 1}, {'x': 9}, {'x': 5.5}]
for i = 1, 3
  move(ents[i], i)
end
print(ents[1]['x'], ents[2]['x'], ents[3]['x']) @@ expect: 2 0 8.500000
@@ An argument read from a name or an int expression; a missing argument is nil.
d = 4
for i = 1, 2
  move(ents[1], d * i - 3)
end
print(ents[1]['x']) @@ expect: 8
function count(t, k)
  if k
    t['n'] += 1
  end
end
c = {'n': 0}
for i = 1, 3
  count(c)
end
print(c['n']) @@ expect: 0
@@ The callee writes its caller's names: a global the loop reads and the loop's counter.
total = 0
function tally(t, n)
  t['seen'] += n
  total += n
  i = 100
end
acc = {'seen': 0}
for i = 1, 3
  tally(acc, total + i)
  last = i
end
print(acc['seen'], total, last, i) @@ expect: 11 11 100 not
@@ The callee rebinds the name it was called by: the next turn calls what the name holds then.
function first(t)
  t['v'] += 1
  step = second
end
function second(t)
  t['v'] *= 10
end
step = first
s = {'v': 1}
for i = 1, 3
  step(s)
end
print(s['v']) @@ expect: 200
@@ A parameter updated by a handler, then read by a statement that sees names.
function shown(t, k)
  k += 1
  t['a'] = k
  print('k', k, t['a'])
end
shown({'a': 0}, 4) @@ expect: k 5 5
@@ A condition the handlers do not read (a string comparison) makes the call's scope first.
function label(t)
  t['n'] += 1
  if t['s'] == 'on'
    t['n'] += 100
  end
end
l = {'n': 0, 's': 'on'}
for i = 1, 2
  label(l)
end
print(l['n']) @@ expect: 202
@@ A caller's local with a parameter's name: the call takes its scope at once.
function grow(t, n)
  t['v'] += n
end
function caller(n)
  local n = 7
  g = {'v': 0}
  grow(g, 1)
  return g['v']
end
print(caller(2)) @@ expect: 7
@@ Reports from the callee and from the call: line and near token.
bad = [{'x': 1}, 5]
function moveAll()
  for i = 1, 2
    move(bad[i], 1)
  end
end
ok, e = pcall(moveAll)
print(ok, bad[1]['x'], where(e)) @@ expect: false 2 7 dx
notfn = 3
function callAll()
  for i = 1, 2
    notfn(i)
  end
end
ok, e = pcall(callAll)
print(ok, where(e)) @@ expect: false 102 )
@@ A callee that starts a coroutine: its turns come after each statement.
decay function ticker()
  for k = 1, 3
    print('tick', k)
  end
end
function starter(t)
  t['n'] += 1
  if t['n'] == 1
    ticker()
  end
end
w = {'n': 0}
for i = 1, 3
  starter(w)
  print('after', i)
end
@@ expect: tick 1
@@ expect: tick 2
@@ expect: tick 3
@@ expect: after 1
@@ expect: after 2
@@ expect: after 3
print(w['n']) @@ expect: 3
