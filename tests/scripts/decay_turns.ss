@@ Coroutine turns follow statements, whichever road runs them: the statements of a one-line
@@ function the main script calls give turns as the main script's own do.
function one()
  return 1
end
function set(p)
  g = p
end
decay function steps()
  print('t1')
  print('t2')
  print('t3')
  print('t4')
  print('t5')
  print('t6')
  print('t7')
  error('late turn failed')
end
steps() @@ expect: t1
@@ The return line inside one, then the assignment itself.
x = one() @@ expect: t2
@@ expect: t3
set(2) @@ expect: t4
@@ expect: t5
print('m', x, g) @@ expect: m 1 2
@@ expect: t6
@@ The statement that ran this file gives one more turn after its last line, and a failure in
@@ that turn fails the run.
print('last') @@ expect: last
@@ expect: t7
@@ expect error: SorrelScript error: late turn failed
