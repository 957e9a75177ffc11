@@ Name resolution at any call depth: a name read as a global keeps resolving by the scoping rules
@@ when a scope takes that name later, a global appears, or a function rebinds itself.
@@ A global created deep in a recursion, read back at other depths and at the top.
function makeDeep(n)
  if n == 0
    deepGlobal = 41
    return deepGlobal
  end
  return makeDeep(n - 1)
end
print(makeDeep(20)) @@ expect: 41
function readDeep(n)
  if n == 0
    return deepGlobal + 1
  end
  return readDeep(n - 1)
end
print(readDeep(5), readDeep(0), deepGlobal) @@ expect: 42 42 41
@@ A global read before it exists is nil; once made, the same read finds it.
function readLater()
  return later
end
print(readLater()) @@ expect: not
later = 5
print(readLater()) @@ expect: 5
@@ A global counted at every depth of a recursion.
calls = 0
function countDown(n)
  calls = calls + 1
  if n > 0
    countDown(n - 1)
  end
end
countDown(50)
print(calls) @@ expect: 51
@@ A local of a caller hides a name that was read as a global before the local existed.
shadow = 'global'
function readShadow()
  return shadow
end
print(readShadow()) @@ expect: global
function withLocal()
  local shadow = 'local'
  return readShadow()
end
print(withLocal()) @@ expect: local
print(readShadow()) @@ expect: global
@@ The same with "native", which lands in the caller's call scope.
counter = 1
function readCounter()
  return counter
end
print(readCounter()) @@ expect: 1
function nativeShadow()
  native counter = 2
  return readCounter()
end
print(nativeShadow(), readCounter()) @@ expect: 2 1
@@ A parameter of a later function hides the global for its callees.
size = 10
function getSize()
  return size
end
print(getSize()) @@ expect: 10
function withParam(size)
  return getSize()
end
print(withParam(3), getSize()) @@ expect: 3 10
@@ A loop variable hides the global for the loop's length only.
idx = 'global idx'
function readIdx()
  return idx
end
print(readIdx()) @@ expect: global idx
seen = ''
for idx = 1, 3
  seen = seen + toString(readIdx())
end
print(seen, readIdx()) @@ expect: 123 global idx
@@ A recursion that rebinds its own name halfway: the deeper calls run the new function.
function rebinder(n)
  if n == 0
    return 'done'
  end
  if n == 2
    function rebinder(m)
      return 'rebound ' + toString(m)
    end
  end
  return rebinder(n - 1)
end
print(rebinder(4)) @@ expect: rebound 1
print(rebinder(7)) @@ expect: rebound 7
@@ A coroutine reads globals through its own scopes while the main script holds a local of the
@@ same name.
probe = 'g'
trail = ''
decay function watcher()
  trail = trail + probe
  trail = trail + probe
  trail = trail + probe
end
function busy()
  local probe = 'L'
  watcher()
  x1 = 1
  x2 = 2
  x3 = 3
  return probe
end
print(busy()) @@ expect: L
print(trail) @@ expect: ggg
