@@ For headers the bytecode executor reads; errors caught through loaded chunks.
function first(report)
  return string['match'](report, '[^\n]+')
end
function try(text)
  ok, report = pcall(load(text))
  print(first(report))
end
try('for i = 1, 5, 2, 3\nend') @@ expect: SorrelScript error: Unexpected token after for clause
try('for k, v of [1]\nend') @@ expect: SorrelScript error: Expected 'in' in generic for loop
try('for i = 1, 10, 0\nend') @@ expect: SorrelScript error: for loop step must not be 0
try('for x in 5\nend') @@ expect: SorrelScript error: generic for loops expect an array iterator
try('for k, v in ipairs(true)\nend') @@ expect: SorrelScript error: ipairs(container) expects an array or table
@@ The counter runs in 64 bits: a limit at the int edge ends the loop.
for i = 2147483646, 2147483647
  print(i) @@ expect: 2147483646
end
@@ expect: 2147483647
@@ A top-level break fails once the text has run up to it.
print('before') @@ expect: before
break @@ expect error: SorrelScript error: break used outside a loop
