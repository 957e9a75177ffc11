@@ The table, math, os and utf8 libraries.
a = [1, 2]
print(table['insert'](a, 0, 'f'), table['insert'](a, 99, 'e'), a) @@ expect: 3 4 [f, 1, 2, e]
t = {}
t[1] = 'a'
t[2] = 'b'
t[3] = 'c'
print(table['insert'](t, 2, 'x'), t[2], t[3], t[4]) @@ expect: 4 x b c
e = {}
print(table['insert'](e, 'v'), e[1]) @@ expect: 1 v
print(table['remove']([]), table['remove'](a, 0), table['remove'](a, 1), a) @@ expect: not not f [1, 2, e]
print(table['remove'](t, 1), t[1], t[4]) @@ expect: a x not
ok, msg = pcall(table['insert'], 'x', 1)
print(msg) @@ expect: table['insert'](table[, pos], value) requires an array or table
print(table['concat']([1, 2.5, true], ', '), table['concat']([1, 2], '-', 3, 2) == '', table['concat']([1, 2, 3], '-', 2, 99)) @@ expect: 1, 2.500000, true true 2-3
ok, msg = pcall(table['concat'], 1)
print(msg) @@ expect: table['concat'](table[, sep[, i[, j]]]) requires an array or table
@@ sort.
s = [3, 1, 2]
table['sort'](s)
print(s) @@ expect: [1, 2, 3]
m = [2, 1.5, 1]
table['sort'](m)
print(m) @@ expect: [1, 1.500000, 2]
function desc(x, y)
  return x > y
end
d = [4, 8, 1, 9, 3, 7, 2, 6, 5, 0, 11, 10]
table['sort'](d, desc)
print(d) @@ expect: [11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0]
mixed = [3, 'a', 1]
ok, msg = pcall(table['sort'], mixed)
print(ok, msg, mixed) @@ expect: false Cannot compare string with int [3, a, 1]
function pushing(x, y)
  push(g, 0)
  return x < y
end
g = [5, 3, 9, 1, 7, 2, 8, 6, 4, 10]
table['sort'](g, pushing)
print(g) @@ expect: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]
function raising(x, y)
  error('cmp failed')
end
r = [3, 2, 1]
ok, msg = pcall(table['sort'], r, raising)
print(ok, msg, r) @@ expect: false cmp failed [3, 2, 1]
q = {}
q[1] = 3
q[2] = 1
q[3] = 2
q['x'] = 0
table['sort'](q)
print(q[1], q[2], q[3], q['x']) @@ expect: 1 2 3 0
@@ math.
print(math['floor'](-0.5), math['ceil'](-2.5), math['ceil'](10000000000.0), math['floor'](-2147483648)) @@ expect: -1 -2 2147483647 -2147483648
print(math['abs'](-3), math['abs'](-2.5), math['abs'](true), math['abs'](-2147483647 - 1)) @@ expect: 3 2.500000 1 -2147483648
print(math['min'](3, 1.5, 2), math['max'](1, 1.0), math['min'](5), math['max']('a', 'b')) @@ expect: 1.500000 1 5 b
print(math['log'](8, 2), math['rad'](180), math['pi'], math['sqrt'](16)) @@ expect: 3.000000 3.141593 3.141593 4.000000
print(math['sin'](0), math['cos'](0)) @@ expect: 0.000000 1.000000
ok, msg = pcall(math['log'], 0)
print(msg) @@ expect: math['log'] requires a positive value
ok, msg = pcall(math['log'], 10, 1)
print(msg) @@ expect: math['log'] base must be positive and not equal to 1
ok, msg = pcall(math['sqrt'], -1)
print(msg) @@ expect: math['sqrt'] requires a non-negative value
ok, msg = pcall(math['min'])
print(msg) @@ expect: math['min'](...) requires at least 1 argument
ok, msg = pcall(math['floor'])
print(msg) @@ expect: math['floor'](x) requires exactly 1 argument
math['randomSeed'](42)
x1 = math['random']()
x2 = math['random'](100)
math['randomseed'](42)
print(x1 == math['random'](), x2 == random(100)) @@ expect: true true
ok, msg = pcall(math['randomSeed'])
print(msg) @@ expect: math['randomSeed'](seed) requires exactly 1 argument
@@ os and utf8.
c1 = os['clock']()
c2 = os['clock']()
print(c1 >= 0, c2 >= c1, os['time']() > 1767225600) @@ expect: true true true
ok, msg = pcall(os['clock'], 1)
print(msg) @@ expect: os['clock']() takes no arguments
print(utf8['len']('h' + string['char'](195, 169) + 'llo'), utf8['offset']('h' + string['char'](195, 169) + 'llo', 3)) @@ expect: 5 4
print(utf8['offset']('abc', 0), utf8['offset']('abc', 4), utf8['len'](string['char'](128, 191))) @@ expect: not not 0
ok, msg = pcall(utf8['offset'], 'abc')
print(msg) @@ expect: utf8['offset'](s, n[, i]) requires a string and a codepoint index
utf8['len'](1) @@ expect error: SorrelScript error: utf8['len'](s) requires exactly 1 string argument
