@@ Assignment statements (general road).
function three()
  return 1, 2, 3
end
function one()
  return 1
end
a, b = three()
print(a, b) @@ expect: 1 2
a, b, c = one()
print(a, b, c) @@ expect: 1 not not
a, b = 5
print(a, b) @@ expect: 5 not
a, b = 1, 2, 3
print(a, b) @@ expect: 1 2
a, b = b, a
print(a, b) @@ expect: 2 1
x = 1, 2
print(x) @@ expect: 1
m = [three()][1]
y = m
print(y) @@ expect: [multivalue]
p, q = m
print(p, q) @@ expect: 1 2
@@ Compound operators.
n = 10
n += 5
print(n) @@ expect: 15
n -= 3
print(n) @@ expect: 12
n *= 2
print(n) @@ expect: 24
n /= 8
print(n) @@ expect: 3.000000
n = 17
n \= 5
print(n) @@ expect: 3
n = 17
n %= 5
print(n) @@ expect: 2
n ^= 3
print(n) @@ expect: 8
s = 'ab'
s += 'c'
print(s) @@ expect: abc
@@ Indexed targets.
t = [1, 2, 3]
t[2] = 20
t[3] += 5
print(t) @@ expect: [1, 20, 8]
t[5] = 'e'
print(t) @@ expect: [1, 20, 8, not, e]
tab = {}
tab['k'] = 1
tab['k'] += 1
print(tab['k']) @@ expect: 2
@@ Creating containers by indexed assignment to a missing variable.
fresh[1] = 5
print(fresh) @@ expect: [5]
named['k'] = 5
print(named['k'], #named) @@ expect: 5 0
m2 = {}
m2[1][2] = 'v'
print(m2['1']) @@ expect: [not, v]
grid[2]['x'] = 'deep'
print(grid[2]['x'], grid[1]) @@ expect: deep not
@@ Several targets with indices, all keys evaluated before any value.
arr = [0, 0]
i = 1
arr[i], i = 10, 2
print(arr, i) @@ expect: [10, 0] 2
arr[1], arr[2] = arr[2], arr[1]
print(arr) @@ expect: [0, 10]
@@ local and native declarations.
function decl()
  local u, v
  native w = 'w'
  return u, v, w
end
r1, r2, r3 = decl()
print(r1, r2, r3) @@ expect: not not w
@@ Global created by assignment, then read back through the token cache in a loop.
for i = 1, 3
  counter = i
end
print(counter) @@ expect: 3
@@ A function body ending in an assignment yields nil.
function assignsLast()
  z = 9
end
print(assignsLast()) @@ expect: not
@@ Call statements run for their effect.
log = ''
function add(s)
  log = log + s
end
add('x')
add('y')
print(log) @@ expect: xy
