@@ A report raised again keeps its one prefix and its one position: a text that already begins
@@ with "SorrelScript error:" passes every catcher as it is.
function fails()
  local x = 1 / 0
end
ok, first = pcall(fails)
print(ok, string['sub'](first, 1, 36)) @@ expect: false SorrelScript error: Division by zero
@@ Raised again with error or assert inside pcall: the same text comes back.
function viaError()
  local ok, e = pcall(fails)
  error(e)
end
function viaAssert()
  local ok, e = pcall(fails)
  assert(ok, e)
end
ok, e = pcall(viaError)
print(ok, e == first) @@ expect: false true
ok, e = pcall(viaAssert)
print(ok, e == first) @@ expect: false true
@@ A script's own text with the prefix, raised in a coroutine turn and surfacing in the function
@@ that runs while the turn fails, is not wrapped in a second report.
decay function background()
  error('SorrelScript error: in turn')
end
function waitTurns()
  background()
  local a = 1
  local b = 2
  return 'done'
end
ok, e = pcall(waitTurns)
print(ok, e) @@ expect: false SorrelScript error: in turn
@@ Uncaught, the re-raised report ends the run as the first report did.
ok, e = pcall(fails)
assert(ok, e) @@ expect error: SorrelScript error: Division by zero
