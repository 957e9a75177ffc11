@@ A recursion without end stops at the call depth limit with one catchable report on every road:
@@ the same message, line and near token (the call's closing parenthesis, the last token the
@@ full evaluator takes before it calls), whatever the statement around the call.
function report(e)
  local message = string['match'](e, '^SorrelScript error: ([^\n]*)')
  local line = string['match'](e, ':(%d+), near token')
  return message + ' at ' + toString(line) + ' near ' + toString(string['match'](e, "near token '(.-)'"))
end
function r(n)
  return r(n + 1)
end
ok, e = pcall(r, 1)
print(ok, report(e)) @@ expect: false Stack overflow (recursion too deep) at 10 near )
text, caret = string['match'](e, '\n  (return[^\n]*)\n  ( *%^)\n')
print(text) @@ expect: return r(n + 1)
print(caret) @@ expect:               ^
function l(n)
  local x = l(n + 1)
  return x
end
ok, e = pcall(l, 1)
print(ok, report(e)) @@ expect: false Stack overflow (recursion too deep) at 18 near )
function s(n)
  s(n + 1)
end
ok, e = pcall(s, 1)
print(ok, report(e)) @@ expect: false Stack overflow (recursion too deep) at 24 near )
function m(n)
  local a, b = m(n + 1)
  return a, b
end
ok, e = pcall(m, 1)
print(ok, report(e)) @@ expect: false Stack overflow (recursion too deep) at 29 near )
function g(n)
  x = 1 + g(n + 1)
end
ok, e = pcall(g, 1)
print(ok, report(e)) @@ expect: false Stack overflow (recursion too deep) at 35 near )
@@ Through pcall at every level: the innermost pcall gets the report and hands it on (at 43 when a sanitized build's native stack refuses the re-raise).
function p(n)
  local ok, e = pcall(p, n + 1)
  if not ok
    error(e)
  end
end
ok, e = pcall(p, 1)
print(ok, string['match'](report(e), '^Stack overflow %(recursion too deep%) at 4[13] near %)$') != nil) @@ expect: false true
@@ Through a function held in a table, and from inside loops.
t = {}
function t['walk'](n)
  return t['walk'](n + 1)
end
ok, e = pcall(t['walk'], 1)
print(ok, report(e)) @@ expect: false Stack overflow (recursion too deep) at 51 near )
function w(n)
  while true
    for i = 1, 2
      if i > 0
        w(n + 1)
      end
    end
  end
end
ok, e = pcall(w, 1)
print(ok, report(e)) @@ expect: false Stack overflow (recursion too deep) at 59 near )
@@ After the failure the interpreter runs on as before.
function fact(n)
  if n <= 1
    return 1
  end
  return n * fact(n - 1)
end
print(fact(10)) @@ expect: 3628800
@@ Inside a coroutine the report ends the run from the statement the turn follows.
decay function background()
  r(1)
end
background()
x = 1 @@ expect error: SorrelScript error: Stack overflow (recursion too deep)
