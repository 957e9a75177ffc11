# Statements the loop runs as one step (operand, operand, operator, then a branch or an
# assignment): every operand source, integer and non-integer operands, and the errors.
y = 100
def reads_global_first()
  y = y + 1   # the local is not assigned yet: the global is read
  y = y + 1   # now the local
  return y
end
puts(reads_global_first(), y)                      # expect: 102 100
def only_reads(k) return k + y end
puts(only_reads(5))                                # expect: 105
def unknown_first() z = z + 1 return z end
r = pcall(unknown_first)
puts(r[0], string_find(r[1], ":12: undefined variable or function 'z'")[0] > 0)  # expect: false true
# Each operator, integers (the remainder takes the dividend's sign), into a local, a global, a branch and the stack.
def table(a, b)
  s = a + b
  d = a - b
  m = a * b
  q = a % b
  return [s, d, m, q, a == b, a != b, a < b, a <= b, a > b, a >= b]
end
puts(table(7, -3))                                 # expect: [4, 10, -21, 1, false, true, false, false, true, true]
puts(table(9223372036854775807, -1))               # expect: [9223372036854775806, -9223372036854775808, -9223372036854775807, 0, false, true, false, false, true, true]
g1 = 7 % 3
g2 = 7 < 3
puts(g1, g2)                                       # expect: 1 false
# Integers equal as doubles compare as doubles in order, exactly for equality.
big = 9007199254740993
puts(big < 9007199254740992, big <= 9007199254740992, big == 9007199254740992)  # expect: false true false
# Non-integer operands take the general operations.
def mixed(a, b)
  s = a + b
  c = a < b
  return [s, c]
end
puts(mixed(1.5, 2), mixed(2, 0.5), mixed("a", "b"))  # expect: [3.5, true] [2.5, false] [ab, true]
r = pcall(mixed, "a", 1)
puts(r[0])                                         # expect: false
r = pcall(load("x = 5\nq = x % 0", "m"))
puts(r[0], r[1])                                   # expect: false m:2: modulo by zero
r = pcall(load("x = 5\ny = 2\nq = (x + 1) % (y - y)", "s"))
puts(r[0], r[1])                                   # expect: false s:3: modulo by zero
def both_computed(a, b)
  if (a + b) == (b + a) then e = 1 else e = 0 end
  if (a * 2) < (b - 1) then l = "less" else l = "not" end
  t = (a + 1) * (b + 1)
  u = ("x" + a) + (b + 1)
  return [e, l, t, u]
end
puts(both_computed(2, 9), both_computed(2.5, 1))   # expect: [1, less, 30, x210] [1, not, 7, x2.52]
def loop_sum(n)
  i = 0
  t = 0
  while i < n do
    t = t + i % 3
    i = i + 1
  end
  return t
end
puts(loop_sum(10), loop_sum(0))                    # expect: 9 0
k = 0
w = 0
while k < 5 do w = w + k * 2 k = k + 1 end
puts(w, k)                                         # expect: 20 5
# The value of a script is its last statement's.
puts(load("a = 2\nb = a * 3")())                   # expect: 6
puts(load("a = 2\nb = a < 3")())                   # expect: true
# A constant key read from a map follows every change to the map and to the variable.
obj = map_new()
table_set(obj, "n", 1)
def field(o) v = o["n"] return v end
s = 0
i = 0
while i < 3 do
  s = s + field(obj)
  table_set(obj, "n", field(obj) + 10)
  i = i + 1
end
puts(s, field(obj))                                # expect: 33 31
obj = map_new()
puts(field(obj))                                   # expect: nil
table_set(obj, "n", "x")
puts(field(obj))                                   # expect: x
# One table_set call stores whatever key, map and value each run gives it.
def put(o, k, v) return table_set(o, k, v) end
a = map_new()
b = map_new()
j = 0
while j < 4 do
  put(a, "x", j)
  put(a, "y", j * 10)
  put(b, "x", j + 100)
  j = j + 1
end
puts(a["x"], a["y"], b["x"], b["y"])               # expect: 3 30 103 nil
key = "p"
put(a, key, 1)
key = key + "q"
puts(put(a, key, 2), a["p"], a["pq"])              # expect: 2 1 2
a = map_new()
puts(a["x"], put(a, "x", "new"), a["x"])           # expect: nil new new
