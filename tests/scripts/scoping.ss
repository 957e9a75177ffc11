@@ Scoping: globals, block locals, call scopes and dynamic scoping.
g = 1
function readG()
  return g
end
print(readG()) @@ expect: 1
@@ A caller's local is visible to its callee.
function outer()
  local g = 2
  return readG()
end
print(outer(), g) @@ expect: 2 1
@@ A caller's local hides a callee's parameter of the same name.
function showParam(p)
  return p
end
function hider()
  local p = 'caller'
  return showParam('argument')
end
print(hider()) @@ expect: caller
@@ Locals end with their block.
if true
  local inner = 5
  print(inner) @@ expect: 5
end
print(inner) @@ expect: not
@@ Assigning without a prefix writes the variable the name resolves to.
function setter()
  local v = 1
  v = 2
  w = 3
  return v
end
print(setter(), v, w) @@ expect: 2 not 3
@@ "native" lands in the innermost call scope, "local" in the innermost block scope.
function scopes()
  if true
    native n = 'call scope'
    local l = 'block scope'
  end
  return n, l
end
a, b = scopes()
print(a, b) @@ expect: call scope not
print(n) @@ expect: not
@@ local function lives in its block only.
if true
  local function tmp()
    return 'tmp'
  end
  print(tmp()) @@ expect: tmp
end
print(tmp) @@ expect: not
@@ native function binds in the innermost call scope (the loop's here).
for i = 1, 1
  native function inLoop()
    return 'loop'
  end
  print(inLoop()) @@ expect: loop
end
print(inLoop) @@ expect: not
@@ local without value declares nil; later plain assignment writes that local.
function declared()
  local a, b
  a = 1
  return a, b
end
x, y = declared()
print(x, y, a) @@ expect: 1 not call scope
@@ The condition of an until does not see the body's locals.
count = 0
repeat
  local stop = true
  count += 1
until stop or count == 3
print(count) @@ expect: 3
