@@ Loops over ipairs(string['gmatch'](s, p)): one turn per match, keyed from 1, whatever the body
@@ does to the subject, and the script's own ipairs or gmatch when it rebinds them.
function head(e)
  return string['match'](e, '^[^\n]*')
end
function near(e)
  return string['match'](e, "near token '[^']*'")
end
for i, w in ipairs(string['gmatch']('a1b22', '%d+'))
  print(i, w) @@ expect: 1 1
end @@ expect: 2 22
for i, w in ipairs(string['gmatch']('a1b2', '(%a)(%d)'))
  print(i, w[1], w[2], #w) @@ expect: 1 a 1 2
end @@ expect: 2 b 2 2
for i, w in ipairs(string['gmatch']('a1b2', '(%a)%d'))
  print(i, w) @@ expect: 1 a
end @@ expect: 2 b
for i, w in ipairs(string['gmatch']('a1 b2', '%a%d'))
  print(i, w) @@ expect: 1 a1
end @@ expect: 2 b2
for i, w in ipairs(string['gmatch']('ab', 're:(a)|(b)'))
  print(i, w[1], w[2]) @@ expect: 1 a not
end @@ expect: 2 not b
for p in ipairs(string['gmatch']('x1y2', '%d'))
  print(p[1], p[2], #p) @@ expect: 1 1 2
end @@ expect: 2 2 2
for i, w, extra in ipairs(string['gmatch']('7', '%d'))
  print(i, w, extra) @@ expect: 1 7 not
end
for i, w in ipairs(string['gmatch']('no digits', '%d+'))
  print('never')
end
for i, w in ipairs(string['gmatch']('', '%d+'))
  print('never')
end
print('no turns') @@ expect: no turns
for i, w in ipairs(string['gmatch']('12 345 6789', '%d+'))
  print(i, w, typeOf(w), typeOf(i)) @@ expect: 1 12 string number
end @@ expect: 2 345 string number
@@ expect: 3 6789 string number
@@ The subject is taken once: changing its variable in the body changes nothing.
s = 'a1b2c3'
for i, w in ipairs(string['gmatch'](s, '%d'))
  s = 'zzz'
  print(i, w) @@ expect: 1 1
end @@ expect: 2 2
@@ expect: 3 3
print(s) @@ expect: zzz
@@ Changing the loop variables does not change the next turn.
for i, w in ipairs(string['gmatch']('a1b2', '%d'))
  print(i, w) @@ expect: 1 1
  i = 10
  w = 'changed'
end @@ expect: 2 2
@@ break leaves the loop, return leaves the function, and the names outside are visible again.
i = 'outer'
for i, w in ipairs(string['gmatch']('1 2 3 4', '%d'))
  if i == 3
    break
  end
  print(i, w) @@ expect: 1 1
end @@ expect: 2 2
print(i) @@ expect: outer
function secondRun(text)
  for i, w in ipairs(string['gmatch'](text, '%d+'))
    if i == 2
      return w
    end
  end
  return 'none'
end
print(secondRun('a1b22c333'), secondRun('a1')) @@ expect: 22 none
@@ Nested loops.
for i, row in ipairs(string['gmatch']('12;34', '[^;]+'))
  for j, d in ipairs(string['gmatch'](row, '%d'))
    print(i, j, d) @@ expect: 1 1 1
  end @@ expect: 1 2 2
end @@ expect: 2 1 3
@@ expect: 2 2 4
@@ The call's arguments are evaluated once.
n = 0
function subject()
  n += 1
  return 'a1b2'
end
for i, w in ipairs(string['gmatch'](subject(), '%d'))
end
print(n) @@ expect: 1
@@ Errors: from the body after the turns before it, and from the call before any turn.
function softInBody()
  for i, w in ipairs(string['gmatch']('1 2 3', '%d'))
    print('turn', i) @@ expect: turn 1
    if i == 2 @@ expect: turn 2
      error('stop at 2')
    end
  end
  print('not reached')
end
ok, e = pcall(softInBody)
print(ok, e, i) @@ expect: false stop at 2 outer
function failInBody()
  for i, w in ipairs(string['gmatch']('1 2 3', '%d'))
    print('turn', i) @@ expect: turn 1
    y = 1 \ (2 - i) @@ expect: turn 2
  end
end
ok, e = pcall(failInBody)
print(ok, head(e), near(e)) @@ expect: false SorrelScript error: Division by zero near token ')'
function numberSubject()
  for i, w in ipairs(string['gmatch'](5, '%d'))
    print('never')
  end
end
ok, e = pcall(numberSubject)
print(ok, head(e), near(e)) @@ expect: false SorrelScript error: string['gmatch'](s, pattern) requires a string and a pattern near token ')'
function threeArguments()
  for i, w in ipairs(string['gmatch']('a', 'a', 1))
    print('never')
  end
end
ok, e = pcall(threeArguments)
print(ok, head(e)) @@ expect: false SorrelScript error: string['gmatch'](s, pattern) requires a string and a pattern
function softArgument()
  for i, w in ipairs(string['gmatch'](error('arg'), '%d'))
    print('never')
  end
  print('not reached')
end
ok, e = pcall(softArgument)
print(ok, e, i) @@ expect: false arg outer
function brokenPattern()
  for i, w in ipairs(string['gmatch']('a', 're:('))
    print('never')
  end
end
ok, e = pcall(brokenPattern)
okBuiltin, message = pcall(string['gmatch'], 'a', 're:(')
print(ok, okBuiltin, head(e) == 'SorrelScript error: ' + message) @@ expect: false false true
@@ A local alias of gmatch streams the same way.
function viaAlias()
  local gm = string['gmatch']
  for i, w in ipairs(gm('a1b2', '%d'))
    print(i, w) @@ expect: 1 1
  end @@ expect: 2 2
end
viaAlias()
@@ Rebound ipairs, gmatch or string: the script's own functions run.
function myIpairs(list)
  return [['mine', list]]
end
savedIpairs = ipairs
ipairs = myIpairs
for i, w in ipairs(string['gmatch']('a1', '%d'))
  print(i, #w, w[1]) @@ expect: mine 1 1
end
ipairs = savedIpairs
function myGmatch(text, pattern)
  return ['g1', 'g2']
end
savedGmatch = string['gmatch']
string['gmatch'] = myGmatch
for i, w in ipairs(string['gmatch']('a1', '%d'))
  print(i, w) @@ expect: 1 g1
end @@ expect: 2 g2
string['gmatch'] = savedGmatch
savedString = string
string = {}
string['gmatch'] = myGmatch
for i, w in ipairs(string['gmatch']('a1', '%d'))
  print(i, w) @@ expect: 1 g1
end @@ expect: 2 g2
string = savedString
for i, w in ipairs(string['gmatch']('a1', '%d'))
  print(i, w) @@ expect: 1 1
end
@@ Loops over ipairs(string['byte'](s, i, j)): one turn per byte, keyed from 1; the end defaults
@@ to the start, negative positions count from the end, and the range is clipped to the text.
for i, b in ipairs(string['byte']('AB'))
  print(i, b) @@ expect: 1 65
end
for i, b in ipairs(string['byte']('ABC', 1, -1))
  print(i, b) @@ expect: 1 65
end @@ expect: 2 66
@@ expect: 3 67
for i, b in ipairs(string['byte']("xyz", -2, 10))
  print(i, b, typeOf(b)) @@ expect: 1 121 number
end @@ expect: 2 122 number
for i, b in ipairs(string['byte']('ABC', 0, 1))
  print(i, b) @@ expect: 1 65
end
for p in ipairs(string['byte']('ABC', 2, 3))
  print(p[1], p[2], #p) @@ expect: 1 66 2
end @@ expect: 2 67 2
for i, b, extra in ipairs(string['byte']('A'))
  print(i, b, extra) @@ expect: 1 65 not
end
for i, b in ipairs(string['byte']('', 1, -1))
  print('never')
end
for i, b in ipairs(string['byte']('ABC', 3, 2))
  print('never')
end
for i, b in ipairs(string['byte']('ABC', 4))
  print('never')
end
print('no turns') @@ expect: no turns
@@ Bytes above 127 come as 128 to 255; break and return leave as in any loop.
for i, b in ipairs(string['byte'](string['char'](200, 0, 255), 1, 3))
  print(i, b) @@ expect: 1 200
end @@ expect: 2 0
@@ expect: 3 255
function firstAbove(text, limit)
  for i, b in ipairs(string['byte'](text, 1, -1))
    if b > limit
      return i
    end
  end
  return 'none'
end
print(firstAbove('abcz', 120), firstAbove('abc', 120)) @@ expect: 4 none
t = 0
for i, b in ipairs(string['byte']('hello', 1, -1))
  if i == 3
    break
  end
  t += b
end
print(t) @@ expect: 205
@@ The arguments are evaluated once; a changed subject variable changes nothing.
n = 0
s = 'ab'
for i, b in ipairs(string['byte'](subject(), 1, -1))
  s = 'zzz'
end
print(n, s) @@ expect: 1 zzz
@@ A local alias of byte, or byte under another table, iterates the same way.
function viaByteAlias()
  local sb = string['byte']
  for i, b in ipairs(sb('hi', 1, 2))
    print(i, b) @@ expect: 1 104
  end @@ expect: 2 105
  local lib = {b: string['byte']}
  for i, b in ipairs(lib['b']('!'))
    print(i, b) @@ expect: 1 33
  end
end
viaByteAlias()
@@ Errors: a subject that is no string fails from the call, a soft error in an argument aborts.
function numberBytes()
  for i, b in ipairs(string['byte'](5))
    print('never')
  end
end
ok, e = pcall(numberBytes)
print(ok, head(e), near(e)) @@ expect: false SorrelScript error: string['byte'](s[, i[, j]]) requires a string near token ')'
function softByteArgument()
  for i, b in ipairs(string['byte']('AB', error('arg')))
    print('never')
  end
  print('not reached')
end
ok, e = pcall(softByteArgument)
print(ok, e) @@ expect: false arg
@@ Only a direct call of the builtin is taken apart: its value in an operation, any other
@@ function giving several values and a script's own byte go through ipairs as any value does.
function indexedBytes()
  for i, b in ipairs(string['byte']('AB') + 0)
    print('never')
  end
end
ok, e = pcall(indexedBytes)
print(ok, head(e)) @@ expect: false SorrelScript error: ipairs(container) expects an array or table
function twoValues()
  return 1, 2
end
function severalValues()
  for i, b in ipairs(twoValues())
    print('never')
  end
end
ok, e = pcall(severalValues)
print(ok, head(e)) @@ expect: false SorrelScript error: ipairs(container) expects an array or table
function myByte(text)
  return ['b1']
end
savedByte = string['byte']
string['byte'] = myByte
for i, b in ipairs(string['byte']('AB'))
  print(i, b) @@ expect: 1 b1
end
string['byte'] = savedByte
@@ A loop body that searches with hundreds of new patterns while the loop's own search runs: the
@@ search keeps its compiled pattern whatever the body does to the pattern cache.
found = 0
seen = ''
for i, w in ipairs(string['gmatch']('ab1 ab2 ab3', 're:ab([0-9])'))
  for k = 1, 300
    if string['find']('k' + toString(k), 'k' + toString(k) + '$')
      found += 1
    end
  end
  seen = seen + w
end
print(seen, found) @@ expect: 123 900
@@ An error outside any pcall ends the run with the loop line's report.
for i, w in ipairs(string['gmatch']('a', 1)) @@ expect error: SorrelScript error: string['gmatch'](s, pattern) requires a string and a pattern
end
