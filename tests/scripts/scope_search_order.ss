@@ Every read gives what the full search gives, whatever ran before: the visible block scopes
@@ innermost first, then the call scopes innermost first, then the global. A name found before at
@@ some distance is found again only when no nearer scope holds it now.
function peek()
  return v
end
function inner()
  local v = 'inner'
  return peek()
end
function outer()
  local v = 'outer'
  return inner()
end
print(outer()) @@ expect: inner
@@ A call that finds v two block scopes away, then the nearer one again.
function far()
  local v = 'far'
  if true
    local u = 1
    return peek()
  end
end
print(far()) @@ expect: far
print(outer()) @@ expect: inner
@@ Call scopes: a parameter two calls out, then one call out while the farther one still holds v.
function relay()
  return peek()
end
function twoOut(v)
  return relay()
end
function oneOut(v)
  return peek()
end
function both(v)
  return oneOut('near')
end
print(twoOut('two out')) @@ expect: two out
print(both('far')) @@ expect: near
print(twoOut('again')) @@ expect: again
@@ A global read at some call depth, then a caller at that depth holding a parameter of the name.
shade = 'global'
function readShade()
  return shade
end
function plain(x)
  return readShade()
end
function holding(shade)
  return readShade()
end
print(plain(1)) @@ expect: global
print(holding('param')) @@ expect: param
print(plain(2)) @@ expect: global
@@ Within one function: the write lands in the caller's native y, and the next read finds it too.
function id(a)
  return a
end
y = 'global y'
function primeY()
  native y = 0
end
primeY()
function setAndRead(x)
  y = id(x)
  return y
end
function noY()
  return setAndRead('first')
end
function withNativeY()
  native y = 'native'
  r = setAndRead('second')
  return r + ' ' + y
end
print(noY(), y) @@ expect: first first
print(withNativeY(), y) @@ expect: second second first
print(noY(), y) @@ expect: first first
@@ A caller's block-scope local comes before the callee's parameter, as the order says; a fast
@@ body (one return line) reads its parameters in that same place.
function showN(n)
  local pad = 0
  return n
end
function quickN(n)
  return n
end
print(showN('param'), quickN('quick')) @@ expect: param quick
function localN()
  local n = 'local'
  return showN('param') + ' ' + quickN('quick')
end
print(localN()) @@ expect: local local
print(showN('param'), quickN('quick')) @@ expect: param quick
@@ A repeated parameter name reads its first argument, after a call where another name came first.
function dup(a, a)
  return a
end
function other(b, a)
  return a
end
print(other(1, 2), dup(3, 4), other(5, 6), dup(7, 8)) @@ expect: 2 3 6 7
@@ Loop variables live in a call scope of their own: a local of an enclosing block comes first.
function loopRead()
  local i = 'local i'
  local seen = ''
  for i = 1, 2
    seen += i
  end
  return seen
end
function loopPlain()
  local seen = ''
  for i = 1, 2
    seen += i
  end
  return seen
end
print(loopPlain(), loopRead(), loopPlain()) @@ expect: 12 local ilocal i 12
