@@ Assignments through several indices: growth, creation and containers that hold themselves.
@@ An array that holds itself grows through the nested path.
a = [0]
a[1] = a
a[1][5] = 9
print(#a, a[5]) @@ expect: 5 9
print(a[1] == a, a[1][1][5]) @@ expect: true 9
a[1][1] = 7
print(#a, a[1]) @@ expect: 5 7
@@ Three levels through the same array, growing at the deepest.
b = [0]
b[1] = b
b[1][1][4] = 'x'
print(#b, b[4], b[1] == b) @@ expect: 4 x true
b[1][1][40] = 1
print(#b, b[40]) @@ expect: 40 1
b[1][3][2] = 6
print(#b[3], b[3][2], b[1] == b) @@ expect: 2 6 true
b[1] = 0
@@ A table that holds itself.
u = {}
u['self'] = u
u['self']['self']['n'] = 3
print(u['n'], u['self']['n']) @@ expect: 3 3
u['self']['self'] = 0
print(u['self'], u['n']) @@ expect: 0 3
@@ Arrays inside tables and tables inside arrays.
t = {}
t['list'] = [1, 2]
t['list'][4] = 8
print(#t['list'], t['list'][3], t['list'][4]) @@ expect: 4 not 8
r = [{}]
r[1]['k'] = 'v'
r[1]['inner'] = [5]
r[1]['inner'][3] = 6
print(r[1]['k'], #r[1]['inner'], r[1]['inner'][3]) @@ expect: v 3 6
@@ Missing steps are created: an array for a numeric next key, else a table.
c = []
c[3][2] = 5
c[2]['k'] = 1
print(#c, #c[3], c[3][2], c[2]['k']) @@ expect: 3 2 5 1
fresh[2]['deep'][1] = 'z'
print(#fresh, fresh[2]['deep'][1]) @@ expect: 2 z
@@ Another holder of an inner array sees its growth.
e = [[0]]
f = e[1]
e[1][3] = 5
print(#f, f[3]) @@ expect: 3 5
@@ An inner array written with a text key becomes a table in its place.
d = [[1, 2]]
d[1]['name'] = 'x'
print(d[1]['name'], d[1][1], d[1][2]) @@ expect: x 1 2
s = [0]
s[1] = s
s[1]['tag'] = 'me'
print(s[1]['tag'], s[1][1] == s) @@ expect: me true
s[1][1] = 0
@@ A string element inside a container is written in place.
g = ['abc']
g[1][2] = 'X'
print(g[1]) @@ expect: aXc
@@ Several targets, one of them through an array that holds itself.
x = [0]
x[1] = x
x[1][3], y = 4, 5
print(#x, x[3], y) @@ expect: 3 4 5
x[1] = 0
@@ Compound operators update in place and never create.
h = [[1]]
h[1][1] += 4
print(h[1][1]) @@ expect: 5
w = [0]
w[1] = w
function w[1][3]()
  return 'called'
end
print(#w, w[3]()) @@ expect: 3 called
w[1] = 0
h[2][1] += 1 @@ expect error: SorrelScript error: Array index out of range
