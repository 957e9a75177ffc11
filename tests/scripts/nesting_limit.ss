@@ An expression nests at most 200 levels below its top: each parenthesis, bracket, brace, call
@@ argument list, prefix operator and right operand of "^" is one level. One level more gives the
@@ same catchable report on every road, named at the token that opens the level one too deep.
@@ The deep lines are built here and run through load, so this file stays small.
function nested(open, inner, close, n)
  return string['rep'](open, n) + inner + string['rep'](close, n)
end
function run(text)
  local ok, e = pcall(load(text))
  if ok
    return 'ran'
  end
  local message = string['match'](e, '^SorrelScript error: ([^\n]*)')
  return message + ' near ' + toString(string['match'](e, "near token '(.-)'"))
end
function f(v)
  return v
end
t = [1]
@@ At the limit every construct evaluates, on every road.
print(run('x = ' + nested('(', '7', ')', 200)), x) @@ expect: ran 7
print(run('x = ' + string['rep']('- ', 200) + '7'), x) @@ expect: ran 7
print(run('x = ' + string['rep']('not ', 200) + '7'), x) @@ expect: ran true
print(run('x = ' + string['rep']('! ', 199) + '7'), x) @@ expect: ran false
print(run('x = #' + nested('{', '7', '}', 199)), x) @@ expect: ran 1
print(run('x = ' + nested('[', '7', ']', 200) + '[1]'), #x) @@ expect: ran 1
print(run('x = ' + nested('f(', '7', ')', 200)), x) @@ expect: ran 7
print(run('x = ' + nested('t[', '1', ']', 200) + ' + 1'), x) @@ expect: ran 2
print(run('x = ' + string['rep']('1 ^ ', 200) + '2'), x) @@ expect: ran 1
@@ The right operand of "and" is a level of its own.
print(run('x = false and ' + nested('(', '7', ')', 199)), x) @@ expect: ran false
@@ One level more fails with one report, also where the deep part would be skipped.
print(run('x = ' + nested('(', '7', ')', 201))) @@ expect: Expression nested too deeply near (
print(run('x = ' + string['rep']('- ', 201) + '7')) @@ expect: Expression nested too deeply near -
print(run('x = ' + string['rep']('not ', 201) + '7')) @@ expect: Expression nested too deeply near not
print(run('x = ' + nested('{', '7', '}', 201))) @@ expect: Expression nested too deeply near {
print(run('x = ' + nested('[', '7', ']', 201))) @@ expect: Expression nested too deeply near [
print(run('x = ' + nested('f(', '7', ')', 201))) @@ expect: Expression nested too deeply near (
print(run('x = ' + nested('t[', '1', ']', 201))) @@ expect: Expression nested too deeply near [
print(run('x = ' + string['rep']('2 ^ ', 201) + '2')) @@ expect: Expression nested too deeply near ^
print(run('x = false and ' + nested('(', '7', ')', 200))) @@ expect: Expression nested too deeply near (
print(run('x = true or ' + nested('f(', '7', ')', 201))) @@ expect: Expression nested too deeply near (
@@ Every kind of line: conditions, loop headers, returns, calls, index targets.
print(run('if ' + nested('(', 'true', ')', 201) + '\nend')) @@ expect: Expression nested too deeply near (
print(run('while ' + nested('(', 'false', ')', 201) + '\nend')) @@ expect: Expression nested too deeply near (
print(run('for i = 1, ' + nested('(', '2', ')', 201) + '\nend')) @@ expect: Expression nested too deeply near (
print(run('for k, v in pairs(' + nested('(', 't', ')', 201) + ')\nend')) @@ expect: Expression nested too deeply near (
print(run('return ' + nested('(', '7', ')', 201))) @@ expect: Expression nested too deeply near (
print(run('f(' + nested('(', '7', ')', 201) + ')')) @@ expect: Expression nested too deeply near (
print(run('t[' + nested('(', '1', ')', 201) + '] = 1')) @@ expect: Expression nested too deeply near (
print(run('a, b = 1, ' + nested('(', '7', ')', 201))) @@ expect: Expression nested too deeply near (
@@ The lines of the report: 12,000 parentheses and 20,000 minus signs, as written by a generator.
print(run('x = ' + nested('(', '1', ')', 12000))) @@ expect: Expression nested too deeply near (
print(run('x = ' + string['rep']('- ', 20000) + '1')) @@ expect: Expression nested too deeply near -
ok, e = pcall(load('x = 1 + ' + nested('(', '1', ')', 300)))
print(ok, string['match'](e, '\n  (x = 1 %+ %(%(%()')) @@ expect: false x = 1 + (((
print(string['match'](e, '\n  x[^\n]*\n  ( *%^)\n')) @@ expect:         ^
@@ A chain of left-associative operators is no nesting, however long.
print(run('x = ' + string['rep']('1 + ', 20000) + '1'), x) @@ expect: ran 20001
print(run('x = ' + string['rep']('1 * ', 20000) + '1'), x) @@ expect: ran 1
print(run('x = ' + string['rep']('true and ', 20000) + '5'), x) @@ expect: ran 5
print(run('x = ' + string['rep']('false or ', 20000) + '5'), x) @@ expect: ran 5
print(run("x = " + string['rep']("'a' + ", 20000) + "'b'"), #x) @@ expect: ran 20001
print(run('x = 20000 ' + string['rep'](' - 1', 20000)), x) @@ expect: ran 0
print(run('x = f' + string['rep']('(f)', 20000) + '(3)'), x) @@ expect: ran 3
c = 1
for i = 1, 20000
  c = [c]
end
print(run('x = c' + string['rep']('[1]', 20000)), x) @@ expect: ran 1
@@ Blocks nest at most 200 deep too; a text nested deeper is refused as it is loaded, at the line
@@ that opens the first block too deep.
function blocks(n)
  return string['rep']('if true\n', n) + 'x = 5\n' + string['rep']('end\n', n)
end
x = 0
chunk = load(blocks(200))
chunk()
print(x) @@ expect: 5
chunk, e = load('x = 6\n' + blocks(201))
print(chunk, string['match'](e, '^SorrelScript error: ([^\n]*)'), string['match'](e, ':(%d+), near')) @@ expect: not Blocks nested too deeply 202
print(x) @@ expect: 5
chunk, e = load(string['rep']('while true\n', 150) + string['rep']('for i = 1, 2\n', 51) + 'end')
print(chunk, string['match'](e, '^SorrelScript error: ([^\n]*)'), string['match'](e, "near token '(.-)'")) @@ expect: not Blocks nested too deeply for
@@ Uncaught, the report ends the run like any other failure.
y = (((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))) @@ expect error: SorrelScript error: Expression nested too deeply
