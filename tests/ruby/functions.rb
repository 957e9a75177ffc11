# Definitions, calls, recursion, locals and globals.
def fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
puts(fib(20))                              # expect: 6765
def add(a, b) return a + b * 2 end         # fast path
puts(add(1, 2), add("x", 3), add(true, 1)) # expect: 5 x6 3
def add_slow(a, b) r = a + b * 2
  return r end                             # instruction loop
puts(add_slow(1, 2), add_slow("x", 3), add_slow(true, 1)) # expect: 5 x6 3
puts(add)                                  # expect: [function add]
puts(puts)                                 # expect: [function puts]
# A function that runs off its end returns its last popped value, or nil.
def tail(x) x * 3 end
def nothing() while false do end end
puts(tail(2), nothing())                   # expect: 6 nil
def ends_with_assignment() s = "a"
  s = s + "b" end
def assignment_then_loop() t = 3
  while false do end end
puts(ends_with_assignment(), assignment_then_loop())  # expect: ab 3
# Names assigned in a function are local throughout it; others are global.
g = 10
def shadow()
  before = g
  g = 1
  return [before, g]
end
puts(shadow(), g)                          # expect: [10, 1] 10
def reader() return g end
puts(reader())                             # expect: 10
# A def inside a function defines a global when it runs.
def outer() def inner() return "inner" end
  return 1 end
puts(pcall(load("inner()", "f"))[1])       # expect: f:1: undefined variable or function 'inner'
outer()
puts(inner())                              # expect: inner
# Each execution of def makes a new function value; copies of one value are equal.
def make() def made() return 1 end
  return made end
first = make()
second = make()
puts(first == second, first == first)      # expect: false true
# Duplicate parameter names share the first one's slot.
def dup(a, a, b) return [a, b] end
def dup_slow(a, a, b) c = 0
  return [a, b] end
puts(dup(1, 2, 3), dup_slow(1, 2, 3))      # expect: [1, 2] [1, 2]
def many(a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a) z = a
  return z end
puts(many(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17))  # expect: 1
def wide(p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15, p16, p17, p18, p1, p2)
  s = p1 + p18
  return [s, p17] end
puts(wide(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20))  # expect: [19, 17]
# Arity errors are located at line 0 of the callee's chunk.
r = pcall(load("def f(a) return a end\nf()", "ar"))
puts(r[1])                                 # expect: ar:0: function 'f' expected 1 arguments but received 0
r = pcall(load("def f(a) b = a\nreturn b end\nf(1, 2)", "ar"))
puts(r[1])                                 # expect: ar:0: function 'f' expected 1 arguments but received 2
# Call results can be called and indexed.
def maker() return add end
puts(maker()(2, 3), [fib][0](10))          # expect: 8 55
puts(pcall(load("x = 5\nx(1)", "nf"))[1])  # expect: nf:2: attempted to call a non-function value
# Endless recursion ends as an ordinary error, at the call that went too deep.
r = pcall(load("def down(n) m = n + 1\nreturn down(m) end\ndown(0)", "deep"))
puts(r[0], r[1])                           # expect: false deep:2: call nesting is too deep
r = pcall(load("\ndef f(n) return f(n + 1) end\nf(0)", "deep.rb"))
puts(r[1])                                 # expect: deep.rb:2: call nesting is too deep
# Through a function value, and through pcall at every level.
r = pcall(load("def g(n) h = g\nreturn h(n + 1) end\n\ng(0)", "value"))
puts(r[1])                                 # expect: value:2: call nesting is too deep
r = pcall(load("def p(n) q = pcall(p, n + 1)\nreturn q end\np(0)", "viapcall"))
puts(r[0])                                 # expect: true
