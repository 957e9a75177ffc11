@@ Errors inside protected calls: deep recursion, deep nesting and runtime errors are ordinary,
@@ catchable errors, and the interpreter goes on afterwards.
function r(n)
  return r(n + 1)
end
ok, err = pcall(r, 1)
print(ok, string['find'](err, 'Stack overflow (recursion too deep)', 1, true) ~= not) @@ expect: false true
function viaStatements(n)
  while true
    if true
      viaStatements(n + 1)
    end
  end
end
ok, err = pcall(viaStatements, 1)
print(ok, string['find'](err, 'Stack overflow', 1, true) ~= not) @@ expect: false true
@@ Scopes and call depth are back after the overflow: recursion still works.
function fact(n)
  if n <= 1
    return 1
  end
  return n * fact(n - 1)
end
print(fact(5)) @@ expect: 120
@@ break at a function's top level fails, and the caller's locals survive.
function breaks()
  break
end
function caller()
  local mine = 'kept'
  local ok, err = pcall(breaks)
  return mine, ok, string['find'](err, 'break used outside a loop', 1, true) ~= not
end
a, b, c = caller()
print(a, b, c) @@ expect: kept false true
@@ error() inside pcall stops the function; the message comes back as written.
function fails()
  error('boom')
  print('never')
end
ok, err = pcall(fails)
print(ok, err) @@ expect: false boom
ok, v = pcall(fact, 3)
print(ok, v) @@ expect: true 6
@@ Calling a non-function value.
ok, err = pcall(nothing)
print(ok, string['find'](err, 'Attempted to call a non-function value of type not', 1, true) ~= not) @@ expect: false true
@@ An error outside every pcall ends the script with its report.
x = -f_undefined_value
@@ expect error: SorrelScript error: Unary '-' requires a numeric value
